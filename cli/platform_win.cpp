// Windows forms of the host's platform services.
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "cli/platform.h"
#include "cli/text_win.h"

namespace {

// Answers a few questions about the host through Win32: interrupts, file replacement, process and
// machine figures, and the program's folder. Console events arrive on a thread of their own, so
// this atomic flag is what links the handler to interruptRequested and interruptSignal, which poll
// it. Paths come in as UTF-8 and go through widenPath to reach the wide-character calls.
std::atomic<bool> interruptFlag{false};

BOOL WINAPI onConsoleControl(DWORD event) {
    // FALSE hands other events, such as closing the console, on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Second Ctrl-C: the user wants out now.
    if (interruptFlag.exchange(true)) ExitProcess(130);  // 128 + SIGINT, as on POSIX
    return TRUE;
}

}  // namespace

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void installInterruptHandler() {
    // Cleared before the handler is registered, so that a Ctrl-C arriving straight afterwards is
    // not lost.
    interruptFlag = false;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool interruptRequested() { return interruptFlag.load(); }

int interruptSignal() { return interruptFlag.load() ? 2 : 0; }  // SIGINT's number, for the exit status

// Returns an empty string on success, otherwise the system's message for the failure.
std::string replaceFile(const std::string& source, const std::string& target) {
    // Unlike rename() here, this replaces an existing target.
    if (!MoveFileExW(widenPath(source).c_str(), widenPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return systemMessage(GetLastError());
    return {};
}

void removeFileQuietly(const std::string& path) { DeleteFileW(widenPath(path).c_str()); }

unsigned long processNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

int usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

long long physicalMemoryBytes() {
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<long long>(status.ullTotalPhys) : 0;
}

std::string executableFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller n means that the path
        // is complete.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // The trailing separator stays, so a file name can be appended directly.
    buffer.resize(slash + 1);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string folder(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), &folder[0], n, nullptr, nullptr);
    return folder;
}
