// The `inspect MODULE` command: the module's registration resource, decoded.
#ifndef GLIMMERFLIGHT_CLI_INSPECT_H
#define GLIMMERFLIGHT_CLI_INSPECT_H

#include <ostream>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// What `inspect MODULE` prints: the decoded properties, then the resource's
// bytes; fails (failure-kind) with the message naming the module.
HostError inspectModule(const std::string& modulePath, std::string& text);

// The `inspect MODULE` command: args[0] is "inspect".
HostError inspectCommand(const std::vector<std::string>& args, std::ostream& out);
// The same, with the error printed; returns the program's exit code.
int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gf

#endif
