// glimmerflight encode: a numbered PNG sequence into one video, on every
// platform (the farm's last step, and a command of its own).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/commands.h"
#include "pipeline/footage.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "imageio/png_io.h"
#include "platform/frames_folder.h"
#include "platform/platform.h"
#include "platform/program_run.h"
#include "video/video_output.h"

namespace {

// The folder part of a path ("." for none, "/" for the root).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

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
        else if (options.crf >= 0 && maxCrfFor(options.video) == 0)
            error = "encode: --crf applies only to .mp4 (H.264, 0..51) and .webm (VP9, 0..63)";
        else if (options.crf > maxCrfFor(options.video))
            error = "encode: --crf " + std::to_string(options.crf) + " is beyond " +
                    std::to_string(maxCrfFor(options.video)) + " for ." + videoFormatName(options.video);
        else if (options.chromaGiven && options.video != VideoFormat::mp4 && options.video != VideoFormat::webm)
            error = "encode: --chroma applies only to .mp4 (H.264) and .webm (VP9)";
    }
    if (!error.empty()) {
        failLine(err, error);
        return kExitUsage;
    }
    const bool removeFrames = options.farm.removeFrames, quiet = options.quiet;
    const std::string video = options.pattern.pathFor(0);
    // The clip whose sound goes with the frames, as a render of it keeps it.
    FootageInput sound;
    if (!options.farm.audioFrom.empty()) {
        std::string refusal = sound.open(options.farm.audioFrom, -1, 0, kPngMaxPixelsCeiling);
        if (refusal.empty() && sound.kind != InputKind::clip)
            refusal = "'" + options.farm.audioFrom + "' is not a clip";
        if (!refusal.empty()) {
            failLine(err, "encode --audio-from: " + refusal);
            return kExitUsage;
        }
    }
    const std::string encoder = findProgramOnPath("ffmpeg");
    if (encoder.empty()) {
        failLine(err, missingEncoderMessage(options.video));
        return kExitUsage;
    }
    // Frames to be removed afterwards are looked at through their folder's
    // descriptor: each must be a regular file of ours, and the very file the
    // path reads, so that a folder or frame swapped for a link to someone
    // else's never has its files removed.
    FramesFolder folder;
    if (removeFrames) {
        std::string refusal;
        if (pattern.suffix.find('/') != std::string::npos)
            refusal = "the frame field must be in the file name, not a folder name";
        else
            refusal = folder.open(folderOf(pattern.pathFor(0)));
        if (!refusal.empty()) {
            failLine(err, "encode --remove-frames: " + refusal);
            return kExitUsage;
        }
    }
    installInterruptHandler();
    VideoWriter writer;
    PngImage image;
    for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
        const std::string path = pattern.pathFor(frame);
        if (removeFrames) {
            const std::string refusal = folder.verify(path);
            if (!refusal.empty()) {
                failLine(err, refusal);
                return kExitFailure;
            }
        }
        const std::string readError = readPng(path, image, kPngMaxPixelsCeiling).message;
        if (!readError.empty()) {
            failLine(err, readError);
            return kExitFailure;
        }
        if (!writer.running) {
            VideoSettings settings = videoSettingsFor(options, image.width, image.height, image.bitDepth == 16);
            clipAudioSpan(sound, options.firstFrame, options.lastFrame, options.fpsNum, options.fpsDen, settings);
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
    if (removeFrames) folder.removeVerified();
    if (!quiet)
        err << "glimmerflight: " << video << ": " << (options.lastFrame - options.firstFrame + 1) << " frames encoded\n";
    return kExitOk;
}
