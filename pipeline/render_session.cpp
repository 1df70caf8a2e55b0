// The render run: the session set up around the effect, then the frame loop.
#include "pipeline/render_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// An output that is not a file (a folder, a link, a device, a FIFO, a
// socket) is refused, never replaced, and a missing or read-only folder is
// found by creating and removing a temporary file there, as the frames will
// be written; the output's own name is not touched.
HostError checkOutputWritable(const std::string& path) {
    const std::string refusal = refusalToReplace(path);
    if (!refusal.empty()) return HostError::input("-o: " + refusal);
    TempFile probe;
    const std::string error = createTempFile(path, probe);
    discardTempFile(probe);
    if (!error.empty()) return HostError::input("cannot write " + path + ": " + error);
    return HostError::none();
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

HostError effectFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return HostError::failure(codeFailure(host, what, code));
}

}  // namespace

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
        encoder_ = findProgramOnPath("ffmpeg");
        if (encoder_.empty()) return HostError::usage(missingEncoderMessage(job_.video));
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
        const std::string error = makeFoldersAbove(job_.pattern.pathFor(frame), madeFolders_);
        if (!error.empty()) return HostError::input("-o: " + error);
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
    auto plan = [&](int32_t width, int32_t height, int bitDepth) -> std::string {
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
        plan_ = planRun(shape, memoryLimit, job_.jobs > 0 ? job_.jobs : usableProcessors(),
                        shape.video ? 1 : job_.instances > 0 ? job_.instances : automaticInstances(shape));
        if (plan_.jobs > 0) return {};
        memoryRefusal = "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                        (shape.deep ? "16" : "8") + " bits needs " + formatBytes(plan_.bytes) +
                        ", more than the memory limit of " + formatBytes(memoryLimit) + " (--memory-limit)";
        return memoryRefusal;
    };
    const std::string inputError = openInput(job_, input_, plan);
    // A stop while a file is opened or decoded (a FIFO with no writer yet)
    // ends the run as a stop does.
    if (inputError == "interrupted") return stopped("reading " + job_.input, false);
    if (!inputError.empty()) return HostError::input(memoryRefusal.empty() ? inputError : memoryRefusal);
    const std::string note = inputNote(input_, job_);
    if (!note.empty() && !job_.quiet) err_ << "glimmerflight: " << note << '\n';
    deep_ = job_.depth ? job_.depth == 16 : input_.deep;
    // Again with what the input turned out to be: a sequence's or clip's
    // frame count, and its frames read beside the render.
    streamed = !input_.still();
    clip = input_.kind == InputKind::clip;
    if (!plan(input_.width, input_.height, input_.deep ? 16 : 8).empty()) return HostError::input(memoryRefusal);
    // A sequence's first frame was read to learn its size; it is read again below.
    if (!input_.still()) input_.first = PngImage{};
    if (input_.still()) {
        image_ = std::move(input_.first);
    } else {
        std::string readError = input_.start(job_.fpsNum, job_.fpsDen, deep_, job_.firstFrame);
        if (readError.empty()) readError = input_.frame(job_.firstFrame, image_);
        // A stop while the first frame is decoded is a stop like any other
        // (128 + the signal), not a bad input.
        if (readError == "interrupted") return stopped("frame " + std::to_string(job_.firstFrame));
        if (!readError.empty()) return HostError::input(readError);
    }
    const std::string existing = checkNoOverwrite(job_);
    if (!existing.empty()) return HostError::usage(existing);
    // The effect reads its thread limit from the environment when it first renders.
    if (job_.renderThreads > 0) {
        setEnvironmentVariable("GLIMMERFLIGHT_RENDER_THREADS", std::to_string(job_.renderThreads));
    }
    HostError error = module_.load(job_.effect);
    if (error.failed()) return error;
    layerFromImage(image_, job_.downsampleX, job_.downsampleY, deep_, layer_);
    if (input_.still()) image_ = PngImage{};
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
    const std::string paramsError = checkRegisteredParams(host);
    if (!paramsError.empty()) return HostError::failure(paramsError);
    if (first) {
        // The control options are checked against what the effect registered.
        controls_ = controlsFromParams(host.addedParams);
        const std::string controlsError = resolveControls(controls_, job_);
        if (!controlsError.empty()) return HostError::usage(controlsError);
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
        clipAudioSpan(input_, job_.firstFrame, job_.lastFrame, job_.fpsNum, job_.fpsDen, settings);
        const std::string path = job_.pattern.pathFor(job_.firstFrame);
        const HostError error = video_.start(encoder_, settings, path);
        if (error.failed()) return error;
        output_.allocate(layer_.world.width, layer_.world.height, deep_);
        return HostError::none();
    }
    // Still frames are encoded and written on their own threads while the
    // next frames render on the lanes' threads. As many writers and frame
    // buffers as the memory plan holds.
    StillSettings still;
    still.format = job_.still;
    still.colour = job_.outputColourGiven ? job_.outputColour : conventionalColourSpace(job_.output);
    still.pngCompression = job_.pngCompression;
    still.exrCompression = job_.exrCompression;
    still.backgroundGiven = job_.backgroundGiven;
    still.background[0] = job_.background.red;
    still.background[1] = job_.background.green;
    still.background[2] = job_.background.blue;
    int32_t parNum = 1;
    lowestTerms(job_.parNum, job_.parDen, parNum, still.parDen);
    still.parNum = static_cast<uint32_t>(parNum);
    still.software = "Glimmerflight " GLIMMERFLIGHT_VERSION;
    writer_ = std::make_unique<FrameWriter>(plan_.jobs, still, layer_.world.width, layer_.world.height, deep_,
                                            plan_.worlds, plan_.bandThreads);
    // The lanes hand their frames over out of order.
    writer_->startAt(job_.firstFrame);
    // A frame's file is put in place only once every lane has gone past it:
    // a lane that fails at the frame on its 1 x 1 layer still ends the run
    // before it, as one instance rendering every frame would.
    writer_->releaseBefore(job_.firstFrame);
    stats_.jobs = plan_.jobs;
    return HostError::none();
}

