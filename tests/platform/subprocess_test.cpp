// A child program through Subprocess: its arguments arrive as given, none
// of this program's other descriptors reach it, it dies with a killed
// parent, and how it ended (status, signal, last words, end of its output,
// a stop) comes back as the record's answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/subprocess.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

using Clock = std::chrono::steady_clock;

// Runs program to its end with its output on a pipe and gives that output.
std::string outputOf(const std::string& program, const std::vector<std::string>& args) {
    Subprocess child;
    child.output = ChildStream::pipe;
    EXPECT_FALSE(child.start(program, args).failed());
    std::string text;
    EXPECT_FALSE(child.readAll(text).failed());
    EXPECT_FALSE(child.finish().failed());
    return text;
}

// True once pid is gone or a zombie, within the seconds given.
bool deadWithin(pid_t pid, double seconds) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    do {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return false;
}

// Each argument comes out of the child byte for byte: nothing is split,
// expanded, quoted away or run.
TEST(Subprocess, ArgumentsReachTheChildUnchanged) {
    ScratchDir dir;
    const std::string planted = dir.file("ran");
    const std::vector<std::string> args = {
        "plain", "with space", "  leading and trailing  ", "", "it's", "\"double\"", "back\\slash\\",
        "$HOME", "${PATH}", "`touch " + planted + "`", "$(touch " + planted + ")", "a;touch " + planted,
        "x|y&z>w", "*", "~", "new\nline", "tab\there", "-leading-dash", "--", "%s %n", "\xc3\xa9t\xc3\xa9"};
    std::vector<std::string> printfArgs = {"%s\\0"};
    printfArgs.insert(printfArgs.end(), args.begin(), args.end());
    const std::string text = outputOf("/usr/bin/printf", printfArgs);
    std::vector<std::string> back;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        ASSERT_NE(end, std::string::npos) << text;
        back.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(back.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i], args[i]) << "argument " << i;
    struct stat info;
    EXPECT_NE(stat(planted.c_str(), &info), 0) << "a command inside an argument ran";
}

// A descriptor this program holds without close-on-exec stays out of the
// child: the pipe's reader sees its end as soon as this program closes its
// writer, while the child still runs.
TEST(Subprocess, OtherDescriptorsStayOutOfTheChild) {
    const struct {
        const char* name;
        int at;  // where the leaked writer is moved to, -1 to leave it where pipe() put it
        ChildStream output;
    } rows[] = {{"low number", -1, ChildStream::null},
                {"high number", 200, ChildStream::null},
                {"beside an output pipe and a log", 201, ChildStream::pipe}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);  // not close-on-exec: as a library might open one
        int writer = ends[1];
        if (row.at >= 0) {
            ASSERT_EQ(dup2(ends[1], row.at), row.at);
            close(ends[1]);
            writer = row.at;
        }
        Subprocess child;
        child.output = row.output;
        child.error = row.output == ChildStream::pipe ? ChildStream::log : ChildStream::inherit;
        ASSERT_FALSE(child.start("/bin/sleep", {"30"}).failed());
        close(writer);
        pollfd reader = {ends[0], POLLIN, 0};
        const int ready = poll(&reader, 1, 2000);
        EXPECT_EQ(ready, 1) << "the child holds the pipe's writer";
        EXPECT_NE(reader.revents & POLLHUP, 0);
        EXPECT_TRUE(child.running());
        child.kill();
        EXPECT_EQ(child.endSignal, SIGKILL);
        close(ends[0]);
    }
}

