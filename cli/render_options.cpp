// Parsing of the render command line; every value is checked before use.
#include "cli/render_options.h"

#include <limits>

#include "cli/numbers.h"
#include "cli/option_table.h"

namespace {

constexpr uint64_t kMaxFpsNum = 42949672;  // 100 x N fits the unsigned time scale
constexpr uint64_t kMaxFpsDen = 21474836;  // 100 x D fits the signed time step

std::string parseFrames(const std::string& text, RenderOptions& o) {
    const size_t colon = text.find(':');
    uint64_t a = 0, b = 0;
    const uint64_t max = uint64_t(std::numeric_limits<int32_t>::max());
    if (colon == std::string::npos) {
        if (!parseUnsigned(text, max, a)) return "--frames: '" + text + "' is not a frame number 0..2147483647";
        b = a;
    } else {
        if (!parseUnsigned(text.substr(0, colon), max, a) || !parseUnsigned(text.substr(colon + 1), max, b))
            return "--frames: '" + text + "' is not A:B with frame numbers 0..2147483647";
        if (a > b) return "--frames: '" + text + "': the first frame must not come after the last";
    }
    o.firstFrame = static_cast<int64_t>(a);
    o.lastFrame = static_cast<int64_t>(b);
    return {};
}

std::string parseFps(const std::string& text, RenderOptions& o) {
    const size_t slash = text.find('/');
    uint64_t n = 0, d = 1;
    const bool ok = slash == std::string::npos
                        ? parseUnsigned(text, kMaxFpsNum, n)
                        : parseUnsigned(text.substr(0, slash), kMaxFpsNum, n) &&
                              parseUnsigned(text.substr(slash + 1), kMaxFpsDen, d);
    if (!ok || n == 0 || d == 0)
        return "--fps: '" + text + "' is not N or N/D with N 1..42949672 and D 1..21474836";
    o.fpsNum = static_cast<uint32_t>(n);
    o.fpsDen = static_cast<uint32_t>(d);
    return {};
}

std::string parseDownsample(const std::string& text, RenderOptions& o) {
    const size_t x = text.find('x');
    uint64_t n = 0, m = 0;
    const bool ok = x == std::string::npos
                        ? parseUnsigned(text, 64, n) && (m = n, true)
                        : parseUnsigned(text.substr(0, x), 64, n) && parseUnsigned(text.substr(x + 1), 64, m);
    if (!ok || n == 0 || m == 0) return "--downsample: '" + text + "' is not N or NxM with N and M 1..64";
    o.downsampleX = static_cast<int32_t>(n);
    o.downsampleY = static_cast<int32_t>(m);
    return {};
}

std::string parsePar(const std::string& text, RenderOptions& o) {
    const size_t slash = text.find('/');
    uint64_t n = 0, d = 0;
    const bool ok = slash != std::string::npos &&
                    parseUnsigned(text.substr(0, slash), uint64_t(std::numeric_limits<int32_t>::max()), n) &&
                    parseUnsigned(text.substr(slash + 1), uint64_t(std::numeric_limits<uint32_t>::max()), d);
    if (!ok || n == 0 || d == 0) return "--par: '" + text + "' is not N/D with positive integers";
    // 1/100 <= N/D <= 100, compared without division.
    if (n * 100 < d || n > d * 100) return "--par: '" + text + "' must lie within 1/100..100";
    o.parNum = static_cast<int32_t>(n);
    o.parDen = static_cast<uint32_t>(d);
    return {};
}

}  // namespace

std::string FramePattern::pathFor(int64_t frame) const {
    if (!hasField) return prefix;
    std::string number = std::to_string(frame);
    if (number.size() < static_cast<size_t>(width)) number.insert(0, static_cast<size_t>(width) - number.size(), '0');
    return prefix + number + suffix;
}

