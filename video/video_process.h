// A child encoder process fed through a pipe on its standard input; one
// implementation per platform. The child is started from an argument vector,
// never through a shell.
#ifndef GLIMMERFLIGHT_VIDEO_VIDEO_PROCESS_H
#define GLIMMERFLIGHT_VIDEO_VIDEO_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

struct EncoderProcess {
    intptr_t id = -1;     // process id, or the process handle on Windows
    intptr_t input = -1;  // our end of the child's standard input
    intptr_t log = -1;    // the child's standard output and error, a temporary file
    bool running() const { return id != -1; }
};

// Starts program with the arguments; its output and error go to a temporary
// log, and outputFd (when not -1) becomes its descriptor 3. The child gets the
// default signal actions and, on POSIX, its own process group, so that Ctrl-C
// reaches only this program, which then ends the child itself; on Linux the
// child is also killed when this program dies, however it dies. Fails with
// the reason.
HostError startEncoder(const std::string& program, const std::vector<std::string>& args, EncoderProcess& process,
                       intptr_t outputFd = -1);

// Writes all bytes to the child's input. Fails as interrupted after Ctrl-C,
// otherwise with the reason (the child closed its input).
HostError writeToEncoder(EncoderProcess& process, const uint8_t* data, size_t size);

// Closes the child's input and waits for it. Fails unless it exited with
// status 0, with how it ended and the last line it printed; fails as
// interrupted when a stop request came meanwhile (the child is then killed).
HostError finishEncoder(EncoderProcess& process);

// Ends the child at once and waits for it; does nothing when none runs.
void killEncoder(EncoderProcess& process);

#endif
