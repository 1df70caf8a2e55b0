// Windows form of a child program: CreateProcess with pipes, the null
// device or a delete-on-close temporary file as its standard handles, only
// those handles inherited, and a job object that kills it when this program
// ends however it ends.
#include "platform/subprocess.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/text_win.h"

namespace gf {

namespace {

// The members keep handles as integers with -1 for none, while the local handles in start() use
// null for none. start() converts between the two when it fills the members.
HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Resetting to -1 makes a second call harmless; finish(), ended() and kill() may all meet a handle
// that was closed earlier.
void closeQuietly(intptr_t& handle) {
    if (handle != -1) CloseHandle(handleOf(handle));
    handle = -1;
}

// Skips null only, so a handle that failed as INVALID_HANDLE_VALUE must be turned into null before
// it gets here.
void closeAll(std::initializer_list<HANDLE> handles) {
    for (HANDLE h : handles)
        if (h) CloseHandle(h);
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    // Plain arguments go in as they are. An empty one must be quoted, or it would vanish from the
    // command line and shift those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are held back until the next character is known, since the parser treats them
    // specially only before a quote.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Each backslash before a quote is doubled, and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote.
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes are doubled because the closing quote follows. A folder name with a
    // space and one final backslash ends in two; with a single one the closing quote would be read
    // as part of the argument.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Reads at most the last 4096 bytes: a log of 10000 bytes is read from 5904. The child's inherited
// handle shares this file position, so the seek is only right after the child has ended, which is
// when finish() calls it.
std::string lastLine(HANDLE log) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(log, &size) || size.QuadPart <= 0) return {};
    LARGE_INTEGER from;
    from.QuadPart = size.QuadPart > 4096 ? size.QuadPart - 4096 : 0;
    if (!SetFilePointerEx(log, from, nullptr, FILE_BEGIN)) return {};
    std::string text(static_cast<size_t>(size.QuadPart - from.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(log, &text[0], static_cast<DWORD>(text.size()), &got, nullptr)) return {};
    // Drops the zero bytes left over if less was read than the size promised.
    text.resize(got);
    return lastLineOf(std::move(text));
}

// The one job of the program's children: its handle is held until the
// process goes, and closing it kills them all.
HANDLE childrenJob() {
    // Made once, on first use, even with several threads starting children. A failure is kept too:
    // the answer is then null for good and children run outside a job.
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // A job without this limit would not end the children, so it is given up rather than used.
        if (made && !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

}  // namespace

HostError Subprocess::start(const std::string& program, const std::vector<std::string>& args) {
    if (running()) return HostError::failure("it is running already");
    exitStatus = -1;
    endSignal = 0;
    // Everything created with this can be inherited; this program's own pipe ends have that taken
    // away again below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, nul = nullptr, log = nullptr;
    // The code is a parameter so that callers read GetLastError() before the closing here can
    // change it.
    const auto fail = [&](const std::string& what, DWORD code) {
        closeAll({inRead, inWrite, outRead, outWrite, nul, log});
        return HostError::failure(what + systemMessage(code));
    };
    // Asks for at most 16 MiB (1 << 24); 0 leaves the size to the system.
    const DWORD size = static_cast<DWORD>(std::min<size_t>(pipeBytes, 1u << 24));
    if (input == ChildStream::pipe) {
        if (!CreatePipe(&inRead, &inWrite, &inherit, size)) return fail("cannot make a pipe: ", GetLastError());
        // If the child inherited the writing end of its own input, that input would never end for
        // it, even after closeInput().
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    }
    if (output == ChildStream::pipe) {
        if (!CreatePipe(&outRead, &outWrite, &inherit, size)) return fail("cannot make a pipe: ", GetLastError());
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    }
    if (input == ChildStream::null || output == ChildStream::null || error == ChildStream::null) {
        nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) {
            // closeAll() knows only null as none.
            nul = nullptr;
            return fail("cannot open the null device: ", GetLastError());
        }
    }
    if (output == ChildStream::log || error == ChildStream::log) {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        HANDLE made = INVALID_HANDLE_VALUE;
        // GetTempFileNameW with 0 picks a unique name and creates the file, so CREATE_ALWAYS opens
        // that same file again. It goes away when its last handle closes, the child's included.
        if (GetTempPathW(MAX_PATH + 1, folder) && GetTempFileNameW(folder, L"gfe", 0, name))
            made = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (made == INVALID_HANDLE_VALUE) return fail("cannot make a temporary file for its messages: ", GetLastError());
        log = made;
    }
    // Inherited streams get this program's own standard handle. Error joined to output is settled
    // before this is called, as it needs the output's final handle.
    const auto childEnd = [&](ChildStream stream, HANDLE pipeEnd, DWORD own) -> HANDLE {
        switch (stream) {
            case ChildStream::null: return nul;
            case ChildStream::pipe: return pipeEnd;
            case ChildStream::log: return log;
            default: return GetStdHandle(own);
        }
    };

    const std::wstring application = widenPath(program);
    std::wstring line;
    // The program's name goes first because the child's runtime takes the first item of the
    // command line as argument 0.
    appendQuoted(line, application);
    for (const std::string& arg : args) {
        line += L' ';
        appendQuoted(line, widenPath(arg));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childEnd(input, inRead, STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = childEnd(output, outWrite, STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError =
        error == ChildStream::output ? startup.StartupInfo.hStdOutput : childEnd(error, outWrite, STD_ERROR_HANDLE);
    // Only the three handles reach the child, not every inheritable handle
    // this program holds; where the system cannot be told so, all do.
    HANDLE passed[3];
    // Each usable handle is listed once: with all three streams on the null device, count is 1,
    // not 3.
    size_t count = 0;
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError})
        if (h && h != INVALID_HANDLE_VALUE && std::find(passed, passed + count, h) == passed + count) passed[count++] = h;
    SIZE_T listBytes = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<char> list(listBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    bool listed = listBytes > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &listBytes);
    if (listed && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed,
                                             count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        listed = false;
    }
    if (listed) startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // Its own process group: Ctrl-C reaches this program, which ends the
    // child. Started suspended, so that it is in the job before it runs.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // Handles must still be inheritable for the list to work, so TRUE stays even with it. The
    // command line is passed as a writable buffer because CreateProcessW may change it.
    const BOOL started = CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    // Saved before the list is deleted, which could replace the error.
    const DWORD startError = GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (started) {
        if (HANDLE job = childrenJob()) AssignProcessToJobObject(job, info.hProcess);  // without one it still runs
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
    }
    // The child has its own copies. An outWrite left open here would keep readSome() from ever
    // seeing the end of the output.
    closeAll({inRead, outWrite, nul});
    if (!started) {
        closeAll({inWrite, outRead, log});
        return HostError::failure(systemMessage(startError));
    }
    // The process handle is kept open, as waiting, ending the child and reading its exit code all
    // go through it.
    id = reinterpret_cast<intptr_t>(info.hProcess);
    toChild = inWrite ? reinterpret_cast<intptr_t>(inWrite) : -1;
    fromChild = outRead ? reinterpret_cast<intptr_t>(outRead) : -1;
    logFile = log ? reinterpret_cast<intptr_t>(log) : -1;
    return HostError::none();
}

// Sends at most 1 MiB at a time and looks for a stop request before each piece: 2.5 MiB go as 1, 1
// and 0.5. An interruption can therefore leave part of the data sent.
HostError Subprocess::write(const uint8_t* data, size_t size) {
    if (toChild == -1) return HostError::failure("it has no input pipe");
    while (size > 0) {
        if (interruptRequested()) return HostError::interrupted("interrupted");
        const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(toChild), data, chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA)
                return HostError::failure("it stopped reading its input");
            return HostError::failure(systemMessage(code));
        }
        data += written;
        size -= written;
    }
    return HostError::none();
}

void Subprocess::closeInput() { closeQuietly(toChild); }

HostError Subprocess::readSome(uint8_t* data, size_t size, size_t& got, bool stopEndsIt) {
    got = 0;
    if (fromChild == -1) return HostError::failure("it has no output pipe");
    if (stopEndsIt && interruptRequested()) return HostError::interrupted("interrupted");
    DWORD n = 0;
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    // The end of a pipe shows up as a failed read with a broken pipe, not as a read of 0 bytes. It
    // is turned into success with got at 0, which read() and readAll() take as the end.
    if (!ReadFile(handleOf(fromChild), data, chunk, &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return HostError::none();  // its end
        return HostError::failure(systemMessage(code));
    }
    got = n;
    return HostError::none();
}

HostError Subprocess::finish(bool stopEndsIt) {
    // Closed before the wait, so that a child reading its input sees the end and one writing to a
    // full pipe fails instead of holding up the wait.
    closeQuietly(toChild);
    closeQuietly(fromChild);
    if (!running()) {
        closeQuietly(logFile);
        return HostError::failure("it is not running");
    }
    bool stopped = false;
    // The wait is cut in slices so that a stop request ends it.
    while (WaitForSingleObject(handleOf(id), stopEndsIt ? 100 : INFINITE) == WAIT_TIMEOUT) {
        // Reached only with stopEndsIt, since an INFINITE wait does not time out. A stop is thus
        // noticed within about 100 ms.
        if (interruptRequested()) {
            TerminateProcess(handleOf(id), 1);
            // TerminateProcess only begins the ending; the exit code and the log are final after
            // this wait.
            WaitForSingleObject(handleOf(id), INFINITE);
            stopped = true;
            break;
        }
    }
    // Starts as 1, so an exit code that cannot be read counts as a failure.
    DWORD code = 1;
    GetExitCodeProcess(handleOf(id), &code);
    closeQuietly(id);
    exitStatus = static_cast<int>(code);
    HostError result;
    // Comes before the exit code, which after TerminateProcess is the 1 passed to it and says
    // nothing about the child.
    if (stopped) {
        result = HostError::interrupted("interrupted");
    } else if (code != 0) {
        std::string said = "exit status " + std::to_string(code);
        const std::string last = logFile != -1 ? lastLine(handleOf(logFile)) : std::string();
        if (!last.empty()) said += ": " + last;
        result = HostError::failure(said);
    }
    closeQuietly(logFile);
    return result;
}

bool Subprocess::ended() {
    if (!running()) return true;
    // A wait of 0 only asks for the state and returns at once.
    if (WaitForSingleObject(handleOf(id), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(handleOf(id), &code);
    exitStatus = static_cast<int>(code);
    // Sets id to -1, so finish() afterwards answers that it is not running; the result stays in
    // exitStatus.
    closeQuietly(id);
    closeQuietly(toChild);
    closeQuietly(fromChild);
    closeQuietly(logFile);
    return true;
}

// The destructor ends here too, so it must work in every state: never started, running, or
// finished with the handles already at -1.
void Subprocess::kill() {
    closeQuietly(toChild);
    closeQuietly(fromChild);
    if (running()) {
        TerminateProcess(handleOf(id), 1);
        // Waits without a limit, so the child is really gone when this returns.
        WaitForSingleObject(handleOf(id), INFINITE);
        closeQuietly(id);
    }
    closeQuietly(logFile);
}

}  // namespace gf
