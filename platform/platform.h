// The few operating-system services the command-line host needs beyond
// standard C++; one implementation per platform.
#ifndef GLIMMERFLIGHT_PLATFORM_PLATFORM_H
#define GLIMMERFLIGHT_PLATFORM_PLATFORM_H

#include <string>

// True when the standard error stream is an interactive terminal.
bool stderrIsTerminal();

// Installs an interrupt (Ctrl-C) handler that only records the request; a
// second interrupt ends the process at once. Where a file size limit would end
// the process, writes past it fail instead.
void installInterruptHandler();
// True once an interrupt was requested since the handler was installed.
bool interruptRequested();

// Replaces target by source in one step (both in the same folder). Returns an
// empty string on success, otherwise the system's reason.
std::string replaceFile(const std::string& source, const std::string& target);
// Removes a file, ignoring failures.
void removeFileQuietly(const std::string& path);

// A number that differs between processes running at the same time, for
// temporary file names.
unsigned long processNumber();

// The folder of the running executable with a trailing separator, or an empty
// string when it cannot be found.
std::string executableFolder();

// The full path of the named program in the PATH's absolute folders (empty,
// relative and "." entries are passed over: the current folder is never
// searched), or an empty string when there is none.
std::string findProgramOnPath(const std::string& name);

#endif
