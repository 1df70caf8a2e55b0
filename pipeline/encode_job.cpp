// The encode run: PNG frames read as they are, sent to the video encoder.
#include "pipeline/encode_job.h"

#include "pipeline/footage.h"
#include "pipeline/sink.h"
#include "pipeline/source.h"
#include "platform/frames_folder.h"
#include "platform/platform.h"

namespace gf {

namespace {

// The folder part of a path ("." for none, "/" for the root).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

HostError runEncodeJob(const EncodeJob& encode, std::ostream& err) {
    const RenderJob& job = encode.frames;
    FramePattern pattern;
    const HostError patternError = parseFramePattern(job.input, pattern);
    if (patternError.failed()) return patternError;
    if (!pattern.hasField) return HostError::usage("encode: '" + job.input + "' has no frame field (%d or %0Nd)");
    const std::string video = job.pattern.pathFor(0);
    // The clip whose sound goes with the frames, as a render of it keeps it.
    FootageInput sound;
    if (!encode.audioFrom.empty()) {
        HostError refusal = sound.open(encode.audioFrom, -1, 0, kPngMaxPixelsCeiling);
        if (!refusal.failed() && sound.kind != InputKind::clip)
            refusal = HostError::usage("'" + encode.audioFrom + "' is not a clip");
        if (refusal.failed()) return HostError::usage("encode --audio-from: " + refusal.message);
    }
    Sink sink;
    HostError error = sink.findEncoder(job.video);
    if (error.failed()) return error;
    // Frames to be removed afterwards are looked at through their folder's
    // descriptor: each must be a regular file of ours, and the very file the
    // path reads, so that a folder or frame swapped for a link to someone
    // else's never has its files removed.
    FramesFolder folder;
    if (encode.removeFrames) {
        if (pattern.suffix.find('/') != std::string::npos)
            return HostError::usage(
                "encode --remove-frames: the frame field must be in the file name, not a folder name");
        const HostError opened = folder.open(folderOf(pattern.pathFor(0)));
        if (opened.failed()) return HostError::usage("encode --remove-frames: " + opened.message);
    }
    installInterruptHandler();
    Source source = Source::pngSequence(pattern, encode.removeFrames ? &folder : nullptr);
    PngImage image;
    for (int64_t frame = job.firstFrame; frame <= job.lastFrame; ++frame) {
        // Frames before it may be with the encoder already: a frame that
        // cannot be used fails the run.
        error = source.read(frame, image);
        if (error.failed()) return HostError::failure(error.message);
        if (!sink.video.running) {
            VideoSettings settings = videoSettingsFor(job, image.width, image.height, image.bitDepth == 16);
            clipAudioSpan(sound, job.firstFrame, job.lastFrame, job.fpsNum, job.fpsDen, settings);
            error = sink.startVideo(settings, video);
            if (error.failed()) return error;
        }
        error = sink.addImage(image);
        if (error.failed()) return error.within("frame " + std::to_string(frame) + ": ");
    }
    error = sink.finishVideo();
    if (error.failed()) return error;
    if (encode.removeFrames) folder.removeVerified();
    if (!job.quiet)
        err << "glimmerflight: " << video << ": " << (job.lastFrame - job.firstFrame + 1) << " frames encoded\n";
    return HostError::none();
}

}  // namespace gf
