// POSIX form of the reader process: a pipe on its standard output and an
// unlinked temporary file for its messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/child_process.h"
#include "platform/platform.h"
#include "video/reader_process.h"

namespace {

// Reaps the child and turns its status into text, empty for exit status 0. finishReader and
// killReader both end a running child here, and the log is closed on every path.
std::string waitFor(ReaderProcess& process) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(process.id), &status, 0);
    } while (done < 0 && errno == EINTR);
    // Cleared even when waitpid fails, so that running() turns false and no later kill goes to a
    // process id the system may have reused.
    process.id = -1;
    std::string result;
    if (done < 0) {
        result = std::string("cannot wait for it: ") + std::strerror(errno);
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "ended by signal " + std::to_string(WTERMSIG(status));
        // The last line must be read before the log is closed below.
        const std::string line = process.log >= 0 ? lastLine(static_cast<int>(process.log)) : std::string();
        if (!line.empty()) result += ": " + line;
    }
    closeQuietly(process.log);
    return result;
}

}  // namespace

// Fills process only once the child runs; a failed start closes every descriptor made here and
// leaves process as it was.
std::string startReader(const std::string& program, const std::vector<std::string>& args, ReaderProcess& process) {
    int pipeFds[2];
    // Close-on-exec keeps other children from inheriting the write end, which would hold back the
    // end of the output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
    // Whole frames are several megabytes: a larger pipe means fewer switches.
    fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
    std::FILE* logFile = std::tmpfile();
    // The duplicate keeps the unlinked file alive after fclose, and is numbered 3 or higher, clear
    // of the standard descriptors.
    const int logFd = logFile ? fcntl(fileno(logFile), F_DUPFD_CLOEXEC, 3) : -1;
    if (logFile) std::fclose(logFile);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        // Copied first, since the closes below may change errno.
        const std::string reason = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        return "cannot make a temporary file for its messages: " + reason;
    }

    ChildDescriptors descriptors;
    descriptors.at[0] = nullFd;
    descriptors.at[1] = pipeFds[1];
    descriptors.at[2] = logFd;
    pid_t pid = -1;
    const int failed = startChild(program, args, descriptors, pid);
    // The child must hold the only write end: with ours open, read would never return 0 and "end"
    // would never come.
    close(pipeFds[1]);
    close(nullFd);
    if (failed != 0) {
        close(pipeFds[0]);
        close(logFd);
        return std::strerror(failed);
    }
    process.id = pid;
    process.output = pipeFds[0];
    process.log = logFd;
    return {};
}

std::string readFromChild(ReaderProcess& process, uint8_t* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        // The read only starts once data is there, so a stop never waits on a
        // child that sends nothing, whichever thread the signal reached.
        const ChildWait ready = waitForPipe(static_cast<int>(process.output), false);
        if (ready == ChildWait::stopped) return "interrupted";
        if (ready == ChildWait::failed) return std::strerror(errno);
        const ssize_t n = read(static_cast<int>(process.output), data + got, size - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::strerror(errno);
        }
        // got keeps the partial count: of 5000 bytes asked for 4096 at a time, the second call
        // returns "end" with got at 904.
        if (n == 0) return "end";
        got += static_cast<size_t>(n);
    }
    return {};
}

// Our end is closed before the wait, because a child blocked on a full pipe would otherwise never
// exit.
std::string finishReader(ReaderProcess& process) {
    closeQuietly(process.output);
    if (!process.running()) {
        closeQuietly(process.log);
        return "the decoder is not running";
    }
    return waitFor(process);
}

void killReader(ReaderProcess& process) {
    closeQuietly(process.output);
    if (process.running()) {
        // SIGKILL cannot be caught or ignored, so the wait that follows ends.
        kill(static_cast<pid_t>(process.id), SIGKILL);
        waitFor(process);
    }
    closeQuietly(process.log);
}

std::string runForOutput(const std::string& program, const std::vector<std::string>& args, std::string& output) {
    ReaderProcess process;
    const std::string error = startReader(program, args, process);
    if (!error.empty()) return error;
    output.clear();
    uint8_t buffer[4096];
    for (;;) {
        size_t got = 0;
        const std::string result = readFromChild(process, buffer, sizeof buffer, got);
        // Appended before the result is looked at, as the last bytes arrive together with "end".
        output.append(reinterpret_cast<const char*>(buffer), got);
        if (result == "end") break;
        if (!result.empty()) {
            killReader(process);
            return result;
        }
    }
    return finishReader(process);
}
