// glimmerflight's option table read as the manual and the completion see it:
// which options take files or fixed values, aliases, each command's options
// and file operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "cli/app.h"
#include "pipeline/footage.h"
#include "cli/option_table.h"
#include "manual/glimmerflight_page.h"
#include "manual/option_table_facts.h"
#include "tests/effect_controls.h"

using namespace gf;

namespace {

// Compares whole names only, so an alias is found just when it is also an option's own name. The
// pointer leads into the given vector and holds as long as that vector is neither destroyed nor
// resized; nullptr means no such option, which some tests expect.
const ManualOption* find(const std::vector<ManualOption>& options, const std::string& name) {
    for (const ManualOption& option : options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The first match wins. The farm command has two entries, so a search for "farm" reaches the first
// of them and the checks on it say nothing about the second.
const ManualCommand* findCommand(const GlimmerflightFacts& facts, const std::string& name) {
    for (const ManualCommand& command : facts.commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Matches the listed spelling and doesn't resolve aliases, so "--help" and "-h" have to be in the
// command's list separately for both to count as taken.
bool takes(const ManualCommand& command, const std::string& option) {
    return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
}

TEST(ManualFacts, OptionsKeepWhatTheirValuesAre) {
    const GlimmerflightFacts facts = optionTableFacts(effectControls(), glimmerflightCommandSummaries());
    struct Row {
        const char* name;
        ManualValue kind;
        const char* value;
        // Filled for the choice kind alone. The expected value "8|16" and the choices "8" and "16"
        // are compared separately, so the two have to agree.
        std::vector<std::string> choices;
    } rows[] = {
        {"-o", ManualValue::file, "OUTPUT", {}},
        {"--effect", ManualValue::file, "PATH", {}},
        {"--depth", ManualValue::choice, "8|16", {"8", "16"}},
        {"--fps", ManualValue::text, "RATE", {}},
        {"--grid", ManualValue::text, "N", {}},   // an integer control
        {"--speed", ManualValue::text, "V", {}},  // a control with a fraction
        {"--quiet", ManualValue::none, "", {}},
        {"--stats", ManualValue::none, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ManualOption* option = find(facts.options, row.name);
        // Has to come before the pointer is used below. An ASSERT leaves the whole test, so the
        // rows after a missing option aren't checked in that run.
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->kind, row.kind);
        EXPECT_EQ(option->value, row.value);
        EXPECT_EQ(option->choices, row.choices);
        EXPECT_FALSE(option->help.empty());
    }
    // A control's help is the effect's: its name, range and default.
    ASSERT_NE(find(facts.options, "--speed"), nullptr);
    // Compares the whole sentence, so a change to the name, the range, the default or the
    // punctuation between them shows here.
    EXPECT_EQ(find(facts.options, "--speed")->help, "Speed, -5..5 (default 1).");
}

TEST(ManualFacts, HelpIsACommandWithItsShortName) {
    const GlimmerflightFacts facts = optionTableFacts(effectControls(), glimmerflightCommandSummaries());
    const ManualOption* help = find(facts.commandOptions, "--help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->alias, "-h");
    EXPECT_NE(find(facts.commandOptions, "--version"), nullptr);
    // Listed once, with the commands, not again among the options.
    EXPECT_EQ(find(facts.options, "--help"), nullptr);
    // Searches for "-h" as a name of its own, which the search for "--help" above would not
    // notice.
    EXPECT_EQ(find(facts.options, "-h"), nullptr);
}

TEST(ManualFacts, EachCommandHasItsOwnOptionsAndOperands) {
    const GlimmerflightFacts facts = optionTableFacts(effectControls(), glimmerflightCommandSummaries());
    struct Row {
        const char* command;
        bool fileOperands;
        // Samples, not whole lists: an option in neither list isn't checked. An option that must
        // stay out of a command has to be put in notTaken, as "--preroll" is for farm.
        std::vector<std::string> taken, notTaken;
    } rows[] = {
        {"render",
         true,
         {"-o", "--depth", "--speed", "--effect", "--help", "-h", "--input-start", "--crf", "--chroma", "-n",
          "--no-overwrite", "--print-controls"},
         {}},
        {"about", false, {"--effect"}, {"-o", "--depth", "--help"}},
        {"params", false, {"--effect"}, {"-o", "--speed"}},
        {"inspect", true, {}, {"--effect", "-o"}},
        // The farm takes a sequential render's options, but what renders nothing.
        {"farm",
         true,
         {"-o", "--chunk", "--resume", "--status", "--speed", "--effect", "--input-start", "--crf", "--chroma", "-n",
          "--no-overwrite", "--memory-limit"},
         {"--remove-frames", "--print-controls", "--preroll"}},
        {"encode", false, {"-o", "--frames", "--remove-frames", "--crf", "--chroma"}, {"--chunk", "--speed"}},
    };
    // Every command the program has, in its usage's order ("farm --status JOB" is farm's second form).
    std::vector<std::string> names;
    for (const ManualCommand& command : facts.commands) names.push_back(command.name);
    // Compares order and count as well as names, so a new command, or a third form of farm, has to
    // be added here too.
    EXPECT_EQ(names, (std::vector<std::string>{"render", "about", "params", "inspect", "farm", "farm", "encode"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const ManualCommand* command = findCommand(facts, row.command);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->fileOperands, row.fileOperands);
        EXPECT_FALSE(command->summary.empty());
        // Streams the option into the message because the trace above names only the command, not
        // which of its options failed.
        for (const std::string& option : row.taken) EXPECT_TRUE(takes(*command, option)) << option;
        for (const std::string& option : row.notTaken) EXPECT_FALSE(takes(*command, option)) << option;
    }
}

TEST(ManualFacts, ThePageSaysWhatTheProgramDoes) {
    GlimmerflightFacts facts = optionTableFacts(effectControls(), glimmerflightCommandSummaries());
    // Set before the page is built from the facts, since the check of the page's files at the end
    // expects each entry to begin with /usr/lib/.
    facts.installedModule = "/usr/lib/glimmerflight/Glimmerflight.so";
    const ManualPage page = glimmerflightPage(facts);
    // Every exit status the program can give is listed, with nothing else.
    std::vector<std::string> codes;
    // Statuses are kept as text because not every one is a number: "128+N" is an entry like "3" or
    // "130".
    for (const ManualEntry& entry : page.exitStatus) codes.push_back(entry.term);
    for (HostError::Kind kind : {HostError::Kind::None, HostError::Kind::Usage, HostError::Kind::Input,
                                 HostError::Kind::Failure}) {
        HostError error;
        error.kind = kind;
        const std::string code = std::to_string(exitStatusFor(error));
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    }
    for (const char* code : {"3", "130", "128+N"})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    // The searches above would still pass with an extra entry on the page; matching the size of
    // the status table catches that.
    EXPECT_EQ(codes.size(), exitStatusTable().size());
    // Every input kind and every output ending is named.
    std::string description;
    // The newline keeps the end of one paragraph and the start of the next from forming a match
    // together.
    for (const std::string& paragraph : page.description) description += paragraph + "\n";
    for (const InputKindRow& kind : inputKindTable()) {
        std::string name = kind.name;
        // The description starts each kind's name with a capital, so the table's name is changed
        // to match before the search. The cast to unsigned char is needed because toupper is
        // undefined for negative char values.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        EXPECT_NE(description.find(name + ": "), std::string::npos) << name;
    }
    for (const char* ending : {".png", ".tif", ".tiff", ".exr", ".dpx", ".jpg", ".jpeg", ".mp4", ".webm", ".mov",
                               ".gif"}) {
        SCOPED_TRACE(ending);
        bool named = false;
        // A match counts only if no letter or digit follows it. For ".tif" a hit inside ".tiff" is
        // followed by "f", so the search moves on from the next character until ".tif" stands
        // alone. At the very end of the text the index reads the string's terminating null, which
        // also counts as an end.
        for (size_t at = description.find(ending); at != std::string::npos && !named;
             at = description.find(ending, at + 1))
            named = !std::isalnum(static_cast<unsigned char>(description[at + std::strlen(ending)]));
        EXPECT_TRUE(named) << description;
        VideoFormat video;
        StillFormat still;
        // An empty message means the ending was accepted. This ties the list above to what the
        // program takes, so the page and the parser are checked against the same endings.
        EXPECT_EQ(outputFormatFor(std::string("out") + ending, video, still).message, "") << "an ending -o takes";
    }
    EXPECT_EQ(description.find("INPUT.png"), std::string::npos);
    // FILES names the installed modules only, never a build tree's.
    for (const ManualEntry& file : page.files) EXPECT_EQ(file.term.rfind("/usr/lib/", 0), 0u) << file.term;
}

TEST(ManualFacts, RefusesWhatWouldMakeAWrongPage) {
    // Too few controls: a control option would have no help.
    std::vector<ControlInfo> fewer = effectControls();
    // Leaves one control fewer than the option table needs, the smallest mismatch that has to be
    // refused.
    fewer.pop_back();
    EXPECT_THROW(optionTableFacts(fewer, glimmerflightCommandSummaries()), std::runtime_error);
    // Prose for a command the program does not have.
    auto summaries = glimmerflightCommandSummaries();
    summaries["renderall"] = "Renders everything.";
    EXPECT_THROW(optionTableFacts(effectControls(), summaries), std::runtime_error);
    // An example with an option the program does not have.
    GlimmerflightFacts facts = optionTableFacts(effectControls(), glimmerflightCommandSummaries());
    // The rename touches the facts alone, after optionTableFacts has succeeded, so the exception
    // expected below has to come from building the page.
    for (ManualOption& option : facts.options) {
        if (option.name == "--depth") option.name = "--bits";
    }
    EXPECT_THROW(glimmerflightPage(facts), std::runtime_error);
}

}  // namespace
