// Starting a child: what it finds on its descriptors 0 to 3, the signal
// state and process group it starts with whatever this program has set, and
// the system's reason when it cannot be started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/files.h"

using namespace gf;

namespace {

std::string drain(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

int exitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
};

// Each of 0 to 3 carries its own stream; 3 may be left out.
TEST(ChildProcess, DescriptorsLandWhereAsked) {
    for (bool withThree : {true, false}) {
        SCOPED_TRACE(withThree ? "with 3" : "without 3");
        // Without 3, this program holds a writer to the "three" pipe at 3,
        // not close-on-exec, where the child must not find it.
        const int ownThree = withThree || fcntl(3, F_GETFD) >= 0 ? -1 : open("/dev/null", O_RDONLY);
        Pipe in, out, err, three;
        if (ownThree == 3) {
            ASSERT_EQ(dup2(three.fd[1], 3), 3);
        }
        ChildDescriptors fds;
        fds.at[0] = in.fd[0];
        fds.at[1] = out.fd[1];
        fds.at[2] = err.fd[1];
        if (withThree) fds.at[3] = three.fd[1];
        pid_t pid = -1;
        ASSERT_EQ(startChild("/bin/sh", {"-c", "cat; printf err >&2; printf three >&3 || printf none"}, fds, pid), 0);
        for (int fd : {in.fd[0], out.fd[1], err.fd[1], three.fd[1], ownThree}) close(fd);
        ASSERT_EQ(write(in.fd[1], "in", 2), 2);
        close(in.fd[1]);
        // Without 3 the child has none there.
        EXPECT_EQ(drain(out.fd[0]), withThree ? "in" : "innone");
        const std::string errors = drain(err.fd[0]);
        EXPECT_EQ(errors.substr(0, 3), "err") << errors;
        EXPECT_EQ(drain(three.fd[0]), withThree ? "three" : "");
        EXPECT_EQ(exitStatus(pid), 0);
    }
}

// With the stop signals blocked and ignored here, the child still gets them
// by default, unblocked, in a process group of its own.
TEST(ChildProcess, StopSignalsByDefaultInItsOwnGroup) {
    sigset_t stop, previousMask;
    sigemptyset(&stop);
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGHUP};
    for (int sig : signals) sigaddset(&stop, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &previousMask), 0);
    struct sigaction ignore = {}, previous[6];
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 6; ++i) sigaction(signals[i], &ignore, &previous[i]);

    Pipe out;
    ChildDescriptors fds;
    fds.at[1] = out.fd[1];
    pid_t pid = -1;
    // grep itself, so that no shell sets anything on the way.
    const int started =
        startChild("/bin/grep", {"-E", "^(Pid|NSpgid|SigBlk|SigIgn):", "/proc/self/status"}, fds, pid);
    close(out.fd[1]);
    for (int i = 0; i < 6; ++i) sigaction(signals[i], &previous[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_EQ(started, 0);
    std::istringstream lines(drain(out.fd[0]));
    EXPECT_EQ(exitStatus(pid), 0);
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    ASSERT_EQ(fields.size(), 4u) << lines.str();
    EXPECT_EQ(std::stol(fields["Pid"]), pid);
    EXPECT_EQ(std::stol(fields["NSpgid"]), pid) << "its own process group";
    const unsigned long long blockedBits = std::strtoull(fields["SigBlk"].c_str(), nullptr, 16);
    const unsigned long long ignoredBits = std::strtoull(fields["SigIgn"].c_str(), nullptr, 16);
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EQ(blockedBits >> (sig - 1) & 1, 0u) << fields["SigBlk"];
        EXPECT_EQ(ignoredBits >> (sig - 1) & 1, 0u) << fields["SigIgn"];
    }
}

// The system's reason, told back from the child when exec fails.
TEST(ChildProcess, CannotStartGivesTheReason) {
    ScratchDir dir;
    writeTextFile(dir.file("not-executable"), "#!/bin/sh\n");
    const struct {
        std::string program;
        int error;
    } rows[] = {{dir.file("missing"), ENOENT}, {dir.file("not-executable"), EACCES}, {dir.path, EACCES}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        pid_t pid = -1;
        EXPECT_EQ(startChild(row.program, {}, ChildDescriptors(), pid), row.error);
        EXPECT_EQ(pid, -1);
    }
}

}  // namespace
