// The render run: the session set up around the effect, then the frame loop.
#include "pipeline/render_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <filesystem>
#include <thread>

#include "imageio/png_io.h"
#include "imageio/still_input.h"
#include "imageio/still_output.h"
#include "parallel/work_pool.h"
#include "platform/output_folder.h"
#include "platform/platform.h"
#include "platform/temp_file.h"

namespace gf {

void RenderStats::print(std::ostream& err, double total) const {
    const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
    char line[160];
    auto phase = [&](const char* name, double seconds, const char* note) {
        std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame%s\n", name, seconds,
                      seconds / n, note);
        err << line;
    };
    const std::string threads = jobs > 0 ? ", summed over " + std::to_string(jobs) + " writer threads" : "";
    phase("decode", decode, "  (read and convert the input)");
    const std::string lanesNote = lanes > 1 ? ", summed over " + std::to_string(lanes) + " effect instances" : "";
    phase("effect render", render, lanesNote.c_str());
    phase("encode", encode, jobs > 0 ? (threads + " (includes the encoder's file writes)").c_str() : "  (to the video encoder)");
    phase("write", write, jobs > 0 ? (threads + " (put in place)").c_str() : "  (the video encoder finishing)");
    if (jobs > 0) phase("render waits", wait, "  (for a frame buffer while every one is being written)");
    std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame, %.2f frames per second\n",
                  "total", total, total / n, frames > 0 && total > 0 ? static_cast<double>(frames) / total : 0.0);
    err << line;
}

RenderSession::RenderSession(RenderJob job, std::ostream& err) : job_(std::move(job)), err_(err) {}

RenderSession::~RenderSession() {
    stopStream();
    for (auto& lane : lanes_) {
        if (!lane->host) continue;
        if (lane->sequenceUp) lane->host->send(PF_Cmd_SEQUENCE_SETDOWN);
        if (lane->globalUp) lane->host->send(PF_Cmd_GLOBAL_SETDOWN);
    }
}

HostError RenderSession::open() {
    // SIGINT, SIGTERM and SIGHUP from here on only ask the run to stop; it
    // then cleans up and exits with 128 + the signal's number.
    installInterruptHandler();
    if (job_.video != VideoFormat::none) {
        const HostError missing = sink_.findEncoder(job_.video);
        if (missing.failed()) return missing;
    }
    start_ = Clock::now();
    const std::string firstOutput = job_.pattern.pathFor(job_.firstFrame);
    HostError error = makeOutputFolders();
    if (!error.failed()) error = checkOutputWritable(firstOutput);
    // A format that needs the still-format module fails here, as its first
    // frame's write would, when the module cannot be loaded.
    if (!error.failed() && job_.video == VideoFormat::none) {
        error = stillOutputReady(job_.still, firstOutput);
    }
    if (!error.failed()) error = readInput();
    if (!error.failed()) error = setUpEffect();
    if (!error.failed()) error = startOutput();
    // A run refused before its first frame leaves no empty folders behind.
    if (error.failed()) {
        for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(*folder), ignored);
        }
        madeFolders_.clear();
    }
    return error;
}