HostError RenderSession::afterWrites(const HostError& error) {
    const std::string writeError = writer_ ? writer_->finish().message : std::string();
    return writeError.empty() ? error : HostError::failure(writeError);
}

HostError RenderSession::stopped(const std::string& where, bool frameDropped) {
    // The frames rendered before the stop are still put in place, as a run of
    // one frame at a time would have; the encoder is ended, no temporary left.
    const char* const what = video_.running ? ": interrupted; no video written"
                             : frameDropped ? ": interrupted; no file written for this frame"
                                            : ": interrupted";
    const HostError error = afterWrites(HostError::interrupted(where + what));
    video_.abandon();
    return error;
}

bool RenderSession::laneGivesUp(const RenderLane&, int64_t frame) const { return frame > stopAt_.load(); }

void RenderSession::failLane(RenderLane& lane, int64_t frame, const HostError& error) {
    lane.failure = error;
    lane.failedFrame = frame;
    int64_t seen = stopAt_.load();
    while (frame < seen && !stopAt_.compare_exchange_weak(seen, frame)) {
    }
    if (stream_) stream_->changed.notify_all();
}

HostError RenderSession::run() {
    if (!input_.still()) {
        stream_ = std::make_unique<LayerStream>();
        // One layer per lane being rendered and one being decoded.
        stream_->capacity = lanes_.size() + 1;
        stream_->ready[job_.firstFrame] = &layer_;
        // A signal cannot end a condition variable's wait: the watch wakes them.
        LayerStream* stream = stream_.get();
        stream_->stopWatch = std::make_unique<StopWatch>([stream] {
            { std::lock_guard<std::mutex> lock(stream->mutex); }
            stream->changed.notify_all();
        });
        if (job_.firstFrame < job_.lastFrame) stream_->thread = startWorkerThread([this] { decodeLayers(); });
    }
    if (lanes_.size() == 1) {
        runLane(*lanes_[0], 0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(lanes_.size() - 1);
        for (size_t k = 1; k < lanes_.size(); ++k)
            threads.emplace_back([this, k] { runLane(*lanes_[k], static_cast<int>(k)); });
        runLane(*lanes_[0], 0);
        for (std::thread& t : threads) t.join();
    }
    stopStream();
    if (stream_) stats_.decode += stream_->seconds;
    int64_t notDone = INT64_MAX;
    const RenderLane* failed = nullptr;
    const RenderLane* interrupted = nullptr;
    for (const auto& lane : lanes_) {
        stats_.render += lane->render;
        stats_.frames += lane->frames;
        notDone = std::min(notDone, lane->notDone);
        if (lane->failure.failed() && (!failed || lane->failedFrame < failed->failedFrame)) failed = lane.get();
        if (lane->interrupted && (!interrupted || lane->notDone < interrupted->notDone)) interrupted = lane.get();
    }
    // Frames wait for every lane to go past them only while a lane may still
    // fail at them; once the lanes are done, what is put in place is what a
    // single instance would leave: the frames before the first not done, or
    // before the frame that failed.
    if (writer_) {
        if (interrupted) writer_->releaseBefore(notDone);
        else if (failed) writer_->releaseBefore(failed->failedFrame);
        else writer_->releaseBefore(job_.lastFrame + 1);
    }
    if (interrupted) {
        // Named by the first frame not done, which no file was written for.
        if (interrupted->notDone < job_.firstFrame) return stopped(interrupted->where);
        if (notDone > job_.lastFrame) return stopped("after frame " + std::to_string(job_.lastFrame), false);
        return stopped("frame " + std::to_string(notDone));
    }
    if (failed) return afterWrites(failed->failure);
    if (writer_ && writer_->failed()) return writer_->finish();
    return HostError::none();
}

void RenderSession::runLane(RenderLane& lane, int index) {
    const int64_t lanes = static_cast<int64_t>(lanes_.size());
    if (job_.preroll && job_.firstFrame > 0) {
        if (index == 0) {
            std::lock_guard<std::mutex> guard(progressMutex_);
            progress_->prerollTotal = job_.firstFrame;
        }
        for (int64_t frame = 0; frame < job_.firstFrame; ++frame) {
            if (!renderTiny(lane, frame, true, index)) return;
        }
    }
    for (int64_t frame = job_.firstFrame; frame <= job_.lastFrame; ++frame) {
        const bool own = (frame - job_.firstFrame) % lanes == index;
        if (own ? !renderFull(lane, frame) : !renderTiny(lane, frame, false, index)) return;
    }
}

bool RenderSession::renderTiny(RenderLane& lane, int64_t frame, bool prerolled, int index) {
    // The travel the effect keeps depends only on the Speed values and the
    // order of the frames, never on the layer: a 1 x 1 layer brings the
    // sequence state to where a run rendering this frame has it. The output
    // is not cleared; the effect sets all of it.
    const int64_t lanes = static_cast<int64_t>(lanes_.size());
    // The first of this lane's own frames after this one.
    const int64_t skip = prerolled ? 0 : (index - (frame - job_.firstFrame) % lanes + lanes) % lanes;
    const int64_t nextOwn = prerolled ? job_.firstFrame + index : frame + skip;
    auto where = [&] { return (prerolled ? "pre-roll frame " : "frame ") + std::to_string(frame); };
    if (interruptRequested()) {
        lane.interrupted = true;
        lane.notDone = prerolled ? -1 : nextOwn;
        lane.where = where();
        return false;
    }
    if (laneGivesUp(lane, prerolled ? job_.firstFrame : frame)) {
        lane.notDone = nextOwn;
        return false;
    }
    EffectHost& host = *lane.host;
    lane.current.store(prerolled ? job_.firstFrame : frame);
    host.in.current_time = job_.timeOf(frame);
    host.prepareRender(static_cast<double>(frame), lane.tinyLayer.world);
    PF_EffectWorld handed = lane.tinyOutput.world;
    const PF_Err code = host.send(PF_Cmd_RENDER, &handed);
    if (interruptRequested()) {
        lane.interrupted = true;
        lane.notDone = prerolled ? -1 : nextOwn;
        lane.where = where();
        return false;
    }
    if (code != PF_Err_NONE) {
        if (laneGivesUp(lane, prerolled ? job_.firstFrame : frame)) {
            lane.notDone = nextOwn;
            return false;
        }
        lane.notDone = nextOwn;
        failLane(lane, prerolled ? job_.firstFrame - 1 : frame, effectFailure(host, where(), code));
        return false;
    }
    if (prerolled && index == 0) {
        std::lock_guard<std::mutex> guard(progressMutex_);
        progress_->prerollFrame(frame + 1, job_.firstFrame);
    }
    if (!prerolled) lanePassed(lane, frame);
    return true;
}

void RenderSession::lanePassed(RenderLane& lane, int64_t frame) {
    lane.passed.store(frame + 1);
    if (!writer_) return;
    int64_t all = INT64_MAX;
    for (const auto& other : lanes_) all = std::min(all, other->passed.load());
    writer_->releaseBefore(all);
}

bool RenderSession::renderFull(RenderLane& lane, int64_t frame) {
    EffectHost& host = *lane.host;
    lane.notDone = frame;
    if (interruptRequested()) {
        lane.interrupted = true;
        lane.where = "frame " + std::to_string(frame);
        return false;
    }
    if (laneGivesUp(lane, frame)) return false;
    {
        std::lock_guard<std::mutex> guard(progressMutex_);
        progress_->beginFrame(frame);
    }
    HostWorld* layer = stream_ ? streamLayer(lane, frame) : &layer_;
    if (!layer) return false;
    lane.current.store(frame);
    host.in.current_time = job_.timeOf(frame);
    host.prepareRender(static_cast<double>(frame), layer->world);
    HostWorld& target = writer_ ? writer_->take() : output_;
    // The effect gets a copy of the record; the file is written from the
    // host's own, whatever the effect did to the copy. The world is not
    // cleared first: the effect sets every pixel of its output.
    PF_EffectWorld handed = target.world;
    const Clock::time_point renderStart = Clock::now();
    const PF_Err code = host.send(PF_Cmd_RENDER, &handed);
    lane.render += secondsSince(renderStart);
    if (stream_) {
        {
            std::lock_guard<std::mutex> guard(stream_->mutex);
            stream_->free.push_back(layer);
        }
        stream_->changed.notify_all();
    }
    auto giveBack = [&] {
        if (writer_) writer_->giveBack(target);
    };
    if (interruptRequested()) {
        giveBack();
        lane.interrupted = true;
        lane.where = "frame " + std::to_string(frame);
        return false;
    }
    if (code != PF_Err_NONE) {
        giveBack();
        if (!laneGivesUp(lane, frame)) failLane(lane, frame, effectFailure(host, "frame " + std::to_string(frame), code));
        return false;
    }
    if (writer_) {
        writer_->submit(target, frame, job_.pattern.pathFor(frame),
                        controlsText(controls_, job_.tracks, frame));
        if (writer_->failed()) {
            // Nothing after the failed file is put in place: every lane ends.
            lane.notDone = frame + static_cast<int64_t>(lanes_.size());
            failLane(lane, job_.firstFrame - 1, HostError::none());
            return false;
        }
    } else {
        const Clock::time_point encodeStart = Clock::now();
        const HostError error = video_.addFrame(output_.world);
        stats_.encode += secondsSince(encodeStart);
        if (error.kind == HostError::Kind::Interrupted) {
            lane.interrupted = true;
            lane.where = "frame " + std::to_string(frame);
            return false;
        }
        if (error.failed()) {
            failLane(lane, frame, error.within("frame " + std::to_string(frame) + ": "));
            return false;
        }
    }
    lane.notDone = INT64_MAX;
    ++lane.frames;
    lanePassed(lane, frame);
    {
        std::lock_guard<std::mutex> guard(progressMutex_);
        progress_->endFrame(frame);
    }
    return true;
}

void RenderSession::decodeLayers() {
    LayerStream& s = *stream_;
    PngImage image;
    for (int64_t frame = job_.firstFrame + 1; frame <= job_.lastFrame; ++frame) {
        HostWorld* layer = nullptr;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // A stop is told by the stream's stop watch, which wakes this wait.
            while (!s.stop && s.free.empty() && s.owned.size() + 1 >= s.capacity && !interruptRequested() &&
                   frame <= stopAt_.load())
                s.changed.wait(lock);
            if (s.stop || interruptRequested() || frame > stopAt_.load()) return;
            if (!s.free.empty()) {
                layer = s.free.back();
                s.free.pop_back();
            } else {
                s.owned.push_back(std::make_unique<HostWorld>());
                layer = s.owned.back().get();
            }
        }
        const Clock::time_point start = Clock::now();
        const std::string readError = input_.frame(frame, image);
        if (readError.empty()) layerFromImage(image, job_.downsampleX, job_.downsampleY, deep_, *layer);
        const double seconds = secondsSince(start);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.seconds += seconds;
            if (readError.empty()) {
                s.ready[frame] = layer;
            } else {
                s.free.push_back(layer);
                s.failedFrame = frame;
                s.error = readError;
            }
        }
        s.changed.notify_all();
        if (!readError.empty()) return;
    }
}

