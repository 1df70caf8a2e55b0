// POSIX form of starting a child: fork and exec, with the exec's failure
// told back through a pipe that a successful exec closes. posix_spawn cannot
// ask for the parent-death signal, hence fork.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/platform.h"

extern char** environ;

namespace gf {

namespace {

// Marks every descriptor from `first` on close-on-exec; only
// async-signal-safe calls, for the child between fork and exec.
void keepOutOfChild(int first) {
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    struct rlimit open;
    const rlim_t most = getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY && open.rlim_cur < 65536
                            ? open.rlim_cur
                            : 65536;
    for (int fd = first; fd < static_cast<int>(most); ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

int startChild(const std::string& program, const std::vector<std::string>& args, const ChildDescriptors& fds,
               pid_t& pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int reportFds[2];
    if (pipe2(reportFds, O_CLOEXEC) != 0) return errno;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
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
        // A parent gone already before this line is caught by the check
        // after it.
        if (code == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
        if (code == 0 && getppid() != parent) _exit(127);
#endif
        // Every source first above the targets, so that none is overwritten
        // by another's move (a closed standard stream may have given one of
        // them a low number).
        int moved[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 4 && code == 0; ++i)
            if (fds.at[i] >= 0 && (moved[i] = fcntl(fds.at[i], F_DUPFD, 10)) < 0) code = errno;
        for (int i = 0; i < 4 && code == 0; ++i)
            if (moved[i] >= 0 && dup2(moved[i], i) < 0) code = errno;
        for (int fd : moved)
            if (fd >= 10) close(fd);
        // Whatever else is open here, inherited or opened by another thread
        // without close-on-exec, stays out of the program; the report pipe
        // is closed by the exec the same way.
        if (code == 0) keepOutOfChild(fds.at[3] >= 0 ? 4 : 3);
        for (size_t i = 0; i < fds.limitCount && code == 0; ++i) {
            const struct rlimit limit = {static_cast<rlim_t>(fds.limits[i].value),
                                         static_cast<rlim_t>(fds.limits[i].value)};
            if (setrlimit(fds.limits[i].resource, &limit) != 0) code = errno;
        }
        if (code == 0) {
            execve(program.c_str(), argv.data(), environ);
            code = errno;
        }
        ssize_t ignored = write(reportFds[1], &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    close(reportFds[1]);
    int childError = 0;
    if (child > 0) {
        ssize_t got;
        do {
            got = read(reportFds[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof childError)) childError = 0;
    }
    close(reportFds[0]);
    if (forkError != 0) return forkError;
    if (childError != 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return childError;
    }
    pid = child;
    return 0;
}

namespace {

// Polls fd for events beside the stop pipe; ready as soon as fd has them.
ChildWait pollWithStop(int fd, short events) {
    for (;;) {
        if (interruptRequested()) return ChildWait::stopped;
        pollfd fds[2] = {{fd, events, 0}, {stopSignalDescriptor(), POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ChildWait::failed;
        }
        // A hang-up or an error is the pipe's news: the read or write that
        // follows tells it.
        if (fds[0].revents != 0) return ChildWait::ready;
        if (fds[1].revents != 0) return ChildWait::stopped;
    }
}

}  // namespace

ChildWait waitForPipe(int fd, bool forWrite) { return pollWithStop(fd, forWrite ? POLLOUT : POLLIN); }

ChildWait waitForExit(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return ChildWait::failed;
    const ChildWait result = pollWithStop(watch, POLLIN);
    const int saved = errno;
    close(watch);
    errno = saved;
    return result;
#else
    (void)pid;
    return ChildWait::failed;
#endif
}

void closeQuietly(intptr_t& fd) {
    if (fd >= 0) close(static_cast<int>(fd));
    fd = -1;
}

std::string lastLine(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t got = pread(fd, &text[0], text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return lastLineOf(std::move(text));
}

}  // namespace gf
