// The effect's band threads: a work pool that splits one frame's output into
// bands of rows, one band per thread, while the calling thread keeps walking
// the grid.
#ifndef GLIMMERFLIGHT_BAND_POOL_H
#define GLIMMERFLIGHT_BAND_POOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallel/work_pool.h"

#if GLIMMERFLIGHT_PARALLEL_THREADS
#define GLIMMERFLIGHT_BAND_THREADS 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#endif

// Frames with fewer pixels than this are drawn on the calling thread: handing
// their few stars to other threads costs more than it saves.
constexpr int64_t kBandMinPixels = 256 * 256;
// Each band has at least this many rows, so a short frame uses fewer threads.
constexpr int32_t kBandMinRows = 16;

// The processors this process may run on (its affinity), at least 1.
int effectProcessors();

// The thread count the module's pool takes: the usable processors, limited by
// GLIMMERFLIGHT_RENDER_THREADS when that holds a whole number of 1 or more.
int moduleBandThreads(const char* limit);

struct BandPool {
    using BandWork = void (*)(void* context, int band, int bands);

    // threads counts the bands a frame may be split into, each on a thread of
    // its own, started when a frame first needs it; 1 (or less) starts no
    // thread and every frame is drawn on the calling thread.
    explicit BandPool(int threads, int64_t minPixels = kBandMinPixels, int32_t minRows = kBandMinRows);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The pool every render of this module shares, created on first use.
    static BandPool& forModule();

    // How many bands a frame of this size gets; 1 means none of the pool's threads.
    int bandsFor(int32_t width, int32_t height) const;

    // Takes the pool for one render and returns true, or returns false when
    // the pool has no threads or another render holds it (that render then
    // draws on its own thread). Between acquire() and finish() the render
    // launches work(context, b, bands) for every b below bands (2 to threads)
    // once, on the pool's threads; finish() waits for every band and gives
    // the pool back.
    bool acquire();
    void launch(BandWork work, void* context, int bands);
    void finish();

    // Memory reused from frame to frame by the render holding the pool.
    void* scratch(size_t bytes);

    int threads;
    int64_t minPixels;
    int32_t minRows;

private:
    WorkPool pool;
    std::vector<unsigned char> scratchBytes;
};

#if GLIMMERFLIGHT_BAND_THREADS
// A wait that spins briefly and then sleeps, and a wake that costs one load
// when nobody sleeps. The counter and the waited-for values are sequentially
// consistent atomics, so a waker either sees the sleeper or the sleeper sees
// what the waker stored.
struct BandSignal {
    std::mutex lock;
    std::condition_variable cv;
    std::atomic<int> sleepers{0};

    template <class Ready>
    void waitFor(Ready ready) {
        for (int i = 0; i < 2000; ++i) {
            if (ready()) return;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock<std::mutex> guard(lock);
        sleepers.fetch_add(1);
        while (!ready()) cv.wait(guard);
        sleepers.fetch_sub(1);
    }
    void wakeAll() {
        if (sleepers.load() == 0) return;
        { std::lock_guard<std::mutex> guard(lock); }
        cv.notify_all();
    }
};
#endif

#endif