HostError RenderSession::makeOutputFolders() {
    // Each frame's folders when the frame field lies in a folder's name.
    const bool fieldInFolder = job_.pattern.hasField && job_.pattern.suffix.find('/') != std::string::npos;
    const int64_t last = fieldInFolder && job_.video == VideoFormat::none ? job_.lastFrame : job_.firstFrame;
    for (int64_t frame = job_.firstFrame; frame <= last; ++frame) {
        const HostError error = makeFoldersAbove(job_.pattern.pathFor(frame), madeFolders_);
        if (error.failed()) return error.within("-o: ");
    }
    return HostError::none();
}
HostError RenderSession::readInput() {
    // The buffers of the whole run are known from the input's size: a run
    // that cannot hold one frame within the budget is refused before any
    // frame is read (a still's from its header, before its pixels).
    const int64_t memoryLimit = job_.memoryLimit > 0 ? job_.memoryLimit : defaultMemoryLimit();
    // The still decoder holds a decode within the same limit, from the
    // header's channels and sample size, with its address space as a fence.
    setStillDecoderMemoryLimit(memoryLimit);
    std::string memoryRefusal;
    bool streamed = false, clip = false;
    auto plan = [&](int32_t width, int32_t height, int bitDepth) {
        RunShape shape;
        shape.inputWidth = width;
        shape.inputHeight = height;
        shape.downsampleX = job_.downsampleX;
        shape.downsampleY = job_.downsampleY;
        shape.deep = job_.depth ? job_.depth == 16 : bitDepth == 16;
        shape.frames = job_.lastFrame - job_.firstFrame + 1;
        shape.video = job_.video != VideoFormat::none;
        shape.opaqueVideo = job_.backgroundGiven || !videoFormatHasAlpha(job_.video);
        shape.streamedInput = streamed;
        shape.clipInput = clip;
        shape.still = job_.still;
        shape.pngCompression = job_.pngCompression;
        shape.exrCompression = job_.exrCompression;
        plan_ = planRun(shape, memoryLimit, job_.jobs > 0 ? job_.jobs : usableProcessors(),
                        shape.video ? 1 : job_.instances > 0 ? job_.instances : automaticInstances(shape));
        if (plan_.jobs > 0) return HostError::none();
        memoryRefusal = "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                        (shape.deep ? "16" : "8") + " bits needs " + formatBytes(plan_.bytes) +
                        ", more than the memory limit of " + formatBytes(memoryLimit) + " (--memory-limit)";
        return HostError::input(memoryRefusal);
    };
    const HostError inputError = source_.open(job_, plan);
    // A stop while a file is opened or decoded (a FIFO with no writer yet)
    // ends the run as a stop does.
    if (inputError.isInterrupted()) return stopped("reading " + job_.input, false);
    if (inputError.failed()) return memoryRefusal.empty() ? inputError : HostError::input(memoryRefusal);
    const std::string note = inputNote(source_.footage, job_);
    if (!note.empty() && !job_.quiet) err_ << "glimmerflight: " << note << '\n';
    deep_ = job_.depth ? job_.depth == 16 : source_.footage.deep;
    // Again with what the input turned out to be: a sequence's or clip's
    // frame count, and its frames read beside the render.
    streamed = !source_.footage.still();
    clip = source_.footage.kind == InputKind::clip;
    const FootageInput& footage = source_.footage;
    const HostError planned = plan(footage.width, footage.height, footage.deep ? 16 : 8);
    if (planned.failed()) return planned;
    // A sequence's first frame was read to learn its size; it is read again below.
    if (!source_.footage.still()) source_.footage.first = PngImage{};
    if (source_.footage.still()) {
        image_ = std::move(source_.footage.first);
    } else {
        if (job_.video != VideoFormat::none) source_.footage.decoderThreads = kClipDecoderThreadsBesideEncoder;
        HostError readError = source_.start(job_, deep_, job_.firstFrame);
        if (!readError.failed()) readError = source_.read(job_.firstFrame, image_);
        // A stop while the first frame is decoded is a stop like any other
        // (128 + the signal), not a bad input.
        if (readError.isInterrupted()) return stopped("frame " + std::to_string(job_.firstFrame));
        if (readError.failed()) return readError;
    }
    const HostError existing = checkNoOverwrite(job_);
    if (existing.failed()) return existing;
    // The effect reads its thread limit from the environment when it first
    // renders; a limit already there (the user's) stands unless the job names
    // one.
    int renderThreads = job_.renderThreads;
    if (renderThreads == 0 && std::getenv("GLIMMERFLIGHT_RENDER_THREADS") == nullptr) {
        RunShape shape;
        shape.frames = job_.lastFrame - job_.firstFrame + 1;
        shape.video = job_.video != VideoFormat::none;
        renderThreads = automaticRenderThreads(shape, plan_.lanes);
    }
    if (renderThreads > 0) {
        setEnvironmentVariable("GLIMMERFLIGHT_RENDER_THREADS", std::to_string(renderThreads));
    }
    HostError error = module_.load(job_.effect);
    if (error.failed()) return error;
    layerFromImage(image_, job_.downsampleX, job_.downsampleY, deep_, layer_);
    if (source_.footage.still()) image_ = PngImage{};
    stats_.decode = secondsSince(start_);
    return HostError::none();
}

