// The commands of the glimmerflight program, and the one place where their
// errors become a message and an exit status.
#include "cli/app.h"

#include <new>

#include "cli/commands.h"
#include "controls/controls.h"
#include "pipeline/effect_info.h"
#include "pipeline/footage.h"
#include "cli/inspect.h"
#include "controls/numbers.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "pipeline/render_session.h"
#include "cli/terminal_text.h"
#include "hostkit/host_error.h"
#include "platform/platform.h"

namespace gf {

// Messages quote arguments and file names; their control characters (C1 ones
// too) are shown as '?' so that a message stays one line and cannot drive
// the terminal.
void failLine(std::ostream& err, const std::string& message) {
    err << "glimmerflight: " << printableText(message) << '\n';
}

namespace {

// The --effect of about and params, their only option.
HostError commandEffect(const std::vector<std::string>& args, std::string& effect) {
    // Any name other than about is taken as params, so only those two commands may call this. The
    // name itself is dropped before parsing, and effect is left untouched when parsing fails.
    const unsigned command = args[0] == "about" ? kCmdAbout : kCmdParams;
    RenderOptions options;
    const HostError error = parseCommandLine(command, std::vector<std::string>(args.begin() + 1, args.end()), options);
    if (error.failed()) return error;
    effect = options.effect;
    return HostError::none();
}

}  // namespace

HostError registeredControls(const std::string& effect, std::vector<ControlInfo>& controls) {
    const HostError error = effectControls(effect, controls);
    // Drops whatever effectControls may have put in the list, so that a caller never lists
    // controls next to an error.
    if (error.failed()) controls.clear();
    return error;
}

// A module that cannot list its controls does not make help fail: the error's message goes to
// printUsage in place of a returned error, and both callers then report success.
void printHelp(std::ostream& out, const std::string& effect) {
    std::vector<ControlInfo> controls;
    const HostError error = registeredControls(effect, controls);
    printUsage(out, controls, error.message);
}

namespace {

// Each step runs only if the one before it succeeded, and out is written last, so a failure leaves
// the command's output empty.
HostError runAbout(const std::vector<std::string>& args, std::ostream& out) {
    std::string effect, text;
    HostError error = commandEffect(args, effect);
    if (!error.failed()) error = effectAbout(effect, text);
    if (error.failed()) return error;
    out << text << '\n';
    return HostError::none();
}

// The three named kinds are the ones runParams knows how to format; a parameter of another kind is
// still listed, as "other" with blank range and default columns.
const char* typeName(int32_t type) {
    switch (type) {
        case PF_Param_SLIDER: return "integer slider";
        case PF_Param_FIX_SLIDER: return "number slider";
        case PF_Param_ANGLE: return "angle";
        default: return "other";
    }
}

// Fills up to width but never cuts: "option" at 13 gets seven spaces, while text of 13 characters
// or more runs straight into the next column. The size test also keeps the unsigned subtraction
// from wrapping round.
std::string pad(std::string text, size_t width) {
    if (text.size() < width) text += std::string(width - text.size(), ' ');
    return text;
}

// Asks the module for its parameter definitions and prints one row for each, then the descriptions
// from the program's own table. Ranges and defaults therefore follow the module that --effect
// names, while option names and descriptions do not.
HostError runParams(const std::vector<std::string>& args, std::ostream& out) {
    std::string effect;
    std::vector<PF_ParamDef> params;
    HostError error = commandEffect(args, effect);
    if (!error.failed()) error = effectParams(effect, params);
    if (error.failed()) return error;
    // These widths are repeated in the row output below; change both together or the columns no
    // longer line up.
    out << pad("option", 13) << pad("control", 19) << pad("type", 16) << pad("valid range", 22)
        << pad("slider range", 16) << "default\n";
    for (size_t i = 0; i < params.size(); ++i) {
        const PF_ParamDef& def = params[i];
        std::string valid, slider, dflt;
        bool percent = false;
        if (def.param_type == PF_Param_FIX_SLIDER) {
            const PF_FixedSliderDef& f = def.u.fd;
            percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            valid = formatFixed(f.valid_min) + " .. " + formatFixed(f.valid_max);
            slider = formatFixed(f.slider_min) + " .. " + formatFixed(f.slider_max);
            dflt = formatFixed(f.dephault);
            // Multiplying the raw value by 100 turns a 16.16 fraction into 16.16 percent: raw
            // 32768 is 0.5, and 3276800 is 50. It is done in 64 bits because a default of about
            // 328 or more would overflow 32.
            if (percent) dflt += " (" + formatFixed(int64_t(f.dephault) * 100) + "%)";
        } else if (def.param_type == PF_Param_SLIDER) {
            const PF_SliderDef& s = def.u.sd;
            valid = std::to_string(s.valid_min) + " .. " + std::to_string(s.valid_max);
            slider = std::to_string(s.slider_min) + " .. " + std::to_string(s.slider_max);
            dflt = std::to_string(s.dephault);
        } else if (def.param_type == PF_Param_ANGLE) {
            valid = "any (degrees)";
            slider = "-";
            dflt = formatFixed(def.u.ad.dephault);
        }
        if (percent) valid += " (shown as %)";
        // Options are matched to parameters by position, not by name. A module with more than
        // kControlCount parameters gets a blank option for the extra ones instead of a read past
        // the table.
        const std::string option = i < static_cast<size_t>(kControlCount) ? kControlOptions[i].option : "";
        out << pad(option, 13) << pad(def.name, 19) << pad(typeName(def.param_type), 16) << pad(valid, 22)
            << pad(slider, 16) << dflt << '\n';
    }
    out << "\nWhat each control does to the picture:\n";
    for (const ControlOption& control : kControlOptions) out << "  " << pad(control.option, 11) << control.picture << '\n';
    return HostError::none();
}

// --print-controls: the input settles the frames, the module registers the
// controls, which give the values' ranges and defaults; one line per frame,
// nothing rendered.
HostError printControls(RenderOptions& options, std::ostream& out) {
    std::vector<std::string> lines;
    const HostError error = frameControlLines(options, lines);
    // Lines gathered before a failure are still printed; the error is returned after them.
    for (const std::string& line : lines) out << line << '\n';
    return error;
}

// The order of the checks matters: a usage error wins over everything, then --help, then
// --print-controls, and only then does a render start.
HostError runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    RenderOptions options;
    const HostError usageError = parseRenderOptions(std::vector<std::string>(args.begin() + 1, args.end()), options);
    if (usageError.failed()) return usageError;
    if (options.help) {
        // Help waits until the options are parsed because --effect decides which module's controls
        // it lists.
        printHelp(out, options.effect);
        return HostError::none();
    }
    if (options.printControls) return printControls(options, out);
    // The render job is given err alone, so nothing it reports is mixed into the commands' output
    // on out.
    return runRenderJob(jobFromOptions(options), err);
}

// Handles every command that reports through a HostError. The encode and farm commands return an
// exit status of their own, so runGlimmerflight picks them out before calling this.
HostError runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return HostError::usage("no command given (try --help)");
    const std::string& command = args[0];
    // Arguments after a leading --help are ignored, and the empty effect name selects the default
    // module. To see another module's controls, use render with --effect and --help.
    if (command == "--help" || command == "-h") {
        printHelp(out, std::string());
        return HostError::none();
    }
    if (command == "--version") {
        if (args.size() != 1) return HostError::usage("--version takes no arguments");
        // The version is joined to the text as adjacent string literals, so GLIMMERFLIGHT_VERSION
        // has to be defined as a quoted string.
        out << "glimmerflight " GLIMMERFLIGHT_VERSION "\n";
        return HostError::none();
    }
    if (command == "render") return runRender(args, out, err);
    if (command == "about") return runAbout(args, out);
    if (command == "params") return runParams(args, out);
    if (command == "inspect") return inspectCommand(args, out);
    return HostError::usage("unknown command '" + command + "' (try --help)");
}

}  // namespace