// The given descriptor is the child's 3 and its limits are set before it
// runs.
TEST(Subprocess, ExtraDescriptorAndLimitsReachTheChild) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Subprocess child;
    child.output = ChildStream::pipe;
    child.extra = ends[1];
    child.limits = {{RLIMIT_CORE, 0}, {RLIMIT_NOFILE, 64}};
    ASSERT_FALSE(child.start("/bin/sh", {"-c", "ulimit -c; ulimit -n; printf three >&3"}).failed());
    close(ends[1]);
    std::string text;
    EXPECT_FALSE(child.readAll(text).failed());
    EXPECT_FALSE(child.finish().failed());
    EXPECT_EQ(text, "0\n64\n");
    char got[16] = {};
    EXPECT_EQ(read(ends[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "three");
    close(ends[0]);
}

// The child of a parent killed with SIGKILL is ended by the system, not
// left running.
TEST(Subprocess, AChildOfAKilledParentDies) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        Subprocess child;
        child.output = ChildStream::null;
        if (child.start("/bin/sleep", {"60"}).failed()) _exit(1);
        const pid_t pid = static_cast<pid_t>(child.id);
        if (write(report[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    close(report[0]);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(deadWithin(grandchild, 0.2)) << "the child should run while its parent does";
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    const bool died = deadWithin(grandchild, 5);
    if (!died) kill(grandchild, SIGKILL);
    EXPECT_TRUE(died) << "the child outlived its killed parent";
}

// How the child ended is reported: its exit status or the signal, with the
// last line of its log; finish() succeeds only on status 0.
TEST(Subprocess, HowItEndedIsReported) {
    const struct {
        const char* name;
        const char* script;
        int status, signal;
        const char* message;  // "" for success
    } rows[] = {
        {"success", "echo fine >&2", 0, 0, ""},
        {"exit status with last words", "echo first >&2; echo 'last words' >&2; exit 3", 3, 0,
         "exit status 3: last words"},
        {"exit status, silent", "exit 100", 100, 0, "exit status 100"},
        {"ended by a signal", "echo dying >&2; kill -TERM $$", -1, SIGTERM, "ended by signal 15: dying"},
        {"killed", "kill -KILL $$", -1, SIGKILL, "ended by signal 9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Subprocess child;
        child.error = ChildStream::log;
        ASSERT_FALSE(child.start("/bin/sh", {"-c", row.script}).failed());
        const HostError ended = child.finish();
        EXPECT_EQ(ended.message, row.message);
        EXPECT_EQ(ended.kind, *row.message ? HostError::Kind::Failure : HostError::Kind::None);
        EXPECT_EQ(child.exitStatus, row.status);
        EXPECT_EQ(child.endSignal, row.signal);
        EXPECT_FALSE(child.running());
    }
}

// The cannot-start reason is the system's, and nothing is left running.
TEST(Subprocess, CannotStartGivesTheReason) {
    ScratchDir dir;
    writeTextFile(dir.file("not-executable"), "#!/bin/sh\n");
    for (const std::string& program : {dir.file("missing"), dir.file("not-executable"), dir.path}) {
        SCOPED_TRACE(program);
        Subprocess child;
        child.output = ChildStream::pipe;
        const HostError error = child.start(program, {});
        EXPECT_EQ(error.kind, HostError::Kind::Failure);
        EXPECT_FALSE(error.message.empty());
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.fromChild, -1);
    }
}

// Reading: exact sizes, an end before the size as end of stream with what
// came, and the bytes written to its input coming back.
TEST(Subprocess, ReadsAndWritesThroughItsPipes) {
    Subprocess child;
    child.input = ChildStream::pipe;
    child.output = ChildStream::pipe;
    ASSERT_FALSE(child.start("/bin/cat", {}).failed());
    std::vector<uint8_t> sent(300000);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    // A writer thread, since the pipes hold less than what is sent.
    std::thread writer([&] {
        EXPECT_FALSE(child.write(sent.data(), sent.size()).failed());
        child.closeInput();
    });
    std::vector<uint8_t> back(sent.size() - 1000);
    size_t got = 0;
    EXPECT_FALSE(child.read(back.data(), back.size(), got).failed());
    EXPECT_EQ(got, back.size());
    std::vector<uint8_t> rest(5000);
    const HostError end = child.read(rest.data(), rest.size(), got);
    writer.join();
    EXPECT_TRUE(end.isEndOfStream()) << end.message;
    EXPECT_EQ(got, 1000u);
    back.insert(back.end(), rest.begin(), rest.begin() + static_cast<long>(got));
    EXPECT_TRUE(back == sent);
    EXPECT_FALSE(child.finish().failed());
}

// A stop requested before a wait on a child that never moves ends the wait
// as interrupted; finish kills the child only when asked to.
TEST(Subprocess, AStopEndsItsWaits) {
    enum class Wait { read, write, finish, finishLeavingIt };
    const struct {
        const char* name;
        Wait wait;
        HostError::Kind kind;
        int signal;  // what ended the child
    } rows[] = {{"read", Wait::read, HostError::Kind::Interrupted, SIGKILL},
                {"write", Wait::write, HostError::Kind::Interrupted, SIGKILL},
                {"finish", Wait::finish, HostError::Kind::Interrupted, SIGKILL},
                {"finish leaving it to end", Wait::finishLeavingIt, HostError::Kind::Failure, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        installInterruptHandler();
        Subprocess child;
        child.input = row.wait == Wait::write ? ChildStream::pipe : ChildStream::null;
        child.output = row.wait == Wait::read ? ChildStream::pipe : ChildStream::null;
        // Ends by itself after a while, unless killed first.
        ASSERT_FALSE(child.start("/bin/sh", {"-c", "sleep 1; exit 4"}).failed());
        std::thread([] { raise(SIGTERM); }).join();
        const Clock::time_point start = Clock::now();
        HostError result;
        std::vector<uint8_t> bytes(1 << 22);
        size_t got = 0;
        switch (row.wait) {
            case Wait::read: result = child.read(bytes.data(), bytes.size(), got); break;
            case Wait::write: result = child.write(bytes.data(), bytes.size()); break;
            case Wait::finish: result = child.finish(); break;
            case Wait::finishLeavingIt: result = child.finish(false); break;
        }
        EXPECT_EQ(result.kind, row.kind) << result.message;
        if (row.wait == Wait::read || row.wait == Wait::write) {
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);
            child.kill();
        }
        EXPECT_EQ(child.endSignal, row.signal);
        EXPECT_EQ(child.exitStatus, row.signal ? -1 : 4);
        installInterruptHandler();
    }
}

}  // namespace
