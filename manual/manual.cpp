// Writes the manual page (man macros) and the bash completion script of a
// program from its ManualPage description.
#include "manual/manual.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace gf {

namespace {

// Turns one ManualPage into two texts: manPage writes roff section by section, and bashCompletion
// writes a bash script from the same commands and options. Free text for the page goes through
// escapeChars, which keeps backslashes and dashes literal, and roffText also folds whitespace and
// protects the start of the line. Words for the script go through shellWord instead, which keeps
// letters, digits and a fixed set of punctuation. Both writers collect their output in a local
// string stream and keep nothing between calls.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A minus sign where the character before is not part of a word (an option,
// a negative number), a plain hyphen inside words such as "command-line".
std::string escapeChars(const std::string& text) {
    std::string out;
    // Starting from a blank makes a dash at the very beginning a minus sign. In "--depth" the
    // second dash follows a dash, which is no word character either, so the result is "\-\-depth".
    char before = ' ';
    for (char c : text) {
        // A single backslash would begin a roff escape, while \e prints one.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && !isWordChar(before)) {
            out += "\\-";
        } else {
            out += c;
        }
        before = c;
    }
    return out;
}

// A line of roff that starts with a dot or a quote would be read as a request.
std::string guardLineStart(std::string line) {
    // The \& prints nothing and has no width, but it keeps the dot or quote from being the first
    // character: ".mp4" becomes "\&.mp4".
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
    return line;
}

// The text is escaped before the font codes are added, so the result must not go through
// escapeChars again, which would print the codes. The closing \fR selects roman, not the font used
// before, so these calls do not nest.
std::string bold(const std::string& text) { return "\\fB" + escapeChars(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + escapeChars(text) + "\\fR"; }

// Placeholders in italics, options and literal words in bold, brackets,
// bars, dots and commas in roman: "INPUT.png -o OUTPUT [options]".
std::string styleOperands(const std::string& operands) {
    std::istringstream words(operands);
    std::string word, out;
    while (words >> word) {
        if (!out.empty()) out += ' ';
        // begin and end close in on the core of the word, and the punctuation outside them stays
        // roman. For "[options]" they end at 1 and 8, so "options" is styled and both brackets are
        // not; a dot inside "INPUT.png" stays in the core.
        size_t begin = 0, end = word.size();
        while (begin < end && (word[begin] == '[' || word[begin] == '(')) ++begin;
        while (end > begin && std::string("]).,").find(word[end - 1]) != std::string::npos) --end;
        if (end >= begin + 3 && word.compare(end - 3, 3, "...") == 0) end -= 3;
        const std::string core = word.substr(begin, end - begin);
        std::string styled;
        // A word made of brackets and dots alone has no core, and no empty pair of font codes is
        // written for it.
        if (core.empty()) {
            styled = "";
        } else if (core[0] == '-') {
            styled = bold(core);
        } else {
            styled = italic(core);
        }
        out += escapeChars(word.substr(0, begin)) + styled + escapeChars(word.substr(end));
    }
    return out;
}

// "--depth 8|16": the choices in bold, the other placeholders in italics.
std::string optionTag(const ManualOption& option) {
    std::string tag;
    if (!option.alias.empty()) tag = bold(option.alias) + ", ";
    tag += bold(option.name);
    if (!option.value.empty()) {
        tag += ' ';
        // For a choice the value text serves only as a sign that a value is taken, and the choices
        // are printed in its place. A choice option with an empty value would show none of them.
        if (option.kind == ManualValue::choice) {
            for (size_t i = 0; i < option.choices.size(); ++i) {
                if (i) tag += '|';
                tag += bold(option.choices[i]);
            }
        } else {
            tag += italic(option.value);
        }
    }
    return tag;
}

void section(std::ostringstream& out, const std::string& name) { out << ".SH " << name << '\n'; }

void paragraphs(std::ostringstream& out, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        // The separator goes between paragraphs, not before the first, which directly follows a
        // heading or a .PP of the caller.
        if (i) out << ".PP\n";
        out << roffText(texts[i]) << '\n';
    }
}

