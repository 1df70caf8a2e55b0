// The frame loop of a render run: the lanes of effect instances, the layers
// decoded beside them, and how a stop or a failure ends them in frame order.
#include "pipeline/render_session.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "parallel/work_pool.h"
#include "platform/platform.h"

namespace gf {

HostError RenderSession::afterWrites(const HostError& error) {
    const HostError writeError = sink_.finishStills();
    return writeError.failed() ? writeError : error;
}

HostError RenderSession::stopped(const std::string& where, bool frameDropped) {
    // The frames rendered before the stop are still put in place, as a run of
    // one frame at a time would have; the encoder is ended, no temporary left.
    const char* const what = sink_.video.running ? ": interrupted; no video written"
                             : frameDropped ? ": interrupted; no file written for this frame"
                                            : ": interrupted";
    const HostError error = afterWrites(HostError::interrupted(where + what));
    sink_.abandon();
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
    if (!source_.footage.still()) {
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
        stream_->readOnRender = runsOnOneThread(job_, plan_);
        if (job_.firstFrame < job_.lastFrame && !stream_->readOnRender)
            stream_->thread = startWorkerThread([this] { decodeLayers(); });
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
    if (sink_.stills) {
        if (interrupted) sink_.stills->releaseBefore(notDone);
        else if (failed) sink_.stills->releaseBefore(failed->failedFrame);
        else sink_.stills->releaseBefore(job_.lastFrame + 1);
    }
    if (interrupted) {
        // Named by the first frame not done, which no file was written for.
        if (interrupted->notDone < job_.firstFrame) return stopped(interrupted->where);
        if (notDone > job_.lastFrame) return stopped("after frame " + std::to_string(job_.lastFrame), false);
        return stopped("frame " + std::to_string(notDone));
    }
    if (failed) return afterWrites(failed->failure);
    if (sink_.stills && sink_.stills->failed()) return sink_.finishStills();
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
    if (!sink_.stills) return;
    int64_t all = INT64_MAX;
    for (const auto& other : lanes_) all = std::min(all, other->passed.load());
    sink_.stills->releaseBefore(all);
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
    HostWorld& target = sink_.stills ? sink_.stills->take() : output_;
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
        if (sink_.stills) sink_.stills->giveBack(target);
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
    if (sink_.stills) {
        sink_.stills->submit(target, frame, job_.pattern.pathFor(frame),
                        controlsText(controls_, job_.tracks, frame));
        if (sink_.stills->failed()) {
            // Nothing after the failed file is put in place: every lane ends.
            lane.notDone = frame + static_cast<int64_t>(lanes_.size());
            failLane(lane, job_.firstFrame - 1, HostError::none());
            return false;
        }
    } else {
        const Clock::time_point encodeStart = Clock::now();
        const HostError error = sink_.addFrame(output_.world);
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
            layer = s.takeLayer();
        }
        const Clock::time_point start = Clock::now();
        const HostError readError = source_.read(frame, job_, deep_, image, *layer);
        const double seconds = secondsSince(start);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.seconds += seconds;
            s.settle(frame, layer, readError);
        }
        s.changed.notify_all();
        if (readError.failed()) return;
    }
}

HostWorld* RenderSession::streamLayer(RenderLane& lane, int64_t frame) {
    LayerStream& s = *stream_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.readOnRender && s.ready.count(frame) == 0 && s.failedFrame > frame) {
        // The frames come one at a time, in order, each layer given back
        // before the next is wanted: one layer beside the first is enough.
        HostWorld* layer = s.takeLayer();
        lock.unlock();
        const Clock::time_point start = Clock::now();
        const HostError readError = source_.read(frame, job_, deep_, image_, *layer);
        lock.lock();
        s.seconds += secondsSince(start);
        s.settle(frame, layer, readError);
    }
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
    const HostError error = s.failedFrame == frame ? s.error : HostError::none();
    lock.unlock();
    if (interruptRequested() || error.isInterrupted()) {
        lane.interrupted = true;
        lane.where = "frame " + std::to_string(frame);
    } else if (error.failed()) {
        // Frames before it are written already: a later frame that cannot be
        // read fails the run rather than refusing its input.
        failLane(lane, frame, HostError::failure(error.message));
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

}  // namespace gf
