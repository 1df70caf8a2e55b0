// The command line's option table: the parser and the usage both follow it,
// and the controls' ranges and defaults are the effect's own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "tests/cli_test_util.h"
#include "tests/effect_controls.h"

using namespace gf;

namespace {

// A value each valued row accepts, by its name; the controls take a number.
std::string goodValue(const OptionRow& row) {
    // Tested before the names, so an option with fixed choices needs no line below.
    if (row.choices) return row.choices[0];
    const std::string name = row.name;
    if (name == "-o") return "out_%d.png";
    if (name == "--frames") return "2:3";
    if (name == "--output-start") return "1001";
    if (name == "--input-colorspace" || name == "--output-colorspace") return "linear";
    if (name == "--fps") return "30";
    if (name == "--downsample") return "2";
    if (name == "--par") return "1/1";
    if (name == "--effect") return "x.so";
    if (name == "--max-pixels") return "100";
    if (name == "--background") return "#102030";
    if (name == "--jobs") return "2";
    if (name == "--render-threads") return "2";
    if (name == "--instances") return "3";
    if (name == "--png-compression") return "3";
    if (name == "--input-start") return "1001";
    if (name == "--crf") return "20";
    if (name == "--memory-limit") return "2G";
    // Comes after the names, so an option listed above keeps its own value. A new valued option
    // with neither choices nor a control needs a line of its own above.
    if (row.control >= 0) return "1";
    return "";
}

// Walks the table and, for each render option, builds a command line around it: once as it should
// be, then once spoiled by a repeat or an unwanted value. The same row is then looked up in the
// usage text.
TEST(OptionTable, EveryRenderOptionParsesAndAppearsInTheUsage) {
    std::ostringstream usage;
    printUsage(usage, effectControls(), "");
    std::set<std::string> names;
    for (const OptionRow& row : optionTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "one row per option";
        // Fatal, because the row's function is called through this pointer when the option is
        // parsed.
        ASSERT_NE(row.take, nullptr);
        // Rows of other commands are checked for a unique name and a parse function only.
        if (!(row.commands & kCmdRender)) continue;
        const std::string name = row.name;
        // A control's row counts as valued even when it has no value form of its own.
        const bool valued = row.value || row.control >= 0;
        // A run that every option fits: a video for the video options, frames otherwise.
        const bool video = name == "--background" || name == "--crf" || name == "--chroma";
        std::vector<std::string> args = {"in.png"};
        // Left out when -o is the option under test, since it would then be given twice in the
        // first parse.
        if (name != "-o") args.insert(args.end(), {"-o", video ? "out.mp4" : "out_%d.png"});
        args.push_back(name);
        if (valued) args.push_back(goodValue(row));
        RenderOptions o;
        EXPECT_EQ(parseRenderOptions(args, o).message, "");
        if (valued) {
            // The same value again, so the repeat itself is refused and not a conflict between two
            // values.
            args.insert(args.end(), {name, goodValue(row)});
            RenderOptions twice;
            EXPECT_NE(parseRenderOptions(args, twice).message.find("given more than once"), std::string::npos);
        } else if (name.rfind("--", 0) == 0) {
            // No value was added, so the last argument is the option's name: "--quiet" becomes
            // "--quiet=1". Short options are passed over by the test for two dashes.
            args.back() += "=1";
            RenderOptions withValue;
            EXPECT_NE(parseRenderOptions(args, withValue).message.find("takes no value"), std::string::npos);
        }
        if (std::string(row.name) == "-h") continue;  // shown with the commands, as --help
        // The line break, the indent and the space after the name tie the match to the start of an
        // option's own row; a mention in prose or a longer name with the same beginning does not
        // count.
        const std::string shown = "\n  " + std::string(row.name) + (std::string(row.name) == "--help" ? "" : " ");
        if (std::string(row.name) == "--help") {
            EXPECT_NE(usage.str().find("glimmerflight --help"), std::string::npos);
        } else {
            EXPECT_NE(usage.str().find(shown), std::string::npos) << usage.str();
        }
    }
    RenderOptions o;
    EXPECT_EQ(parseRenderOptions({"in.png", "-o", "x.png", "--nonsense", "1"}, o).message,
              "unknown option '--nonsense'");
}

// A bad value is the user's request gone wrong (exit 2), whichever option
// refuses it; an option that takes any text refuses nothing.
TEST(OptionTable, EveryRefusedValueIsAUsageError) {
    // Counted so the test cannot pass by refusing nothing, as each accepted value is simply
    // skipped.
    int refused = 0;
    for (const OptionRow& row : optionTable()) {
        SCOPED_TRACE(row.name);
        // Text that is no number, a negative number, and one too large for 64 bits.
        for (const char* value : {"?!", "-1", "99999999999999999999"}) {
            RenderOptions o;
            // Calls the row's function directly, so options of every command are covered and not
            // just those render takes.
            const HostError error = row.take(value, o);
            if (!error.failed()) continue;
            ++refused;
            EXPECT_EQ(error.kind, HostError::Kind::Usage) << value << ": " << error.message;
            EXPECT_NE(error.message, "") << value;
        }
    }
    EXPECT_GT(refused, 20);
}

TEST(OptionTable, UsageSentencesEndBeforeTheRowsTheyIntroduce) {
    // A paragraph that leads into a block of option rows ends with a colon;
    // one that breaks off ("... --background and") runs into the next row.
    std::ostringstream usage;
    printUsage(usage, effectControls(), "");
    std::istringstream lines(usage.str());
    std::string line, previous;
    while (std::getline(lines, line)) {
        // Option rows are indented by two spaces and start with a dash; prose starts in the first
        // column. A blank line between the two leaves previous empty, so only prose directly above
        // a row is held to the colon.
        const bool row = line.rfind("  -", 0) == 0;
        const bool prose = !previous.empty() && previous[0] != ' ';
        if (row && prose) {
            EXPECT_EQ(previous.back(), ':') << previous << "\n" << line;
        }
        previous = line;
    }
    // Every option encode takes is named in its paragraph or its rows.
    const std::string text = usage.str();
    // The line break in front finds the line that begins with the word, not a mention within a
    // sentence. The tail runs from there to the end of the usage.
    const size_t encode = text.find("\nencode ");
    ASSERT_NE(encode, std::string::npos);
    const std::string tail = text.substr(encode);
    for (const OptionRow& row : optionTable()) {
        if (!(row.commands & kCmdEncode) || std::string(row.name) == "-h") continue;
        SCOPED_TRACE(row.name);
        bool named = false;
        const std::string name = row.name;
        // Tries each occurrence until one stands as a whole name. For "-o" the search also hits
        // "--output-start", where the next character is "u", so that hit is rejected and the
        // search moves on by one.
        for (size_t at = tail.find(name); at != std::string::npos && !named; at = tail.find(name, at + 1)) {
            // A name at the very end of the text counts as followed by a space.
            const char after = at + name.size() < tail.size() ? tail[at + name.size()] : ' ';
            named = after != '-' && !std::isalnum(static_cast<unsigned char>(after));
        }
        EXPECT_TRUE(named) << tail;
    }
}

TEST(OptionTable, FixedChoicesAreTheOnlyValuesAccepted) {
    int rowsWithChoices = 0;
    for (const OptionRow& row : optionTable()) {
        if (!row.choices) continue;
        ++rowsWithChoices;
        SCOPED_TRACE(row.name);
        std::string form;
        // The list of choices ends with a null pointer.
        for (const char* const* c = row.choices; *c; ++c) {
            RenderOptions o;
            // A video, which every option with choices applies to.
            EXPECT_EQ(parseRenderOptions({"in.png", "-o", "x.mp4", row.name, *c}, o).message, "") << *c;
            // Joins the choices with bars, in table order, to compare with the form the usage
            // prints; reordering one without the other fails.
            form += (form.empty() ? "" : "|") + std::string(*c);
        }
        EXPECT_EQ(form, row.value) << "the usage shows the choices";
        RenderOptions o;
        // A valid choice with a character added must be refused, which catches a parser that
        // compares only the beginning.
        EXPECT_NE(parseRenderOptions({"in.png", "-o", "x.mp4", row.name, std::string(row.choices[0]) + "0"}, o).message,
                  "");
    }
    EXPECT_GT(rowsWithChoices, 0);
}

// A control's range is whatever the effect registers: another range, another
// check and another usage line, with nothing in the host to change.
TEST(OptionTable, ControlRangesAndDefaultsFollowTheRegistration) {
    std::vector<ControlInfo> controls = effectControls();
    // Fatal, as the loop below indexes six definitions and the six control options side by side.
    ASSERT_EQ(controls.size(), 6u);
    std::vector<PF_ParamDef> defs(6);
    for (int i = 0; i < 6; ++i) {
        // Each control keeps its real type, since the option table is bound to it; only the names,
        // ranges and defaults are made up.
        defs[i].param_type = kControlOptions[i].paramType;
        std::snprintf(defs[i].name, sizeof defs[i].name, "Control %d", i + 1);
        // These sliders hold 16.16 fixed point: -65536 is -1, 3 << 16 is 3 and 1 << 15 is 0.5.
        if (defs[i].param_type == PF_Param_FIX_SLIDER) {
            defs[i].u.fd.valid_min = -65536;
            defs[i].u.fd.valid_max = 3 << 16;
            defs[i].u.fd.dephault = 1 << 15;
        } else if (defs[i].param_type == PF_Param_SLIDER) {
            defs[i].u.sd.valid_min = 2;
            defs[i].u.sd.valid_max = 9;
            defs[i].u.sd.dephault = 7;
        }
    }
    // Control 6, which is --blend, becomes the one that takes percentages: 300% is 3.0, stored as
    // 3 << 16. --size is left without the flag, so its 50% is refused.
    defs[5].u.fd.display_flags = PF_ValueDisplayFlag_PERCENT;
    const std::vector<ControlInfo> other = controlsFromParams(defs);
    // The raw value is in the control's own units: 16.16 for the fixed-point sliders, a plain
    // integer for --grid. It is compared only when no error is expected.
    struct Row {
        const char* option;
        const char* value;
        std::string error;  // empty: accepted
        int control;
        int32_t raw;
    };
    const Row rows[] = {
        {"--speed", "3", "", 1, 3 << 16},
        {"--speed", "3.5", "--speed: '3.5': Control 2 must lie within -1..3", 1, 0},
        {"--grid", "9", "", 3, 9},
        {"--grid", "1", "--grid: '1': Control 4 must lie within integer 2..9", 3, 0},
        {"--blend", "300%", "", 5, 3 << 16},
        {"--size", "50%", "--size: '50%': percentages are not accepted here", 4, 0},
        {"--scatter", nullptr, "", 0, 1 << 15},  // not given: the registered default
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " " + (row.value ? row.value : "(default)"));
        std::vector<std::string> args = {"in.png", "-o", "x.png"};
        if (row.value) args.insert(args.end(), {row.option, row.value});
        RenderOptions o;
        // Parsing succeeds even for values out of range, because the ranges are the effect's and
        // are checked only when resolveControls receives its controls.
        ASSERT_EQ(parseRenderOptions(args, o).message, "");
        EXPECT_EQ(resolveControls(other, o).message, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(o.tracks[row.control].valueAt(0), row.raw);
        }
    }
    std::ostringstream usage;
    printUsage(usage, other, "");
    EXPECT_NE(usage.str().find("  --speed V            Control 2, -1..3 (default 0.5)\n"), std::string::npos)
        << usage.str();
    EXPECT_NE(usage.str().find("  --grid N             Control 4, integer 2..9 (default 7)\n"), std::string::npos);
    EXPECT_NE(usage.str().find("  --blend V            Control 6, -1..3 or -100%..300% (default 0.5)\n"),
              std::string::npos);
    // Without the effect the usage still lists the options and says why the ranges are missing.
    std::ostringstream without;
    printUsage(without, {}, "cannot load effect module x.so");
    EXPECT_NE(without.str().find("--scatter, --speed, --phase, --grid, --size, --blend"), std::string::npos);
    EXPECT_NE(without.str().find("cannot load effect module x.so"), std::string::npos);
    EXPECT_NE(without.str().find("  --fps RATE"), std::string::npos);
}

