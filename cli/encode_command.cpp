// glimmerflight encode: a numbered PNG sequence into one video, on every
// platform (the farm's last step, and a command of its own).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/commands.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "imageio/png_io.h"
#include "platform/platform.h"
#include "platform/program_run.h"
#include "video/video_output.h"

int runEncode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    RenderOptions options;
    std::string error = parseCommandLine(kCmdEncode, std::vector<std::string>(args.begin() + 1, args.end()), options);
    if (error.empty() && options.help) {
        printHelp(out, std::string());
        return kExitOk;
    }
    // The frames' path is the input; the video options are read as render
    // reads them.
    FramePattern pattern;
    if (error.empty() && options.input.empty()) error = "encode needs the frames' path with a frame field";
    if (error.empty()) error = parseFramePattern(options.input, pattern);
    if (error.empty() && !pattern.hasField) error = "encode: '" + options.input + "' has no frame field (%d or %0Nd)";
    if (error.empty() && options.output.empty()) error = "encode needs -o VIDEO";
    if (error.empty()) {
        options.video = videoFormatFor(options.output);
        if (options.video == VideoFormat::none) error = "encode: -o must name a video (.mp4, .webm, .mov or .gif)";
    }
    if (!error.empty()) {
        failLine(err, error);
        return kExitUsage;
    }
    const bool removeFrames = options.farm.removeFrames, quiet = options.quiet;
    const std::string video = options.pattern.pathFor(0);
    const std::string encoder = findProgramOnPath("ffmpeg");
    if (encoder.empty()) {
        failLine(err, missingEncoderMessage(options.video));
        return kExitUsage;
    }
    installInterruptHandler();
    VideoWriter writer;
    PngImage image;
    for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
        const std::string path = pattern.pathFor(frame);
        const std::string readError = readPng(path, image, kPngMaxPixelsCeiling);
        if (!readError.empty()) {
            failLine(err, readError);
            return kExitFailure;
        }
        if (!writer.running) {
            VideoSettings settings;
            settings.format = options.video;
            settings.width = image.width;
            settings.height = image.height;
            settings.deep = image.bitDepth == 16;
            settings.opaque = options.backgroundGiven || !videoFormatHasAlpha(options.video);
            settings.background = options.background;
            settings.fpsNum = options.fpsNum;
            settings.fpsDen = options.fpsDen;
            const HostError startError = writer.start(encoder, settings, video);
            if (startError.failed()) return reportAndExit(startError, err);
        } else if (image.width != writer.settings.width || image.height != writer.settings.height ||
                   (image.bitDepth == 16) != writer.settings.deep) {
            failLine(err, path + ": its size or depth differs from the first frame's");
            return kExitFailure;
        }
        const HostError writeError = writer.addImage(image);
        if (writeError.failed()) return reportAndExit(writeError.within("frame " + std::to_string(frame) + ": "), err);
    }
    const HostError finishError = writer.finish();
    if (finishError.failed()) return reportAndExit(finishError, err);
    if (removeFrames)
        for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame)
            removeFileQuietly(pattern.pathFor(frame));
    if (!quiet)
        err << "glimmerflight: " << video << ": " << (options.lastFrame - options.firstFrame + 1) << " frames encoded\n";
    return kExitOk;
}
