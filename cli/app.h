// The glimmerflight program: commands, option handling and the render run.
#ifndef GLIMMERFLIGHT_CLI_APP_H
#define GLIMMERFLIGHT_CLI_APP_H

#include <ostream>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

// Exit codes: 0 success, 1 failure while running the effect, 2 bad usage.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The one place an error's kind becomes the exit status: usage and input
// errors 2, failures and interruptions 1.
int exitStatusFor(const HostError& error);
// Prints the error's one line (if any) and returns its exit status.
int reportAndExit(const HostError& error, std::ostream& err);

// Runs one command line (without the program name); messages go to err, the
// commands' output (about, params, usage) to out.
int runGlimmerflight(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

#endif
