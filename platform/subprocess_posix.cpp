// POSIX form of a child program: pipes, an unlinked temporary file for its
// messages, and waits that poll beside the stop pipe.
#include "platform/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/child_process.h"
#include "platform/platform.h"

namespace gf {

namespace {

// Writing to a child that has gone must fail with EPIPE rather than end this
// program; the previous action is put back when the last child with an
// input pipe is done.
std::mutex pipeActionLock;
// Holds a real action only while childrenFedByPipe is above 0; both are touched only under
// pipeActionLock.
struct sigaction previousPipeAction;
int childrenFedByPipe = 0;

// Counts the children with an input pipe: the step from 0 to 1 saves and replaces the action,
// later ones only count. Each successful call needs one restoreBrokenPipe() after it.
void ignoreBrokenPipe() {
    std::lock_guard<std::mutex> hold(pipeActionLock);
    if (childrenFedByPipe++ > 0) return;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // If the action could not be changed nothing was saved, so the count returns to 0 and
    // restoreBrokenPipe() leaves the signal alone.
    if (sigaction(SIGPIPE, &ignore, &previousPipeAction) != 0) childrenFedByPipe = 0;
}

void restoreBrokenPipe() {
    std::lock_guard<std::mutex> hold(pipeActionLock);
    // A count of 0 means nothing was installed. With two children, the first call takes it from 2
    // to 1 and returns; the second reaches 0 and puts the action back.
    if (childrenFedByPipe == 0 || --childrenFedByPipe > 0) return;
    sigaction(SIGPIPE, &previousPipeAction, nullptr);
}

// Takes -1 as "not opened", so start() can pass its whole set whatever stage it reached.
void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// An unlinked temporary file; the stream is only a way to it.
int makeLog() {
    std::FILE* file = std::tmpfile();
    if (!file) return -1;
    // The duplicate outlives the fclose() below, which closes the stream's own descriptor. Asking
    // for 3 or higher keeps the log clear of the numbers of the child's standard streams.
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    std::fclose(file);
    return fd;
}

std::string howItEnded(int status) {
    return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

HostError Subprocess::start(const std::string& program, const std::vector<std::string>& args) {
    if (running()) return HostError::failure("it is running already");
    exitStatus = -1;
    endSignal = 0;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    int nullFd = -1, logFd = -1;
    // Captures by reference, so it closes what is open at the moment it is called. The reason is
    // taken first because close() may overwrite errno.
    const auto fail = [&](const std::string& what) {
        const std::string reason = std::strerror(errno);
        closeAll({inPipe[0], inPipe[1], outPipe[0], outPipe[1], nullFd, logFd});
        return HostError::failure(what + reason);
    };
    if (input == ChildStream::pipe && pipe2(inPipe, O_CLOEXEC) != 0) return fail("cannot make a pipe: ");
    if (output == ChildStream::pipe && pipe2(outPipe, O_CLOEXEC) != 0) return fail("cannot make a pipe: ");
    const bool wantsNull = input == ChildStream::null || output == ChildStream::null || error == ChildStream::null;
    if (wantsNull && (nullFd = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) return fail("cannot open the null device: ");
    const bool wantsLog = output == ChildStream::log || error == ChildStream::log;
    if (wantsLog && (logFd = makeLog()) < 0) return fail("cannot make a temporary file for its messages: ");
    if (pipeBytes > 0) {
        // Only a wish: the result is ignored, and a pipe whose size the system will not change
        // works at the size it has.
        if (inPipe[1] >= 0) fcntl(inPipe[1], F_SETPIPE_SZ, static_cast<int>(pipeBytes));
        if (outPipe[0] >= 0) fcntl(outPipe[0], F_SETPIPE_SZ, static_cast<int>(pipeBytes));
    }

    // Gives the descriptor to place in the child, or -1 when the stream names none of those opened
    // here.
    const auto childEnd = [&](ChildStream stream, int pipeEnd) {
        switch (stream) {
            case ChildStream::null: return nullFd;
            case ChildStream::pipe: return pipeEnd;
            case ChildStream::log: return logFd;
            default: return -1;
        }
    };
    ChildDescriptors fds;
    fds.at[0] = childEnd(input, inPipe[0]);
    fds.at[1] = childEnd(output, outPipe[1]);
    // Error "wherever its output goes": its own output when that is inherited.
    fds.at[2] = error != ChildStream::output ? childEnd(error, outPipe[1])
                : fds.at[1] >= 0             ? fds.at[1]
                                             : STDOUT_FILENO;
    fds.at[3] = static_cast<int>(extra);
    fds.limits = limits.data();
    fds.limitCount = limits.size();
    pid_t pid = -1;
    const int failed = startChild(program, args, fds, pid);
    // These belong to the child now. If outPipe[1] stayed open here, reading would never see the
    // end of the output; if inPipe[0] did, writing would never learn that the child has gone.
    closeAll({inPipe[0], outPipe[1], nullFd});
    if (failed != 0) {
        closeAll({inPipe[1], outPipe[0], logFd});
        return HostError::failure(std::strerror(failed));
    }
    if (inPipe[1] >= 0) {
        ignoreBrokenPipe();
        // This end never blocks in write(): the wait is a poll that a stop ends.
        fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
    }
    // Set only once the child runs: running(), and with it the clean-up in finish() and kill(),
    // depends on it.
    id = pid;
    toChild = inPipe[1];
    fromChild = outPipe[0];
    logFile = logFd;
    return HostError::none();
}

// The pipe does not block, so a write takes what fits. Of 100000 bytes, an empty 65536-byte pipe
// takes 65536, and the other 34464 follow as the child reads. After an interruption part of the
// data may already have been sent.
HostError Subprocess::write(const uint8_t* data, size_t size) {
    if (toChild < 0) return HostError::failure("it has no input pipe");
    while (size > 0) {
        if (interruptRequested()) return HostError::interrupted("interrupted");
        const ssize_t written = ::write(static_cast<int>(toChild), data, size);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The pipe is full: wait for room or a stop.
                const ChildWait room = waitForPipe(static_cast<int>(toChild), true);
                if (room == ChildWait::stopped) return HostError::interrupted("interrupted");
                if (room == ChildWait::failed) return HostError::failure(std::strerror(errno));
                continue;
            }
            // A signal is not a failure by itself; going round again asks whether it was a stop
            // request.
            if (errno == EINTR) continue;
            return HostError::failure(errno == EPIPE ? std::string("it stopped reading its input")
                                                     : std::strerror(errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return HostError::none();
}

void Subprocess::closeInput() { closeQuietly(toChild); }

// Returns after the first successful read, even if it is short. A read of 0 bytes is the end of
// the output and leaves got at 0. Without stopEndsIt there is no poll, and the read itself blocks
// until data or the end comes.
HostError Subprocess::readSome(uint8_t* data, size_t size, size_t& got, bool stopEndsIt) {
    got = 0;
    if (fromChild < 0) return HostError::failure("it has no output pipe");
    for (;;) {
        // The read only starts once data is there, so a stop never waits on a
        // child that sends nothing, whichever thread the signal reached.
        if (stopEndsIt) {
            const ChildWait ready = waitForPipe(static_cast<int>(fromChild), false);
            if (ready == ChildWait::stopped) return HostError::interrupted("interrupted");
            if (ready == ChildWait::failed) return HostError::failure(std::strerror(errno));
        }
        const ssize_t n = ::read(static_cast<int>(fromChild), data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return HostError::failure(std::strerror(errno));
        got = static_cast<size_t>(n);
        return HostError::none();
    }
}

HostError Subprocess::finish(bool stopEndsIt) {
    // Both ends close before the wait: a child still reading sees the end of its input, and one
    // still writing fails instead of blocking on a full pipe that nobody empties, which would keep
    // the wait from ending.
    closeQuietly(toChild);
    closeQuietly(fromChild);
    if (!running()) {
        closeQuietly(logFile);
        return HostError::failure("it is not running");
    }
    const pid_t pid = static_cast<pid_t>(id);
    bool stopped = false;
    // A stop request while the child finishes ends it too, whichever thread
    // the signal reached.
    if (stopEndsIt && waitForExit(pid) == ChildWait::stopped) {
        ::kill(pid, SIGKILL);
        stopped = true;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
        // Catches a stop that arrives during waitpid() itself. The stopped flag keeps the signal
        // from being sent twice, and the loop goes on until the child is collected.
        if (done < 0 && errno == EINTR && stopEndsIt && interruptRequested() && !stopped) {
            ::kill(pid, SIGKILL);
            stopped = true;
        }
    } while (done < 0 && errno == EINTR);
    // Kept now, since restoring the signal action below may change errno.
    const int waitError = errno;
    // Cleared even when the wait failed, so a later kill() neither signals this id again nor
    // lowers the pipe count a second time.
    id = -1;
    if (input == ChildStream::pipe) restoreBrokenPipe();
    HostError result;
    if (done < 0) {
        result = HostError::failure(std::string("cannot wait for it: ") + std::strerror(waitError));
    } else {
        // A child that exits with 3 gives 3 and signal 0; one ended by SIGKILL gives -1 and 9. So
        // a nonzero exitStatus below covers both kinds of failure.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // A stop comes before the status: the answer is interrupted even if the child managed to
        // exit with 0 before the kill.
        if (stopped) {
            result = HostError::interrupted("interrupted");
        } else if (exitStatus != 0) {
            std::string said = howItEnded(status);
            const std::string line = logFile >= 0 ? lastLine(static_cast<int>(logFile)) : std::string();
            if (!line.empty()) said += ": " + line;
            result = HostError::failure(said);
        }
    }
    closeQuietly(logFile);
    return result;
}

// Once this has collected the child, finish() can only answer that it is not running; the result
// is then read from exitStatus and endSignal. The log is closed unread.
bool Subprocess::ended() {
    if (!running()) return true;
    int status = 0;
    // WNOHANG makes waitpid() answer 0 at once while the child still runs, and its id when it has
    // ended.
    if (waitpid(static_cast<pid_t>(id), &status, WNOHANG) != static_cast<pid_t>(id)) return false;
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    id = -1;
    closeQuietly(toChild);
    closeQuietly(fromChild);
    closeQuietly(logFile);
    if (input == ChildStream::pipe) restoreBrokenPipe();
    return true;
}

// finish(false) collects the killed child and gives back its share of the SIGPIPE count. Its
// result is dropped, as a failure is expected after SIGKILL.
void Subprocess::kill() {
    closeQuietly(toChild);
    closeQuietly(fromChild);
    if (running()) {
        ::kill(static_cast<pid_t>(id), SIGKILL);
        (void)finish(false);
    }
    closeQuietly(logFile);
}

}  // namespace gf