std::string parseFramePattern(const std::string& path, FramePattern& pattern) {
    FramePattern result;
    std::string* part = &result.prefix;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c != '%') {
            *part += c;
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // A frame field: "%d" or "%0Nd".
        size_t j = i + 1;
        int width = 0;
        if (j < path.size() && path[j] == '0') {
            if (j + 2 < path.size() && path[j + 1] >= '1' && path[j + 1] <= '9' && path[j + 2] == 'd') {
                width = path[j + 1] - '0';
                j += 2;
            } else {
                return "-o: '" + path + "': a frame field is %d or %0Nd with N 1..9 (%% for a percent sign)";
            }
        } else if (!(j < path.size() && path[j] == 'd')) {
            return "-o: '" + path + "': a frame field is %d or %0Nd with N 1..9 (%% for a percent sign)";
        }
        if (result.hasField) return "-o: '" + path + "' has more than one frame field";
        result.hasField = true;
        result.width = width;
        part = &result.suffix;
        i = j;
    }
    if (result.prefix.empty() && !result.hasField) return "-o: empty output path";
    pattern = std::move(result);
    return {};
}

namespace {

// Handlers of the option table's rows.
std::string takeOutput(const std::string& value, RenderOptions& o) {
    o.output = value;
    return parseFramePattern(value, o.pattern);
}
std::string takeFrames(const std::string& value, RenderOptions& o) { return parseFrames(value, o); }
std::string takeFps(const std::string& value, RenderOptions& o) { return parseFps(value, o); }
std::string takeDepth(const std::string& value, RenderOptions& o) {
    if (value == "8") o.depth = 8;
    else if (value == "16") o.depth = 16;
    else return "--depth: '" + value + "' is not 8 or 16";
    return {};
}
template <int k>
std::string takeControl(const std::string& value, RenderOptions& o) {
    o.controlTexts[k] = value;
    return {};
}
std::string takeDownsample(const std::string& value, RenderOptions& o) { return parseDownsample(value, o); }
std::string takePar(const std::string& value, RenderOptions& o) { return parsePar(value, o); }
std::string takeEffect(const std::string& value, RenderOptions& o) {
    o.effect = value;
    return {};
}
std::string takeMaxPixels(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kPngMaxPixelsCeiling), n) || n == 0)
        return "--max-pixels: '" + value + "' is not a pixel count 1.." + std::to_string(kPngMaxPixelsCeiling);
    o.maxPixels = static_cast<int64_t>(n);
    return {};
}
std::string takeBackground(const std::string& value, RenderOptions& o) {
    o.backgroundGiven = true;
    return parseBackgroundColour(value, o.background);
}
std::string takeJobs(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
        return "--jobs: '" + value + "' is not a thread count 1.." + std::to_string(kMaxJobs);
    o.jobs = static_cast<int>(n);
    return {};
}
std::string takeCompression(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, 9, n)) return "--png-compression: '" + value + "' is not a level 0..9";
    o.pngCompression = static_cast<int>(n);
    return {};
}
std::string takeStats(const std::string&, RenderOptions& o) {
    o.stats = true;
    return {};
}
std::string takeQuiet(const std::string&, RenderOptions& o) {
    o.quiet = true;
    return {};
}
std::string takeHelp(const std::string&, RenderOptions& o) {
    o.help = true;
    return {};
}

const char* const kDepthChoices[] = {"8", "16", nullptr};
constexpr unsigned kEffectCommands = kCmdRender | kCmdAbout | kCmdParams;

