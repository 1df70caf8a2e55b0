// Where a run's frames come from: the render's input (a still, a sequence or
// a clip) with its colours made the effect's, or a numbered PNG sequence taken
// exactly as its files hold it (encode).
#ifndef GLIMMERFLIGHT_PIPELINE_SOURCE_H
#define GLIMMERFLIGHT_PIPELINE_SOURCE_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "hostkit/host_world.h"
#include "imageio/png_io.h"
#include "pipeline/footage.h"
#include "pipeline/render_job.h"

namespace gf {

struct FramesFolder;

struct Source {
    // The render's input; unused for a PNG sequence.
    FootageInput footage;
    // A PNG sequence instead: the files of pattern, read with no colour
    // conversion; with removing set each is checked there before it is read.
    bool pngFrames = false;
    FramePattern pattern;
    FramesFolder* removing = nullptr;
    int32_t width = 0, height = 0;  // a PNG sequence's first frame's
    bool deep = false;

    // A PNG sequence source of the files of pattern.
    static Source pngSequence(const FramePattern& pattern, FramesFolder* removing = nullptr);

    // Opens the render's input and settles what it decides in job (its frames,
    // a clip's rate, the numbers); check is asked with a still's size and
    // depth before its pixels are read. Interrupted when a stop came while
    // the input was opened, else an input error with the reason.
    HostError open(RenderJob& job, const PngHeaderCheck& check = {});
    // The frames the source has at the job's rate (0 for a still, which has
    // every frame; -1 for a PNG sequence, whose end is not looked for).
    int64_t frameCount(const RenderJob& job) const;
    // Readies frames from firstFrame on at the job's rate and depth (a
    // clip's decoder); nothing for the other kinds.
    HostError start(const RenderJob& job, bool deepFrames, int64_t firstFrame);
    // The picture of frame (frames asked in ascending order): interrupted on a
    // stop, else an input error naming the frame's fault.
    HostError read(int64_t frame, PngImage& image);
    // The frame as the effect's layer of the job's downsampled size and depth.
    HostError read(int64_t frame, const RenderJob& job, bool deepLayer, PngImage& scratch, HostWorld& layer);
};

}  // namespace gf

#endif
