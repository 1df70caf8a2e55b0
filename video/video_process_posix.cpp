// POSIX form of the encoder process: posix_spawn with a pipe on its standard
// input and an unlinked temporary file for its messages.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    do {
        done = waitpid(static_cast<pid_t>(process.id), &status, 0);
    } while (done < 0 && errno == EINTR);
    process.id = -1;
    std::string result;
    if (done < 0) {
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

HostError startEncoder(const std::string& program, const std::vector<std::string>& args, EncoderProcess& process) {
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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[0]);
    if (failed != 0) {
        close(pipeFds[1]);
        close(logFd);
        return HostError::failure(std::strerror(failed));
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