HostError RenderSession::setUpEffect() {
    const int64_t frameCount = job_.lastFrame - job_.firstFrame + 1;
    // A terminal gets the bar, a log plain lines, unless --progress says otherwise.
    ProgressStyle style = job_.progress;
    if (style == ProgressStyle::bar && !stderrIsTerminal()) style = ProgressStyle::lines;
    if (job_.quiet) style = ProgressStyle::none;
    progress_ = std::make_unique<ProgressDisplay>(err_, style, frameCount);
    const int count = std::max(1, plan_.lanes);
    for (int k = 0; k < count; ++k) {
        lanes_.push_back(std::make_unique<RenderLane>());
        const HostError error = setUpLane(*lanes_.back(), k == 0);
        if (error.failed()) return error;
    }
    stats_.lanes = count;
    return HostError::none();
}

HostError RenderSession::setUpLane(RenderLane& lane, bool first) {
    lane.host = std::make_unique<EffectHost>(module_.module.entry);
    EffectHost& host = *lane.host;
    host.setTimeBase(job_.timeScale(), job_.timeStep());
    host.setScales(job_.downsampleX, job_.downsampleY, job_.parNum, job_.parDen);
    bindControls(host, job_.tracks);
    lane.tinyLayer.allocate(1, 1, deep_);
    lane.tinyOutput.allocate(1, 1, deep_);

    // The row progress of a frame is shown when one instance renders; with
    // several, only whole frames are. A lane whose frame comes after one
    // that failed in another lane gives up at once, as on a stop.
    const bool showRows = plan_.lanes <= 1;
    host.onProgress = [this, &lane, showRows](int32_t current, int32_t total) {
        if (showRows) {
            std::lock_guard<std::mutex> guard(progressMutex_);
            progress_->rows(current, total);
        }
        return interruptRequested() || laneGivesUp(lane, lane.current.load());
    };
    // Once a stop is asked, parameter reads are refused: an effect summing a
    // long history of values then stops at once instead of reading on.
    host.onCall = [this, &lane](const HostCallInfo& call) -> PF_Err {
        return call.call == HostCall::Checkout && (interruptRequested() || laneGivesUp(lane, lane.current.load()))
                   ? kHostInterrupted
                   : PF_Err_NONE;
    };
    // Every input --max-pixels accepts can have its worlds.
    host.worlds.maxPixels = std::max<int64_t>(host.worlds.maxPixels, kPngMaxPixelsCeiling);

    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    lane.globalUp = true;
    if (code != PF_Err_NONE) return effectFailure(host, "global setup", code);
    code = host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) return effectFailure(host, "parameter setup", code);
    const HostError paramsError = checkRegisteredParams(host);
    if (paramsError.failed()) return paramsError;
    if (first) {
        // The control options are checked against what the effect registered.
        controls_ = controlsFromParams(host.addedParams);
        const HostError controlsError = resolveControls(controls_, job_);
        if (controlsError.failed()) return controlsError;
    }
    host.prepareRender(static_cast<double>(job_.firstFrame), layer_.world);
    code = host.send(PF_Cmd_SEQUENCE_SETUP);
    lane.sequenceUp = true;
    if (code != PF_Err_NONE) return effectFailure(host, "sequence setup", code);
    return HostError::none();
}
HostError RenderSession::startOutput() {
    if (job_.video != VideoFormat::none) {
        VideoSettings settings = videoSettingsFor(job_, layer_.world.width, layer_.world.height, deep_);
        // The sound of the rendered span, from the clip's own time.
        clipAudioSpan(source_.footage, job_.firstFrame, job_.lastFrame, job_.fpsNum, job_.fpsDen, settings);
        const HostError error = sink_.startVideo(settings, job_.pattern.pathFor(job_.firstFrame));
        if (error.failed()) return error;
        output_.allocate(layer_.world.width, layer_.world.height, deep_);
        return HostError::none();
    }
    // Still frames are encoded and written on their own threads while the
    // next frames render on the lanes' threads. A frame's file is put in
    // place only once every lane has gone past it: a lane that fails at the
    // frame on its 1 x 1 layer still ends the run before it, as one instance
    // rendering every frame would.
    stats_.jobs = plan_.jobs;
    return sink_.startStills(job_, layer_.world.width, layer_.world.height, deep_, plan_);
}

