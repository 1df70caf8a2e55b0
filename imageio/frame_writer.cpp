// The frame writers: a bounded set of worlds and a few threads.
#include "imageio/frame_writer.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "parallel/work_pool.h"
#include "platform/platform.h"

namespace gf {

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

HostError encodeFrameFile(const PF_EffectWorld& world, const std::string& path, const StillSettings& settings,
                          TempFile& file, FrameEncoder& encoder, int bandThreads) {
    const HostError created = createTempFile(path, file);
    if (created.failed()) return HostError::failure("cannot write " + path + ": " + created.message);
    HostError error;
#if GLIMMERFLIGHT_OWN_PNG_WRITER
    // The project's writer takes the world's sRGB samples as they are.
    if (file.fd >= 0 && settings.format == StillFormat::png && settings.colour == ColourSpace::srgb &&
        settings.colourName.empty()) {
        const PngMetadata metadata = pngMetadataOf(settings);
        PngWriteOptions options;
        options.compression = settings.pngCompression;
        options.bandThreads = bandThreads;
        options.aspectNum = metadata.aspectNum;
        options.aspectDen = metadata.aspectDen;
        options.colour = metadata.colour;
        for (const auto& entry : metadata.text) options.text.push_back(PngTextEntry{entry.first, entry.second});
        error = encoder.writer.write(file.fd, path, world, options);
        if (error.failed()) discardTempFile(file);
        return error;
    }
#else
    (void)bandThreads;
#endif
#if GLIMMERFLIGHT_OPENEXR
    // OpenEXR half floats straight from the world, without its copy.
    if (file.fd >= 0 && settings.format == StillFormat::exr && settings.colourName.empty()) {
        encoder.still.exr.threads = bandThreads;
        const HostError exrError = writeExr(file.fd, path, world, settings, encoder.still.exr);
        if (!exrError.failed()) return exrError;
        discardTempFile(file);
        return exrError;
    }
#endif
    imageFromWorld(world, encoder.image);
    if (file.fd >= 0) {
        error = writeStillTo(file.fd, path, encoder.image, settings, encoder.still);
    } else {
        error = writeStill(file.path, encoder.image, settings);
    }
    if (error.failed()) discardTempFile(file);
    return error;
}

namespace {

StillSettings pngSettings(int compression) {
    StillSettings settings;
    settings.pngCompression = compression;
    return settings;
}

}  // namespace

int frameBandThreads(int jobs, int writerThreads) {
    // When memory allows only a few writers (very large frames), each deflates
    // its frame in bands on the threads the others leave: never more threads
    // in all than the writers were given (--jobs), nor than the processors.
    const int processors = usableProcessors();
    const int threads = writerThreads > 0 ? std::min(writerThreads, processors) : processors;
    if (jobs < 1) jobs = 1;
    return threads > jobs ? threads / jobs : 1;
}

int frameWriters(int32_t width, int32_t height, bool deep, StillFormat format, int writerThreads,
                 ExrCompression exrCompression) {
    const int threads = writerThreads > 0 ? writerThreads : usableProcessors();
    // The pieces one frame is encoded in, each on whichever band thread is free.
    int32_t bands = 0;
    (void)width;
    (void)height;
    (void)deep;
    (void)format;
    (void)exrCompression;
#if GLIMMERFLIGHT_OWN_PNG_WRITER
    if (format == StillFormat::png) bands = pngBandCount(width, height, deep ? 16 : 8);
#endif
#if GLIMMERFLIGHT_OPENEXR
    if (format == StillFormat::exr && exrCompression == ExrCompression::zip) bands = exrZipBlockCount(height);
#endif
    // A few threads write a frame each, as before: a frame's last bands
    // would leave some idle, and memory is not short with few frames.
    if (bands == 0 || threads <= 4) return threads;
    // Measured at 1080p and 2160p on 15 processors: a writer whose band
    // threads have three bands each or more is as fast as that many writers
    // of a frame each; and two writers at least, so that one's frame starts
    // while the other's last bands finish.
    constexpr int kBandsPerThread = 3;
    const int perWriter = std::max(1, std::min(threads, bands / kBandsPerThread));
    return std::max(2, (threads + perWriter - 1) / perWriter);
}

int64_t frameWriterBytes(int32_t width, int32_t height, bool deep, StillFormat format, int compression,
                         int bandThreads) {
    // A thread's stack pages in use, and what the PNG writer holds.
    const int64_t stack = int64_t(256) << 10;
#if GLIMMERFLIGHT_OWN_PNG_WRITER
    if (format == StillFormat::png)
        return stack + pngWriterHeldBytes(width, height, deep ? 16 : 8, compression, bandThreads);
#else
    (void)compression;
    (void)bandThreads;
    if (format == StillFormat::png) return stack + pngWriterBytes(width, height, deep ? 16 : 8);
#endif
    const int64_t pixels = int64_t(width) * height;
#if GLIMMERFLIGHT_OPENEXR
    // OpenEXR: the frame's half floats, the file encoded in memory (at most
    // those uncompressed), the levels and the library's line buffers; and
    // each zip lane's block, its deflate tables and, beyond the caller's, a
    // band thread's stack.
    if (format == StillFormat::exr) {
        const int64_t lanes = std::max<int64_t>(1, std::min<int64_t>(bandThreads, exrZipBlockCount(height)));
        const int64_t lane = int64_t(16) * width * 8 + (int64_t(660) << 10) + (int64_t(64) << 10);
        return stack + pixels * 8 * 2 + (int64_t(2) << 20) + lanes * lane;
    }
#endif
    // The other formats: the frame's samples copied out of the world, the
    // library's converted samples (float RGBA for OpenEXR, at most 16-bit
    // RGBA for the rest), the whole file encoded in memory (no larger than
    // those samples uncompressed), and the library's own state.
    const int64_t converted = pixels * (format == StillFormat::exr ? 16 : 8);
    const int64_t encoded = pixels * 8;
    return stack + pixels * 8 + converted + encoded + (int64_t(1) << 20);
}

FrameWriter::FrameWriter(int jobs, int compression, int32_t width, int32_t height, bool deep, int worlds)
    : FrameWriter(jobs, pngSettings(compression), width, height, deep, worlds) {}

FrameWriter::FrameWriter(int jobs, const StillSettings& settings, int32_t width, int32_t height, bool deep, int worlds,
                         int bandThreads)
    : jobs_(jobs < 1 ? 1 : jobs),
      maxWorlds_(worlds > 0 ? worlds : jobs_ + 2),
      settings_(settings),
      bandThreads_(bandThreads > 0 ? bandThreads : frameBandThreads(jobs_)),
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
    // A world being made counts at once, so that render loops taking at the
    // same time never make more than maxWorlds_ between them.
    if (free_.empty() && worlds_.size() + making_ < static_cast<size_t>(maxWorlds_)) {
        ++making_;
        lock.unlock();
        auto world = std::make_unique<HostWorld>();
        world->allocate(width_, height_, deep_);  // made cleared
        lock.lock();
        --making_;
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

void FrameWriter::giveBack(HostWorld& world) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_ == &world) taken_ = nullptr;
        free_.push_back(&world);
    }
    changed_.notify_all();
}

