// The inspect command's usage and its messages for files it cannot read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/inspect.h"

using namespace gf;

namespace {

TEST(CliInspect, UsageAndUnreadableModules) {
    const std::string text = std::string(GLIMMERFLIGHT_PIPL_BIN);  // not a module: the bare resource bytes
    const std::string missing = text + ".absent";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    const Row rows[] = {
        {"no module named", {"inspect"}, 2, "inspect takes one argument: the effect module"},
        {"two modules named", {"inspect", "a.aex", "b.aex"}, 2, "inspect takes one argument"},
        {"empty name", {"inspect", ""}, 2, "inspect takes one argument"},
        {"missing file", {"inspect", missing}, 1, "cannot open effect module " + missing},
        {"file that is no module", {"inspect", text}, 1, "effect module " + text + " is not a Windows module"},
        // The name is echoed in the message, its controls (C0, C1 in UTF-8, lone C1 bytes) as '?'.
        {"name with terminal controls", {"inspect", missing + "\x1b[2J\xc2\x9b\x9b]0;x\x07"}, 1,
         "cannot open effect module " + missing + "?[2J??]0;x?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ostringstream out, err;
        EXPECT_EQ(runInspect(row.args, out, err), row.code);
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("glimmerflight: " + row.says), std::string::npos) << err.str();
    }
}

}  // namespace
