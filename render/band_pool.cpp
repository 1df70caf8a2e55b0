// The band threads: sized by the process's processors, shared by every render.
#include "render/band_pool.h"

#if defined(_WIN32)
#include <windows.h>
#endif

int effectProcessors() { return processorCount(); }

int moduleBandThreads(const char* limit) { return limitedThreads(limit, processorCount()); }

int BandPool::bandsFor(int32_t width, int32_t height) const {
    if (threads <= 1 || static_cast<int64_t>(width) * height < minPixels || height < 2 * minRows) return 1;
    const int32_t byRows = height / minRows;
    return byRows < threads ? byRows : threads;
}

BandPool::BandPool(int threadCount, int64_t minimum, int32_t fewestRows)
    : threads(threadCount < 1 ? 1 : (threadCount > kMostWorkThreads ? kMostWorkThreads : threadCount)),
      minPixels(minimum),
      minRows(fewestRows < 1 ? 1 : fewestRows),
      pool(threads > 1 ? threads : 0) {
#if !GLIMMERFLIGHT_BAND_THREADS
    threads = 1;
#endif
}

BandPool::~BandPool() = default;

BandPool& BandPool::forModule() {
#if defined(_WIN32)
    // Joining threads while the loader unloads a module deadlocks on Windows,
    // so the pool lives as long as the process, and the module with it.
    static BandPool* pool = [] {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&effectProcessors), &self);
        return new BandPool(renderThreadLimit());
    }();
    return *pool;
#else
    static BandPool pool(renderThreadLimit());
    return pool;
#endif
}

bool BandPool::acquire() { return pool.tryAcquire(); }

void BandPool::launch(BandWork work, void* context, int bands) { pool.launch(work, context, 0, bands); }

void BandPool::finish() { pool.finish(); }

void* BandPool::scratch(size_t bytes) {
#if GLIMMERFLIGHT_BAND_THREADS
    // Aligned to a cache line, so that records of different threads never share one.
    if (scratchBytes.size() < bytes + 64) scratchBytes.resize(bytes + 64);
    const uintptr_t at = reinterpret_cast<uintptr_t>(scratchBytes.data());
    return scratchBytes.data() + ((64 - at % 64) % 64);
#else
    (void)bytes;
    return nullptr;
#endif
}
