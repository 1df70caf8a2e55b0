// The usage text, made from the command and option tables and the
// effect's own controls.
#include <string>

#include "cli/option_table.h"

namespace gf {

// Writes the whole help page to out, section by section, walking the same option table several
// times with a different test on the command bits. Rows for the effect's controls take their value
// form, range and default from controls, indexed by the option's control number. Where controls is
// too short for that index, one row with controlsError stands in, so the page still comes out
// complete when the module could not be read.
void printUsage(std::ostream& out, const std::vector<ControlInfo>& controls, const std::string& controlsError) {
    constexpr size_t kColumn = 21;  // where the help text starts, after two spaces
    // A left part under 21 characters is padded, so its help starts after 23 characters. A longer
    // one gets a single space, which shifts only the first help line to the right.
    auto row = [&out](const std::string& left, const std::string& help) {
        std::string line = "  " + left;
        line += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : std::string(" ");
        size_t start = 0;
        while (true) {
            const size_t end = help.find('\n', start);
            out << line << help.substr(start, end == std::string::npos ? std::string::npos : end - start) << '\n';
            if (end == std::string::npos) break;
            start = end + 1;
            line = std::string(kColumn + 2, ' ');
        }
    };
    out << "Usage:\n";
    for (const CommandRow& c : commandTable()) {
        std::string line = std::string("  glimmerflight ") + c.synopsis;
        // help is dereferenced here, so a row without help needs an empty string, not a null
        // pointer.
        if (*c.help) {
            // The fixed start of the line takes 16 characters, so a synopsis of up to 24 is padded
            // to 41 and a longer one gets one space.
            if (line.size() < 41) line += std::string(41 - line.size(), ' ');
            else line += ' ';
            line += c.help;
        }
        out << line << '\n';
    }
    out << "\n"
           "INPUT is one of:\n";
    for (const InputKindRow& kind : inputKindTable()) row(kind.name, kind.help);
    out << "\nRender options:\n";
    bool controlsNoted = false;
    for (const OptionRow& r : optionTable()) {
        if (!(r.commands & kCmdRender) || r.name == std::string("-h")) continue;
        if (r.name == std::string("--help")) continue;  // given with the commands
        // A negative control number marks an ordinary option, which falls through to the plain row
        // below.
        if (r.control >= 0) {
            if (static_cast<size_t>(r.control) < controls.size()) {
                const ControlInfo& c = controls[static_cast<size_t>(r.control)];
                row(std::string(r.name) + " " + c.valueForm(), c.help());
            } else if (!controlsNoted) {
                // One row names all control options together, and controlsNoted keeps the later
                // ones from repeating it.
                std::string names;
                for (const OptionRow& other : optionTable())
                    if (other.control >= 0) names += (names.empty() ? "" : ", ") + std::string(other.name);
                row(names, "the effect's controls; their ranges and defaults come from\n"
                           "the effect module, which could not be read: " + controlsError);
                controlsNoted = true;
            }
            continue;
        }
        row(std::string(r.name) + (r.value ? std::string(" ") + r.value : ""), r.help);
    }
    out << "\n"
           "Each control option takes one value or keyframes FRAME=VALUE[,FRAME=VALUE...]\n"
           "(frames ascending), interpolated linearly between keys and held outside them.\n";
    out << "\n"
           "farm cuts frames A..B into chunks and renders them as one Slurm array job, one\n"
           "task per chunk, each with --preroll, so that every frame is byte-identical to one\n"
           "sequential render of the whole range. A video OUTPUT is rendered as PNG frames\n"
           "first and encoded by a dependent job. OUTPUT and its folder must be on storage\n"
           "that every node sees (the scripts, logs and frames go to a folder OUTPUT.farm\n"
           "beside it). It takes the render options above but --jobs and --render-threads\n"
           "(each chunk's come from --cpus-per-task), and exits 0 only when every frame\n"
           "was found complete.\n"
           "\nFarm options:\n";
    // Options that render takes too were listed above, so only the remaining farm options appear
    // here.
    for (const OptionRow& r : optionTable())
        if ((r.commands & kCmdFarm) && !(r.commands & kCmdRender))
            row(std::string(r.name) + (r.value ? std::string(" ") + r.value : ""), r.help);
    // The options encode shares with render, named from the table so that the
    // sentence stays whole and true as options are added.
    std::string text = "encode feeds PNG frames (FRAMES with a frame field) to the video encoder as a "
                       "render to that video would have; it takes";
    for (const OptionRow& r : optionTable())
        if ((r.commands & kCmdEncode) && (r.commands & kCmdRender) && r.name != std::string("-h") &&
            r.name != std::string("--help"))
            text += std::string(" ") + r.name + ",";
    text += " --help and:";
    out << '\n';
    std::string line;
    // Wraps the sentence greedily at 80 columns: a line of 75 still takes a 4-letter word with its
    // space, but a 5-letter word would make 81 and starts a new line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > 80) {
            out << line << '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending.
    out << line << '\n';
    // An exact comparison, not a bit test: options shared with another command are left out.
    for (const OptionRow& r : optionTable())
        if (r.commands == kCmdEncode) row(std::string(r.name) + (r.value ? std::string(" ") + r.value : ""), r.help);
}

}  // namespace gf
