// Build-time program: writes glimmerflight's manual page and bash completion
// from the program's own option table.
//   glimmerflight_manual EFFECT VERSION DATE MODULE_BESIDE_PROGRAM INSTALLED_MODULE PAGE.1 COMPLETION
// EFFECT is the built effect module, asked for its controls as --help asks.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "cli/app.h"
#include "manual/glimmerflight_page.h"
#include "manual/option_table_facts.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: glimmerflight_manual EFFECT VERSION DATE MODULE_BESIDE_PROGRAM INSTALLED_MODULE PAGE.1 "
                     "COMPLETION\n");
        return 2;
    }
    try {
        std::string error;
        const std::vector<ControlInfo> controls = registeredControls(argv[1], error);
        if (!error.empty()) {
            std::fprintf(stderr, "glimmerflight_manual: the effect's controls: %s\n", error.c_str());
            return 1;
        }
        GlimmerflightFacts facts = optionTableFacts(controls, glimmerflightCommandSummaries());
        facts.version = argv[2];
        facts.date = argv[3];
        facts.moduleBesideProgram = argv[4];
        facts.installedModule = argv[5];
        const ManualPage page = glimmerflightPage(facts);
        if (!writeFile(argv[6], manPage(page)) || !writeFile(argv[7], bashCompletion(page))) {
            std::fprintf(stderr, "glimmerflight_manual: cannot write %s or %s\n", argv[6], argv[7]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glimmerflight_manual: %s\n", e.what());
        return 1;
    }
    return 0;
}
