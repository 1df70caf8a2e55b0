// POSIX form of running a helper program: its output and error on one pipe,
// read until it closes.
#include "platform/program_run.h"

#include "platform/subprocess.h"

namespace gf {

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    ProgramResult result;
    // Its own process group: Ctrl-C on the farm command is for the farm
    // command, which leaves the Slurm clients to finish their one request.
    Subprocess child;
    child.input = ChildStream::null;
    child.output = ChildStream::pipe;
    child.error = ChildStream::output;
    const HostError started = child.start(program, args);
    if (started.failed()) {
        result.output = "cannot start " + program + ": " + started.message;
        return result;
    }
    (void)child.readAll(result.output, size_t(16) << 20, false);
    // A status other than 0 is the caller's to read, not a failure here.
    (void)child.finish(false);
    result.status = child.exitStatus;
    return result;
}

}  // namespace gf