// .TP takes the next line as the tag and the text after it as the indented body. The term is not
// folded as the text is, so it must not contain a line break.
void taggedEntries(std::ostringstream& out, const std::vector<ManualEntry>& entries, bool pathTerms) {
    for (const ManualEntry& entry : entries) {
        out << ".TP\n" << guardLineStart(pathTerms ? italic(entry.term) : bold(entry.term)) << '\n';
        out << roffText(entry.text) << '\n';
    }
}

// "ffmpeg(1)" as ".BR ffmpeg (1)", with a comma between references.
void seeAlso(std::ostringstream& out, const std::vector<std::string>& pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string& ref = pages[i];
        // A reference without a parenthesis is taken whole as the name, with an empty section.
        const size_t open = ref.find('(');
        const std::string name = open == std::string::npos ? ref : ref.substr(0, open);
        const std::string sect = open == std::string::npos ? "" : ref.substr(open);
        // .BR sets its arguments alternately in bold and roman. The comma belongs to the quoted
        // second argument, so it is roman and follows without a blank: ffmpeg "(1),".
        out << ".BR " << escapeChars(name) << " \"" << escapeChars(sect) << (i + 1 < pages.size() ? "," : "")
            << "\"\n";
    }
}

// The name must not be empty, since an option without an alias holds an empty one and would match.
// page.options is searched first and wins over a command option of the same name. The pointer
// refers into the page and lives as long as it does.
const ManualOption* findOption(const ManualPage& page, const std::string& name) {
    for (const auto* list : {&page.options, &page.commandOptions}) {
        for (const ManualOption& option : *list) {
            if (option.name == name || option.alias == name) return &option;
        }
    }
    return nullptr;
}

// Words for a bash script inside double quotes: only characters that can
// stand there without meaning anything are kept.
std::string shellWord(const std::string& word) {
    // Other characters are dropped, not quoted, so "a b" becomes "ab" and a word of nothing but
    // dropped characters becomes empty.
    std::string out;
    for (char c : word) {
        if (isWordChar(c) || std::string("-_.:/+,=%#@").find(c) != std::string::npos) out += c;
    }
    return out;
}

std::string shellFunctionName(const std::string& program) {
    std::string name = "_";
    // A dash in the program's name becomes an underscore, so "my-tool" gives "_my_tool".
    for (char c : program) name += isWordChar(c) ? c : '_';
    return name;
}

void addOnce(std::vector<std::string>& words, const std::string& word) {
    // The first appearance fixes the place of a word, so the lists keep the order of the page.
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        const std::string w = shellWord(word);
        // Testing the word after filtering keeps an emptied one from leaving a double blank.
        if (w.empty()) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

std::string roffText(const std::string& text) {
    std::string collapsed;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing whitespace disappears and line breaks become blanks: " a \n b " gives
            // "a b".
            space = !collapsed.empty();
            continue;
        }
        if (space) collapsed += ' ';
        space = false;
        collapsed += c;
    }
    // Guarding comes last because escapeChars would turn the backslash of \& into a printed one.
    return guardLineStart(escapeChars(collapsed));
}

