// Running a helper program to its end and taking what it printed, for the
// Slurm clients the farm command drives. The program is started from an
// argument vector, never through a shell.
#ifndef GLIMMERFLIGHT_PLATFORM_PROGRAM_RUN_H
#define GLIMMERFLIGHT_PLATFORM_PROGRAM_RUN_H

#include <string>
#include <vector>

namespace gf {

struct ProgramResult {
    int status = -1;     // exit status; -1 when it could not be started or ended by a signal
    std::string output;  // standard output and error together, at most about 16 MiB
};

// Runs program (an absolute path) with the arguments, standard input from
// the null device, and waits for it.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace gf

#endif