const std::vector<OptionRow> kOptionRows = {
    {"-o", "OUTPUT", nullptr, kCmdRender, -1,
     "output PNG; with a frame field (%d or %0Nd, N 1..9) one file\n"
     "per frame, e.g. out/frame_%04d.png (%% is a literal percent sign);\n"
     "ending in .mp4, .webm, .mov or .gif: one video of all frames,\n"
     "encoded by ffmpeg (found on the PATH)",
     takeOutput},
    {"--frames", "A[:B]", nullptr, kCmdRender, -1, "frames A to B inclusive (default 0)", takeFrames},
    {"--fps", "N[/D]", nullptr, kCmdRender, -1, "frames per second (default 24)", takeFps},
    {"--depth", "8|16", kDepthChoices, kCmdRender, -1, "bits per channel (default: that of the input)", takeDepth},
    {"--scatter", nullptr, nullptr, kCmdRender, 0, nullptr, takeControl<0>},
    {"--speed", nullptr, nullptr, kCmdRender, 1, nullptr, takeControl<1>},
    {"--phase", nullptr, nullptr, kCmdRender, 2, nullptr, takeControl<2>},
    {"--grid", nullptr, nullptr, kCmdRender, 3, nullptr, takeControl<3>},
    {"--size", nullptr, nullptr, kCmdRender, 4, nullptr, takeControl<4>},
    {"--blend", nullptr, nullptr, kCmdRender, 5, nullptr, takeControl<5>},
    {"--downsample", "N[xM]", nullptr, kCmdRender, -1, "render at 1/N x 1/M resolution, 1..64 (default 1)",
     takeDownsample},
    {"--par", "N/D", nullptr, kCmdRender, -1, "pixel aspect ratio, 1/100..100 (default 1/1)", takePar},
    {"--effect", "PATH", nullptr, kEffectCommands, -1, "effect module (default: the one beside this program)",
     takeEffect},
    {"--max-pixels", "N", nullptr, kCmdRender, -1,
     "largest input accepted, in pixels (default 67108864, at most\n"
     "1073741824); a larger one is refused before it is read",
     takeMaxPixels},
    {"--background", "#RRGGBB", nullptr, kCmdRender, -1,
     "colour under a video's frames (default #000000); .mp4 and .gif\n"
     "are always laid over it, .webm and .mov keep alpha without it",
     takeBackground},
    {"--jobs", "N", nullptr, kCmdRender, -1,
     "threads that encode and write the PNG frames while the next\n"
     "ones render, 1..256 (default: one per processor)",
     takeJobs},
    {"--png-compression", "L", nullptr, kCmdRender, -1,
     "zlib level of the PNG frames, 0 (none) .. 9 (smallest), default 1", takeCompression},
    {"--stats", nullptr, nullptr, kCmdRender, -1,
     "after the run, the time of each phase: decode, effect render,\n"
     "encode, write, total",
     takeStats},
    {"--quiet", nullptr, nullptr, kCmdRender, -1, "no progress display and no summary", takeQuiet},
    {"--help", nullptr, nullptr, kCmdRender, -1, "this text", takeHelp},
    {"-h", nullptr, nullptr, kCmdRender, -1, "this text", takeHelp},
};

const std::vector<CommandRow> kCommandRows = {
    {"render", kCmdRender, "render INPUT.png -o OUTPUT [options]", ""},
    {"about", kCmdAbout, "about  [--effect PATH]", "the effect's about text"},
    {"params", kCmdParams, "params [--effect PATH]", "the effect's six controls"},
    {"inspect", 0, "inspect MODULE", "the module's registration resource"},
    {"--help", 0, "--help | -h", ""},
    {"--version", 0, "--version", ""},
};

const OptionRow* findOption(const std::string& name, unsigned command) {
    for (const OptionRow& row : kOptionRows)
        if (name == row.name && (row.commands & command)) return &row;
    return nullptr;
}

// The options a command takes, as its error messages list them: "--effect PATH".
std::string optionsOf(unsigned command) {
    std::string list;
    for (const OptionRow& row : kOptionRows) {
        if (!(row.commands & command)) continue;
        if (!list.empty()) list += ", ";
        list += std::string(row.name) + (row.value ? std::string(" ") + row.value : "");
    }
    return list;
}

const char* commandName(unsigned command) {
    for (const CommandRow& row : kCommandRows)
        if (row.mask == command) return row.name;
    return "";
}

}  // namespace

const std::vector<CommandRow>& commandTable() { return kCommandRows; }
const std::vector<OptionRow>& optionTable() { return kOptionRows; }

