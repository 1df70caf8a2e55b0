// glimmerflight's commands and options read from its option table (and the
// effect's controls, as --help shows them), in the manual's terms.
#include "manual/option_table_facts.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "cli/app.h"
#include "pipeline/footage.h"
#include "cli/option_table.h"

namespace gf {

namespace {

// A value whose placeholder names a file: a path is completed there.
bool namesAFile(const std::string& placeholder) {
    for (const char* word : {"PATH", "OUTPUT", "INPUT", "FILE", "MODULE"}) {
        if (placeholder.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// What a command row's synopsis gives after the command's name: the operands
// ("INPUT.png -o OUTPUT [options]"), and whether the first one not in
// brackets is a file to name; "--help | -h" gives the alias "-h".
struct Synopsis {
    std::string operands;
    std::string alias;
    bool fileOperand = false;
};

Synopsis readSynopsis(const CommandRow& row) {
    std::vector<std::string> parts = words(row.synopsis);
    if (parts.empty() || parts[0] != row.name) {
        throw std::runtime_error(std::string("command row ") + row.name + ": synopsis '" + row.synopsis +
                                 "' does not start with its name");
    }
    Synopsis s;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "|" && i + 1 < parts.size()) {
            s.alias = parts[++i];
            continue;
        }
        if (!s.operands.empty()) s.operands += ' ';
        s.operands += parts[i];
    }
    const std::vector<std::string> operands = words(s.operands);
    if (!operands.empty() && operands[0][0] != '[' && operands[0][0] != '-') s.fileOperand = namesAFile(operands[0]);
    return s;
}

std::string joinLines(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c == '\n') c = ' ';
    }
    return out;
}

// A full stop at the end: the table's help is written for the usage's columns.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != ':') text += '.';
    return text;
}

}  // namespace

GlimmerflightFacts optionTableFacts(const std::vector<ControlInfo>& controls,
                                    const std::map<std::string, std::string>& commandSummaries) {
    GlimmerflightFacts facts;
    const std::vector<OptionRow>& rows = optionTable();

    // Rows with one handler are one option under several names ("--help",
    // "-h"); the first row is its name, the others its aliases.
    std::map<const void*, size_t> firstRowOf;
    std::vector<ManualOption> options;
    std::vector<unsigned> optionCommands;
    for (const OptionRow& row : rows) {
        const void* handler = reinterpret_cast<const void*>(row.take);
        if (row.control < 0 && firstRowOf.count(handler)) {
            ManualOption& known = options[firstRowOf[handler]];
            if (!known.alias.empty()) throw std::runtime_error(std::string("option ") + row.name + ": a third name");
            known.alias = row.name;
            continue;
        }
        ManualOption option;
        option.name = row.name;
        if (row.control >= 0) {
            if (static_cast<size_t>(row.control) >= controls.size()) {
                throw std::runtime_error(std::string("option ") + row.name + ": the effect registered no control " +
                                         std::to_string(row.control));
            }
            const ControlInfo& control = controls[static_cast<size_t>(row.control)];
            option.value = control.valueForm();
            option.kind = ManualValue::text;
            option.help = sentence(control.help());
        } else {
            if (!row.help) throw std::runtime_error(std::string("option ") + row.name + ": no help");
            option.help = sentence(joinLines(row.help));
            if (row.value) {
                option.value = row.value;
                if (row.choices) {
                    option.kind = ManualValue::choice;
                    for (const char* const* c = row.choices; *c; ++c) option.choices.push_back(*c);
                } else {
                    option.kind = namesAFile(row.value) ? ManualValue::file : ManualValue::text;
                }
            }
        }
        if (row.control < 0) firstRowOf[handler] = options.size();
        options.push_back(option);
        optionCommands.push_back(row.commands);
    }

    std::map<std::string, bool> summaryUsed;
    for (const auto& entry : commandSummaries) summaryUsed[entry.first] = false;
    for (const CommandRow& row : commandTable()) {
        const Synopsis synopsis = readSynopsis(row);
        std::string summary = row.help;
        const auto prose = commandSummaries.find(row.name);
        if (prose != commandSummaries.end()) {
            summary = prose->second;
            summaryUsed[row.name] = true;
        }
        if (summary.empty()) throw std::runtime_error(std::string("command ") + row.name + ": nothing to say of it");
        if (row.name[0] == '-') {
            ManualOption option;
            option.name = row.name;
            option.alias = synopsis.alias;
            option.help = sentence(summary);
            facts.commandOptions.push_back(option);
            continue;
        }
        ManualCommand command;
        command.name = row.name;
        command.operands = synopsis.operands;
        command.summary = sentence(summary);
        command.fileOperands = synopsis.fileOperand;
        for (size_t i = 0; i < options.size(); ++i) {
            if (!(optionCommands[i] & row.mask) || row.mask == 0) continue;
            command.options.push_back(options[i].name);
            if (!options[i].alias.empty()) command.options.push_back(options[i].alias);
        }
        facts.commands.push_back(command);
    }
    for (const auto& entry : summaryUsed) {
        if (!entry.second) throw std::runtime_error("a summary for '" + entry.first + "', which is no command");
    }

    // Options that are also commands (--help) are listed with the commands.
    for (const ManualOption& option : options) {
        bool isCommand = false;
        for (const ManualOption& command : facts.commandOptions) isCommand |= command.name == option.name;
        if (!isCommand) facts.options.push_back(option);
    }

    // What INPUT and OUTPUT may be, and the exit statuses, as the program has them.
    for (const InputKindRow& kind : inputKindTable()) facts.inputKinds.push_back({kind.name, kind.help});
    facts.outputEndings = kSupportedEndings;
    for (const ExitStatusRow& row : exitStatusTable()) facts.exitStatus.push_back({row.code, row.meaning});
    return facts;
}

}  // namespace gf
