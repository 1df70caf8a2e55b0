// The inspect command: reads the module's registration resource without
// running any of its code.
#include "cli/inspect.h"

#include "cli/app.h"
#include "cli/terminal_text.h"
#include "pipl/pipl_reader.h"
#include "pipeline/effect_module.h"

namespace gf {

// Reads a module's registration resource as bytes, decodes them and builds the printed report, in
// three layers: inspectModule makes the text, inspectCommand checks the arguments and prints it,
// and runInspect turns the result into an exit code. text is assigned only after both reading and
// decoding succeed.
HostError inspectModule(const std::string& modulePath, std::string& text) {
    std::vector<uint8_t> bytes;
    const HostError readError = readPiplResource(modulePath, bytes);
    if (readError.failed()) return readError;
    PiplInfo info;
    std::string error;
    if (!decodePipl(bytes.data(), bytes.size(), info, error))
        return HostError::failure("effect module " + modulePath + " has a damaged registration resource: " + error);
    // The name as given, without the controls it may hold.
    text = "module: " + printableText(modulePath) + "\n" + describePipl(info) + "resource bytes: " + std::to_string(bytes.size()) +
           "\n" + hexDump(bytes);
    return HostError::none();
}

// Exactly one argument after the command name is accepted, and an empty one is refused before any
// file is looked for.
HostError inspectCommand(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() != 2 || args[1].empty()) return HostError::usage("inspect takes one argument: the effect module");
    std::string text;
    const HostError error = inspectModule(args[1], text);
    if (error.failed()) return error;
    // Printed only once the report is complete, so a failure leaves no partial output.
    out << text;
    return HostError::none();
}

int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return reportAndExit(inspectCommand(args, out), err);
}

}  // namespace gf
