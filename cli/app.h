// The glimmerflight program: commands, option handling and the render run.
#ifndef GLIMMERFLIGHT_CLI_APP_H
#define GLIMMERFLIGHT_CLI_APP_H

#include <ostream>
#include <string>
#include <vector>

// Exit codes: 0 success, 1 failure while running the effect, 2 bad usage,
// 130 stopped by Ctrl-C.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

// Runs one command line (without the program name); messages go to err, the
// commands' output (about, params, usage) to out.
int runGlimmerflight(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

#endif