std::string parseCommandLine(unsigned command, const std::vector<std::string>& args, RenderOptions& o) {
    // Only render takes an input file and more than its module.
    const bool render = command == kCmdRender;
    auto unexpected = [&](const std::string& arg) {
        return std::string(commandName(command)) + ": unexpected argument '" + arg + "' (only " + optionsOf(command) +
               ")";
    };
    std::vector<const OptionRow*> seen;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!render) return unexpected(arg);
            if (!o.input.empty()) return "unexpected argument '" + arg + "' (one input file only)";
            if (arg.empty()) return "empty input file name";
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
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        const OptionRow* row = findOption(arg, command);
        if (!row) return render ? "unknown option '" + arg + "'" : unexpected(args[i]);
        if (!row->value && row->control < 0) {
            if (inlineValue) return arg + " takes no value";
            // A flag may be repeated; it says the same thing again.
            const std::string error = row->take(std::string(), o);
            if (!error.empty()) return error;
            continue;
        }
        for (const OptionRow* s : seen)
            if (s == row) return arg + " given more than once";
        seen.push_back(row);
        if (!inlineValue) {
            if (i + 1 >= args.size()) return arg + " needs a value";
            value = args[++i];
        }
        if (value.empty()) return arg + ": empty value";
        const std::string error = row->take(value, o);
        if (!error.empty()) return error;
    }
    return {};
}

void printUsage(std::ostream& out, const std::vector<ControlInfo>& controls, const std::string& controlsError) {
    constexpr size_t kColumn = 21;  // where the help text starts, after two spaces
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
    for (const CommandRow& c : kCommandRows) {
        std::string line = std::string("  glimmerflight ") + c.synopsis;
        if (*c.help) {
            if (line.size() < 41) line += std::string(41 - line.size(), ' ');
            else line += ' ';
            line += c.help;
        }
        out << line << '\n';
    }
    out << "\nRender options:\n";
    bool controlsNoted = false;
    for (const OptionRow& r : kOptionRows) {
        if (!(r.commands & kCmdRender) || r.name == std::string("-h")) continue;
        if (r.name == std::string("--help")) continue;  // given with the commands
        if (r.control >= 0) {
            if (static_cast<size_t>(r.control) < controls.size()) {
                const ControlInfo& c = controls[static_cast<size_t>(r.control)];
                row(std::string(r.name) + " " + c.valueForm(), c.help());
            } else if (!controlsNoted) {
                std::string names;
                for (const OptionRow& other : kOptionRows)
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
}

std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options) {
    RenderOptions o;
    const std::string error = parseCommandLine(kCmdRender, args, o);
    if (!error.empty()) return error;
    if (o.help) {
        options = std::move(o);
        return {};
    }
    if (o.input.empty()) return "render needs an input PNG file";
    if (o.output.empty() && !o.pattern.hasField) return "render needs an output path (-o OUTPUT)";
    o.video = videoFormatFor(o.output);
    if (o.video != VideoFormat::none && o.pattern.hasField)
        return "-o: '" + o.output + "': a video file takes no frame field (%d); all frames go into the one file";
    if (o.video == VideoFormat::none && o.backgroundGiven)
        return "--background applies only to video output (-o ending in .mp4, .webm, .mov or .gif)";
    if (o.video == VideoFormat::none && !o.pattern.hasField && o.lastFrame != o.firstFrame)
        return "-o: several frames need a frame field (%d or %0Nd) in the output path";
    // Every frame's host time, 100 x f x D, must fit a signed 32-bit integer.
    if (int64_t(100) * o.lastFrame * int64_t(o.fpsDen) > int64_t(std::numeric_limits<int32_t>::max()))
        return "--frames: frame " + std::to_string(o.lastFrame) + " at --fps " + std::to_string(o.fpsNum) + "/" +
               std::to_string(o.fpsDen) + " lies beyond the host's time range (100 x frame x D must stay below 2^31)";
    options = std::move(o);
    return {};
}

std::string resolveControls(const std::vector<ControlInfo>& controls, RenderOptions& options) {
    for (int c = 0; c < kControlCount; ++c) {
        if (static_cast<size_t>(c) >= controls.size()) return "the effect registered too few controls";
        ControlTrack& track = options.tracks[c];
        if (options.controlTexts[c].empty()) {
            track.keys = {{0, controls[static_cast<size_t>(c)].rawDefault}};
            continue;
        }
        const std::string error = parseControlTrack(controls[static_cast<size_t>(c)], options.controlTexts[c], track);
        if (!error.empty()) return error;
    }
    return {};
}
