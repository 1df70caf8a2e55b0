// What one render run does, as a plain value: the input, the frames and
// their rate, the controls, the output and the limits the run keeps to.
// Every front end (the render command, a farm chunk, encode, the Python
// module) builds one of these and hands it to the engine; none of them
// parses another's arguments.
#ifndef GLIMMERFLIGHT_PIPELINE_RENDER_JOB_H
#define GLIMMERFLIGHT_PIPELINE_RENDER_JOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "hostkit/host_error.h"
#include "hostkit/time_units.h"
#include "imageio/colour_transfer.h"
#include "imageio/frame_writer.h"
#include "imageio/png_io.h"
#include "imageio/still_output.h"
#include "pipeline/progress.h"
#include "video/video_output.h"

namespace gf {

// An output path with at most one frame field ("%d" or "%0Nd", N 1..9); "%%"
// stands for a literal percent sign. The path is never handed to a printf.
struct FramePattern {
    std::string prefix, suffix;
    bool hasField = false;
    int width = 0;  // zero-padded width, 0 for plain "%d"
    int64_t offset = 0;  // the file number of frame 0

    std::string pathFor(int64_t frame) const;
};

// Fails as Usage with the reason.
HostError parseFramePattern(const std::string& path, FramePattern& pattern);

struct RenderJob {
    std::string input;
    std::string output;
    FramePattern pattern;
    int64_t firstFrame = 0, lastFrame = 0;
    uint32_t fpsNum = 24, fpsDen = 1;
    int depth = 0;  // 8 or 16; 0 follows the input file
    // The control values as given (empty: not given); resolveControls turns
    // them into tracks once the effect has registered its controls.
    std::string controlTexts[kControlCount];
    ControlTrack tracks[kControlCount];
    int32_t downsampleX = 1, downsampleY = 1;
    int32_t parNum = 1;
    uint32_t parDen = 1;
    std::string effect;  // empty: the module beside the executable
    VideoFormat video = VideoFormat::none;  // from the output's extension; none for still frames
    StillFormat still = StillFormat::png;   // the still frames' format, from the ending
    bool framesGiven = false, fpsGiven = false;  // else a sequence's or clip's own
    int64_t inputStart = -1;  // a sequence's number for frame 0; -1: the lowest present
    // The colour encodings of still inputs and outputs, when given; else by
    // the format's convention (OpenEXR and Radiance HDR linear, others sRGB).
    bool inputColourGiven = false, outputColourGiven = false;
    ColourSpace inputColour = ColourSpace::srgb, outputColour = ColourSpace::srgb;
    // A space of the active OpenColorIO configuration given instead of the
    // encoding above (which is then unused); empty: none.
    std::string inputColourName, outputColourName;
    int64_t outputStart = -1;  // the file number of the first frame written; -1: the input's own numbers
    // The number the frames and keyframes give frame 0: a sequence's own
    // number for it (its first file), else 0. Set when the input is opened.
    int64_t frameNumberBase = 0;
    int crf = -1;             // H.264 / VP9 quality; -1: the format's default
    bool chroma444 = false;
    bool chromaGiven = false;
    bool noOverwrite = false;    // refuse to replace an existing output
    bool backgroundGiven = false;
    BackgroundColour background;  // under the frames of a video (black by default)
    int64_t maxPixels = kPngMaxPixels;  // the largest input accepted, in pixels
    int jobs = 0;  // PNG writer threads; 0: one per processor this process may use
    int renderThreads = 0;  // the effect's band threads; 0: as the effect chooses
    int instances = 0;      // effect instances rendering frames side by side; 0: chosen by the frame size
    int64_t memoryLimit = 0;  // bytes the run may hold; 0: defaultMemoryLimit()
    int pngCompression = kFrameDefaultCompression;  // level of the PNG frames
    ExrCompression exrCompression = ExrCompression::zip;  // of the OpenEXR frames
    bool stats = false;  // time per phase after the run
    // Render frames 0 .. firstFrame - 1 first on a 1 x 1 layer and discard
    // them, so that the effect's sequence state stands where a run from
    // frame 0 has it when firstFrame is reached.
    bool preroll = false;
    bool quiet = false;
    // bar stands for "auto", the bar on a terminal and lines elsewhere.
    ProgressStyle progress = ProgressStyle::bar;

    // The host's time units for the rate and the frames up to lastFrame, and
    // a frame's time in them.
    TimeUnits timeUnits() const { return TimeUnits::forRun(fpsNum, fpsDen, lastFrame); }
    int32_t timeOf(int64_t frame) const { return timeUnits().timeOf(frame); }
    uint32_t timeScale() const { return timeUnits().timeScale; }
    int32_t timeStep() const { return timeUnits().timeStep; }
};

// Every field alike (the tracks by their keys).
bool operator==(const RenderJob& a, const RenderJob& b);
inline bool operator!=(const RenderJob& a, const RenderJob& b) { return !(a == b); }

// Every frame's host time fits the host's 32-bit time; checked again once a
// sequence or clip has set the frames; usage-kind with the reason when not.
HostError checkFrameTimes(const RenderJob& job);

// Checks each control text against the range the effect registered and
// sets every track: the value or keyframes given, else the effect's default.
// Fails as Usage with the message naming the option.
HostError resolveControls(const std::vector<ControlInfo>& controls, RenderJob& job);

}  // namespace gf

#endif
