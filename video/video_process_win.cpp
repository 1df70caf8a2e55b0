// Windows form of the encoder process: CreateProcess with a pipe on its
// standard input and a delete-on-close temporary file for its messages.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text_win.h"
#include "video/video_process.h"

namespace {

HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Resets the handle to -1, so a second call on the same field does nothing and running() turns
// false when the id is closed.
void closeQuietly(intptr_t& handle) {
    if (handle != -1) CloseHandle(handleOf(handle));
    handle = -1;
}


// One argument quoted so that the C runtime's parser gives it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    // Without blanks or quotes the argument can stand as it is, backslashes included. An empty one
    // needs the quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        // Backslashes are held back until the next character is known, as the parser treats them
        // specially only before a quote.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before other characters they
        // go out unchanged.
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the
    // last one would escape it and the next argument would run into this one.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}


// Reads the end of the log and returns its last line that is not blank, or an empty string when
// the log is empty or cannot be read. It moves the file position, which the child's inherited
// handle shares, so it is called after the encoder has ended.
std::string lastLine(HANDLE log) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(log, &size) || size.QuadPart <= 0) return {};
    LARGE_INTEGER from;
    // The last 4096 bytes are enough for one message: a log of 10000 bytes is read from 5904.
    from.QuadPart = size.QuadPart > 4096 ? size.QuadPart - 4096 : 0;
    if (!SetFilePointerEx(log, from, nullptr, FILE_BEGIN)) return {};
    std::string text(static_cast<size_t>(size.QuadPart - from.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(log, &text[0], static_cast<DWORD>(text.size()), &got, nullptr)) return {};
    text.resize(got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

}  // namespace


// The last parameter is not used here: the encoder opens its output by the name in args.
HostError startEncoder(const std::string& program, const std::vector<std::string>& args, EncoderProcess& process,
                       intptr_t) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20))
        return HostError::failure("cannot make a pipe: " + systemMessage(GetLastError()));
    // The pipe was made inheritable for the child's end. Ours must not be inherited, or the
    // encoder would hold its own input open and never see its end.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);

    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    HANDLE log = INVALID_HANDLE_VALUE;
    // GetTempFileNameW with 0 picks a free name and creates the file, so CREATE_ALWAYS opens one
    // that is already there. It is deleted when the last handle to it is closed.
    if (GetTempPathW(MAX_PATH + 1, folder) && GetTempFileNameW(folder, L"gfe", 0, name))
        log = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        const std::string reason = systemMessage(GetLastError());
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return HostError::failure("cannot make a temporary file for its messages: " + reason);
    }

    const std::wstring application = widenPath(program);
    // Windows passes a single command line, so the program and its arguments are quoted and joined
    // by spaces. CreateProcessW may write into that line, which is why it is given a buffer it can
    // change.
    std::wstring line;
    appendQuoted(line, application);
    for (const std::string& arg : args) {
        line += L' ';
        appendQuoted(line, widenPath(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION info{};
    // Its own process group: Ctrl-C reaches this program, which ends the child.
    // Started suspended, so that it is in the job below before it runs.
    const BOOL started =
        CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // Read before the calls below can replace it; it is used only if the start failed.
    const DWORD error = GetLastError();
    if (started) {
        // The encoder dies with this program however it ends: the job's one
        // handle is held until the process goes, and closing it kills the job.
        static const HANDLE job = [] {
            HANDLE made = CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            // A job without the limit would serve no purpose, so it is closed. The job is made at
            // the first start and shared by later encoders.
            if (made && !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
                CloseHandle(made);
                made = nullptr;
            }
            return made;
        }();
        if (job) AssignProcessToJobObject(job, info.hProcess);  // without a job it still runs, as before
        ResumeThread(info.hThread);
    }
    // The child has its own copy. With ours gone, WriteFile reports a broken pipe after the
    // encoder's exit instead of blocking on a full pipe.
    CloseHandle(readEnd);
    if (!started) {
        CloseHandle(writeEnd);
        CloseHandle(log);
        return HostError::failure(systemMessage(error));
    }
    CloseHandle(info.hThread);
    // The process handle is kept as the id: it is needed for the wait, the exit code and a forced
    // end.
    process.id = reinterpret_cast<intptr_t>(info.hProcess);
    process.input = reinterpret_cast<intptr_t>(writeEnd);
    process.log = reinterpret_cast<intptr_t>(log);
    return HostError::none();
}

HostError writeToEncoder(EncoderProcess& process, const uint8_t* data, size_t size) {
    while (size > 0) {
        if (interruptRequested()) return HostError::interrupted("interrupted");
        // Pieces of at most 1 MiB fit a DWORD and let a stop request be noticed between them. A
        // frame of 6220800 bytes goes out as five full pieces and one of 977920, if each is taken
        // whole.
        const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(process.input), data, chunk, &written, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
                return HostError::failure("the encoder stopped reading its input");
            return HostError::failure(systemMessage(error));
        }
        data += written;
        size -= written;
    }
    return HostError::none();
}

HostError finishEncoder(EncoderProcess& process) {
    // Closed before the wait: this is how the encoder learns that the frames are over and
    // completes its file.
    closeQuietly(process.input);
    if (!process.running()) {
        closeQuietly(process.log);
        return HostError::failure("the encoder is not running");
    }
    WaitForSingleObject(handleOf(process.id), INFINITE);
    // Starts as 1, so that a failed query counts as a failed encoder rather than as success.
    DWORD code = 1;
    GetExitCodeProcess(handleOf(process.id), &code);
    closeQuietly(process.id);
    std::string result;
    if (code != 0) {
        result = "exit status " + std::to_string(code);
        const std::string line = lastLine(handleOf(process.log));
        if (!line.empty()) result += ": " + line;
    }
    closeQuietly(process.log);
    return result.empty() ? HostError::none() : HostError::failure(result);
}

void killEncoder(EncoderProcess& process) {
    closeQuietly(process.input);
    if (process.running()) {
        TerminateProcess(handleOf(process.id), 1);
        // TerminateProcess returns before the process is gone; after this wait its handles are
        // closed, and the caller can remove the temporary file.
        WaitForSingleObject(handleOf(process.id), INFINITE);
        closeQuietly(process.id);
    }
    closeQuietly(process.log);
}
