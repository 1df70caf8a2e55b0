// glimmerflight encode: the options checked and made an encode job, run by
// the engine (the farm's last step, and a command of its own).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/commands.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "pipeline/encode_job.h"
#include "video/video_output.h"

namespace gf {

// Checks the whole command line before any encoding starts, then passes a filled EncodeJob to
// runEncodeJob and turns its answer into the exit status. One HostError runs through the checks,
// and each check is skipped once it has failed, so the first fault found is the one reported. args
// must hold the command's own name first, because parsing starts at the second element.
int runEncode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    RenderOptions options;
    HostError error = parseCommandLine(kCmdEncode, std::vector<std::string>(args.begin() + 1, args.end()), options);
    // Answered before the required paths are checked, so --help works with no other argument.
    if (!error.failed() && options.help) {
        printHelp(out, std::string());
        return kExitOk;
    }
    // The frames' path is the input; the video options are read as render
    // reads them.
    FramePattern pattern;
    if (!error.failed() && options.input.empty())
        error = HostError::usage("encode needs the frames' path with a frame field");
    if (!error.failed()) error = parseFramePattern(options.input, pattern);
    if (!error.failed() && !pattern.hasField)
        error = HostError::usage("encode: '" + options.input + "' has no frame field (%d or %0Nd)");
    if (!error.failed() && options.output.empty()) error = HostError::usage("encode needs -o VIDEO");
    // The format must be known before the quality and chroma can be judged. A format with limit 0
    // is caught first, so --crf 10 for it gets the message naming the two formats that take it,
    // not "beyond 0". An unset --crf is negative and passes both tests.
    if (!error.failed()) {
        options.video = videoFormatFor(options.output);
        if (options.video == VideoFormat::none)
            error = HostError::usage("encode: -o must name a video (.mp4, .webm, .mov or .gif)");
        else if (options.crf >= 0 && maxCrfFor(options.video) == 0)
            error = HostError::usage("encode: --crf applies only to .mp4 (H.264, 0..51) and .webm (VP9, 0..63)");
        else if (options.crf > maxCrfFor(options.video))
            error = HostError::usage("encode: --crf " + std::to_string(options.crf) + " is beyond " +
                                     std::to_string(maxCrfFor(options.video)) + " for ." +
                                     videoFormatName(options.video));
        else if (options.chromaGiven && options.video != VideoFormat::mp4 && options.video != VideoFormat::webm)
            error = HostError::usage("encode: --chroma applies only to .mp4 (H.264) and .webm (VP9)");
    }
    if (error.failed()) {
        failLine(err, error.message);
        return kExitUsage;
    }
    EncodeJob job;
    job.frames = jobFromOptions(options);
    job.audioFrom = options.farm.audioFrom;
    job.removeFrames = options.farm.removeFrames;
    return reportAndExit(runEncodeJob(job, err), err);
}

}  // namespace gf
