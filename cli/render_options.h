// The render command's options: parsing and checking, before anything runs.
#ifndef GLIMMERFLIGHT_CLI_RENDER_OPTIONS_H
#define GLIMMERFLIGHT_CLI_RENDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/render_job.h"

namespace gf {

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

// The render command's options: the job they describe, and what only the
// command line means (help, listing the controls, the farm's and encode's
// own settings).
struct RenderOptions : RenderJob {
    bool printControls = false;  // print each frame's control values, render nothing
    bool help = false;
    FarmSettings farm;
};

// The job the options describe, without the command line's own fields.
RenderJob jobFromOptions(const RenderOptions& options);

// A colour as --background takes it: "#rrggbb".
std::string colourText(const BackgroundColour& colour);

// The arguments after "render" that parse back to job (before its input is
// opened: the frames and numbers as given), every field at its default left
// out. The farm builds its chunks' command lines from these.
std::vector<std::string> argumentsFor(const RenderJob& job);

// Parses the arguments after "render"; fails with one message (without the
// program name) that names the option, as Usage. Control values are kept as
// text until resolveControls.
HostError parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options);

}  // namespace gf

#endif
