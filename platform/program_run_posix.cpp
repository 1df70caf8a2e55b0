// POSIX form of running a helper program: its output and error on one pipe,
// read until it closes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/program_run.h"

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    ProgramResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.output = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        const int reason = errno;
        close(fds[0]);
        close(fds[1]);
        result.output = std::string("cannot start ") + program + ": " + std::strerror(reason);
        return result;
    }
    // Its own process group: Ctrl-C on the farm command is for the farm
    // command, which leaves the Slurm clients to finish their one request.
    ChildDescriptors descriptors;
    descriptors.at[0] = nullFd;
    descriptors.at[1] = fds[1];
    descriptors.at[2] = fds[1];
    pid_t pid = -1;
    const int failed = startChild(program, args, descriptors, pid);
    close(nullFd);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        result.output = std::string("cannot start ") + program + ": " + std::strerror(failed);
        return result;
    }
    constexpr size_t kMaxOutput = size_t(16) << 20;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (result.output.size() < kMaxOutput) result.output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}