// Strips spaces and backticks from both ends, so a README cell in code style equals the plain
// printed one. Text made only of these gives an empty string; those inside the text stay.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '`')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '`')) ++start;
    return s.substr(start);
}

// The README's table of the controls says what `params` prints.
TEST(OptionTable, ReadmeControlsTableMatchesParams) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    const RunResult params = runCli({"params", "--effect", kEffectPath});
    ASSERT_EQ(params.code, 0) << params.err;
    std::vector<std::vector<std::string>> printed;
    std::istringstream lines(params.out);
    std::string line;
    std::getline(lines, line);  // the heading
    // Widths of the first five printed columns, 86 characters in all; what follows is the sixth
    // cell. They must change with the layout params prints, and each row must reach that far,
    // since substr throws when it starts past the end.
    const size_t widths[] = {13, 19, 16, 22, 16};
    // The table ends at the blank line before what each control does.
    while (std::getline(lines, line) && !line.empty()) {
        std::vector<std::string> cells;
        size_t at = 0;
        for (size_t w : widths) {
            cells.push_back(trim(line.substr(at, w)));
            at += w;
        }
        cells.push_back(trim(line.substr(at)));
        printed.push_back(cells);
    }
    std::ifstream readme(std::string(GLIMMERFLIGHT_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md";
    std::vector<std::vector<std::string>> documented;
    bool inTable = false;
    while (std::getline(readme, line)) {
        const std::string t = trim(line);
        // The heading is recognised by its first two cells; nothing before it is read.
        if (t.rfind("| Option | Control |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (t.rfind("|---", 0) == 0) continue;
        // The first line that is not a table row ends the reading, so later tables in the README
        // are not mixed in.
        if (t.empty() || t[0] != '|') break;
        std::vector<std::string> cells;
        // Drops the leading bar, which would otherwise give an empty first cell. The closing bar
        // adds none, as getline finds nothing after it: "| a | b |" gives two cells.
        std::istringstream row(t.substr(1));
        std::string cell;
        while (std::getline(row, cell, '|')) cells.push_back(trim(cell));
        documented.push_back(cells);
    }
    // Checked first, so that two empty tables cannot pass as equal. The comparison after it covers
    // the order of the rows as well as their text.
    ASSERT_EQ(printed.size(), 6u);
    EXPECT_EQ(documented, printed);
}

}  // namespace
