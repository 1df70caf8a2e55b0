// POSIX form of the reader process: posix_spawn with a pipe on its standard
// output and an unlinked temporary file for its messages.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "video/reader_process.h"

extern char** environ;

namespace {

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
    const ssize_t got = pread(fd, &text[0], text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

std::string waitFor(ReaderProcess& process) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(process.id), &status, 0);
    } while (done < 0 && errno == EINTR);
    process.id = -1;
    std::string result;
    if (done < 0) {
        result = std::string("cannot wait for it: ") + std::strerror(errno);
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "ended by signal " + std::to_string(WTERMSIG(status));
        const std::string line = process.log >= 0 ? lastLine(static_cast<int>(process.log)) : std::string();
        if (!line.empty()) result += ": " + line;
    }
    closeQuietly(process.log);
    return result;
}

}  // namespace

std::string startReader(const std::string& program, const std::vector<std::string>& args, ReaderProcess& process) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
    // Whole frames are several megabytes: a larger pipe means fewer switches.
    fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
    std::FILE* logFile = std::tmpfile();
    const int logFd = logFile ? fcntl(fileno(logFile), F_DUPFD_CLOEXEC, 3) : -1;
    if (logFile) std::fclose(logFile);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        const std::string reason = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        return "cannot make a temporary file for its messages: " + reason;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nullFd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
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
        const ssize_t n = read(static_cast<int>(process.output), data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                if (interruptRequested()) return "interrupted";
                continue;
            }
            return std::strerror(errno);
        }
        if (n == 0) return "end";
        got += static_cast<size_t>(n);
    }
    return {};
}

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
        output.append(reinterpret_cast<const char*>(buffer), got);
        if (result == "end") break;
        if (!result.empty()) {
            killReader(process);
            return result;
        }
    }
    return finishReader(process);
}
