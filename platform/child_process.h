// Starting a child program on POSIX systems, beneath Subprocess (which the
// rest of the tree uses): an argument vector, never a shell; chosen
// descriptors as its 0 to 3 and no others; its own process group, so that
// Ctrl-C on the terminal reaches this program alone; the stop signals back
// to their defaults and unblocked; and on Linux it is killed when this
// program dies, even by SIGKILL, so no child outlives the host.
#ifndef GLIMMERFLIGHT_PLATFORM_CHILD_PROCESS_H
#define GLIMMERFLIGHT_PLATFORM_CHILD_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace gf {

struct ChildDescriptors {
    // This program's descriptor that becomes the child's 0, 1, 2 and 3; -1
    // gives the child none there (0 to 2 then stay as this program's).
    int at[4] = {-1, -1, -1, -1};
    // Limits set in the child before it runs the program.
    const ChildLimit* limits = nullptr;
    size_t limitCount = 0;
};

// Starts program (a path; not searched on the PATH) with the arguments
// after it. Returns 0 and sets pid, or the system's error number (also when
// the program could not be executed). No other descriptor of this program
// reaches the child, close-on-exec or not. Linux sends the
// death signal when the starting thread ends, so a child is started from a
// thread that outlives it (the hosts start theirs from the main thread).
int startChild(const std::string& program, const std::vector<std::string>& args, const ChildDescriptors& fds,
               pid_t& pid);

// The read end of a pipe that becomes readable when a stop is requested (and
// stays so until the handler is installed again); -1 before it is installed.
int stopSignalDescriptor();

// How a wait on a child's pipe or on its end came out.
enum class ChildWait { ready, stopped, failed };

// Waits until fd can be read (or, with forWrite, written) or a stop has been
// requested, whichever thread the signal reached and whenever it came since
// the handler was installed; failed leaves errno set.
ChildWait waitForPipe(int fd, bool forWrite);

// Waits until the child pid has ended (waitpid then returns at once) or a stop
// has been requested; failed when the system cannot watch the child so (the
// caller then waits as before).
ChildWait waitForExit(pid_t pid);

// Closes a descriptor kept in a process record, if open, and marks it closed.
void closeQuietly(intptr_t& fd);

// The last non-empty line of a child's message file, at most a few hundred
// characters.
std::string lastLine(int fd);

}  // namespace gf

#endif
