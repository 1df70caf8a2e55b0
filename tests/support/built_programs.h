// The programs and modules under test as this build made them, and running
// the program as a user does.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_BUILT_PROGRAMS_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_BUILT_PROGRAMS_H

#include <string>

#include "tests/support/files.h"

namespace gf {

// Runs the built executable with a shell command line tail; stdout and stderr together.
RunResult runExe(const std::string& argumentsForShell);

extern const char* const kProbePath;
extern const char* const kExePath;
// The real effect module, or null when this build has none.
extern const char* const kEffectPath;

}  // namespace gf

#endif
