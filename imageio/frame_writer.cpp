// The frame writers: a bounded set of worlds and a few threads.
#include "imageio/frame_writer.h"

#include <chrono>
#include <new>
#include <system_error>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::string temporaryFor(const std::string& path) { return path + "." + std::to_string(processNumber()) + ".tmp"; }

std::string encodeFrameFile(const PF_EffectWorld& world, const std::string& temporary, int compression,
                            PngImage& image) {
    imageFromWorld(world, image);
    const std::string error = writePng(temporary, image, compression);
    if (!error.empty()) removeFileQuietly(temporary);
    return error;
}

FrameWriter::FrameWriter(int jobs, int compression, int32_t width, int32_t height, bool deep)
    : jobs_(jobs < 1 ? 1 : jobs), compression_(compression), width_(width), height_(height), deep_(deep) {}

FrameWriter::~FrameWriter() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (auto& waiting : encoded_) {
        if (waiting.second.error.empty()) removeFileQuietly(waiting.second.temporary);
    }
}

HostWorld& FrameWriter::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Worlds are made as the writers fall behind, up to one per writer, one
    // being rendered and one waiting, so a render that outpaces nothing
    // holds no more than it needs.
    if (free_.empty() && worlds_.size() < static_cast<size_t>(jobs_) + 2) {
        lock.unlock();
        auto world = std::make_unique<HostWorld>();
        world->allocate(width_, height_, deep_);  // made cleared
        lock.lock();
        worlds_.push_back(std::move(world));
        taken_ = worlds_.back().get();
        return *taken_;
    }
    if (free_.empty()) {
        const Clock::time_point start = Clock::now();
        changed_.wait(lock, [this] { return !free_.empty(); });
        waited_ += secondsSince(start);
    }
    taken_ = free_.back();
    free_.pop_back();
    return *taken_;
}

void FrameWriter::submit(int64_t frame, const std::string& path) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true;
            nextCommit_ = frame;
        }
        queue_.push_back(Job{frame, path, taken_});
        taken_ = nullptr;
        // Another writer when the frames wait for one, up to jobs of them.
        if (queue_.size() > static_cast<size_t>(idle_) && threads_.size() < static_cast<size_t>(jobs_)) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The writers there are carry on; with none, this thread writes.
                if (threads_.empty()) {
                    Job job = std::move(queue_.back());
                    queue_.pop_back();
                    PngImage image;
                    writeHere(std::move(job), lock, image);
                }
            }
        }
    }
    changed_.notify_all();
}

bool FrameWriter::failed() {
    std::unique_lock<std::mutex> lock(mutex_);
    return !failure_.empty();
}

std::string FrameWriter::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    if (failure_.empty()) return {};
    return "frame " + std::to_string(failedFrame_) + ": " + failure_;
}

FrameWriteTimes FrameWriter::times() {
    std::unique_lock<std::mutex> lock(mutex_);
    return times_;
}

void FrameWriter::work() {
    PngImage image;  // this thread's samples, reused from frame to frame
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing is left to write
        Job job = std::move(queue_.front());
        queue_.pop_front();
        writeHere(std::move(job), lock, image);
        changed_.notify_all();
    }
}

void FrameWriter::writeHere(Job job, std::unique_lock<std::mutex>& lock, PngImage& image) {
    ++busy_;
    // After a failure nothing later is put in place, so it is not encoded either.
    const bool skip = !failure_.empty();
    lock.unlock();
    const Clock::time_point start = Clock::now();
    Encoded result{job.path, temporaryFor(job.path), {}};
    if (!skip) {
        try {
            result.error = encodeFrameFile(job.world->world, result.temporary, compression_, image);
        } catch (const std::bad_alloc&) {
            removeFileQuietly(result.temporary);
            result.error = "out of memory";
        } catch (...) {
            removeFileQuietly(result.temporary);
            result.error = "cannot write " + job.path + ": unexpected failure";
        }
    }
    const double seconds = secondsSince(start);
    // Cleared here, off the render thread, before it can be taken again.
    job.world->clear();
    lock.lock();
    times_.encode += seconds;
    free_.push_back(job.world);
    if (!skip) {
        encoded_[job.frame] = std::move(result);
        commitInOrder();
    }
    --busy_;
}

void FrameWriter::commitInOrder() {
    while (!encoded_.empty() && encoded_.begin()->first == nextCommit_) {
        Encoded& e = encoded_.begin()->second;
        if (!failure_.empty()) {
            if (e.error.empty()) removeFileQuietly(e.temporary);
        } else {
            std::string error = e.error;
            if (error.empty()) {
                const Clock::time_point start = Clock::now();
                const std::string reason = replaceFile(e.temporary, e.path);
                times_.write += secondsSince(start);
                if (!reason.empty()) {
                    removeFileQuietly(e.temporary);
                    error = "cannot write " + e.path + ": " + reason;
                }
            }
            if (!error.empty()) {
                failure_ = error;
                failedFrame_ = nextCommit_;
            }
        }
        encoded_.erase(encoded_.begin());
        ++nextCommit_;
    }
}
