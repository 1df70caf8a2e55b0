// The manual page and the bash completion of a command-line program, both
// written from one description of its commands and options.
#ifndef GLIMMERFLIGHT_MANUAL_MANUAL_H
#define GLIMMERFLIGHT_MANUAL_MANUAL_H

#include <string>
#include <vector>

namespace gf {

// What an option's value is, as far as completing it goes.
enum class ManualValue {
    none,    // a flag
    text,    // free text or a number: nothing to offer
    file,    // a path
    choice,  // one of the listed choices
};

struct ManualOption {
    std::string name;   // "--depth"
    std::string alias;  // "-h", or empty
    std::string value;  // the value's placeholder, "N[/D]"; empty for a flag
    ManualValue kind = ManualValue::none;
    std::vector<std::string> choices;  // for ManualValue::choice
    std::string help;                  // one paragraph; line breaks are reflowed
};

struct ManualCommand {
    std::string name;      // "render"
    std::string operands;  // placeholders after the name, "INPUT.png -o OUTPUT [options]"
    std::string summary;   // one paragraph
    bool fileOperands = false;         // its operands are file names
    std::vector<std::string> options;  // names of the options it takes
};

// A term and what it means: an exit status, a variable, a file.
struct ManualEntry {
    std::string term;
    std::string text;
};

struct ManualExample {
    std::string commandLine;  // lines separated by "\n"
    std::string text;
};

struct ManualPage {
    std::string program;  // "glimmerflight"
    int section = 1;
    std::string version;  // "2.1.0"
    std::string date;     // "2026-12-22"
    std::string summary;  // the NAME line after the dash
    std::vector<std::string> description;  // paragraphs
    std::vector<ManualCommand> commands;
    // Commands written as options, such as --help and --version: listed as
    // commands and offered as the first word.
    std::vector<ManualOption> commandOptions;
    std::vector<ManualOption> options;
    std::vector<std::string> optionNotes;  // paragraphs after the options
    std::vector<ManualEntry> exitStatus;
    std::vector<ManualEntry> environment;
    std::vector<ManualEntry> files;
    std::vector<ManualExample> examples;
    std::vector<std::string> seeAlso;  // "ffmpeg(1)"
};

// Text for roff: backslashes and minus signs escaped, runs of white space
// (line breaks included) made one space, and a leading dot or quote guarded
// so that it cannot start a request.
std::string roffText(const std::string& text);

// The page in the man macros, for man(1) and groff.
std::string manPage(const ManualPage& page);

// A bash script that registers the completion of the program's commands,
// options, fixed option values and file names.
std::string bashCompletion(const ManualPage& page);

}  // namespace gf

#endif
