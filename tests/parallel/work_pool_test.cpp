// The work pool on its own: the limit's reading, processors from the affinity
// mask, every part run once whoever holds the pool, and workers that never
// take a stop signal.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include "parallel/work_pool.h"

namespace {

// limitedThreads gets the processor count as an argument instead of asking the machine, so each
// row gives the same answer wherever the test runs.
TEST(WorkPoolLimit, AWholeNumberLimitsAndAnythingElseDoesNot) {
    struct Row {
        const char* name;
        const char* limit;
        int processors;
        int threads;
    };
    // A limit can lower the count but not raise it: with 8 processors "3" gives 3 and "12" gives
    // 8. Text that is not a positive whole number is passed over, so "0", "2x" and "-2" give 8.
    // The huge limit does not fit in 64 bits, and its 300 processors are cut to kMostWorkThreads.
    // A count of 0 processors still gives one thread.
    const Row rows[] = {
        {"no limit", nullptr, 8, 8},
        {"empty", "", 8, 8},
        {"one", "1", 8, 1},
        {"fewer", "3", 8, 3},
        {"as many", "8", 8, 8},
        {"more than there are", "12", 8, 8},
        {"zero is no limit", "0", 8, 8},
        {"not a number", "2x", 8, 8},
        {"signed", "-2", 8, 8},
        {"huge", "99999999999999999999", 300, kMostWorkThreads},
        {"no processors counted", nullptr, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(limitedThreads(row.limit, row.processors), row.threads);
    }
}

#if defined(__linux__)
// The affinity mask of the calling thread, narrowed for the scope and put back.
struct NarrowAffinity {
    // Read before anything is narrowed: it is both the mask to put back and the set the narrow
    // mask is picked from.
    cpu_set_t saved;
    explicit NarrowAffinity(int processors) {
        CPU_ZERO(&saved);
        EXPECT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        int taken = 0;
        // Takes the lowest allowed processors: from a mask of 2, 3 and 5, asking for two gives 2
        // and 3. Asking for more than are allowed gives a smaller mask than asked, so the caller
        // compares the counts first.
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    }
    // Runs at the end of each pass of the loop below, so the next width is again picked from the
    // full mask.
    ~NarrowAffinity() { sched_setaffinity(0, sizeof saved, &saved); }
};

TEST(WorkPoolLimit, ProcessorsFollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int available = CPU_COUNT(&all);
    EXPECT_EQ(processorCount(), std::min(available, kMostWorkThreads));
    for (int narrow : {1, 2}) {
        // With one processor available a mask of two cannot be made, and the counts expected below
        // would be wrong.
        if (narrow > available) continue;
        SCOPED_TRACE(narrow);
        NarrowAffinity scope(narrow);
        EXPECT_EQ(processorCount(), narrow);
        EXPECT_EQ(limitedThreads(nullptr, processorCount()), narrow);
    }
}
#endif

// Which thread ran each part, and how often.
struct PartLog {
    // Counts instead of flags, so that a part run twice shows; atomic, because parts on different
    // threads raise them outside the lock.
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> ranOn;
    std::vector<int> order;
    std::mutex lock;
    std::atomic<int> wrongCount{0};
    int parts;
    explicit PartLog(int n) : runs(n), ranOn(n), parts(n) {}
    static void part(void* context, int index, int parts) {
        PartLog& log = *static_cast<PartLog*>(context);
        if (parts != log.parts) log.wrongCount.fetch_add(1);
        log.runs[index].fetch_add(1);
        // The order vector is shared by all parts, and a push_back may move its storage, so it
        // needs the lock.
        std::lock_guard<std::mutex> guard(log.lock);
        log.ranOn[index] = std::this_thread::get_id();
        log.order.push_back(index);
    }
    // Both a skipped part and a repeated one lower the result: counts of 1, 2, 0, 1 give 2. A
    // result equal to the number of parts therefore means that each ran exactly once.
    int runOnce() const {
        int once = 0;
        for (const auto& r : runs) once += r.load() == 1;
        return once;
    }
};

TEST(WorkPool, RunSharesThePartsAndKeepsTheFirstOnTheCaller) {
    WorkPool pool(3);
    // Growing and shrinking part counts, more parts than workers among them.
    for (int parts : {1, 2, 4, 9, 3, 1, 6}) {
        SCOPED_TRACE(parts);
        PartLog log(parts);
        pool.run(&PartLog::part, &log, parts);
        EXPECT_EQ(log.runOnce(), parts);
        EXPECT_EQ(log.wrongCount.load(), 0);
        EXPECT_EQ(log.ranOn[0], std::this_thread::get_id());
        EXPECT_LE(pool.startedWorkers(), 3);
    }
    EXPECT_EQ(pool.startedWorkers(), 3);
}

TEST(WorkPool, WorkersStartOnlyAsWorkNeedsThem) {
    WorkPool pool(8);
    EXPECT_EQ(pool.startedWorkers(), 0);
    PartLog one(1);
    pool.run(&PartLog::part, &one, 1);
    EXPECT_EQ(pool.startedWorkers(), 0);
#if GLIMMERFLIGHT_PARALLEL_THREADS
    // The caller takes one of the three parts itself, so two workers are enough although eight are
    // allowed.
    PartLog three(3);
    pool.run(&PartLog::part, &three, 3);
    EXPECT_EQ(pool.startedWorkers(), 2);
#endif
}

TEST(WorkPool, AHeldPoolLeavesEveryPartToTheCallerInOrder) {
    struct Row {
        const char* name;
        int workers;
        bool holdIt;
    };
    const Row rows[] = {{"no workers", 0, false}, {"held by another caller", 4, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkPool pool(row.workers);
        // The pool is taken on this thread and run is called on another, which then finds it held
        // and has to do all the work alone.
        const bool held = row.holdIt && pool.tryAcquire();
#if GLIMMERFLIGHT_PARALLEL_THREADS
        EXPECT_EQ(held, row.holdIt);
#endif
        PartLog log(5);
        std::thread caller([&] { pool.run(&PartLog::part, &log, 5); });
        // Read before the join, because a joined std::thread no longer has the id of the thread it
        // ran.
        const std::thread::id callerId = caller.get_id();
        caller.join();
        EXPECT_EQ(log.runOnce(), 5);
        EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4}));
        for (const std::thread::id& id : log.ranOn) EXPECT_EQ(id, callerId);
        if (held) {
            // finish is what gives an acquired pool back; launching no parts first keeps the pair
            // complete without touching the log again.
            pool.launch(&PartLog::part, &log, 0, 0);
            pool.finish();
        }
    }
}

