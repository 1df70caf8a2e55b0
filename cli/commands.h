// What the program's commands share beyond the entry point (the message
// line, the effect's controls, the usage) and the commands that live in
// files of their own.
#ifndef GLIMMERFLIGHT_CLI_COMMANDS_H
#define GLIMMERFLIGHT_CLI_COMMANDS_H

#include <ostream>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// Writes "glimmerflight: MESSAGE" with control characters shown as '?'.
void failLine(std::ostream& err, const std::string& message);

// glimmerflight encode FRAMES --frames A:B -o VIDEO ...: PNG frames into a
// video, byte for byte as a render to that video would have sent them.
int runEncode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// glimmerflight farm ...: a render cut into chunks on a Slurm cluster.
int runFarm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct ControlInfo;
// The controls the effect module registers, by asking it; fails, controls
// empty, when it cannot say.
HostError registeredControls(const std::string& effect, std::vector<ControlInfo>& controls);

// The whole usage, with the controls of the module (effect, or the default).
void printHelp(std::ostream& out, const std::string& effect);

}  // namespace gf

#endif