const std::vector<ExitStatusRow>& exitStatusTable() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The rows are plain text that nothing ties to exitStatusFor; a changed status has to
    // be changed in both places.
    static const std::vector<ExitStatusRow> rows = {
        {"0", "Every frame was written, or the command's output was printed; for farm --status, the job "
              "finished with every frame there."},
        {"1", "The effect failed, a frame or the video could not be written (a full disk, a file size limit; "
              "no partial file is left and an existing file keeps its contents), or the encoder failed; for farm "
              "--status, a chunk failed."},
        {"2", "Bad usage: an unknown command or option, a value out of range, an unreadable input, ffmpeg "
              "missing for a video, or an output folder that cannot be made or written (checked before the first "
              "frame; nothing is written)."},
        {"3", "farm --status only: the job is still queued or running."},
        {"130", "Stopped by Ctrl-C; frames written before stay."},
        {"128+N", "Stopped by signal N, as a shell reports it: 143 for SIGTERM, 129 for SIGHUP."},
    };
    return rows;
}

// Maps kinds, not messages, so a new kind of error needs a case here. The switch has no default,
// which lets compilers warn about a missing kind; the return after it covers a value outside the
// enumeration. An interruption with no recorded signal number counts as a plain failure.
int exitStatusFor(const HostError& error) {
    switch (error.kind) {
        case HostError::Kind::None: return kExitOk;
        case HostError::Kind::Usage:
        case HostError::Kind::Input: return kExitUsage;
        // Stopped by a signal: 128 + its number, as a shell reports it.
        case HostError::Kind::Interrupted: return interruptSignal() ? 128 + interruptSignal() : kExitFailure;
        // A source that ended where frames were promised failed the run.
        case HostError::Kind::EndOfStream:
        case HostError::Kind::Failure: return kExitFailure;
    }
    return kExitFailure;
}

// An error of kind None prints nothing and gives 0, so commands can pass their result here whether
// or not they succeeded.
int reportAndExit(const HostError& error, std::ostream& err) {
    if (error.failed()) failLine(err, error.message);
    return exitStatusFor(error);
}

// The encode and farm commands turn their own outcome into a status, and all others go through
// runCommand and reportAndExit. The try block surrounds both routes, so running out of memory ends
// in a message and status 1 wherever it happens; other exceptions pass through to the caller.
int runGlimmerflight(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        // The farm reports each failed chunk itself, and has an exit status
        // of its own for a job still running (--status).
        if (!args.empty() && args[0] == "encode") return runEncode(args, out, err);
        if (!args.empty() && args[0] == "farm") {
#ifdef GLIMMERFLIGHT_FARM
            return runFarm(args, out, err);
#else
            // The command is recognised in builds without the farm too, so that the user reads the
            // reason, with status 2, rather than "unknown command".
            return reportAndExit(
                HostError::usage(args[0] + ": Slurm runs on Linux; use the Linux build on a submit host of the cluster"),
                err);
#endif
        }
        return reportAndExit(runCommand(args, out, err), err);
    } catch (const std::bad_alloc&) {
        return reportAndExit(HostError::failure("out of memory"), err);
    }
}

}  // namespace gf
