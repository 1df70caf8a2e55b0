// The band threads: sized by the process's processors, shared by every render.
#include "render/band_pool.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace {
// Hands one job at a time to a fixed set of workers, each of which draws the band of its own
// index. A render asks bandsFor for a count, takes the pool with acquire, then calls launch and
// finish on that same thread, as busy is a std::mutex. The job fields are guarded by lock; a new
// generation number tells the workers that a job is there, and remaining tells finish when they
// are done.
constexpr int kMostThreads = 256;
}

int effectProcessors() {
    int count = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        // Clears the lowest set bit each turn, so the turns count the processors: binary 1011
        // becomes 1010, 1000, then 0, which makes 3.
        for (; process != 0; process &= process - 1) ++count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
#if GLIMMERFLIGHT_BAND_THREADS
    if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
#endif
    if (count <= 0) count = 1;
    return count > kMostThreads ? kMostThreads : count;
}

int moduleBandThreads(const char* limit) {
    int threads = effectProcessors();
    if (limit == nullptr || *limit == '\0') return threads;
    long value = 0;
    for (const char* p = limit; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return threads;  // not a whole number: no limit
        value = value * 10 + (*p - '0');
        // Capping at each digit keeps a long number from overflowing, and the result is unchanged
        // because threads is at most kMostThreads.
        if (value > kMostThreads) value = kMostThreads;
    }
    if (value >= 1 && value < threads) threads = static_cast<int>(value);
    return threads;
}

int BandPool::bandsFor(int32_t width, int32_t height) const {
    if (threads <= 1 || static_cast<int64_t>(width) * height < minPixels || height < 2 * minRows) return 1;
    // With 16 rows per band and 8 threads, 100 rows give 6 bands and 1080 rows give 8. The height
    // test above ensures at least 2 by rows.
    const int32_t byRows = height / minRows;
    return byRows < threads ? byRows : threads;
}

#if GLIMMERFLIGHT_BAND_THREADS

BandPool::BandPool(int threadCount, int64_t minimum, int32_t fewestRows)
    : threads(threadCount < 1 ? 1 : threadCount), minPixels(minimum), minRows(fewestRows < 1 ? 1 : fewestRows) {
    if (threads > kMostThreads) threads = kMostThreads;
    if (threads == 1) return;
    workers.reserve(threads);
    for (int i = 0; i < threads; ++i) workers.emplace_back([this, i] { workerLoop(i); });
}

BandPool::~BandPool() {
    {
        // Set under the lock, so a worker between its test and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
}

BandPool& BandPool::forModule() {
#if defined(_WIN32)
    // Joining threads while the loader unloads a module deadlocks on Windows,
    // so the pool lives as long as the process, and the module with it.
    static BandPool* pool = [] {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&effectProcessors), &self);
        return new BandPool(moduleBandThreads(std::getenv("GLIMMERFLIGHT_RENDER_THREADS")));
    }();
    return *pool;
#else
    static BandPool pool(moduleBandThreads(std::getenv("GLIMMERFLIGHT_RENDER_THREADS")));
    return pool;
#endif
}

void BandPool::workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        BandWork job;
        void* jobContext;
        int jobBands;
        {
            std::unique_lock<std::mutex> guard(lock);
            while (!quit && generation == seen) wake.wait(guard);
            if (quit) return;
            seen = generation;
            job = work;
            jobContext = context;
            jobBands = bands;
        }
        // A worker beyond the band count skips the job but still counts down: with 8 workers and 6
        // bands, remaining goes from 8 to 0.
        if (index < jobBands) job(jobContext, index, jobBands);
        std::lock_guard<std::mutex> guard(lock);
        if (--remaining == 0) allDone.notify_one();
    }
}

bool BandPool::acquire() { return !workers.empty() && busy.try_lock(); }

void BandPool::launch(BandWork job, void* jobContext, int jobBands) {
    {
        std::lock_guard<std::mutex> guard(lock);
        work = job;
        context = jobContext;
        bands = jobBands;
        // Counts workers, not bands, so finish returns only after each worker has taken this
        // generation and none can mistake it for the next.
        remaining = static_cast<int>(workers.size());
        ++generation;
    }
    wake.notify_all();
}

void BandPool::finish() {
    {
        std::unique_lock<std::mutex> guard(lock);
        while (remaining != 0) allDone.wait(guard);
    }
    busy.unlock();
}

// Growing may move the buffer, so a pointer from an earlier call must not be used after a larger
// request.
void* BandPool::scratch(size_t bytes) {
    // Aligned to a cache line, so that records of different threads never share one.
    if (scratchBytes.size() < bytes + 64) scratchBytes.resize(bytes + 64);
    // An address 16 bytes past a boundary moves up by 48 and an aligned one by 0; the extra 64
    // bytes leave room for this.
    const uintptr_t at = reinterpret_cast<uintptr_t>(scratchBytes.data());
    return scratchBytes.data() + ((64 - at % 64) % 64);
}

#else  // a build without threads draws every frame on the calling thread

// With threads at 1 bandsFor returns 1, and acquire refuses, so a render has no reason to reach
// launch or scratch.
BandPool::BandPool(int, int64_t minimum, int32_t fewestRows) : threads(1), minPixels(minimum), minRows(fewestRows) {}
BandPool::~BandPool() = default;
BandPool& BandPool::forModule() {
    static BandPool pool(1);
    return pool;
}
bool BandPool::acquire() { return false; }
void BandPool::launch(BandWork, void*, int) {}
void BandPool::finish() {}
void* BandPool::scratch(size_t) { return nullptr; }

#endif