std::string manPage(const ManualPage& page) {
    std::ostringstream out;
    std::string upper = page.program;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    out << ".TH " << escapeChars(upper) << ' ' << page.section << " \"" << escapeChars(page.date) << "\" \""
        << escapeChars(page.program + ' ' + page.version) << "\" \"User Commands\"\n";
    // Ragged right, no hyphenation: option names and values stay whole.
    out << ".nh\n.ad l\n";

    section(out, "NAME");
    out << escapeChars(page.program) << " \\- " << roffText(page.summary) << '\n';

    section(out, "SYNOPSIS");
    // Without .nf the forms would be filled into one running paragraph.
    out << ".nf\n";
    for (const ManualCommand& command : page.commands) {
        out << bold(page.program) << ' ' << bold(command.name);
        if (!command.operands.empty()) out << ' ' << styleOperands(command.operands);
        out << '\n';
    }
    for (const ManualOption& option : page.commandOptions) {
        out << bold(page.program) << ' ' << bold(option.name);
        if (!option.alias.empty()) out << " | " << bold(option.alias);
        out << '\n';
    }
    out << ".fi\n";

    if (!page.description.empty()) {
        section(out, "DESCRIPTION");
        paragraphs(out, page.description);
    }

    section(out, "COMMANDS");
    for (const ManualCommand& command : page.commands) {
        out << ".TP\n" << bold(command.name);
        if (!command.operands.empty()) out << ' ' << styleOperands(command.operands);
        out << '\n' << roffText(command.summary) << '\n';
    }
    for (const ManualOption& option : page.commandOptions) {
        out << ".TP\n" << optionTag(option) << '\n' << roffText(option.help) << '\n';
    }

    section(out, "OPTIONS");
    for (const ManualOption& option : page.options) {
        out << ".TP\n" << optionTag(option) << '\n' << roffText(option.help) << '\n';
    }
    if (!page.optionNotes.empty()) {
        // Ends the hanging indent of the last option, so that the notes start at the normal
        // margin.
        out << ".PP\n";
        paragraphs(out, page.optionNotes);
    }

    if (!page.exitStatus.empty()) {
        section(out, "EXIT STATUS");
        taggedEntries(out, page.exitStatus, false);
    }
    if (!page.environment.empty()) {
        section(out, "ENVIRONMENT");
        taggedEntries(out, page.environment, false);
    }
    if (!page.files.empty()) {
        section(out, "FILES");
        taggedEntries(out, page.files, true);
    }
    if (!page.examples.empty()) {
        section(out, "EXAMPLES");
        for (size_t i = 0; i < page.examples.size(); ++i) {
            const ManualExample& example = page.examples[i];
            if (i) out << ".PP\n";
            out << roffText(example.text) << '\n';
            out << ".PP\n.RS 4\n.nf\n";
            // The command is split here and not passed to roffText, which would fold its line
            // breaks and indentation. The backslash that ends a continued line is printed through
            // \e.
            std::istringstream lines(example.commandLine);
            std::string line;
            while (std::getline(lines, line)) out << guardLineStart(escapeChars(line)) << '\n';
            out << ".fi\n.RE\n";
        }
    }
    if (!page.seeAlso.empty()) {
        section(out, "SEE ALSO");
        seeAlso(out, page.seeAlso);
    }
    return out.str();
}

