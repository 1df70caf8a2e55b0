// Windows forms of the host's platform services.
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "parallel/work_pool.h"
#include "platform/platform.h"

#include <cstdlib>
#include "platform/text_win.h"

namespace gf {

namespace {

// Turns console stop requests into a flag and an event, and answers questions about the process,
// the machine and the program path. The console handler sets the flag and then the event; each
// StopWatch thread checks the flag and otherwise sleeps on that event together with a quit event
// of its own. installInterruptHandler creates the shared event, so it belongs before the first
// watch; without the event a watch falls back to looking at the flag at short intervals.
std::atomic<bool> interruptFlag{false};
// Set with the flag, so that a stop watch waits for it rather than looking.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
    // Windows calls this on a separate thread, hence the atomic flag. FALSE passes other events,
    // such as closing the console, to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Second Ctrl-C: the user wants out now.
    if (interruptFlag.exchange(true)) ExitProcess(130);  // 128 + SIGINT, as on POSIX
    // The flag is already set here, so a watch woken by the event finds it on its next turn.
    if (stopEvent != nullptr) SetEvent(stopEvent);
    return TRUE;
}

}  // namespace

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void installInterruptHandler() {
    // Manual reset: once set, the event stays set and wakes every watch, including one that starts
    // waiting later. A repeated install reuses it.
    if (stopEvent == nullptr) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent != nullptr) ResetEvent(stopEvent);
    interruptFlag = false;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool interruptRequested() { return interruptFlag.load(); }

int interruptSignal() { return interruptFlag.load() ? 2 : 0; }  // SIGINT's number, for the exit status

struct StopWatch::State {
    HANDLE quit = nullptr;
    std::thread thread;
};

StopWatch::StopWatch(std::function<void()> onStop) : state_(new State) {
    state_->quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE quit = state_->quit;
    state_->thread = startWorkerThread([quit, onStop] {
        for (;;) {
            if (interruptRequested()) {
                onStop();
                return;
            }
            // quit stands first because the wait reports the lowest signalled index, so an ending
            // watch wins over a stop that arrives during the same wait.
            const HANDLE events[2] = {quit, stopEvent};
            const DWORD count = stopEvent != nullptr ? 2 : 1;
            const DWORD woke = quit != nullptr ? WaitForMultipleObjects(count, events, FALSE, stopEvent ? INFINITE : 20)
                                               : (Sleep(20), WAIT_TIMEOUT);
            if (woke == WAIT_OBJECT_0) return;
        }
    });
}

StopWatch::~StopWatch() {
    if (state_->quit != nullptr) SetEvent(state_->quit);
    // The join comes before the handle is closed because the thread may still be waiting on it. It
    // also waits for a running onStop, so the owner must not hold a lock that onStop needs.
    state_->thread.join();
    if (state_->quit != nullptr) CloseHandle(state_->quit);
}

void removeFileQuietly(const std::string& path) { DeleteFileW(widenPath(path).c_str()); }

unsigned long processNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

// Counted where the effect and the kit count them, so all three agree.
int usableProcessors() { return processorCount(); }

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
        // A truncated path returns the full buffer size, so only a smaller count means that the
        // whole path fitted.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        // Doubling from 260 reaches 33280 on the seventh step, above the longest path Windows
        // allows; if even that is too small, the search gives up.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // Keeps the separator: "C:\bin\host.exe" becomes "C:\bin\".
    buffer.resize(slash + 1);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string folder(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), &folder[0], n, nullptr, nullptr);
    return folder;
}

namespace {

bool isAbsoluteFolder(const std::wstring& folder) {
    // "C:\bin" and "\\server\share" pass; "C:bin" and "\bin" do not, since they depend on the
    // current folder or drive.
    return (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
           (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
}

}  // namespace

std::string findProgramOnPath(const std::string& name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return {};
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return {};
    std::wstring folders(n, L'\0');
    // The first call counts the terminating null and this one does not: for "C:\a" they give 5 and
    // 4, so the resize drops the null.
    folders.resize(GetEnvironmentVariableW(L"PATH", &folders[0], n));
    const std::wstring file = widenPath(name) + L".exe";
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(L';', begin);
        if (end == std::wstring::npos) end = folders.size();
        std::wstring folder = folders.substr(begin, end - begin);
        begin = end + 1;
        // PATH entries may be quoted; the quotes are not part of the folder's name and would fail
        // the absolute test.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
        if (!isAbsoluteFolder(folder)) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring candidate = folder + file;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return narrow(candidate);
    }
    return {};
}

// With _putenv_s an empty value removes the variable instead of setting it to empty.
void setEnvironmentVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

}  // namespace gf
