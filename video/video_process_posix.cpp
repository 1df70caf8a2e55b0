// POSIX form of the encoder process: a pipe on its standard input and an
// unlinked temporary file for its messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "platform/platform.h"
#include "video/video_process.h"

namespace {

// Writing to an encoder that has gone must fail with EPIPE rather than end
// this program; the previous action is put back when the encoder is done.
struct sigaction previousPipeAction;
// True while previousPipeAction holds the action to put back.
bool pipeIgnored = false;

void ignoreBrokenPipe() {
    // A second call must not save again: it would store SIG_IGN as the previous action, and the
    // real one would be lost.
    if (pipeIgnored) return;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Set only on success, so that restoreBrokenPipe does not install an action that was never
    // saved.
    if (sigaction(SIGPIPE, &ignore, &previousPipeAction) == 0) pipeIgnored = true;
}

void restoreBrokenPipe() {
    if (!pipeIgnored) return;
    sigaction(SIGPIPE, &previousPipeAction, nullptr);
    pipeIgnored = false;
}

std::string waitFor(EncoderProcess& process) {
    int status = 0;
    pid_t done;
    bool stopped = false;
    // A stop request while the encoder finishes ends it too, whichever
    // thread the signal reached.
    if (waitForExit(static_cast<pid_t>(process.id)) == ChildWait::stopped) {
        kill(static_cast<pid_t>(process.id), SIGKILL);
        stopped = true;
    }
    do {
        done = waitpid(static_cast<pid_t>(process.id), &status, 0);
        if (done < 0 && errno == EINTR && interruptRequested() && !stopped) {
            kill(static_cast<pid_t>(process.id), SIGKILL);
            stopped = true;
        }
    } while (done < 0 && errno == EINTR);
    process.id = -1;
    std::string result;
    if (stopped) {
        result = "interrupted";
    } else if (done < 0) {
        result = std::string("cannot wait for the encoder: ") + std::strerror(errno);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.clear();
    } else {
        result = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "ended by signal " + std::to_string(WTERMSIG(status));
        const std::string line = process.log >= 0 ? lastLine(static_cast<int>(process.log)) : std::string();
        if (!line.empty()) result += ": " + line;
    }
    closeQuietly(process.log);
    restoreBrokenPipe();
    return result;
}

}  // namespace

HostError startEncoder(const std::string& program, const std::vector<std::string>& args, EncoderProcess& process,
                       intptr_t outputFd) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return HostError::failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    // Whole frames are megabytes: a pipe of 1 MiB (the default most a user
    // may ask for) takes a frame in a few writes instead of one per 64 KiB.
    fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
    std::FILE* logFile = std::tmpfile();
    if (!logFile) {
        const std::string reason = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return HostError::failure("cannot make a temporary file for its messages: " + reason);
    }
    // The stream is only a way to an unlinked file; its descriptor is kept.
    const int logFd = fcntl(fileno(logFile), F_DUPFD_CLOEXEC, 3);
    std::fclose(logFile);
    if (logFd < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return HostError::failure(std::string("cannot keep its message file: ") + std::strerror(errno));
    }

    ChildDescriptors descriptors;
    descriptors.at[0] = pipeFds[0];
    descriptors.at[1] = logFd;
    descriptors.at[2] = logFd;
    descriptors.at[3] = static_cast<int>(outputFd);
    pid_t pid = -1;
    const int failed = startChild(program, args, descriptors, pid);
    close(pipeFds[0]);
    if (failed != 0) {
        close(pipeFds[1]);
        close(logFd);
        return HostError::failure(std::strerror(failed));
    }
    ignoreBrokenPipe();
    // Our end never blocks in write(): the wait is a poll that a stop ends.
    fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
    process.id = pid;
    process.input = pipeFds[1];
    process.log = logFd;
    return HostError::none();
}

HostError writeToEncoder(EncoderProcess& process, const uint8_t* data, size_t size) {
    while (size > 0) {
        if (interruptRequested()) return HostError::interrupted("interrupted");
        const ssize_t written = write(static_cast<int>(process.input), data, size);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The encoder's pipe is full: wait for room or a stop.
                const ChildWait room = waitForPipe(static_cast<int>(process.input), true);
                if (room == ChildWait::stopped) return HostError::interrupted("interrupted");
                if (room == ChildWait::failed) return HostError::failure(std::strerror(errno));
                continue;
            }
            if (errno == EINTR) continue;
            return HostError::failure(errno == EPIPE ? std::string("the encoder stopped reading its input")
                                                     : std::strerror(errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return HostError::none();
}

HostError finishEncoder(EncoderProcess& process) {
    // Closing the input tells the encoder that no more frames come. It must precede the wait, or
    // the encoder would wait for data and this program for the encoder.
    closeQuietly(process.input);
    if (!process.running()) {
        closeQuietly(process.log);
        return HostError::failure("the encoder is not running");
    }
    const std::string ended = waitFor(process);
    // The text is the signal between the two functions: it must stay the same as the one waitFor
    // sets.
    if (ended == "interrupted") return HostError::interrupted(ended);
    return ended.empty() ? HostError::none() : HostError::failure(ended);
}

void killEncoder(EncoderProcess& process) {
    closeQuietly(process.input);
    if (process.running()) {
        kill(static_cast<pid_t>(process.id), SIGKILL);
        // The result is dropped, as the end was forced; the call is needed to collect the child
        // and restore SIGPIPE.
        waitFor(process);
    }
    closeQuietly(process.log);
}