HostError RenderSession::finish() {
    const std::string afterLast = "after frame " + std::to_string(job_.lastFrame);
    if (sink_.stills) {
        const HostError writeError = sink_.finishStills();
        if (interruptRequested()) return stopped(afterLast, false);
        if (writeError.failed()) return writeError;
        const FrameWriteTimes times = sink_.stills->times();
        stats_.encode = times.encode;
        stats_.write = times.write;
        stats_.wait = sink_.stills->waitSeconds();
        stats_.jobs = std::max(1, sink_.stills->writerThreads());
    }
    if (sink_.video.running) {
        if (interruptRequested()) return stopped(afterLast, false);
        const Clock::time_point finishStart = Clock::now();
        const HostError error = sink_.finishVideo();
        stats_.write += secondsSince(finishStart);
        if (error.kind == HostError::Kind::Interrupted)
            return HostError::interrupted(afterLast + ": interrupted; no video written");
        if (error.failed()) return error;
    }
    for (auto& lane : lanes_) {
        lane->sequenceUp = false;
        PF_Err code = lane->host->send(PF_Cmd_SEQUENCE_SETDOWN);
        if (code != PF_Err_NONE) return effectFailure(*lane->host, "sequence setdown", code);
        lane->globalUp = false;
        code = lane->host->send(PF_Cmd_GLOBAL_SETDOWN);
        if (code != PF_Err_NONE) return effectFailure(*lane->host, "global setdown", code);
    }
    return HostError::none();
}

void RenderSession::clearProgress() {
    if (progress_) progress_->clear();
}

void RenderSession::report(std::ostream& err) const {
    if (!job_.quiet && progress_) err << "glimmerflight: " << progress_->summary() << '\n';
    if (!job_.quiet)
        for (const std::string& folder : madeFolders_) err << "glimmerflight: made folder " << folder << '\n';
    // A picture into a video without --frames is one frame long: say how to
    // make it longer, at the run's own rate.
    if (!job_.quiet && source_.footage.still() && job_.video != VideoFormat::none && !job_.framesGiven) {
        const int64_t fiveSeconds = (int64_t(5) * job_.fpsNum + job_.fpsDen / 2) / job_.fpsDen;
        err << "glimmerflight: a picture gives a one-frame video; --frames 0:" << std::max<int64_t>(fiveSeconds - 1, 0)
            << " makes five seconds of it\n";
    }
    if (job_.stats) stats_.print(err, secondsSince(start_));
}

HostError runRenderJob(RenderJob job, std::ostream& err) {
    RenderSession session(std::move(job), err);
    HostError error = session.open();
    if (!error.failed()) error = session.run();
    if (!error.failed()) error = session.finish();
    session.clearProgress();
    if (!error.failed()) session.report(err);
    return error;
}

}  // namespace gf
