// The work pool: workers that claim the parts of one piece of work at a time.
#include "parallel/work_pool.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif
#if GLIMMERFLIGHT_PARALLEL_THREADS && !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

int processorCount() {
    int count = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
#if GLIMMERFLIGHT_PARALLEL_THREADS
    if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
#endif
    if (count <= 0) count = 1;
    return count > kMostWorkThreads ? kMostWorkThreads : count;
}

int limitedThreads(const char* limit, int processors) {
    if (processors < 1) processors = 1;
    if (processors > kMostWorkThreads) processors = kMostWorkThreads;
    if (limit == nullptr || *limit == '\0') return processors;
    long value = 0;
    for (const char* p = limit; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return processors;  // not a whole number: no limit
        value = value * 10 + (*p - '0');
        if (value > kMostWorkThreads) value = kMostWorkThreads;
    }
    return value >= 1 && value < processors ? static_cast<int>(value) : processors;
}

int renderThreadLimit() {
#if GLIMMERFLIGHT_PARALLEL_THREADS
    static const int limit = limitedThreads(std::getenv("GLIMMERFLIGHT_RENDER_THREADS"), processorCount());
    return limit;
#else
    return 1;
#endif
}

#if GLIMMERFLIGHT_PARALLEL_THREADS

#if defined(_WIN32)
// Windows has no stop signals to steer: a console stop runs its own thread.
StopSignalsBlocked::StopSignalsBlocked() {}
StopSignalsBlocked::~StopSignalsBlocked() {}
#else
static_assert(sizeof(sigset_t) <= sizeof(StopSignalsBlocked::saved), "room for a signal mask");

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, reinterpret_cast<sigset_t*>(saved));
}
StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved), nullptr);
}
#endif

namespace {

void spinPause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#endif
}

// The claim word holds the work's generation (high half) and its next part
// (low half), so that a worker late from one piece of work never claims a
// part of the next.
constexpr uint64_t claimWord(uint64_t generation, int part) {
    return (generation << 32) | static_cast<uint32_t>(part);
}

}  // namespace

WorkPool::WorkPool(int most) : mostWorkers(most < 0 ? 0 : (most > kMostWorkThreads ? kMostWorkThreads : most)) {}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
        generation.fetch_add(1);
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
}

int WorkPool::startedWorkers() const { return static_cast<int>(workers.size()); }

void WorkPool::grow(int wanted) {
    if (wanted > mostWorkers) wanted = mostWorkers;
    const uint64_t before = generation.load();
    while (static_cast<int>(workers.size()) < wanted) {
        try {
            workers.push_back(startWorkerThread([this, before] { workerLoop(before); }));
        } catch (...) {
            return;  // no more threads to be had: those there are share the parts
        }
    }
}

void WorkPool::runClaimed(uint64_t tag, Work job, void* jobContext, int jobParts) {
    uint64_t word = nextPart.load();
    for (;;) {
        const int part = static_cast<int>(word & 0xFFFFFFFFu);
        if ((word >> 32) != tag || part >= jobParts) return;
        if (!nextPart.compare_exchange_weak(word, word + 1)) continue;
        job(jobContext, part, jobParts);
        if (unfinished.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> guard(lock);
            if (callerSleeps) allDone.notify_one();
        }
        word = nextPart.load();
    }
}

void WorkPool::workerLoop(uint64_t seen) {
    for (;;) {
        // A frame's pieces of work come close together: look for the next a little while first.
        for (int i = 0; i < 1000 && generation.load() == seen; ++i) spinPause();
        Work job;
        void* jobContext;
        int jobParts;
        uint64_t tag;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (generation.load() == seen) {
                sleepers.fetch_add(1);
                while (generation.load() == seen) wake.wait(guard);
                sleepers.fetch_sub(1);
            }
            if (quit) return;
            seen = generation.load();
            tag = seen & 0xFFFFFFFFu;
            job = work;
            jobContext = context;
            jobParts = parts;
        }
        runClaimed(tag, job, jobContext, jobParts);
    }
}

bool WorkPool::tryAcquire() { return mostWorkers > 0 && busy.try_lock(); }

void WorkPool::launch(Work job, void* jobContext, int first, int jobParts) {
    if (first < 0) first = 0;
    if (jobParts < first) jobParts = first;
    grow(jobParts - first);
    {
        std::lock_guard<std::mutex> guard(lock);
        work = job;
        context = jobContext;
        parts = jobParts;
        unfinished.store(jobParts - first);
        const uint64_t next = generation.load() + 1;
        nextPart.store(claimWord(next & 0xFFFFFFFFu, first));
        generation.store(next);
    }
    if (sleepers.load() != 0) wake.notify_all();
}

void WorkPool::finish() {
    for (int i = 0; i < 5000 && unfinished.load() != 0; ++i) spinPause();
    if (unfinished.load() != 0) {
        std::unique_lock<std::mutex> guard(lock);
        callerSleeps = true;
        while (unfinished.load() != 0) allDone.wait(guard);
        callerSleeps = false;
    }
    busy.unlock();
}

void WorkPool::run(Work job, void* jobContext, int jobParts) {
    if (jobParts > 1 && tryAcquire()) {
        launch(job, jobContext, 1, jobParts);
        job(jobContext, 0, jobParts);
        // With a worker for every other part the caller only waits; with fewer
        // (threads refused, or more parts than the pool holds) it claims parts
        // too, all of them when not one thread could be started.
        if (static_cast<int>(workers.size()) < jobParts - 1)
            runClaimed(generation.load() & 0xFFFFFFFFu, job, jobContext, jobParts);
        finish();
        return;
    }
    for (int i = 0; i < jobParts; ++i) job(jobContext, i, jobParts);
}

#else  // a build without threads runs every part on the calling thread

WorkPool::WorkPool(int) : mostWorkers(0) {}
WorkPool::~WorkPool() = default;
int WorkPool::startedWorkers() const { return 0; }
void WorkPool::run(Work job, void* jobContext, int jobParts) {
    for (int i = 0; i < jobParts; ++i) job(jobContext, i, jobParts);
}
bool WorkPool::tryAcquire() { return false; }
void WorkPool::launch(Work, void*, int, int) {}
void WorkPool::finish() {}

#endif
