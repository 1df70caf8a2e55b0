// Test helpers for the command-line host.
#include "tests/cli_test_util.h"

#include <sstream>

#include "cli/app.h"

namespace gf {

RunResult runCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    RunResult r;
    r.code = runGlimmerflight(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace gf
