// One child program of this one: the encoder, the clip decoder and probe,
// the still decoder, the Slurm clients. Started from an argument vector,
// never through a shell; its standard streams joined as asked and no other
// descriptor of this program left open in it; in a process group of its
// own, so that Ctrl-C on the terminal reaches this program alone, which then
// ends the child itself; the stop signals back to their defaults; and it
// dies with this program however that ends (the parent-death signal on
// Linux, a job object that kills on close on Windows). Its waits end when a
// stop is requested, whichever thread the signal reached, unless the caller
// asks to see the child through.
#ifndef GLIMMERFLIGHT_PLATFORM_SUBPROCESS_H
#define GLIMMERFLIGHT_PLATFORM_SUBPROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// What one of a child's standard streams is joined to.
enum class ChildStream {
    inherit,  // this program's own
    null,     // the null device
    pipe,     // a pipe to this program: written by write() (input), read by read() (output)
    log,      // a temporary file whose last line finish() reports (output and error share one)
    output,   // error only: wherever its output goes
};

// A limit the child starts under (setrlimit, POSIX only): its resource
// number and value for both the soft and hard limit.
struct ChildLimit {
    int resource = 0;
    uint64_t value = 0;
};

struct Subprocess {
    // How it starts; set before start().
    ChildStream input = ChildStream::null, output = ChildStream::inherit, error = ChildStream::inherit;
    intptr_t extra = -1;            // this program's descriptor that becomes the child's 3 (POSIX), -1 for none
    std::vector<ChildLimit> limits;  // applied before the program runs
    size_t pipeBytes = 0;            // a larger pipe asked for (frames are megabytes), 0 for the system's size

    // While it runs: the process id (the process handle on Windows) and this
    // program's ends of its pipes and log.
    intptr_t id = -1;
    intptr_t toChild = -1, fromChild = -1, logFile = -1;

    // How it ended, once finish() or kill() has waited for it: its exit
    // status, or -1 and the signal that ended it.
    int exitStatus = -1;
    int endSignal = 0;

    Subprocess() = default;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess() { kill(); }

    bool running() const { return id != -1; }

    // Starts program (a path, not searched on the PATH) with the arguments
    // after it. Fails with the system's reason.
    HostError start(const std::string& program, const std::vector<std::string>& args);

    // Writes all bytes to the child's input pipe. Interrupted after a stop
    // request; fails when the child stopped reading.
    HostError write(const uint8_t* data, size_t size);

    // Closes the child's input pipe: it reads its end.
    void closeInput();

    // Reads exactly size bytes from the child's output pipe; got tells how
    // many came. EndOfStream when the output ended first, interrupted after
    // a stop request, otherwise the reason.
    HostError read(uint8_t* data, size_t size, size_t& got);

    // Reads the output pipe to its end, keeping at most `most` bytes. With
    // stopEndsIt a stop request ends the read as interrupted; without, the
    // output is read to its end all the same.
    HostError readAll(std::string& text, size_t most = size_t(16) << 20, bool stopEndsIt = true);

    // One read of what the output pipe holds, at most size bytes; got is 0
    // at its end. With stopEndsIt a stop request ends the wait for data as
    // interrupted.
    HostError readSome(uint8_t* data, size_t size, size_t& got, bool stopEndsIt);

    // Closes this program's ends and waits for the child. Fails unless it
    // exited with status 0, with how it ended and the last line of its log.
    // With stopEndsIt, a stop request while waiting kills it and the answer
    // is interrupted; without, the child is left to finish (a request it
    // was asked to make is seen through).
    HostError finish(bool stopEndsIt = true);

    // True once the child has ended by itself (it is then waited for);
    // never waits.
    bool ended();

    // Ends the child at once and waits for it; closes this program's ends.
    // Does nothing more when none runs.
    void kill();
};

// The last non-empty line of the end of a child's log, at most a few
// hundred characters: what finish() reports of a failed child.
std::string lastLineOf(std::string text);

}  // namespace gf

#endif
