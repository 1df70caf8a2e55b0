// The manual page and completion writers on a small made-up program: roff
// escaping, the page through groff, the completion through bash.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "manual/manual.h"

using namespace gf;

namespace {

// A program with one of every kind of option, and text that roff would
// misread without escaping: leading dots and quotes, backslashes, minus signs.
ManualPage trickyPage() {
    ManualPage page;
    page.program = "starprog";
    page.version = "1.2.3";
    page.date = "2026-01-02";
    page.summary = "draws stars";
    page.description = {".dot at the start of a paragraph", "'quote at the start, and a back\\slash"};
    // Each entry gives the name, usage, summary, whether file operands are taken, and the options.
    // The flag decides whether the completion offers files: "draw inn" finds one, while "about in"
    // finds nothing.
    page.commands = {
        {"draw", "INPUT.png -o OUTPUT [options]", "Draws the stars of INPUT.png.", true,
         {"-o", "--depth", "--count", "--effect", "--quiet"}},
        {"about", "[--effect PATH]", "Tells about the effect.", false, {"--effect"}},
    };
    // Kept apart from the options below because it stands in a command's place. The completion
    // therefore offers --help and -h as the first word, but not among the options of draw.
    page.commandOptions = {{"--help", "-h", "", ManualValue::none, {}, "Shows the usage."}};
    // Each entry gives the name, alias, value, kind, choices and help. The help of --count has a
    // line break and extra spaces on purpose: the rendered page has to show it as "how many, -5..5
    // across lines".
    page.options = {
        {"-o", "", "OUTPUT", ManualValue::file, {}, "the output file"},
        {"--depth", "", "8|16", ManualValue::choice, {"8", "16"}, "bits per channel"},
        {"--count", "", "N", ManualValue::text, {}, "how many, -5..5\n   across lines"},
        {"--effect", "", "PATH", ManualValue::file, {}, ".so module to load"},
        {"--quiet", "", "", ManualValue::none, {}, "no output"},
    };
    page.exitStatus = {{"0", "success"}, {"2", "bad usage"}};
    page.environment = {{"PATH", "where the encoder is looked for"}};
    page.files = {{"/usr/lib/starprog/module.so", "the module"}};
    page.examples = {{"starprog draw in.png -o out_%04d.png --depth 16", ".frames at 16 bits"}};
    page.seeAlso = {"ffmpeg(1)", "groff(7)"};
    return page;
}

// A temporary folder that lasts as long as the object. An empty path means it could not be made,
// so tests assert on the path before they call file(), which would otherwise name something in the
// root folder. Don't copy it: the copy's end would remove the folder too.
struct Scratch {
    std::string path;
    Scratch() {
        // Has to be a writable array, since mkdtemp replaces the X characters in place and returns
        // a pointer to the same array. The path is copied out before the array goes away with the
        // constructor.
        char name[] = "/tmp/glimmerflight-manual.XXXXXX";
        const char* made = mkdtemp(name);
        if (made) path = made;
    }
    ~Scratch() {
        if (path.empty()) return;
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Replaces what the file held, which the completion test relies on when it writes drive.bash anew
// for each row.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shell's own "command -v" exits with 0 when it finds the name, so the program is looked up
// without being started.
bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a shell command line in the scratch folder; its status.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code, so the code has to be taken out of it. A
    // shell ended by a signal gives -1, which can't be mistaken for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ManualRoffText, EscapesWhatRoffWouldMisread) {
    // The backslashes are doubled for C++, so "\\-" is the two characters roff reads as a minus
    // sign. The last row fixes the order of work: white space is trimmed first, turning "\n
    // .hidden" into ".hidden", and only then does the leading dot get its guard.
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    } rows[] = {
        {"options get minus signs", "--depth 8|16 and -o", "\\-\\-depth 8|16 and \\-o"},
        {"hyphen inside a word stays", "command-line host", "command-line host"},
        {"negative number", "-5..5", "\\-5..5"},
        {"range with minus", "Scatter, -10000..10000", "Scatter, \\-10000..10000"},
        {"leading dot guarded", ".so module", "\\&.so module"},
        {"leading quote guarded", "'quoted", "\\&'quoted"},
        {"dot inside left alone", "out.png. Done", "out.png. Done"},
        {"backslash", "C:\\Program Files", "C:\\eProgram Files"},
        {"white space made one", "  two\n   lines\t here  ", "two lines here"},
        {"leading dot after white space", "\n .hidden", "\\&.hidden"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(roffText(row.in), row.out);
    }
}

TEST(ManualPageText, RendersThroughGroffWithoutWarnings) {
    if (!haveProgram("groff")) GTEST_SKIP() << "groff is not installed (package groff)";
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    writeFile(scratch.file("page.1"), manPage(trickyPage()));
    // Turns on all warnings with -ww and drops the formatted page with -z, so what is left to
    // catch is the messages on standard error. groff can exit with 0 after a warning, which is why
    // the file is checked as well as the status.
    ASSERT_EQ(run("groff -ww -z -man '" + scratch.file("page.1") + "' 2>'" + scratch.file("warnings") + "'"), 0);
    EXPECT_EQ(readFile(scratch.file("warnings")), "");
    // The letters after -P go to the terminal driver and turn off escape sequences and
    // overstriking for bold and underline. Without them such characters would sit between the
    // letters and break the searches below.
    ASSERT_EQ(run("groff -man -Tascii -P-cbou '" + scratch.file("page.1") + "' >'" + scratch.file("page.txt") +
                  "' 2>/dev/null"),
              0);
    // Rendered text joins lines; compare with runs of spaces made one.
    std::string text;
    for (char c : readFile(scratch.file("page.txt"))) {
        // groff wraps and pads lines, so a phrase can be split anywhere between words. A break or
        // space is added only after a character that isn't a space, which also drops the blanks at
        // the start.
        if (c == '\n' || c == ' ') {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += c;
        }
    }
    // Written as a reader sees them, without roff escapes: "back\\slash" here is one backslash on
    // the page.
    for (const char* shown : {"starprog - draws stars", ".dot at the start of a paragraph", "'quote at the start",
                              "back\\slash", "draw INPUT.png -o OUTPUT [options]", "-h, --help",
                              "--depth 8|16", "--count N", "how many, -5..5 across lines", ".so module to load",
                              "EXIT STATUS", "ENVIRONMENT", "FILES", "/usr/lib/starprog/module.so", "EXAMPLES",
                              "starprog draw in.png -o out_%04d.png --depth 16", ".frames at 16 bits",
                              "ffmpeg(1), groff(7)"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << "not shown: " << shown << "\n" << text;
    }
}

// Drives the completion function as bash does on a tab: COMP_WORDS split at
// the word breaks, COMP_CWORD the word under the cursor.
TEST(ManualCompletion, OffersWhatFitsTheWordBeforeTheCursor) {
    if (!haveProgram("bash")) GTEST_SKIP() << "bash is not installed";
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    writeFile(scratch.file("completion.bash"), bashCompletion(trickyPage()));
    // The names share the prefix "in", so "in" has to offer both and "inn" only the second. The
    // space in the second shows whether a file name stays one offer instead of being split into
    // two.
    writeFile(scratch.file("in.png"), "");
    writeFile(scratch.file("inner notes.txt"), "");
    struct Row {
        const char* name;
        // Pasted unquoted into a bash array, so '' makes an empty word under the cursor. An equals
        // sign stands as its own word because bash splits there: "--depth = 8" has the cursor on
        // "8", and "--depth =" has it on the sign itself.
        const char* words;  // bash array elements, the last one under the cursor
        const char* offered;  // sorted, one per line
    } rows[] = {
        {"commands first", "starprog ''", "--help\n-h\nabout\ndraw\n"},
        {"command by prefix", "starprog dr", "draw\n"},
        {"options of draw", "starprog draw in.png --de", "--depth\n"},
        {"all options of draw", "starprog draw in.png -", "--count\n--depth\n--effect\n--quiet\n-o\n"},
        {"options of about only", "starprog about --", "--effect\n"},
        {"fixed values", "starprog draw in.png --depth ''", "16\n8\n"},
        {"fixed values by prefix", "starprog draw in.png --depth 1", "16\n"},
        {"fixed values after =", "starprog draw in.png --depth = ''", "16\n8\n"},
        {"fixed values after = by prefix", "starprog draw --depth = 8", "8\n"},
        {"fixed values right after =", "starprog draw --depth =", "16\n8\n"},
        {"free value: nothing", "starprog draw in.png --count ''", ""},
        {"file after -o", "starprog draw in.png -o in", "in.png\ninner notes.txt\n"},
        {"file after --effect", "starprog about --effect inn", "inner notes.txt\n"},
        {"file operand of draw", "starprog draw inn", "inner notes.txt\n"},
        {"no file operand for about", "starprog about in", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The && chain stops at the first step that fails, and "complete -p" fails if the file
        // registered nothing for starprog. COMP_CWORD counts from 0, so it is the word count less
        // one: 1 for "starprog dr". Sorting in the C locale goes by bytes, which puts "16" before
        // "8" and "--quiet" before "-o" on every machine.
        const std::string script = "cd '" + scratch.path + "' && source ./completion.bash && "
                                   "complete -p starprog >/dev/null && "
                                   "COMP_WORDS=(" + std::string(row.words) + ") && "
                                   "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )) && "
                                   "_starprog && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
        writeFile(scratch.file("drive.bash"), script + "\n");
        // Start-up files are left out so the user's own completions can't change the result.
        // Errors go into the same file as the offers, so a message from the completion function
        // makes the comparison fail even when the status is 0.
        ASSERT_EQ(run("bash --norc --noprofile '" + scratch.file("drive.bash") + "' >'" + scratch.file("offered") +
                      "' 2>&1"),
                  0)
            << readFile(scratch.file("offered"));
        std::string offered = readFile(scratch.file("offered"));
        if (offered == "\n") offered.clear();  // printf of an empty array
        EXPECT_EQ(offered, row.offered);
    }
}

}  // namespace
