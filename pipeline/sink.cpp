// The still files or the video a run writes.
#include "pipeline/sink.h"

#include "pipeline/footage.h"
#include "platform/output_folder.h"
#include "platform/platform.h"
#include "platform/temp_file.h"

namespace gf {

// An output that is not a file (a folder, a link, a device, a FIFO, a
// socket) is refused, never replaced, and a missing or read-only folder is
// found by creating and removing a temporary file there, as the frames will
// be written; the output's own name is not touched.
HostError checkOutputWritable(const std::string& path) {
    const HostError refusal = refusalToReplace(path);
    if (refusal.failed()) return refusal.within("-o: ");
    TempFile probe;
    const HostError error = createTempFile(path, probe);
    discardTempFile(probe);
    if (error.failed()) return HostError::input("cannot write " + path + ": " + error.message);
    return HostError::none();
}

HostError Sink::findEncoder(VideoFormat format) {
    encoder = findProgramOnPath("ffmpeg");
    if (encoder.empty()) return HostError::usage(missingEncoderMessage(format));
    return HostError::none();
}

HostError Sink::startVideo(const VideoSettings& settings, const std::string& path) {
    return video.start(encoder, settings, path);
}

HostError Sink::startStills(const RenderJob& job, int32_t width, int32_t height, bool deep, const RunPlan& plan) {
    StillSettings still;
    still.format = job.still;
    still.colour = job.outputColourGiven ? job.outputColour : conventionalColourSpace(job.output);
    still.colourName = job.outputColourName;
    still.pngCompression = job.pngCompression;
    still.exrCompression = job.exrCompression;
    still.backgroundGiven = job.backgroundGiven;
    still.background[0] = job.background.red;
    still.background[1] = job.background.green;
    still.background[2] = job.background.blue;
    int32_t parNum = 1;
    lowestTerms(job.parNum, job.parDen, parNum, still.parDen);
    still.parNum = static_cast<uint32_t>(parNum);
    still.software = "Glimmerflight " GLIMMERFLIGHT_VERSION;
    stills = std::make_unique<FrameWriter>(plan.jobs, still, width, height, deep, plan.worlds, plan.bandThreads);
    // One writer, one render thread and one instance is a run on one
    // processor: the render thread writes each frame itself.
    if (runsOnOneThread(job, plan)) stills->writeOnSubmit();
    // Frames may be handed over out of order (several effect instances).
    stills->startAt(job.firstFrame);
    // A frame's file is put in place only once it is released: a caller
    // that may still fail at an earlier frame holds the later ones back.
    stills->releaseBefore(job.firstFrame);
    return HostError::none();
}

HostError Sink::finishStills() {
    if (!stills) return HostError::none();
    // Whatever kept a frame from its file, the run failed at writing it.
    const HostError error = stills->finish();
    return error.failed() ? HostError::failure(error.message) : error;
}

}  // namespace gf
