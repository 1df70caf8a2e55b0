// The glimmerflight program: commands, option handling and the render run.
#ifndef GLIMMERFLIGHT_CLI_APP_H
#define GLIMMERFLIGHT_CLI_APP_H

#include <ostream>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "hostkit/host_error.h"

namespace gf {

// Exit codes: 0 success, 1 failure while running the effect, 2 bad usage,
// 130 stopped by Ctrl-C.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// Every exit status the program gives and what it means, for the manual:
// code is the number, or the form of a family of numbers ("128+N").
struct ExitStatusRow {
    const char* code;
    const char* meaning;
};
const std::vector<ExitStatusRow>& exitStatusTable();

// The one place an error's kind becomes the exit status: usage and input
// errors 2, failures 1, Ctrl-C 130 as the shells report an interrupt.
int exitStatusFor(const HostError& error);
// Prints the error's one line (if any) and returns its exit status.
int reportAndExit(const HostError& error, std::ostream& err);

// Runs one command line (without the program name); messages go to err, the
// commands' output (about, params, usage) to out.
int runGlimmerflight(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The controls the effect module registers in parameter setup (the module
// that --effect names when effect is not empty), as --help lists them; fails,
// controls empty, when the module cannot say.
HostError registeredControls(const std::string& effect, std::vector<ControlInfo>& controls);

}  // namespace gf

#endif
