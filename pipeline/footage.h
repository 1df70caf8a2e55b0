// What a render reads and writes: the input told apart by its argument
// (a still, an image sequence or a clip), its frames one by one, the output
// told apart by its ending, and the text kept with each frame.
#ifndef GLIMMERFLIGHT_PIPELINE_FOOTAGE_H
#define GLIMMERFLIGHT_PIPELINE_FOOTAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "hostkit/host_error.h"
#include "hostkit/host_world.h"
#include "imageio/png_io.h"
#include "video/video_output.h"
#include "imageio/image_sequence.h"
#include "imageio/still_input.h"
#include "imageio/still_output.h"
#include "video/clip_input.h"

namespace gf {

enum class InputKind { still, sequence, clip };

struct RenderJob;

// The output formats by ending, as the messages name them.
extern const char kSupportedEndings[];

// The output an -o path asks for: a video format, or a still format for
// single files and frame patterns. Fails as Usage with the refusal naming
// the supported endings.
HostError outputFormatFor(const std::string& path, VideoFormat& video, StillFormat& still);

// The control values of a frame as kept in its files and printed by
// --print-controls: "scatter=100 speed=1 phase=0 grid=4 size=100 blend=0".
std::string controlsText(const std::vector<ControlInfo>& controls, const ControlTrack* tracks, int64_t frame);

// The input of a render run.
struct FootageInput {
    InputKind kind = InputKind::still;
    std::string path;
    ImageSequence sequence;
    ClipInfo clip;
    std::string ffmpeg;  // the decoder, for a clip
    int decoderThreads = 0;  // its own threads; 0: ffmpeg's choice
    int64_t maxPixels = kPngMaxPixels;
    // The encoding of a still's or sequence's colours, converted to sRGB as
    // each picture is read; the pixels of the last picture read whose light
    // reached 1.0 or more (clipped: the effect's samples end there).
    ColourSpace colour = ColourSpace::srgb;
    bool colourGiven = false;  // by --input-colorspace, over what a file declares
    // A space of the active OpenColorIO configuration given instead (colour
    // then unused).
    std::string colourName;
    int64_t clippedPixels = 0;
    int32_t width = 0, height = 0;  // of its first frame (a sequence's, a clip's)
    bool deep = false;              // more than 8 bits in its first frame
    std::unique_ptr<ClipReader> reader;
    PngImage first;  // a still's picture, or a sequence's first frame read to learn its size

    // A still when the argument names an existing file that is not a clip,
    // a clip by its ending, a sequence when it has a number field. Reads a
    // still, a sequence's first asked frame, a clip's description.
    // inputStart is the sequence number of frame 0 (-1: the lowest present);
    // firstFrame the first file number asked for (-1: none asked).
    // Fails as Input with the reason, as Interrupted on a stop.
    // stillCheck is asked with a still's size and depth before its pixels are read.
    HostError open(const std::string& argument, int64_t inputStart, int64_t firstFrame, int64_t limitPixels,
                   const PngHeaderCheck& stillCheck = {});
    // A picture as the effect takes it: its colours sRGB-encoded. Fails
    // (Input) only where a named space cannot be converted.
    HostError toEffectColour(PngImage& image);
    // How the still reader takes a float picture of this input: encoded for
    // the effect straight from its values.
    StillFloatColour floatColour() const { return {true, colourGiven, colour, colour, colourName}; }
    // The frames a sequence or clip has at the render's rate (0 for a still).
    int64_t frameCount(uint32_t fpsNum, uint32_t fpsDen) const;
    // Frames firstFrame..lastFrame exist: refused past the end with the
    // count, a sequence's gap with the missing name (Input).
    HostError checkFrames(int64_t firstFrame, int64_t lastFrame, uint32_t fpsNum, uint32_t fpsDen) const;
    // Starts a clip's decoder at the render's rate and depth, for frames
    // from firstFrame on: interrupted on a stop, else input-kind with why.
    HostError start(uint32_t fpsNum, uint32_t fpsDen, bool deepFrames, int64_t firstFrame = 0);
    // The picture of input frame f (frames asked in ascending order); a
    // frame of another size than the first is refused with its number
    // (input-kind); interrupted on a stop while a clip's frame is awaited.
    HostError frame(int64_t f, PngImage& image);
    // A clip's frame f straight from the decoder's pipe into layer, as
    // layerFromImage would make it of the picture frame() gives: every
    // downsample-th pixel, at the layer's depth. The same answers as frame().
    HostError clipLayer(int64_t f, int32_t downsampleX, int32_t downsampleY, bool deepLayer, HostWorld& layer);
    // True when every frame has the same picture (a still).
    bool still() const { return kind == InputKind::still; }
};

// Opens the input and settles what it decides: a sequence's or clip's frames
// and a clip's rate when not given; frames past the end, a gap or a frame of
// another size refused (Input; Interrupted on a stop). listOnly: nothing is
// written (the controls are listed), so several frames need no frame field in
// the output path.
HostError openInput(RenderJob& options, FootageInput& input, const PngHeaderCheck& stillCheck = {},
                    bool listOnly = false);

// The video encoder's settings for the job's frames of width x height (16-bit
// when deep): format, colour under them, rate, quality, pixel aspect; the
// sound is clipAudioSpan's.
VideoSettings videoSettingsFor(const RenderJob& job, int32_t width, int32_t height, bool deep);

// A clip's sound for a video of its frames firstFrame..lastFrame at the
// render's rate, from the clip's own time; nothing when the input is not a
// clip or has no sound.
void clipAudioSpan(const FootageInput& input, int64_t firstFrame, int64_t lastFrame, uint32_t fpsNum, uint32_t fpsDen,
                   VideoSettings& settings);

// What a run should say about its input before it renders: a clip whose
// frame rate varies, and how its frames are taken. Empty when nothing.
std::string inputNote(const FootageInput& input, const RenderJob& options);

// The file number of output frame 0: the first frame written numbered
// --output-start when given, else frame f numbered as the input numbers it
// (a sequence's file numbers, else f itself).
int64_t outputNumberOffset(const RenderJob& options);

// With --no-overwrite no output exists yet; fails as Usage naming the file
// that does, all before anything is rendered.
HostError checkNoOverwrite(const RenderJob& options);

// N/D in lowest terms.
void lowestTerms(int32_t num, uint32_t den, int32_t& outNum, uint32_t& outDen);

}  // namespace gf

#endif
