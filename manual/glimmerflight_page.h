// The manual page of glimmerflight: its commands and options as the program's
// option table gives them, and the prose around them.
#ifndef GLIMMERFLIGHT_MANUAL_GLIMMERFLIGHT_PAGE_H
#define GLIMMERFLIGHT_MANUAL_GLIMMERFLIGHT_PAGE_H

#include <map>
#include <string>
#include <vector>

#include "manual/manual.h"

namespace gf {

struct GlimmerflightFacts {
    std::string version;  // "2.1.0"
    std::string date;     // of the release, "2026-12-22"
    std::string installedModule;      // "/usr/lib/glimmerflight/Glimmerflight.so"
    std::string frei0rModule;         // "/usr/lib/frei0r-1/glimmerflight.so", empty when not built
    std::vector<ManualEntry> inputKinds;  // what INPUT may be, as the usage lists it
    std::string outputEndings;            // the endings -o knows, as its error message lists them
    std::vector<ManualEntry> exitStatus;  // the program's exit statuses
    std::vector<ManualCommand> commands;
    std::vector<ManualOption> commandOptions;
    std::vector<ManualOption> options;
};

// What the page says of the commands whose table row says little or nothing.
std::map<std::string, std::string> glimmerflightCommandSummaries();

// What the program is, in paragraphs: the page's description opens with them
// and the package's description is made of them.
std::vector<std::string> glimmerflightAbout();

// The whole page. Throws std::runtime_error when an example uses an option
// that the program does not have.
ManualPage glimmerflightPage(const GlimmerflightFacts& facts);

}  // namespace gf

#endif
