// Parsing of the render command line against the option table, and the
// checks of the options taken together.
#include "cli/render_options.h"

#include "cli/option_table.h"
#include "pipeline/footage.h"
#include "video/video_output.h"

namespace gf {

namespace {

// The options a command takes, as its error messages list them: "--effect PATH".
std::string optionsOf(unsigned command) {
    std::string list;
    for (const OptionRow& row : optionTable()) {
        // An option shared by several commands carries several bits: a mask of 9 (render 1, farm
        // 8) gives 8 when tested against farm, so the row is listed, and 0 against encode, so it
        // is skipped.
        if (!(row.commands & command)) continue;
        if (!list.empty()) list += ", ";
        list += std::string(row.name) + (row.value ? std::string(" ") + row.value : "");
    }
    return list;
}

const char* commandName(unsigned command) {
    for (const CommandRow& row : commandTable())
        if (row.mask == command) return row.name;
    // An empty string, not null, because the caller builds a std::string from the result.
    return "";
}

}  // namespace

// Works in one pass from left to right, and each option's take writes into o as soon as it is met.
// A failure therefore leaves o partly filled. Only single arguments are judged here; whether the
// options fit together is left to the caller.
HostError parseCommandLine(unsigned command, const std::vector<std::string>& args, RenderOptions& o) {
    // Only render, farm and encode take an input file and more than a module.
    const bool render = command == kCmdRender || command == kCmdFarm || command == kCmdEncode;
    auto unexpected = [&](const std::string& arg) {
        return HostError::usage(std::string(commandName(command)) + ": unexpected argument '" + arg + "' (only " +
                                optionsOf(command) + ")");
    };
    // Holds the valued options met so far, compared by row address. Flags never enter it.
    std::vector<const OptionRow*> seen;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty argument count as input names, and so does everything after
        // "--", even a name that starts with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!render) return unexpected(arg);
            // A non-empty o.input doubles as the mark that an input was given, which works because
            // an empty name is refused below.
            if (!o.input.empty()) return HostError::usage("unexpected argument '" + arg + "' (one input file only)");
            if (arg.empty()) return HostError::usage("empty input file name");
            o.input = arg;
            continue;
        }
        if (arg == "--" && render) {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            // Splits at the first '=', so "--name=a=b" gives the name "--name" and the value
            // "a=b". Short options are not split: "-o=x" is looked up whole.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        const OptionRow* row = findOption(arg, command);
        // The second lookup only picks a clearer message; the option is refused either way.
        if (!row && command == kCmdFarm && findOption(arg, kCmdRender))
            return HostError::usage("'" + arg + "' is a render option the farm cannot pass on to its chunks");
        if (!row) return render ? HostError::usage("unknown option '" + arg + "'") : unexpected(args[i]);
        // A control's row may have no value form of its own, since that comes from the effect, so
        // a null value means a flag only when control is negative.
        if (!row->value && row->control < 0) {
            if (inlineValue) return HostError::usage(arg + " takes no value");
            // A flag may be repeated; it says the same thing again.
            const HostError error = row->take(std::string(), o);
            if (error.failed()) return error;
            continue;
        }
        for (const OptionRow* s : seen)
            if (s == row && !row->repeatable) return HostError::usage(arg + " given more than once");
        seen.push_back(row);
        if (!inlineValue) {
            if (i + 1 >= args.size()) return HostError::usage(arg + " needs a value");
            // The next argument is taken whatever it looks like: in "-o --fps", "--fps" becomes
            // the value of -o. Advancing i keeps it from being parsed again.
            value = args[++i];
        }
        if (value.empty()) return HostError::usage(arg + ": empty value");
        const HostError error = row->take(value, o);
        if (error.failed()) return error;
    }
    return HostError::none();
}

HostError parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options) {
    // Parsing into a local keeps the caller's options unchanged when any check fails.
    RenderOptions o;
    const HostError error = parseCommandLine(kCmdRender, args, o);
    if (error.failed()) return error;
    // Help skips the checks of the options taken together, but a bad argument anywhere on the line
    // has already failed above.
    if (o.help) {
        options = std::move(o);
        return HostError::none();
    }
    if (o.input.empty())
        return HostError::usage("render needs an input (a picture, an image sequence such as in_%04d.png, or a clip)");
    if (o.output.empty() && !o.pattern.hasField && !o.printControls)
        return HostError::usage("render needs an output path (-o OUTPUT)");
    if (!o.output.empty()) {
        // Must come before the checks below, which depend on o.video and o.still.
        const HostError endingError = outputFormatFor(o.output, o.video, o.still);
        if (endingError.failed()) return endingError;
    }
    if (o.video != VideoFormat::none && o.pattern.hasField)
        return HostError::usage("-o: '" + o.output +
                                "': a video file takes no frame field (%d); all frames go into the one file");
    // Naming plain sRGB explicitly is accepted for a video; any other choice is refused.
    if (o.video != VideoFormat::none && o.outputColourGiven &&
        (o.outputColour != ColourSpace::srgb || !o.outputColourName.empty()))
        return HostError::usage(
            "--output-colorspace applies only to still output; a video holds BT.709 as its tags say");
    if (o.video == VideoFormat::none && o.backgroundGiven && o.still != StillFormat::jpeg && o.still != StillFormat::dpx)
        return HostError::usage(
            "--background applies only to output without alpha: a video (.mp4, .webm, .mov, .gif), .jpg or .dpx");
    // A range of one frame, such as 5 to 5, needs no field because nothing would be overwritten by
    // a later frame.
    if (o.video == VideoFormat::none && !o.pattern.hasField && o.framesGiven && o.lastFrame != o.firstFrame &&
        !o.printControls)
        return HostError::usage("-o: several frames need a frame field (%d, %0Nd or ####) in the output path");
    // A negative crf means none was given. Zero is a real setting, so it is refused here too for a
    // format whose maximum is 0; the comparison below would let it through.
    if (o.crf >= 0 && maxCrfFor(o.video) == 0)
        return HostError::usage("--crf applies only to .mp4 (H.264, 0..51) and .webm (VP9, 0..63)");
    if (o.crf > maxCrfFor(o.video))
        return HostError::usage("--crf: " + std::to_string(o.crf) + " is beyond " + std::to_string(maxCrfFor(o.video)) +
                                " for ." + videoFormatName(o.video));
    if (o.chromaGiven && o.video != VideoFormat::mp4 && o.video != VideoFormat::webm)
        return HostError::usage("--chroma applies only to .mp4 (H.264) and .webm (VP9)");
    if (o.chroma444 && o.video == VideoFormat::webm && !o.backgroundGiven)
        return HostError::usage(
            "--chroma 444: .webm keeps alpha in 4:2:0 only; give --background to lay the frames over a colour");
    const HostError rangeError = checkFrameTimes(o);
    // Rebuilt as a usage error, keeping only the message, whatever kind the check returned.
    if (rangeError.failed()) return HostError::usage(rangeError.message);
    options = std::move(o);
    return HostError::none();
}

// Returning by the base type copies only the RenderJob part, which drops printControls, help and
// farm.
RenderJob jobFromOptions(const RenderOptions& options) { return options; }

}  // namespace gf