std::string bashCompletion(const ManualPage& page) {
    const std::string fn = shellFunctionName(page.program);
    std::ostringstream out;
    out << "# bash completion for " << shellWord(page.program) << ": its commands, options, fixed option\n"
        << "# values and file names.\n";

    // The values that follow each option, wherever it appears.
    std::vector<std::string> fileOptions, textOptions;
    // These pointers refer into page.options, which stays unchanged while the script is written.
    std::vector<const ManualOption*> choiceOptions;
    for (const ManualOption& option : page.options) {
        std::vector<std::string> names{option.name};
        if (!option.alias.empty()) names.push_back(option.alias);
        for (const std::string& name : names) {
            if (option.kind == ManualValue::file) fileOptions.push_back(name);
            if (option.kind == ManualValue::text) textOptions.push_back(name);
        }
        if (option.kind == ManualValue::choice) choiceOptions.push_back(&option);
    }

    // With IFS reduced to a newline, a file name with blanks stays one suggestion. The filenames
    // option makes bash treat the suggestions as files, for instance by adding a slash to folders.
    out << fn << "_files() {\n"
        << "    compopt -o filenames 2>/dev/null\n"
        << "    local IFS=$'\\n'\n"
        << "    COMPREPLY=($(compgen -f -- \"$1\"))\n"
        << "}\n\n";

    // With --depth=1 bash passes the words "--depth", "=" and "1", so the option is two words back
    // and cur is "1". Right after the equals sign cur is "=" itself, so it is emptied to offer
    // every choice.
    out << fn << "() {\n"
        << "    COMPREPLY=()\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev= option=\n"
        << "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    # --option=value: bash splits the word at '='.\n"
        << "    if [[ $cur == = ]]; then\n"
        << "        option=$prev cur=\n"
        << "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
        << "        option=${COMP_WORDS[COMP_CWORD-2]}\n"
        << "    else\n"
        << "        option=$prev\n"
        << "    fi\n\n"
        << "    if (( COMP_CWORD == 1 )); then\n";
    // A command with two forms (two synopsis lines) is offered once.
    std::vector<std::string> first;
    for (const ManualCommand& command : page.commands) addOnce(first, command.name);
    for (const ManualOption& option : page.commandOptions) {
        if (!option.alias.empty()) addOnce(first, option.alias);
        addOnce(first, option.name);
    }
    // The -- before $cur keeps a typed word such as --he from being read as an option of compgen.
    out << "        COMPREPLY=($(compgen -W \"" << joinWords(first) << "\" -- \"$cur\"))\n"
        << "        return 0\n"
        << "    fi\n\n";

    // A value is due after an option that takes one.
    std::string fileCase, textCase;
    for (const std::string& name : fileOptions) fileCase += (fileCase.empty() ? "" : "|") + shellWord(name);
    for (const std::string& name : textOptions) textCase += (textCase.empty() ? "" : "|") + shellWord(name);
    out << "    case $option in\n";
    // A case branch with no pattern is a syntax error in bash, so the branch is left out when no
    // option takes a file.
    if (!fileCase.empty()) {
        out << "    " << fileCase << ")\n"
            << "        " << fn << "_files \"$cur\"\n"
            << "        return 0 ;;\n";
    }
    for (const ManualOption* option : choiceOptions) {
        std::string names = shellWord(option->name);
        if (!option->alias.empty()) names += "|" + shellWord(option->alias);
        out << "    " << names << ")\n"
            << "        COMPREPLY=($(compgen -W \"" << joinWords(option->choices) << "\" -- \"$cur\"))\n"
            << "        return 0 ;;\n";
    }
    // Returning with COMPREPLY still empty offers nothing where free text is due, instead of
    // falling through to options or files.
    if (!textCase.empty()) {
        out << "    " << textCase << ")\n"
            << "        return 0 ;;\n";
    }
    out << "    esac\n\n";

    // Otherwise the options of the command, or its file operands.
    // One branch per command name, with the options of all its forms, each
    // offered once (an option and its alias are one row).
    out << "    case ${COMP_WORDS[1]} in\n";
    // Bash runs the first branch that matches, so a second branch for the same command would never
    // be reached. The forms are merged for that reason, and one form with file operands is enough
    // to offer files.
    std::vector<std::string> commandNames;
    for (const ManualCommand& command : page.commands) addOnce(commandNames, command.name);
    for (const std::string& commandName : commandNames) {
        std::vector<std::string> names;
        bool fileOperands = false;
        for (const ManualCommand& command : page.commands) {
            if (command.name != commandName) continue;
            fileOperands |= command.fileOperands;
            for (const std::string& name : command.options) {
                const ManualOption* option = findOption(page, name);
                // A name that is in neither option list is left out without an error.
                if (!option) continue;
                addOnce(names, option->name);
                if (!option->alias.empty()) addOnce(names, option->alias);
            }
        }
        out << "    " << shellWord(commandName) << ")\n";
        if (!names.empty()) {
            // The options appear once the word starts with a dash; otherwise control goes on to
            // the file names, if the command takes them.
            out << "        if [[ $cur == -* ]]; then\n"
                << "            COMPREPLY=($(compgen -W \"" << joinWords(names) << "\" -- \"$cur\"))\n"
                << "            return 0\n"
                << "        fi\n";
        }
        if (fileOperands) out << "        " << fn << "_files \"$cur\"\n";
        out << "        ;;\n";
    }
    out << "    esac\n"
        << "    return 0\n"
        << "}\n"
        << "complete -F " << fn << ' ' << shellWord(page.program) << '\n';
    return out.str();
}

}  // namespace gf
