// A child process whose standard output this program reads (a decoder, a
// probe); one implementation per platform. The child is started from an
// argument vector, never through a shell.
#ifndef GLIMMERFLIGHT_VIDEO_READER_PROCESS_H
#define GLIMMERFLIGHT_VIDEO_READER_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReaderProcess {
    intptr_t id = -1;      // process id
    intptr_t output = -1;  // our end of the child's standard output
    intptr_t log = -1;     // the child's standard error, a temporary file
    bool running() const { return id != -1; }
};

// Starts program with the arguments, its standard input empty, its error to a
// temporary log. Like the encoder, it gets the default signal actions and its
// own process group. Returns an empty string on success, otherwise the reason.
std::string startReader(const std::string& program, const std::vector<std::string>& args, ReaderProcess& process);

// Reads exactly size bytes. Returns an empty string when they came, "end"
// when the output ended first (got tells how many came), "interrupted" after
// Ctrl-C, otherwise the reason.
std::string readFromChild(ReaderProcess& process, uint8_t* data, size_t size, size_t& got);

// Closes our end and waits for the child. Returns an empty string when it
// exited with status 0, otherwise how it ended and the last line it printed.
std::string finishReader(ReaderProcess& process);

// Ends the child at once and waits for it; does nothing when none runs.
void killReader(ReaderProcess& process);

// Runs program to its end and gives its whole standard output.
std::string runForOutput(const std::string& program, const std::vector<std::string>& args, std::string& output);

#endif
