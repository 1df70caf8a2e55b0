// Still frames (PNG and the other still formats) encoded and written on
// worker threads while the next frames render: the effect keeps one thread,
// the host's slow part spreads out.
#ifndef GLIMMERFLIGHT_IMAGEIO_FRAME_WRITER_H
#define GLIMMERFLIGHT_IMAGEIO_FRAME_WRITER_H

#include <condition_variable>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imageio/still_output.h"
#include "imageio/world_image.h"
#include "platform/temp_file.h"
#if !defined(_WIN32)
#include "imageio/png_writer.h"
#define GLIMMERFLIGHT_OWN_PNG_WRITER 1
#endif

namespace gf {

// The frames' compression when none is given (the help text says it too).
#if !defined(_WIN32)
constexpr int kFrameDefaultCompression = kPngWriterDefaultCompression;
#else
constexpr int kFrameDefaultCompression = kPngDefaultCompression;
#endif

// What one writer thread keeps from frame to frame so that its memory is reused.
struct FrameEncoder {
#if GLIMMERFLIGHT_OWN_PNG_WRITER
    PngWriter writer;  // PNG straight from the world, one pair of row buffers
#endif
    PngImage image;  // the samples the other encoders take
    StillOutputBuffers still;  // what those encoders keep between frames
};

// Seconds spent in each phase of writing, summed over the worker threads.
struct FrameWriteTimes {
    double encode = 0;  // world to samples, and the PNG encoder with its file writes
    double write = 0;   // putting the finished files in place
};

// Encodes one frame in the still format of settings into a new temporary
// beside path with the caller's encoder: PNG straight from the world where the
// platform writes to a descriptor (a very large frame deflated on up to
// bandThreads threads), otherwise through the encoder's copy of the samples.
// Returns none on success, otherwise a failure saying why; then no
// temporary is left.
HostError encodeFrameFile(const PF_EffectWorld& world, const std::string& path, const StillSettings& settings,
                          TempFile& file, FrameEncoder& encoder, int bandThreads = 1);

// Bytes one writer thread holds while it encodes a frame of the format,
// beside the frame's world.
// compression and bandThreads as the writer is given them.
int64_t frameWriterBytes(int32_t width, int32_t height, bool deep, StillFormat format = StillFormat::png,
                         int compression = kFrameDefaultCompression, int bandThreads = 1);

// The threads each of jobs writers deflates a very large frame's bands on,
// when the writers may have writerThreads threads in all (0: one per
// processor this program may use).
int frameBandThreads(int jobs, int writerThreads = 0);

// The fewest writers that keep writerThreads threads (0: one per processor
// this program may use) busy on frames of this size and format: every frame
// in flight is a world held, so a PNG frame of many bands, or an OpenEXR
// frame of many zip blocks, is made on several band threads rather than each
// thread writing a frame of its own. OpenEXR's other compressions are the
// library's, which spreads a frame over threads poorly (rle 2.8 times slower
// as two writers of seven threads than as fifteen of one): a frame each.
int frameWriters(int32_t width, int32_t height, bool deep, StillFormat format = StillFormat::png,
                 int writerThreads = 0, ExrCompression exrCompression = ExrCompression::zip);

// A fixed set of frame worlds shared by the render loops and the writers: a
// loop takes a free world, renders into it and hands it over; a writer encodes
// it into a temporary file and gives it back. With every world in use the
// loop waits, so memory stays at worlds frames (jobs + 2 unless a memory
// budget says fewer) whatever the frame count.
// Writers and worlds are added only as the frames wait for them.
// Several render loops may take and submit at once, frames in any order;
// finished files are still put in place strictly in frame order, so a run
// that fails or stops at a frame leaves exactly the frames before it, each
// file complete, as a one-frame-at-a-time run would.
class FrameWriter {
public:
    FrameWriter(int jobs, int compression, int32_t width, int32_t height, bool deep, int worlds = 0);
    // Frames in the format of settings; each frame's own description (its
    // control values) is given with it to submit.
    // bandThreads: each writer's threads for a very large frame's bands (0:
    // frameBandThreads(jobs)).
    FrameWriter(int jobs, const StillSettings& settings, int32_t width, int32_t height, bool deep, int worlds = 0,
                int bandThreads = 0);
    ~FrameWriter();  // waits for the frames handed over and stops the writers
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // A world for the next frame; waits while none is free. It is cleared
    // only when new: a reused one still holds a frame written earlier, for a
    // renderer that sets every pixel itself.
    HostWorld& take();
    // Hands the world last taken over, to be written to path as that frame
    // (for one render loop).
    void submit(int64_t frame, const std::string& path, const std::string& description = std::string());
    // Hands a world taken over, to be written to path as that frame (for
    // several render loops, each submitting the world it took).
    void submit(HostWorld& world, int64_t frame, const std::string& path,
                const std::string& description = std::string());
    // Gives a world taken back unwritten (its frame failed).
    void giveBack(HostWorld& world);
    // The first frame to be put in place, when the frames may be submitted
    // out of order; otherwise the first frame submitted is.
    void startAt(int64_t frame);
    // With several render loops: frames below frame may be put in place once
    // written, because every loop has gone past them. Until a loop calls
    // this, a frame is put in place as soon as the frames before it are.
    // The bound only rises.
    void releaseBefore(int64_t frame);
    // True once a write failed; the render loop stops early.
    bool failed();
    // Waits until every frame handed over is written. Returns none, or the
    // failure of the earliest failed frame as "frame N: reason".
    HostError finish();

    FrameWriteTimes times();
    double waitSeconds() const { return waited_; }  // the loop's time waiting for a free world
    // Writer threads started so far (called from the render loop's thread).
    int writerThreads() const { return static_cast<int>(threads_.size()); }
    // From here on each frame is encoded and put in place on the thread that
    // submits it, and no writer thread starts: for one render loop held to a
    // single processor, where a writer beside it would be a second one.
    void writeOnSubmit() { onSubmit_ = true; }

private:
    struct Job {
        int64_t frame;
        std::string path;
        HostWorld* world;
        std::string description;
    };
    struct Encoded {
        std::string path;
        TempFile temporary;
        std::string error;
    };
    void work();
    // Encodes one job on the calling thread with its encoder;
    // lock is held on entry and on return.
    void writeHere(Job job, std::unique_lock<std::mutex>& lock, FrameEncoder& encoder);
    // Puts the encoded frames that are next in order in place; under the lock.
    void commitInOrder();

    int jobs_;
    int maxWorlds_;
    StillSettings settings_;
    int bandThreads_ = 1;
    int32_t width_, height_;
    bool deep_;
    std::vector<std::unique_ptr<HostWorld>> worlds_;
    std::vector<HostWorld*> free_;
    size_t making_ = 0;  // worlds being allocated outside the lock
    HostWorld* taken_ = nullptr;
    std::deque<Job> queue_;
    std::map<int64_t, Encoded> encoded_;  // waiting for the frames before them
    bool started_ = false;
    int64_t nextCommit_ = 0;
    int64_t released_ = INT64_MAX;  // frames from here on wait for releaseBefore
    bool gated_ = false;
    int busy_ = 0;
    int idle_ = 0;  // writers waiting for a frame
    bool stopping_ = false;
    int64_t failedFrame_ = 0;
    std::string failure_;
    FrameWriteTimes times_;
    double waited_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    bool onSubmit_ = false;
    FrameEncoder submitEncoder_;  // the submitting thread's, with onSubmit_
};

}  // namespace gf

#endif