void FrameWriter::startAt(int64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    nextCommit_ = frame;
}

void FrameWriter::releaseBefore(int64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!gated_ || frame > released_) released_ = frame;
    gated_ = true;
    commitInOrder();
}

void FrameWriter::submit(int64_t frame, const std::string& path, const std::string& description) {
    HostWorld* world = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        world = taken_;
        taken_ = nullptr;
    }
    submit(*world, frame, path, description);
}

void FrameWriter::submit(HostWorld& world, int64_t frame, const std::string& path, const std::string& description) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true;
            nextCommit_ = frame;
        }
        if (onSubmit_) {
            writeHere(Job{frame, path, &world, description}, lock, submitEncoder_);
        } else {
            queue_.push_back(Job{frame, path, &world, description});
        }
        // Another writer when the frames wait for one, up to jobs of them.
        if (queue_.size() > static_cast<size_t>(idle_) && threads_.size() < static_cast<size_t>(jobs_)) {
            try {
                threads_.push_back(startWorkerThread([this] { work(); }));
            } catch (const std::system_error&) {
                // The writers there are carry on; with none, this thread writes.
                if (threads_.empty()) {
                    Job job = std::move(queue_.back());
                    queue_.pop_back();
                    FrameEncoder encoder;
                    writeHere(std::move(job), lock, encoder);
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

HostError FrameWriter::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    if (failure_.empty()) return HostError::none();
    return HostError::failure("frame " + std::to_string(failedFrame_) + ": " + failure_);
}

FrameWriteTimes FrameWriter::times() {
    std::unique_lock<std::mutex> lock(mutex_);
    return times_;
}

void FrameWriter::work() {
    FrameEncoder encoder;  // this thread's, reused from frame to frame
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing is left to write
        Job job = std::move(queue_.front());
        queue_.pop_front();
        writeHere(std::move(job), lock, encoder);
        changed_.notify_all();
    }
}

void FrameWriter::writeHere(Job job, std::unique_lock<std::mutex>& lock, FrameEncoder& encoder) {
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
            result.error =
                encodeFrameFile(job.world->world, job.path, settings, result.temporary, encoder, bandThreads_).message;
        } catch (const std::bad_alloc&) {
            discardTempFile(result.temporary);
            result.error = "out of memory";
        } catch (...) {
            discardTempFile(result.temporary);
            result.error = "cannot write " + job.path + ": unexpected failure";
        }
    }
    const double seconds = secondsSince(start);
    // Given back as it is: the effect sets every pixel of its output itself.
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
    while (!encoded_.empty() && encoded_.begin()->first == nextCommit_ && nextCommit_ < released_) {
        Encoded& e = encoded_.begin()->second;
        if (!failure_.empty()) {
            discardTempFile(e.temporary);
        } else {
            std::string error = e.error;
            if (error.empty()) {
                const Clock::time_point start = Clock::now();
                const HostError reason = commitTempFile(e.temporary, e.path);
                times_.write += secondsSince(start);
                if (reason.failed()) error = "cannot write " + e.path + ": " + reason.message;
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

}  // namespace gf