TEST(WorkPool, LaunchedPartsRunOnTheWorkersWhileTheCallerGoesOn) {
#if GLIMMERFLIGHT_PARALLEL_THREADS
    WorkPool pool(4);
    ASSERT_TRUE(pool.tryAcquire());
    EXPECT_FALSE(pool.tryAcquire()) << "one holder at a time";
    // Every part waits for the caller: they can only finish if they run elsewhere.
    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<int> started{0};
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(4);
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> onCaller{0};
        static void part(void* context, int index, int) {
            Gate& g = *static_cast<Gate*>(context);
            if (std::this_thread::get_id() == g.caller) g.onCaller.fetch_add(1);
            // Raised before the wait at the gate, so a count of 4 means that all four parts are in
            // progress at once, each on a thread of its own.
            g.started.fetch_add(1);
            while (!g.open.load()) std::this_thread::yield();
            g.runs[index].fetch_add(1);
        }
    } gate;
    pool.launch(&Gate::part, &gate, 0, 4);
    while (gate.started.load() < 4) std::this_thread::yield();
    // Must come before finish, which waits for the parts: with the gate still shut neither side
    // could go on.
    gate.open.store(true);
    pool.finish();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gate.runs[i].load(), 1) << "part " << i;
    EXPECT_EQ(gate.onCaller.load(), 0);
    EXPECT_TRUE(pool.tryAcquire()) << "finish gives the pool back";
    pool.launch(&Gate::part, &gate, 0, 0);
    pool.finish();
#endif
}

TEST(WorkPool, BackToBackWorkNeverRunsAPartTwiceOrWithTheOldContext) {
    // Short pieces of work one after another: a worker late from one must not
    // claim a part of the next with the context of the one before.
    WorkPool pool(6);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        // The count runs through 1 to 7 and starts again: round 6 has 7 parts and round 7 has 1.
        // Each log lives for one round only.
        const int parts = 1 + round % 7;
        PartLog log(parts);
        pool.run(&PartLog::part, &log, parts);
        if (log.runOnce() != parts || log.wrongCount.load() != 0) ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST(WorkPool, CallersAtOnceEachGetEveryPartRun) {
    WorkPool pool(4);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 5; ++c) {
        callers.emplace_back([&] {
            for (int r = 0; r < 300; ++r) {
                PartLog log(4);
                pool.run(&PartLog::part, &log, 4);
                // Part 0 belongs to the caller whether it got the pool or had to run everything
                // itself, so the check holds for all five callers.
                if (log.runOnce() != 4 || log.ranOn[0] != std::this_thread::get_id()) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

#if defined(__linux__)
bool stopSignalsBlockedHere() {
    sigset_t mask;
    sigemptyset(&mask);
    // With a null new set the call changes nothing and only reads the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGHUP) == 1;
}

TEST(WorkPool, WorkersBlockTheStopSignalsAndTheCallerKeepsItsMask) {
    // A new thread inherits its creator's mask, so signals already blocked here would make the
    // checks on the workers prove nothing.
    ASSERT_FALSE(stopSignalsBlockedHere());
    struct Seen {
        std::atomic<int> workerParts{0}, unblocked{0};
        std::thread::id caller = std::this_thread::get_id();
        static void part(void* context, int, int) {
            Seen& s = *static_cast<Seen*>(context);
            if (std::this_thread::get_id() == s.caller) return;
            s.workerParts.fetch_add(1);
            if (!stopSignalsBlockedHere()) s.unblocked.fetch_add(1);
        }
    } seen;
    WorkPool pool(3);
    ASSERT_TRUE(pool.tryAcquire());
    pool.launch(&Seen::part, &seen, 0, 3);
    pool.finish();
    EXPECT_EQ(seen.workerParts.load(), 3);
    EXPECT_EQ(seen.unblocked.load(), 0);
    // Starting the workers must leave the mask of the thread that started them as it was, or no
    // thread might be left to take a stop signal.
    EXPECT_FALSE(stopSignalsBlockedHere());

    std::atomic<bool> blocked{false};
    std::thread t = startWorkerThread([&] { blocked = stopSignalsBlockedHere(); });
    t.join();
    EXPECT_TRUE(blocked.load());
    EXPECT_FALSE(stopSignalsBlockedHere());
}
#endif

}  // namespace
