// Build-time program: writes glimmerflight's manual page and bash completion
// from the program's own option table, and the package's description from
// the same text as the page's.
//   glimmerflight_manual EFFECT VERSION DATE INSTALLED_MODULE FREI0R_MODULE|- PAGE.1 COMPLETION DESCRIPTION
// EFFECT is the built effect module, asked for its controls as --help asks.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/app.h"
#include "manual/glimmerflight_page.h"
#include "manual/option_table_facts.h"

using namespace gf;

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

// Paragraphs as lines of at most width characters, a blank line between
// them, as Debian's tools show a package's description.
std::string wrappedParagraphs(const std::vector<std::string>& paragraphs, size_t width) {
    std::string text;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        if (p) text += '\n';
        std::string line, word;
        std::istringstream words(paragraphs[p]);
        while (words >> word) {
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                text += line + '\n';
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        text += line + '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: glimmerflight_manual EFFECT VERSION DATE INSTALLED_MODULE FREI0R_MODULE|- PAGE.1 "
                     "COMPLETION DESCRIPTION\n");
        return 2;
    }
    try {
        std::vector<ControlInfo> controls;
        const HostError error = registeredControls(argv[1], controls);
        if (error.failed()) {
            std::fprintf(stderr, "glimmerflight_manual: the effect's controls: %s\n", error.message.c_str());
            return 1;
        }
        GlimmerflightFacts facts = optionTableFacts(controls, glimmerflightCommandSummaries());
        facts.version = argv[2];
        facts.date = argv[3];
        facts.installedModule = argv[4];
        if (std::string(argv[5]) != "-") facts.frei0rModule = argv[5];
        const ManualPage page = glimmerflightPage(facts);
        if (!writeFile(argv[6], manPage(page)) || !writeFile(argv[7], bashCompletion(page)) ||
            !writeFile(argv[8], wrappedParagraphs(glimmerflightAbout(), 79))) {
            std::fprintf(stderr, "glimmerflight_manual: cannot write %s, %s or %s\n", argv[6], argv[7], argv[8]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glimmerflight_manual: %s\n", e.what());
        return 1;
    }
    return 0;
}
