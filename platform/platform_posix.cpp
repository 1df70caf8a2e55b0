// POSIX forms of the host's platform services.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "parallel/work_pool.h"
#include "platform/platform.h"

namespace gf {

namespace {
volatile sig_atomic_t interruptFlag = 0;
// Written once by the handler and never drained until the next install: every
// wait that polls its read end wakes, now or later, whichever thread the
// signal reached and however close to the wait it came.
int stopPipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int sig) {
    if (interruptFlag) {
        // A second request: the user wants out now.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    interruptFlag = sig;
    if (stopPipe[1] >= 0) {
        const int saved = errno;
        const ssize_t written = write(stopPipe[1], "!", 1);
        (void)written;
        errno = saved;
    }
}

// Keeps the slash: "/opt/x/tool" gives "/opt/x/", and a path without one gives an empty string.
std::string folderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}
}  // namespace

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void installInterruptHandler() {
    interruptFlag = 0;
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
    if (stopPipe[0] >= 0) {
        char drained[64];
        while (read(stopPipe[0], drained, sizeof drained) > 0) {
        }
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
    // A file size limit makes a write fail with an error (the frame is then
    // refused and its temporary removed) instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
}

bool interruptRequested() { return interruptFlag != 0; }

int interruptSignal() { return interruptFlag; }

int stopSignalDescriptor() { return stopPipe[0]; }

struct StopWatch::State {
    int quit[2] = {-1, -1};
    std::thread thread;
};

StopWatch::StopWatch(std::function<void()> onStop) : state_(new State) {
    if (pipe2(state_->quit, O_CLOEXEC) != 0) state_->quit[0] = state_->quit[1] = -1;
    const int quitFd = state_->quit[0];
    state_->thread = startWorkerThread([quitFd, onStop] {
        for (;;) {
            if (interruptRequested()) {
                onStop();
                return;
            }
            pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {quitFd, POLLIN, 0}};
            const int n = poll(fds, 2, quitFd < 0 || stopPipe[0] < 0 ? 20 : -1);
            if (n < 0 && errno != EINTR) return;
            if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
        }
    });
}

StopWatch::~StopWatch() {
    if (state_->quit[1] >= 0) close(state_->quit[1]);  // the watcher sees the end of its pipe
    state_->thread.join();
    if (state_->quit[0] >= 0) close(state_->quit[0]);
}

void removeFileQuietly(const std::string& path) { std::remove(path.c_str()); }

unsigned long processNumber() { return static_cast<unsigned long>(getpid()); }

// Counted where the effect and the kit count them, so all three agree.
int usableProcessors() { return processorCount(); }

long long physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    // Widened before multiplying, so that the product does not overflow where long has 32 bits.
    return pages > 0 && size > 0 ? static_cast<long long>(pages) * size : 0;
}

std::string executableFolder() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    // readlink writes no terminating zero, hence the explicit length.
    if (length > 0 && buffer[0] == '/') return folderPart(std::string(buffer, static_cast<size_t>(length)));
#ifdef __linux__
    // Without /proc: the name the program was started by. A name without a
    // folder would leave only the current folder to guess, so it is refused.
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started != nullptr && std::strchr(started, '/') != nullptr) {
        char resolved[PATH_MAX + 1];
        if (realpath(started, resolved) != nullptr && resolved[0] == '/') return folderPart(resolved);
    }
#endif
    return {};
}

std::string findProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return {};
    const std::string folders = path;
    size_t begin = 0;
    // After the last entry begin is size + 1, which ends the loop: "/a:/b" has 5 characters and
    // leaves begin at 6.
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info;
        // Directories usually pass the X_OK test too, so the regular-file check has to exclude
        // them.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void setEnvironmentVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace gf
