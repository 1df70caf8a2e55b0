// The render command's options: parsing and checking, before anything runs.
#ifndef GLIMMERFLIGHT_CLI_RENDER_OPTIONS_H
#define GLIMMERFLIGHT_CLI_RENDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/controls.h"
#include "cli/progress.h"
#include "hostkit/time_units.h"
#include "imageio/colour_transfer.h"
#include "imageio/frame_writer.h"
#include "imageio/png_io.h"
#include "imageio/still_output.h"
#include "video/video_output.h"

// An output path with at most one frame field ("%d" or "%0Nd", N 1..9); "%%"
// stands for a literal percent sign. The path is never handed to a printf.
struct FramePattern {
    std::string prefix, suffix;
    bool hasField = false;
    int width = 0;  // zero-padded width, 0 for plain "%d"
    int64_t offset = 0;  // the file number of frame 0

    std::string pathFor(int64_t frame) const;
};

// Returns an empty string on success, otherwise the reason.
std::string parseFramePattern(const std::string& path, FramePattern& pattern);

// The most PNG writer threads --jobs takes.
constexpr int kMaxJobs = 256;

// The farm command's own settings (its options beyond those of render) and
// the encode command's one.
struct FarmSettings {
    int64_t chunk = 24;  // frames per chunk
    int cpus = 4;        // processors per chunk, handed to its --jobs and --render-threads
    int pollSeconds = 5;
    std::string partition, timeLimit;
    std::vector<std::string> sbatchArgs;
    std::string status;  // --status JOB
    bool noWait = false, resume = false;
    bool removeFrames = false;  // encode: remove the PNG frames after a good encode
    std::string audioFrom;      // encode: the clip whose sound goes with the frames
};

struct RenderOptions {
    std::string input;
    std::string output;
    FramePattern pattern;
    int64_t firstFrame = 0, lastFrame = 0;
    uint32_t fpsNum = 24, fpsDen = 1;
    int depth = 0;  // 8 or 16; 0 follows the input file
    // The control options as given (empty: not given); resolveControls turns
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
    int64_t outputStart = -1;  // the file number of the first frame written; -1: the input's own numbers
    // The number --frames and keyframes give frame 0: a sequence's own
    // number for it (its first file), else 0. Set when the input is opened.
    int64_t frameNumberBase = 0;
    int crf = -1;             // H.264 / VP9 quality; -1: the format's default
    bool chroma444 = false;
    bool chromaGiven = false;
    bool printControls = false;  // print each frame's control values, render nothing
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
    // --progress: bar stands for "auto", the bar on a terminal and lines elsewhere.
    ProgressStyle progress = ProgressStyle::bar;
    bool help = false;
    FarmSettings farm;

    // The host's time units for --fps and the frames up to lastFrame, and a
    // frame's time in them.
    TimeUnits timeUnits() const { return TimeUnits::forRun(fpsNum, fpsDen, lastFrame); }
    int32_t timeOf(int64_t frame) const { return timeUnits().timeOf(frame); }
    uint32_t timeScale() const { return timeUnits().timeScale; }
    int32_t timeStep() const { return timeUnits().timeStep; }
};

// Parses the arguments after "render". Returns an empty string on success,
// otherwise one message (without the program name) that names the option.
// Control values are kept as text until resolveControls.
std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options);

// Every frame's host time fits the host's 32-bit time; checked again once a
// sequence or clip has set the frames. Returns an empty string or the reason.
std::string checkFrameTimes(const RenderOptions& options);

// Checks each control option against the range the effect registered and
// sets every track: the value or keyframes given, else the effect's default.
// Returns an empty string on success, otherwise the message naming the option.
std::string resolveControls(const std::vector<ControlInfo>& controls, RenderOptions& options);

#endif
