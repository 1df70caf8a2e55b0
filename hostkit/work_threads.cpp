// The kit's work threads: one set per process, grown as calls need them.
#include "hostkit/work_threads.h"

#include <cstdlib>

#if GLIMMERFLIGHT_KIT_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

#if GLIMMERFLIGHT_KIT_THREADS
namespace {
constexpr int kMostKitThreads = 256;
}
#endif

int kitDefaultThreads(const char* limit) {
#if GLIMMERFLIGHT_KIT_THREADS
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    if (threads > kMostKitThreads) threads = kMostKitThreads;
    if (limit == nullptr || *limit == '\0') return threads;
    long value = 0;
    for (const char* p = limit; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return threads;  // not a whole number: no limit, as the effect reads it
        value = value * 10 + (*p - '0');
        if (value > kMostKitThreads) value = kMostKitThreads;
    }
    if (value >= 1 && value < threads) threads = static_cast<int>(value);
    return threads;
#else
    (void)limit;
    return 1;
#endif
}

int kitPartsFor(size_t bytes, int threads) {
#if GLIMMERFLIGHT_KIT_THREADS
    if (threads <= 1 || bytes < kKitSplitBytes) return 1;
    const size_t byBytes = bytes / kKitPartBytes;
    int parts = threads > kMostKitThreads ? kMostKitThreads : threads;
    if (byBytes < static_cast<size_t>(parts)) parts = static_cast<int>(byBytes);
    return parts < 1 ? 1 : parts;
#else
    (void)bytes;
    (void)threads;
    return 1;
#endif
}

#if GLIMMERFLIGHT_KIT_THREADS
namespace {

// Workers sleep between calls; after a call they look for the next one a
// little while first, since a frame's fills come close together.
struct KitThreads {
    std::mutex busy;  // held by the one call the workers serve
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable allDone;
    std::atomic<uint64_t> generation{0};
    std::atomic<int> remaining{0};
    std::atomic<int> sleepers{0};
    bool callerSleeps = false;
    bool quit = false;
    KitPart part = nullptr;
    void* context = nullptr;
    int parts = 0;
    int stride = 1;  // the workers and the caller
    std::vector<std::thread> workers;

    ~KitThreads() {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
            generation.fetch_add(1);
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    static void pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        __builtin_ia32_pause();
#endif
    }

    // seen is the last call the worker is not to serve.
    void workerLoop(int index, uint64_t seen) {
        for (;;) {
            for (int i = 0; i < 1000 && generation.load() == seen; ++i) pause();
            KitPart job;
            void* jobContext;
            int jobParts, jobStride;
            {
                std::unique_lock<std::mutex> guard(lock);
                if (generation.load() == seen) {
                    sleepers.fetch_add(1);
                    while (generation.load() == seen) wake.wait(guard);
                    sleepers.fetch_sub(1);
                }
                if (quit) return;
                seen = generation.load();
                job = part;
                jobContext = context;
                jobParts = parts;
                jobStride = stride;
            }
            // Worker i takes part i + 1 (and every stride-th after it): part 0 is the caller's.
            for (int p = index + 1; p < jobParts; p += jobStride) job(jobContext, p, jobParts);
            if (remaining.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> guard(lock);
                if (callerSleeps) allDone.notify_one();
            }
        }
    }

    // Called with busy held.
    void run(KitPart job, void* jobContext, int jobParts) {
        const uint64_t before = generation.load();
        while (static_cast<int>(workers.size()) < jobParts - 1) {
            const int index = static_cast<int>(workers.size());
            try {
                workers.emplace_back([this, index, before] { workerLoop(index, before); });
            } catch (...) {
                break;  // no more threads to be had: the parts are shared out over those there are
            }
        }
        if (workers.empty()) {
            for (int i = 0; i < jobParts; ++i) job(jobContext, i, jobParts);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            part = job;
            context = jobContext;
            parts = jobParts;
            stride = static_cast<int>(workers.size()) + 1;
            remaining.store(static_cast<int>(workers.size()));
            generation.fetch_add(1);
        }
        if (sleepers.load() != 0) wake.notify_all();
        for (int p = 0; p < jobParts; p += static_cast<int>(workers.size()) + 1) job(jobContext, p, jobParts);
        for (int i = 0; i < 5000 && remaining.load() != 0; ++i) pause();
        if (remaining.load() != 0) {
            std::unique_lock<std::mutex> guard(lock);
            callerSleeps = true;
            while (remaining.load() != 0) allDone.wait(guard);
            callerSleeps = false;
        }
    }
};

KitThreads& kitThreads() {
    static KitThreads threads;
    return threads;
}

}  // namespace
#endif

void kitRunParts(KitPart job, void* context, int parts) {
#if GLIMMERFLIGHT_KIT_THREADS
    if (parts > 1) {
        if (parts > kMostKitThreads) parts = kMostKitThreads;
        KitThreads& threads = kitThreads();
        std::unique_lock<std::mutex> held(threads.busy, std::try_to_lock);
        if (held.owns_lock()) {
            threads.run(job, context, parts);
            return;
        }
    }
#endif
    for (int i = 0; i < parts; ++i) job(context, i, parts);
}
