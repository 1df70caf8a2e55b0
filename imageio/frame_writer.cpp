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

// The last part of a path, after its last separator.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string encodeFrameFile(const PF_EffectWorld& world, const std::string& path, const StillSettings& settings,
                            TempFile& file, PngImage& image) {
    const std::string created = createTempFile(path, file);
    if (!created.empty()) return "cannot write " + path + ": " + created;
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    std::string error;
    if (file.fd >= 0 && settings.format == StillFormat::png) {
        const PngMetadata metadata = pngMetadataOf(settings);
        const auto* base = static_cast<const uint8_t*>(world.data);
        error = writePngRows(file.fd, path, world.width, world.height, deep ? 16 : 8, settings.pngCompression,
                             [&world, base, deep](int32_t y, uint8_t* row) {
                                 const uint8_t* from = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
                                 for (int32_t x = 0; x < world.width; ++x) {
                                     uint16_t rgba[4];
                                     worldPixelSamples(from, x, deep, rgba);
                                     for (int c = 0; c < 4; ++c) {
                                         if (deep) {
                                             *row++ = static_cast<uint8_t>(rgba[c] >> 8);
                                             *row++ = static_cast<uint8_t>(rgba[c] & 0xFF);
                                         } else {
                                             *row++ = static_cast<uint8_t>(rgba[c]);
                                         }
                                     }
                                 }
                             },
                             &metadata);
    } else if (file.fd >= 0) {
        imageFromWorld(world, image);
        error = writeStillTo(file.fd, path, image, settings);
    } else {
        imageFromWorld(world, image);
        error = writeStill(file.path, image, settings);
    }
    if (!error.empty()) discardTempFile(file);
    return error;
}

namespace {

StillSettings pngSettings(int compression) {
    StillSettings settings;
    settings.pngCompression = compression;
    return settings;
}

}  // namespace

int64_t frameWriterBytes(int32_t width, int32_t height, bool deep, StillFormat format) {
    // A thread's stack pages in use, and what the PNG writer holds.
    const int64_t stack = int64_t(256) << 10;
    if (format == StillFormat::png) return stack + pngWriterBytes(width, height, deep ? 16 : 8);
    // The other formats: the frame's samples copied out of the world, the
    // library's converted samples (float RGBA for OpenEXR, at most 16-bit
    // RGBA for the rest), the whole file encoded in memory (no larger than
    // those samples uncompressed), and the library's own state.
    const int64_t pixels = int64_t(width) * height;
    const int64_t converted = pixels * (format == StillFormat::exr ? 16 : 8);
    const int64_t encoded = pixels * 8;
    return stack + pixels * 8 + converted + encoded + (int64_t(1) << 20);
}

FrameWriter::FrameWriter(int jobs, int compression, int32_t width, int32_t height, bool deep, int worlds)
    : FrameWriter(jobs, pngSettings(compression), width, height, deep, worlds) {}

FrameWriter::FrameWriter(int jobs, const StillSettings& settings, int32_t width, int32_t height, bool deep, int worlds)
    : jobs_(jobs < 1 ? 1 : jobs),
      maxWorlds_(worlds > 0 ? worlds : jobs_ + 2),
      settings_(settings),
      width_(width),
      height_(height),
      deep_(deep) {}

FrameWriter::~FrameWriter() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (auto& waiting : encoded_) discardTempFile(waiting.second.temporary);
}

HostWorld& FrameWriter::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Worlds are made as the writers fall behind, up to one per writer, one
    // being rendered and one waiting, so a render that outpaces nothing
    // holds no more than it needs.
    if (free_.empty() && worlds_.size() < static_cast<size_t>(maxWorlds_)) {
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

void FrameWriter::submit(int64_t frame, const std::string& path, const std::string& description) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true;
            nextCommit_ = frame;
        }
        queue_.push_back(Job{frame, path, taken_, description});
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
    Encoded result{job.path, TempFile{}, {}};
    if (!skip) {
        try {
            StillSettings settings = settings_;
            settings.description = job.description;
            settings.fileName = fileNameOf(job.path);
            result.error = encodeFrameFile(job.world->world, job.path, settings, result.temporary, image);
        } catch (const std::bad_alloc&) {
            discardTempFile(result.temporary);
            result.error = "out of memory";
        } catch (...) {
            discardTempFile(result.temporary);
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
            discardTempFile(e.temporary);
        } else {
            std::string error = e.error;
            if (error.empty()) {
                const Clock::time_point start = Clock::now();
                const std::string reason = commitTempFile(e.temporary, e.path);
                times_.write += secondsSince(start);
                if (!reason.empty()) error = "cannot write " + e.path + ": " + reason;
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
