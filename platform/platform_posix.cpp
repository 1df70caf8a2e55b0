// POSIX forms of the host's platform services.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {
volatile sig_atomic_t interruptFlag = 0;

void onInterrupt(int) {
    if (interruptFlag) {
        // Second Ctrl-C: the user wants out now.
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    interruptFlag = 1;
}
}  // namespace

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void installInterruptHandler() {
    interruptFlag = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // A file size limit makes a write fail with an error (the frame is then
    // refused and its temporary removed) instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
}

bool interruptRequested() { return interruptFlag != 0; }

std::string replaceFile(const std::string& source, const std::string& target) {
    if (std::rename(source.c_str(), target.c_str()) != 0) return std::strerror(errno);
    return {};
}

void removeFileQuietly(const std::string& path) { std::remove(path.c_str()); }

unsigned long processNumber() { return static_cast<unsigned long>(getpid()); }

std::string executableFolder() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::string findProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return {};
    const std::string folders = path;
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
