// Waits a stop ends: a pipe read or write, a child's end and a stop watch each
// return at once when the stop signal is handled on another thread, and when
// it came before the wait began.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/platform.h"

using namespace gf;

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
};

// A pipe nothing can be written to until someone reads.
void fill(int fd) {
    char bytes[4096] = {};
    while (write(fd, bytes, sizeof bytes) > 0) {
    }
}

// True when the thread tid of this process sleeps (in a wait).
bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

enum class Wait { read, write, childEnd };

struct Row {
    const char* name;
    Wait wait;
    bool stopFirst;  // the signal handled before the wait begins
};

class StopWait : public ::testing::TestWithParam<Row> {};

TEST_P(StopWait, AStopOnAnotherThreadEndsTheWait) {
    const Row& row = GetParam();
    installInterruptHandler();
    Pipe pipe;
    if (row.wait == Wait::write) fill(pipe.fd[1]);
    pid_t child = -1;
    if (row.wait == Wait::childEnd) {
        child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(child, 0);
    }
    // The handler runs on the thread that raises: never the waiting one.
    auto stop = [] { std::thread([] { raise(SIGTERM); }).join(); };
    if (row.stopFirst) stop();
    std::thread late;
    if (!row.stopFirst) {
        const pid_t waiter = static_cast<pid_t>(gettid());
        late = std::thread([waiter, stop] {
            // The signal once the waiting thread sleeps in its wait.
            while (!sleeping(waiter)) std::this_thread::yield();
            stop();
        });
    }
    const Clock::time_point start = Clock::now();
    ChildWait result = ChildWait::failed;
    switch (row.wait) {
        case Wait::read: result = waitForPipe(pipe.fd[0], false); break;
        case Wait::write: result = waitForPipe(pipe.fd[1], true); break;
        case Wait::childEnd: result = waitForExit(child); break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (late.joinable()) late.join();
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(result, ChildWait::stopped);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(interruptSignal(), SIGTERM);
    installInterruptHandler();  // a fresh state for the next row
    EXPECT_FALSE(interruptRequested());
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWait,
                         ::testing::Values(Row{"read_then_stop", Wait::read, false},
                                           Row{"stop_then_read", Wait::read, true},
                                           Row{"write_then_stop", Wait::write, false},
                                           Row{"stop_then_write", Wait::write, true},
                                           Row{"child_end_then_stop", Wait::childEnd, false},
                                           Row{"stop_then_child_end", Wait::childEnd, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(StopWait, DataAndAnEndingChildAreReadyWithoutAStop) {
    installInterruptHandler();
    Pipe pipe;
    ASSERT_EQ(write(pipe.fd[1], "x", 1), 1);
    EXPECT_EQ(waitForPipe(pipe.fd[0], false), ChildWait::ready);
    EXPECT_EQ(waitForPipe(pipe.fd[1], true), ChildWait::ready);
    const pid_t child = fork();
    if (child == 0) _exit(3);
    ASSERT_GT(child, 0);
    const ChildWait ended = waitForExit(child);
    EXPECT_TRUE(ended == ChildWait::ready || ended == ChildWait::failed) << "failed only without pidfd";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(StopWatch, CallsBackOnceOnAStopAndNeverAfterItEnds) {
    installInterruptHandler();
    std::atomic<int> calls{0};
    {
        StopWatch quiet([&] { calls.fetch_add(1); });
    }
    EXPECT_EQ(calls.load(), 0) << "no stop, no call";
    {
        StopWatch watch([&] { calls.fetch_add(1); });
        std::thread([] { raise(SIGINT); }).join();
        const Clock::time_point start = Clock::now();
        while (calls.load() == 0 && Clock::now() - start < std::chrono::seconds(5)) std::this_thread::yield();
        EXPECT_EQ(calls.load(), 1);
    }
    {
        // A stop that came before the watch began is told at once.
        std::atomic<int> late{0};
        StopWatch watch([&] { late.fetch_add(1); });
        const Clock::time_point start = Clock::now();
        while (late.load() == 0 && Clock::now() - start < std::chrono::seconds(5)) std::this_thread::yield();
        EXPECT_EQ(late.load(), 1);
    }
    EXPECT_EQ(calls.load(), 1);
    installInterruptHandler();
}

}  // namespace
