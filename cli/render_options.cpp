// Parsing of the render command line; every value is checked before use.
#include "cli/render_options.h"

#include <limits>

#include "cli/memory_budget.h"
#include "cli/numbers.h"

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

RenderOptions::RenderOptions() {
    for (int i = 0; i < kControlCount; ++i) tracks[i].keys.push_back({0, kControls[i].rawDefault});
}

std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options) {
    RenderOptions o;
    std::vector<std::string> seen;
    bool outputGiven = false, optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.input.empty()) return "unexpected argument '" + arg + "' (one input file only)";
            if (arg.empty()) return "empty input file name";
            o.input = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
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
        if (arg == "--quiet") {
            if (inlineValue) return "--quiet takes no value";
            o.quiet = true;
            continue;
        }
        if (arg == "--stats") {
            if (inlineValue) return "--stats takes no value";
            o.stats = true;
            continue;
        }
        static const char* const valued[] = {"-o",     "--frames", "--fps",   "--depth",  "--scatter",
                                             "--speed", "--phase", "--grid",  "--size",   "--blend",
                                             "--downsample", "--par", "--effect", "--max-pixels",
                                             "--background", "--jobs", "--png-compression", "--memory-limit"};
        bool known = false;
        for (const char* name : valued) known = known || arg == name;
        if (!known) return "unknown option '" + arg + "'";
        for (const std::string& s : seen)
            if (s == arg) return arg + " given more than once";
        seen.push_back(arg);
        if (!inlineValue) {
            if (i + 1 >= args.size()) return arg + " needs a value";
            value = args[++i];
        }
        if (value.empty()) return arg + ": empty value";

        std::string error;
        if (arg == "-o") {
            error = parseFramePattern(value, o.pattern);
            o.output = value;
            outputGiven = true;
        } else if (arg == "--frames") {
            error = parseFrames(value, o);
        } else if (arg == "--fps") {
            error = parseFps(value, o);
        } else if (arg == "--depth") {
            if (value == "8") o.depth = 8;
            else if (value == "16") o.depth = 16;
            else error = "--depth: '" + value + "' is not 8 or 16";
        } else if (arg == "--downsample") {
            error = parseDownsample(value, o);
        } else if (arg == "--par") {
            error = parsePar(value, o);
        } else if (arg == "--effect") {
            o.effect = value;
        } else if (arg == "--background") {
            error = parseBackgroundColour(value, o.background);
            o.backgroundGiven = true;
        } else if (arg == "--jobs") {
            uint64_t n = 0;
            if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
                error = "--jobs: '" + value + "' is not a thread count 1.." + std::to_string(kMaxJobs);
            o.jobs = static_cast<int>(n);
        } else if (arg == "--png-compression") {
            uint64_t n = 0;
            if (!parseUnsigned(value, 9, n)) error = "--png-compression: '" + value + "' is not a level 0..9";
            o.pngCompression = static_cast<int>(n);
        } else if (arg == "--memory-limit") {
            error = parseMemorySize(value, o.memoryLimit);
        } else if (arg == "--max-pixels") {
            uint64_t n = 0;
            if (!parseUnsigned(value, uint64_t(kPngMaxPixelsCeiling), n) || n == 0)
                error = "--max-pixels: '" + value + "' is not a pixel count 1.." + std::to_string(kPngMaxPixelsCeiling);
            o.maxPixels = static_cast<int64_t>(n);
        } else {
            for (int c = 0; c < kControlCount; ++c)
                if (arg == kControls[c].option) error = parseControlTrack(kControls[c], value, o.tracks[c]);
        }
        if (!error.empty()) return error;
    }
    if (o.help) {
        options = std::move(o);
        return {};
    }
    if (o.input.empty()) return "render needs an input PNG file";
    if (!outputGiven) return "render needs an output path (-o OUTPUT)";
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