HostWorld* RenderSession::streamLayer(RenderLane& lane, int64_t frame) {
    LayerStream& s = *stream_;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        const auto found = s.ready.find(frame);
        if (found != s.ready.end()) {
            HostWorld* layer = found->second;
            s.ready.erase(found);
            return layer;
        }
        if (s.failedFrame <= frame) break;
        if (interruptRequested() || laneGivesUp(lane, frame)) break;
        s.changed.wait(lock);
    }
    const std::string error = s.failedFrame == frame ? s.error : std::string();
    lock.unlock();
    if (interruptRequested() || error == "interrupted") {
        lane.interrupted = true;
        lane.where = "frame " + std::to_string(frame);
    } else if (!error.empty()) {
        failLane(lane, frame, HostError::failure(error));
    }
    return nullptr;
}

void RenderSession::stopStream() {
    if (!stream_ || !stream_->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stream_->mutex);
        stream_->stop = true;
    }
    stream_->changed.notify_all();
    stream_->thread.join();
}
HostError RenderSession::finish() {
    const std::string afterLast = "after frame " + std::to_string(job_.lastFrame);
    if (writer_) {
        const std::string writeError = writer_->finish().message;
        if (interruptRequested()) return stopped(afterLast, false);
        if (!writeError.empty()) return HostError::failure(writeError);
        const FrameWriteTimes times = writer_->times();
        stats_.encode = times.encode;
        stats_.write = times.write;
        stats_.wait = writer_->waitSeconds();
        stats_.jobs = std::max(1, writer_->writerThreads());
    }
    if (video_.running) {
        if (interruptRequested()) return stopped(afterLast, false);
        const Clock::time_point finishStart = Clock::now();
        const HostError error = video_.finish();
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
    if (!job_.quiet && input_.still() && job_.video != VideoFormat::none && !job_.framesGiven) {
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
