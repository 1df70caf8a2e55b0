// Helpers for the command-line host's tests: running the program in this
// process, beside the generic helpers of tests/support.
#ifndef GLIMMERFLIGHT_TESTS_CLI_TEST_UTIL_H
#define GLIMMERFLIGHT_TESTS_CLI_TEST_UTIL_H

#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"

namespace gf {

// Runs one command line of the program in this process.
RunResult runCli(const std::vector<std::string>& args);

}  // namespace gf

#endif
