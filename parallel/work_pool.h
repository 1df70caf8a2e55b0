// The one thread pool of the tree: processors from the affinity mask, the
// render-thread limit read in one place, and a pool that splits one piece of
// work into parts. Standard library only (and the C library's signal mask), so
// that the effect module, the hosts and the web build each link their own copy.
#ifndef GLIMMERFLIGHT_PARALLEL_WORK_POOL_H
#define GLIMMERFLIGHT_PARALLEL_WORK_POOL_H

#include <cstdint>
#include <utility>

#if !defined(__EMSCRIPTEN__)
#define GLIMMERFLIGHT_PARALLEL_THREADS 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

// No pool starts more threads than this, whatever the machine or the limit says.
constexpr int kMostWorkThreads = 256;

// The processors this process may run on: its affinity mask (a taskset or a
// cpuset narrows it), at least 1 and at most kMostWorkThreads.
int processorCount();

// processors limited by limit (the text of --render-threads or of
// GLIMMERFLIGHT_RENDER_THREADS) when that is a whole number of 1 or more;
// anything else (empty, 0, "2x") sets no limit.
int limitedThreads(const char* limit, int processors);

// The render threads of this process: processorCount() limited by
// GLIMMERFLIGHT_RENDER_THREADS, read once, on the first call; 1 in a build
// without threads.
int renderThreadLimit();

// Starts a thread running f with the stop signals (SIGINT, SIGTERM, SIGHUP)
// blocked, so that a stop is always delivered to a thread that waits for it
// (the main thread), never to a worker that would not notice. Throws as
// std::thread does when no thread can be started.
#if GLIMMERFLIGHT_PARALLEL_THREADS
struct StopSignalsBlocked {
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
    unsigned char saved[128];  // the caller's signal mask, put back on the way out
};

template <class F>
std::thread startWorkerThread(F&& f) {
    StopSignalsBlocked blocked;
    return std::thread(std::forward<F>(f));
}
#endif

// Worker threads that run the parts of one piece of work at a time, started
// as work first needs them (at most mostWorkers) and kept until the pool goes.
// One holder at a time: tryAcquire() never waits, so a caller that finds the
// pool taken runs its parts on its own thread and the bytes stay the same.
struct WorkPool {
    using Work = void (*)(void* context, int part, int parts);

    explicit WorkPool(int mostWorkers);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Runs work(context, p, parts) once for every p below parts and returns when
    // all have returned. Part 0 runs on the calling thread, which then helps
    // with the rest; with parts 1, no workers, or the pool held by another
    // caller, every part runs on the calling thread, in order.
    void run(Work work, void* context, int parts);

    // The same in three steps, for a caller that does other work meanwhile:
    // tryAcquire() takes the pool (false: no workers, or it is held);
    // launch() hands parts first..parts-1 to the workers and returns at once;
    // finish() waits for every launched part and gives the pool back.
    bool tryAcquire();
    void launch(Work work, void* context, int first, int parts);
    void finish();

    // The threads started so far.
    int startedWorkers() const;

    int mostWorkers;

#if GLIMMERFLIGHT_PARALLEL_THREADS
private:
    void grow(int wanted);
    void workerLoop(uint64_t seen);
    // Runs parts of the work tagged tag until none is left to claim.
    void runClaimed(uint64_t tag, Work job, void* jobContext, int jobParts);

    std::mutex busy;  // held by the one caller the workers serve
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable allDone;
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> nextPart{0};  // the claim word: generation and next part
    std::atomic<int> unfinished{0};  // launched parts not yet returned
    std::atomic<int> sleepers{0};
    bool callerSleeps = false;
    bool quit = false;
    Work work = nullptr;
    void* context = nullptr;
    int parts = 0;
    std::vector<std::thread> workers;
#endif
};

#endif
