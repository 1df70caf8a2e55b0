// The command line as data: its commands and its options, one row each. The
// parser, the usage text and (later) the man page and shell completion are
// all made from these tables, so an option is named in one place.
#ifndef GLIMMERFLIGHT_CLI_OPTION_TABLE_H
#define GLIMMERFLIGHT_CLI_OPTION_TABLE_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "hostkit/host_error.h"

namespace gf {

struct RenderOptions;

// The commands an option belongs to, as a mask.
enum CommandMask : unsigned { kCmdRender = 1, kCmdAbout = 2, kCmdParams = 4, kCmdFarm = 8, kCmdEncode = 16 };

struct CommandRow {
    const char* name;      // "render"; "--help" and "--version" are commands too
    unsigned mask;         // its bit, 0 for a command without options
    const char* synopsis;  // what follows the program name in the usage
    const char* help;      // one line, may be empty
};

struct OptionRow {
    const char* name;          // "--fps", "-o"
    const char* value;         // the value's form in the usage ("RATE"); nullptr for a flag
    const char* const* choices;  // the only values accepted, nullptr-terminated; nullptr when open
    unsigned commands;         // CommandMask bits of the commands that take it
    int control;               // >= 0: the effect's control k; its value form and help come from the effect
    const char* help;          // lines separated by '\n'; nullptr for a control
    // Takes the option's value (empty for a flag) into the options; fails as
    // Usage with the message naming the option.
    HostError (*take)(const std::string& value, RenderOptions& options);
    bool repeatable = false;  // a valued option that may be given more than once
};

// The kinds of input render reads, as the usage and the manual name them;
// help lines are separated by '\n'.
struct InputKindRow {
    const char* name;  // "a picture"
    const char* help;
};
const std::vector<InputKindRow>& inputKindTable();

const std::vector<CommandRow>& commandTable();
const std::vector<OptionRow>& optionTable();

// The row of an option of a command (CommandMask bits), or null.
const OptionRow* findOption(const std::string& name, unsigned commands);

// Parses the arguments after the command name for the command (one
// CommandMask bit); fails as Usage with one message (without the program
// name) that names the option.
HostError parseCommandLine(unsigned command, const std::vector<std::string>& args, RenderOptions& options);

// The usage: the commands, then each render option from the table, the
// effect's controls in their rows. Without controls (the module could not
// be loaded) their rows say why instead.
void printUsage(std::ostream& out, const std::vector<ControlInfo>& controls, const std::string& controlsError);

}  // namespace gf

#endif
