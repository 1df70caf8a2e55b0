// The few operating-system services the command-line host needs beyond
// standard C++; one implementation per platform.
#ifndef GLIMMERFLIGHT_PLATFORM_PLATFORM_H
#define GLIMMERFLIGHT_PLATFORM_PLATFORM_H

#include <functional>
#include <memory>
#include <string>

namespace gf {

// True when the standard error stream is an interactive terminal.
bool stderrIsTerminal();

// Installs a handler of the stop requests (Ctrl-C, and on POSIX SIGINT,
// SIGTERM and SIGHUP alike) that only records the request; a second request
// ends the process at once. Where a file size limit would end the process,
// writes past it fail instead.
void installInterruptHandler();
// True once a stop was requested since the handler was installed.
bool interruptRequested();
// The signal number of the first stop request (SIGINT's for Ctrl-C), 0 for none.
int interruptSignal();

// Calls onStop once, on a thread of its own (the stop signals blocked there),
// as soon as a stop is requested, at once when one already was; waits that a
// signal cannot end (a condition variable's) are woken from it. The watch
// ends with the object; onStop is not called after that.
class StopWatch {
public:
    explicit StopWatch(std::function<void()> onStop);
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Removes a file, ignoring failures.
void removeFileQuietly(const std::string& path);

// A number that differs between processes running at the same time (not
// for names others could plant files at: see cli/temp_file.h).
unsigned long processNumber();

// The processors this process may run on (its affinity mask), at least 1.
int usableProcessors();
// The machine's physical memory in bytes, 0 when unknown.
long long physicalMemoryBytes();

// The folder of the running executable, absolute, with a trailing
// separator, or an empty string when it cannot be found. Never the current
// folder by default: without the system's own record of the executable, only
// the absolute path or the folder-qualified name it was started by counts.
std::string executableFolder();

// The full path of the named program in the PATH's absolute folders (empty,
// relative and "." entries are passed over: the current folder is never
// searched), or an empty string when there is none.
std::string findProgramOnPath(const std::string& name);

// Sets a variable of this process's environment, seen by modules loaded later.
void setEnvironmentVariable(const char* name, const std::string& value);

}  // namespace gf

#endif
