// The programs and modules under test, where this build put them.
#include "tests/support/built_programs.h"

namespace gf {

const char* const kProbePath = GLIMMERFLIGHT_PROBE_PATH;
const char* const kExePath = GLIMMERFLIGHT_EXE_PATH;
#ifdef GLIMMERFLIGHT_EFFECT_PATH
const char* const kEffectPath = GLIMMERFLIGHT_EFFECT_PATH;
#else
const char* const kEffectPath = nullptr;
#endif

RunResult runExe(const std::string& arguments) { return runShell(std::string("'") + kExePath + "' " + arguments); }

}  // namespace gf
