// POSIX form of the encoder process: fork and exec with a pipe on its
// standard input and an unlinked temporary file for its messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "video/video_process.h"

extern char** environ;

namespace {

// Writing to an encoder that has gone must fail with EPIPE rather than end
// this program; the previous action is put back when the encoder is done.
struct sigaction previousPipeAction;
bool pipeIgnored = false;

void ignoreBrokenPipe() {
    if (pipeIgnored) return;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &previousPipeAction) == 0) pipeIgnored = true;
}

void restoreBrokenPipe() {
    if (!pipeIgnored) return;
    sigaction(SIGPIPE, &previousPipeAction, nullptr);
    pipeIgnored = false;
}

void closeQuietly(intptr_t& fd) {
    if (fd >= 0) close(static_cast<int>(fd));
    fd = -1;
}

// The last non-empty line of the log, at most a few hundred characters.
std::string lastLine(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    ssize_t got = pread(fd, &text[0], text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

std::string waitFor(EncoderProcess& process) {
    int status = 0;
    pid_t done;
    bool stopped = false;
    do {
        done = waitpid(static_cast<pid_t>(process.id), &status, 0);
        // A stop request while the encoder finishes ends it too.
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

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The child tells an exec failure through this pipe, closed by a
    // successful exec.
    int reportFds[2];
    if (pipe2(reportFds, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        close(logFd);
        return HostError::failure("cannot make a pipe: " + reason);
    }
    const pid_t parent = getpid();
    const int passFd = static_cast<int>(outputFd);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int code = 0;
        struct sigaction byDefault;
        std::memset(&byDefault, 0, sizeof byDefault);
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGHUP}) sigaction(sig, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setpgid(0, 0) != 0) code = errno;
#ifdef __linux__
        // Dies with this program even when it is killed outright; a parent
        // gone already before this line is caught by the check after it.
        if (code == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
        if (code == 0 && getppid() != parent) _exit(127);
#endif
        // Every source first above the targets, so that none is overwritten
        // by another's move (a closed standard stream may have given one of
        // them a low number).
        int input = code == 0 ? fcntl(pipeFds[0], F_DUPFD, 10) : -1;
        int messages = code == 0 ? fcntl(logFd, F_DUPFD, 10) : -1;
        int output = code == 0 && passFd >= 0 ? fcntl(passFd, F_DUPFD, 10) : -1;
        if (code == 0 && (input < 0 || messages < 0 || (passFd >= 0 && output < 0))) code = errno;
        if (code == 0 && (dup2(input, 0) < 0 || dup2(messages, 1) < 0 || dup2(messages, 2) < 0)) code = errno;
        if (code == 0 && output >= 0 && dup2(output, 3) < 0) code = errno;
        for (int fd : {input, messages, output})
            if (fd >= 10) close(fd);
        if (code == 0) {
            execve(program.c_str(), argv.data(), environ);
            code = errno;
        }
        ssize_t ignored = write(reportFds[1], &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    close(reportFds[1]);
    close(pipeFds[0]);
    int childError = 0;
    if (pid > 0) {
        ssize_t got;
        do {
            got = read(reportFds[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof childError)) childError = 0;
    }
    close(reportFds[0]);
    if (forkError != 0 || childError != 0) {
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        close(pipeFds[1]);
        close(logFd);
        return HostError::failure(std::strerror(forkError != 0 ? forkError : childError));
    }
    ignoreBrokenPipe();
    process.id = pid;
    process.input = pipeFds[1];
    process.log = logFd;
    return HostError::none();
}

HostError writeToEncoder(EncoderProcess& process, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(process.input), data, size);
        if (written < 0) {
            if (errno == EINTR) {
                if (interruptRequested()) return HostError::interrupted("interrupted");
                continue;
            }
            return HostError::failure(errno == EPIPE ? std::string("the encoder stopped reading its input")
                                                     : std::strerror(errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return HostError::none();
}

HostError finishEncoder(EncoderProcess& process) {
    closeQuietly(process.input);
    if (!process.running()) {
        closeQuietly(process.log);
        return HostError::failure("the encoder is not running");
    }
    const std::string ended = waitFor(process);
    if (ended == "interrupted") return HostError::interrupted(ended);
    return ended.empty() ? HostError::none() : HostError::failure(ended);
}

void killEncoder(EncoderProcess& process) {
    closeQuietly(process.input);
    if (process.running()) {
        kill(static_cast<pid_t>(process.id), SIGKILL);
        waitFor(process);
    }
    closeQuietly(process.log);
}
