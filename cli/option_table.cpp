// The command line as data: each option's row and the function that takes
// its value, every value checked before use.
#include "cli/option_table.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "cli/render_options.h"
#include "controls/numbers.h"
#include "imageio/colour_spaces.h"
#include "pipeline/footage.h"
#include "pipeline/memory_budget.h"
#ifdef GLIMMERFLIGHT_FARM
#include "farm/sbatch_options.h"
#endif

namespace gf {

namespace {

// Turns the text of each option into a field of RenderOptions. findOption picks a row by name and
// command bit, and the row's handler checks the value, then stores it or returns a usage error
// that quotes it. Handlers share no state but the RenderOptions passed to them, and a later call
// replaces what an earlier one stored, except that takeSbatchArg appends. They judge one option at
// a time; rules that join two options, such as --crf against the output format, are left to the
// commands.
constexpr uint64_t kMaxFpsNum = 42949672;  // 100 x N fits the unsigned time scale
// Both limits are the largest that fit: 100 x 42949673 is 4294967300, past the unsigned 32-bit
// limit of 4294967295, and 100 x 21474837 is 2147483700, past the signed limit of 2147483647.
constexpr uint64_t kMaxFpsDen = 21474836;  // 100 x D fits the signed time step

// Fills both ends of the range, or neither: the fields are written only after every check has
// passed. "0:47" and "0-47" both give 0 and 47, "12" gives 12 and 12, and "5:3" is refused with a
// message of its own.
HostError parseFrames(const std::string& text, RenderOptions& o) {
    // A:B, or A-B as other tools write a range.
    size_t colon = text.find(':');
    // The dash is tried only when there is no colon, so a colon always decides where the text is
    // split.
    if (colon == std::string::npos) colon = text.find('-');
    uint64_t a = 0, b = 0;
    const uint64_t max = uint64_t(std::numeric_limits<int32_t>::max());
    // Begins with the quote that closes the user's text, because both messages put it straight
    // after the value.
    const std::string forms = "' is not a frame range: A, A:B or A-B with frame numbers 0..2147483647 (e.g. 0:47)";
    if (colon == std::string::npos) {
        if (!parseUnsigned(text, max, a)) return HostError::usage("--frames: '" + text + forms);
        b = a;
    } else {
        if (!parseUnsigned(text.substr(0, colon), max, a) || !parseUnsigned(text.substr(colon + 1), max, b))
            return HostError::usage("--frames: '" + text + forms);
        if (a > b) return HostError::usage("--frames: '" + text + "': the first frame must not come after the last");
    }
    o.firstFrame = static_cast<int64_t>(a);
    o.lastFrame = static_cast<int64_t>(b);
    return HostError::none();
}

// parseRate does the reading and is given both limits, which lie below 2^32, so the narrowing
// casts lose nothing. The limits are repeated as digits in the message and have to be changed
// along with the constants.
HostError parseFps(const std::string& text, RenderOptions& o) {
    uint64_t n = 0, d = 1;
    if (!parseRate(text, kMaxFpsNum, kMaxFpsDen, n, d))
        return HostError::usage("--fps: '" + text +
                                "' is not N, N/D or a decimal (29.97) with N 1..42949672 and D 1..21474836");
    o.fpsNum = static_cast<uint32_t>(n);
    o.fpsDen = static_cast<uint32_t>(d);
    return HostError::none();
}

HostError parseDownsample(const std::string& text, RenderOptions& o) {
    const size_t x = text.find('x');
    uint64_t n = 0, m = 0;
    // A single number serves both axes: the comma expression copies n into m and yields true, so
    // "4" means 4x4 while "4x2" keeps 4 and 2 apart. If the first number does not parse, the rest
    // is skipped and ok is false.
    const bool ok = x == std::string::npos
                        ? parseUnsigned(text, 64, n) && (m = n, true)
                        : parseUnsigned(text.substr(0, x), 64, n) && parseUnsigned(text.substr(x + 1), 64, m);
    if (!ok || n == 0 || m == 0)
        return HostError::usage("--downsample: '" + text + "' is not N or NxM with N and M 1..64");
    o.downsampleX = static_cast<int32_t>(n);
    o.downsampleY = static_cast<int32_t>(m);
    return HostError::none();
}

// Unlike --fps, the slash is required. The products are formed in 64 bits, where 100 times the
// largest 32-bit value fits easily. For 10/11, 1000 is not below 11 and 10 is not above 1100, so
// it passes; for 1/101, 100 is below 101, so it is refused.
HostError parsePar(const std::string& text, RenderOptions& o) {
    const size_t slash = text.find('/');
    uint64_t n = 0, d = 0;
    const bool ok = slash != std::string::npos &&
                    parseUnsigned(text.substr(0, slash), uint64_t(std::numeric_limits<int32_t>::max()), n) &&
                    parseUnsigned(text.substr(slash + 1), uint64_t(std::numeric_limits<uint32_t>::max()), d);
    // Zeros must be refused before the range test: 0/0 would pass it, since neither 0 < 0 nor 0 >
    // 0 holds.
    if (!ok || n == 0 || d == 0) return HostError::usage("--par: '" + text + "' is not N/D with positive integers");
    // 1/100 <= N/D <= 100, compared without division.
    if (n * 100 < d || n > d * 100) return HostError::usage("--par: '" + text + "' must lie within 1/100..100");
    o.parNum = static_cast<int32_t>(n);
    o.parDen = static_cast<uint32_t>(d);
    return HostError::none();
}

}  // namespace

namespace {

// Handlers of the option table's rows.
HostError takeOutput(const std::string& value, RenderOptions& o) {
    // The path and its parsed pattern are set together, so that both describe the same output.
    o.output = value;
    return parseFramePattern(value, o.pattern);
}
// The flag records that the option was present, which the numbers cannot show: --frames 0 leaves
// the same 0 and 0 as the default. runFarm demands the flag, and argumentsFor writes the range
// only when it is set.
HostError takeFrames(const std::string& value, RenderOptions& o) {
    o.framesGiven = true;
    return parseFrames(value, o);
}
// Without the flag, argumentsFor leaves --fps out, so that a clip's own rate is not overridden by
// the default.
HostError takeFps(const std::string& value, RenderOptions& o) {
    o.fpsGiven = true;
    return parseFps(value, o);
}
// One of the program's encodings, else a space of the active OpenColorIO
// configuration, looked up now so that an unknown one stops the run before
// it starts (only such a name loads the imaging library).
HostError takeColourSpace(const std::string& option, const std::string& value, ColourSpace& space,
                          std::string& name) {
    // Cleared first because a name left from an earlier use of the option would win over a
    // built-in encoding given later.
    name.clear();
    // Gives space a defined value for the case where only the name identifies the encoding.
    space = ColourSpace::srgb;
    if (parseColourSpace(value, space)) return HostError::none();
    const HostError error = checkColourSpaceName(option, value);
    // The name is kept only when the lookup accepts it, so a non-empty name has been checked.
    if (!error.failed()) name = value;
    return error;
}
HostError takeInputColour(const std::string& value, RenderOptions& o) {
    o.inputColourGiven = true;
    return takeColourSpace("--input-colorspace", value, o.inputColour, o.inputColourName);
}
HostError takeOutputColour(const std::string& value, RenderOptions& o) {
    o.outputColourGiven = true;
    return takeColourSpace("--output-colorspace", value, o.outputColour, o.outputColourName);
}
// Eighteen nines stay well below the int64 limit of about 9.22 x 10^18, so the cast is exact and
// there is room to add a frame range on top. A stored value is never negative, which leaves
// negative numbers free to mean "not given", as argumentsFor reads them.
HostError takeOutputStart(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(999999999999999999), n))
        return HostError::usage("--output-start: '" + value + "' is not a file number 0..999999999999999999");
    o.outputStart = static_cast<int64_t>(n);
    return HostError::none();
}
HostError takeInputStart(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(999999999999999999), n))
        return HostError::usage("--input-start: '" + value + "' is not a file number 0..999999999999999999");
    o.inputStart = static_cast<int64_t>(n);
    return HostError::none();
}
// Checked against the wider of the two scales, because -o may come later on the command line and
// the format is not yet known. A value of 55 passes here; runEncode then compares it with the
// limit of the format chosen.
HostError takeCrf(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, 63, n))
        return HostError::usage("--crf: '" + value + "' is not a quality 0..63 (H.264 takes 0..51)");
    o.crf = static_cast<int>(n);
    return HostError::none();
}
// The flag keeps an explicit 420 apart from the default. runEncode uses it to refuse --chroma for
// a format that has no such setting, even when the value asked for is the default one.
HostError takeChroma(const std::string& value, RenderOptions& o) {
    o.chromaGiven = true;
    if (value == "420") o.chroma444 = false;
    else if (value == "444") o.chroma444 = true;
    else return HostError::usage("--chroma: '" + value + "' is not 420 or 444");
    return HostError::none();
}
// Handlers of options without a value still take the string, unnamed, so that every row can hold
// the same type of function pointer.
HostError takePrintControls(const std::string&, RenderOptions& o) {
    o.printControls = true;
    return HostError::none();
}
HostError takeNoOverwrite(const std::string&, RenderOptions& o) {
    o.noOverwrite = true;
    return HostError::none();
}
// The text must match exactly, so "08" is refused. Depth 0 is never stored here: argumentsFor
// reads it as "not given", which leaves the choice to the input.
HostError takeDepth(const std::string& value, RenderOptions& o) {
    if (value == "8") o.depth = 8;
    else if (value == "16") o.depth = 16;
    else return HostError::usage("--depth: '" + value + "' is not 8 or 16");
    return HostError::none();
}
// The control's index is a template argument, so each row gets a plain function pointer with the
// index built in. The text is stored unparsed because the ranges belong to the effect module; the
// farm's checkJob, for one, fetches the module's controls first and then calls resolveControls.
template <int k>
HostError takeControl(const std::string& value, RenderOptions& o) {
    o.controlTexts[k] = value;
    return HostError::none();
}
HostError takeDownsample(const std::string& value, RenderOptions& o) { return parseDownsample(value, o); }
HostError takePar(const std::string& value, RenderOptions& o) { return parsePar(value, o); }
HostError takeEffect(const std::string& value, RenderOptions& o) {
    o.effect = value;
    return HostError::none();
}
// Zero is refused along with values above the ceiling, so the limit always admits at least one
// pixel.
HostError takeMaxPixels(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kPngMaxPixelsCeiling), n) || n == 0)
        return HostError::usage("--max-pixels: '" + value + "' is not a pixel count 1.." +
                                std::to_string(kPngMaxPixelsCeiling));
    o.maxPixels = static_cast<int64_t>(n);
    return HostError::none();
}
HostError takeMemoryLimit(const std::string& value, RenderOptions& o) { return parseMemorySize(value, o.memoryLimit); }
// The flag tells an explicit #000000 from the default black. The difference matters for .webm and
// .mov, which keep their alpha unless a background is asked for.
HostError takeBackground(const std::string& value, RenderOptions& o) {
    o.backgroundGiven = true;
    return parseBackgroundColour(value, o.background);
}
// Zero is refused because a stored 0 means "not given" to argumentsFor and runFarm. The farm's
// command line accepts the option too, so that runFarm can refuse it with a message pointing to
// --cpus-per-task.
HostError takeJobs(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
        return HostError::usage("--jobs: '" + value + "' is not a thread count 1.." + std::to_string(kMaxJobs));
    o.jobs = static_cast<int>(n);
    return HostError::none();
}
HostError takeRenderThreads(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
        return HostError::usage("--render-threads: '" + value + "' is not a thread count 1.." +
                                std::to_string(kMaxJobs));
    o.renderThreads = static_cast<int>(n);
    return HostError::none();
}
// Unlike the thread counts, 0 is a valid answer here: it asks for the automatic choice, the same
// as leaving the option out.
HostError takeInstances(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kMaxJobs), n))
        return HostError::usage("--instances: '" + value + "' is not an instance count 0.." + std::to_string(kMaxJobs));
    o.instances = static_cast<int>(n);
    return HostError::none();
}
HostError takeCompression(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, 9, n)) return HostError::usage("--png-compression: '" + value + "' is not a level 0..9");
    o.pngCompression = static_cast<int>(n);
    return HostError::none();
}
// The position of a name in the array is the value of the enum, so the two must keep the same
// order; argumentsFor indexes the array the other way round. A null pointer ends the list.
HostError takeExrCompression(const std::string& value, RenderOptions& o) {
    for (int i = 0; kExrCompressionNames[i]; ++i) {
        if (value == kExrCompressionNames[i]) {
            o.exrCompression = static_cast<ExrCompression>(i);
            return HostError::none();
        }
    }
    return HostError::usage("--exr-compression: '" + value + "' is not one of none, rle, zip, zips, piz");
}
HostError takeStats(const std::string&, RenderOptions& o) {
    o.stats = true;
    return HostError::none();
}
HostError takeQuiet(const std::string&, RenderOptions& o) {
    o.quiet = true;
    return HostError::none();
}
// "auto" is stored as the bar style; there is no separate value for it.
HostError takeProgress(const std::string& text, RenderOptions& o) {
    if (text == "auto") o.progress = ProgressStyle::bar;
    else if (text == "lines") o.progress = ProgressStyle::lines;
    else if (text == "json") o.progress = ProgressStyle::json;
    else return HostError::usage("--progress: '" + text + "' is not auto, lines or json");
    return HostError::none();
}
HostError takePreroll(const std::string&, RenderOptions& o) {
    o.preroll = true;
    return HostError::none();
}
// Zero is refused, since a chunk without frames could never cover the range.
HostError takeChunk(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(std::numeric_limits<int32_t>::max()), n) || n == 0)
        return HostError::usage("--chunk: '" + value + "' is not a frame count 1..2147483647");
    o.farm.chunk = static_cast<int64_t>(n);
    return HostError::none();
}
HostError takeCpus(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
        return HostError::usage("--cpus-per-task: '" + value + "' is not a processor count 1.." +
                                std::to_string(kMaxJobs));
    o.farm.cpus = static_cast<int>(n);
    return HostError::none();
}
HostError takePoll(const std::string& value, RenderOptions& o) {
    uint64_t n = 0;
    if (!parseUnsigned(value, 3600, n) || n == 0)
        return HostError::usage("--poll: '" + value + "' is not 1..3600 seconds");
    o.farm.pollSeconds = static_cast<int>(n);
    return HostError::none();
}
HostError takePartition(const std::string& value, RenderOptions& o) {
    o.farm.partition = value;
    return HostError::none();
}
// Kept as text, because the format is the one sbatch --time defines.
HostError takeTime(const std::string& value, RenderOptions& o) {
    o.farm.timeLimit = value;
    return HostError::none();
}
// Only options that ask Slurm for resources or accounting are passed on,
// under their full names; the farm sets the rest (output, array, script).
HostError takeSbatchArg(const std::string& value, RenderOptions& o) {
#ifdef GLIMMERFLIGHT_FARM
    // The reader's own form of the option is stored, not the text as typed. A refused option adds
    // nothing to the list.
    std::string normal;
    const HostError refusal = readSbatchOption(value, normal);
    if (refusal.failed()) return refusal;
    o.farm.sbatchArgs.push_back(normal);
#else
    o.farm.sbatchArgs.push_back(value);
#endif
    return HostError::none();
}
// The id stays text but must be 1 to 12 decimal digits. Empty text has to be refused here because
// runFarm takes an empty status to mean that --status was not given, and would go on to the checks
// of a new submission.
HostError takeStatus(const std::string& value, RenderOptions& o) {
    bool digits = !value.empty() && value.size() <= 12;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) return HostError::usage("--status: '" + value + "' is not a job id");
    o.farm.status = value;
    return HostError::none();
}
HostError takeNoWait(const std::string&, RenderOptions& o) {
    o.farm.noWait = true;
    return HostError::none();
}
HostError takeResume(const std::string&, RenderOptions& o) {
    o.farm.resume = true;
    return HostError::none();
}
HostError takeRemoveFrames(const std::string&, RenderOptions& o) {
    o.farm.removeFrames = true;
    return HostError::none();
}
// Stored among the farm settings although only encode offers the option: the farm's encode job
// receives it through encodeOptions, and runEncode copies it into the job.
HostError takeAudioFrom(const std::string& value, RenderOptions& o) {
    if (value.empty()) return HostError::usage("--audio-from needs the clip's path");
    o.farm.audioFrom = value;
    return HostError::none();
}
// Only records the request, leaving each command to test it before it complains about missing
// arguments.
HostError takeHelp(const std::string&, RenderOptions& o) {
    o.help = true;
    return HostError::none();
}

// Each list ends with a null pointer. takeDepth, takeChroma and takeProgress compare against their
// own literals and not these lists, so a new choice has to be added in both places.
const char* const kDepthChoices[] = {"8", "16", nullptr};
const char* const kChromaChoices[] = {"420", "444", nullptr};
const char* const kProgressChoices[] = {"auto", "lines", "json", nullptr};
// The command values are single bits, joined here into the set of commands that accept a row.
constexpr unsigned kEffectCommands = kCmdRender | kCmdAbout | kCmdParams | kCmdFarm;
// The render options a farm passes on to its chunks (all but --jobs, which
// the farm sets from --cpus-per-task).
constexpr unsigned kRenderAndFarm = kCmdRender | kCmdFarm;
constexpr unsigned kVideoCommands = kCmdRender | kCmdFarm | kCmdEncode;

// Columns: name, label of the value, fixed choices, commands, control index, help, handler and,
// for --sbatch-arg, a closing true. A row with index -1 and no label takes no value. The control
// rows have neither label nor help here; their index must equal the number given to takeControl
// and the option's place in kControlOptions, which argumentsFor uses to write the controls back.
// Short forms such as -n are rows of their own that share a handler.
const std::vector<OptionRow> kOptionRows = {
    {"-o", "OUTPUT", nullptr, kVideoCommands, -1,
     "the output, by its ending: .png, .tif/.tiff (8/16-bit, alpha,\n"
     "deflate), .exr (half float, alpha, zip), .dpx (16-bit RGBA, or\n"
     "10-bit RGB over --background), .jpg (over --background); with a\n"
     "frame field (%d, %0Nd or ####, N 1..9) one file per frame, e.g.\n"
     "out/frame_%04d.exr (%% is a literal percent sign); .mp4, .webm,\n"
     ".mov or .gif: one video of all frames, encoded by ffmpeg (found\n"
     "on the PATH), with a clip's sound",
     takeOutput},
    {"--frames", "A[:B]", nullptr, kVideoCommands, -1,
     "frames A to B inclusive, also written A-B (default 0; for a\n"
     "sequence or clip all of it)",
     takeFrames},
    {"--fps", "RATE", nullptr, kVideoCommands, -1,
     "frames per second as N, N/D or a decimal (default 24; for a\n"
     "clip its own rate): 23.976, 29.97, 47.952, 59.94 and 119.88 are\n"
     "the 1001-based rates (30000/1001 ...), other decimals exact\n"
     "(12.5 is 25/2)",
     takeFps},
    {"--input-start", "N", nullptr, kRenderAndFarm, -1,
     "the sequence number read for frame 0 (default: the lowest present)", takeInputStart},
    {"--input-colorspace", "NAME", nullptr, kRenderAndFarm, -1,
     "the encoding of a still input's colours: srgb, linear, rec709 or\n"
     "a colour space of the OpenColorIO configuration $OCIO names\n"
     "(default: linear for .exr and .hdr, srgb for the others)",
     takeInputColour},
    {"--output-colorspace", "NAME", nullptr, kRenderAndFarm, -1,
     "the encoding of still output colours: srgb, linear, rec709 or a\n"
     "colour space of the OpenColorIO configuration $OCIO names\n"
     "(default: linear for .exr, srgb for the others)",
     takeOutputColour},
    {"--output-start", "N", nullptr, kCmdRender, -1,
     "the file number of the first frame written (default: the input's\n"
     "own numbers, a sequence's file numbers)",
     takeOutputStart},
    {"--depth", "8|16", kDepthChoices, kRenderAndFarm, -1, "bits per channel (default: that of the input)", takeDepth},
    {"--scatter", nullptr, nullptr, kRenderAndFarm, 0, nullptr, takeControl<0>},
    {"--speed", nullptr, nullptr, kRenderAndFarm, 1, nullptr, takeControl<1>},
    {"--phase", nullptr, nullptr, kRenderAndFarm, 2, nullptr, takeControl<2>},
    {"--grid", nullptr, nullptr, kRenderAndFarm, 3, nullptr, takeControl<3>},
    {"--size", nullptr, nullptr, kRenderAndFarm, 4, nullptr, takeControl<4>},
    {"--blend", nullptr, nullptr, kRenderAndFarm, 5, nullptr, takeControl<5>},
    {"--downsample", "N[xM]", nullptr, kRenderAndFarm, -1, "render at 1/N x 1/M resolution, 1..64 (default 1)",
     takeDownsample},
    {"--par", "N/D", nullptr, kRenderAndFarm, -1, "pixel aspect ratio, 1/100..100 (default 1/1)", takePar},
    {"--effect", "PATH", nullptr, kEffectCommands, -1, "effect module (default: the one beside this program)",
     takeEffect},
    {"--max-pixels", "N", nullptr, kRenderAndFarm, -1,
     "largest input accepted, in pixels (default 67108864, at most\n"
     "268435456); a larger one is refused before it is read",
     takeMaxPixels},
    {"--memory-limit", "SIZE", nullptr, kRenderAndFarm, -1,
     "memory the run may hold, e.g. 4G or 1536M (default: a quarter\n"
     "of physical memory); fewer instances, then fewer writers are\n"
     "used to stay within it, and a run that cannot fit one frame is\n"
     "refused before it starts",
     takeMemoryLimit},
    {"--background", "#RRGGBB", nullptr, kVideoCommands, -1,
     "colour under the frames where there is no alpha (default\n"
     "#000000): .mp4, .gif and .jpg always, .dpx as 10-bit RGB; .webm\n"
     "and .mov keep alpha without it",
     takeBackground},
    {"--crf", "N", nullptr, kVideoCommands, -1,
     "video quality, lower is better: H.264 (.mp4) 0..51, default 18;\n"
     "VP9 (.webm) 0..63, default 30",
     takeCrf},
    {"--chroma", "420|444", kChromaChoices, kVideoCommands, -1, "colour resolution of .mp4 and .webm (default 420)",
     takeChroma},
    {"--jobs", "N", nullptr, kRenderAndFarm, -1,
     "threads that encode and write the still frames while the next\n"
     "ones render, 1..256 (default: one per processor this program\n"
     "may use, fewer when --memory-limit says so); 1 with\n"
     "--render-threads 1 and --instances 1 reads, renders and writes\n"
     "on one thread alone",
     takeJobs},
    {"--render-threads", "N", nullptr, kRenderAndFarm, -1,
     "threads the effect draws each frame with, 1..256 (default: the\n"
     "processors shared between the instances, half that when the\n"
     "frames are at least twice the processors, two into a video,\n"
     "whose encoder wants the cores; 1 draws on the render thread\n"
     "alone)",
     takeRenderThreads},
    {"--instances", "N", nullptr, kRenderAndFarm, -1,
     "effect instances rendering frames side by side, 1..256, each\n"
     "rendering every N-th frame and the others on a 1 x 1 layer, so\n"
     "that every frame is the same as with 1 (default 0: chosen from\n"
     "the processors and the frame size, fewer when --memory-limit\n"
     "says so; a video output uses one)",
     takeInstances},
    {"--png-compression", "L", nullptr, kRenderAndFarm, -1,
     "compression of the PNG frames, 0 (none) .. 9 (smallest),\n"
     "default 4",
     takeCompression},
    {"--exr-compression", "none|rle|zip|zips|piz", kExrCompressionNames, kRenderAndFarm, -1,
     "compression of the OpenEXR frames, all lossless: zip (default:\n"
     "the fastest and smallest on star frames), rle, zips (one scan\n"
     "line a block), piz, none",
     takeExrCompression},
    {"--stats", nullptr, nullptr, kRenderAndFarm, -1,
     "after the run, the time of each phase: decode, effect render,\n"
     "encode, write, total",
     takeStats},
    {"--preroll", nullptr, nullptr, kCmdRender, -1,
     "before frame A of --frames A:B, render frames 0..A-1 on a\n"
     "1 x 1 layer and discard them, so that frames A..B come out\n"
     "exactly as in one run from frame 0 (also for animated Speed);\n"
     "each skipped frame costs well under a microsecond",
     takePreroll},
    {"--progress", "auto|lines|json", kProgressChoices, kCmdRender, -1,
     "how progress is shown: auto (default) a bar on a terminal and a\n"
     "line every 5 s otherwise (frames done, rate, time left); lines\n"
     "always those; json one object per frame on standard error,\n"
     "{\"frame\",\"done\",\"total\",\"rate\" (frames/s),\"eta\" (s)}",
     takeProgress},
    {"--quiet", nullptr, nullptr, kVideoCommands, -1, "no progress display and no summary", takeQuiet},
    {"--no-overwrite", nullptr, nullptr, kRenderAndFarm, -1,
     "refuse to replace any existing output (checked before rendering)", takeNoOverwrite},
    {"-n", nullptr, nullptr, kRenderAndFarm, -1, "short for --no-overwrite", takeNoOverwrite},
    {"--print-controls", nullptr, nullptr, kCmdRender, -1,
     "print each frame's six control values and render nothing", takePrintControls},
    {"--help", nullptr, nullptr, kVideoCommands, -1, "this text", takeHelp},
    {"-h", nullptr, nullptr, kVideoCommands, -1, "this text", takeHelp},
    {"--chunk", "N", nullptr, kCmdFarm, -1, "frames per chunk, one Slurm array task each (default 24)", takeChunk},
    {"--cpus-per-task", "C", nullptr, kCmdFarm, -1,
     "processors per chunk, handed to its --jobs and --render-threads\n"
     "(default 4)",
     takeCpus},
    {"--partition", "P", nullptr, kCmdFarm, -1, "Slurm partition (default: the cluster's default)", takePartition},
    {"--time", "LIMIT", nullptr, kCmdFarm, -1, "time limit per chunk, as sbatch --time takes it", takeTime},
    {"--sbatch-arg", "ARG", nullptr, kCmdFarm, -1,
     "one more sbatch argument, e.g. --sbatch-arg=--qos=low (repeatable;\n"
     "resource and accounting options only, such as --account, --mem, --gres)",
     takeSbatchArg, true},
    {"--poll", "S", nullptr, kCmdFarm, -1, "seconds between looks at the queue, 1..3600 (default 5)", takePoll},
    {"--no-wait", nullptr, nullptr, kCmdFarm, -1, "submit, print the job id and return", takeNoWait},
    {"--resume", nullptr, nullptr, kCmdFarm, -1,
     "submit only the chunks whose frames are missing or incomplete", takeResume},
    {"--status", "JOB", nullptr, kCmdFarm, -1,
     "how the chunks of an earlier submission stand: exit 0 when\n"
     "finished with every frame there, 1 on failure, 2 when no cluster\n"
     "answers, 3 while running",
     takeStatus},
    {"--remove-frames", nullptr, nullptr, kCmdEncode, -1, "remove the PNG frames once the video is in place",
     takeRemoveFrames},
    {"--audio-from", "CLIP", nullptr, kCmdEncode, -1,
     "the sound of the clip's frames A..B (of --frames, at --fps) goes\n"
     "with the video, as a render of that clip keeps it",
     takeAudioFrom},
};

// A command has one row per usage form, so farm appears twice with the same bit and a name does
// not identify a single row. A bit of 0 marks an entry that no row of the option table applies to.
const std::vector<CommandRow> kCommandRows = {
    {"render", kCmdRender, "render INPUT -o OUTPUT [options]", ""},
    {"about", kCmdAbout, "about  [--effect PATH]", "the effect's about text"},
    {"params", kCmdParams, "params [--effect PATH]", "the effect's six controls"},
    {"inspect", 0, "inspect MODULE", "the module's registration resource"},
    {"farm", kCmdFarm, "farm INPUT -o OUTPUT --frames A:B [options]", "render on a Slurm cluster"},
    {"farm", kCmdFarm, "farm --status JOB", "how a farm job stands"},
    {"encode", kCmdEncode, "encode FRAMES --frames A:B -o VIDEO [options]", "PNG frames into a video"},
    {"--help", 0, "--help | -h", ""},
    {"--version", 0, "--version", ""},
};

}  // namespace

// This table and the option table are built during static initialisation, so neither accessor may
// be called from another file's static initialiser.
const std::vector<CommandRow>& commandTable() { return kCommandRows; }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<InputKindRow>& inputKindTable() {
    static const std::vector<InputKindRow> rows = {
        {"a picture", "PNG, JPEG, TIFF, OpenEXR, DPX, TGA, BMP, WebP: the same layer\nevery frame"},
        {"an image sequence", "in_%04d.png or in_####.png (one # per digit): frame f reads\n"
                              "number first + f, first being the lowest number present or\n"
                              "--input-start"},
        {"a clip", ".mp4, .mov, .mkv, .webm, .avi, ... decoded by ffmpeg: frame f is\n"
                   "the clip's frame f at the render's frame rate"},
    };
    return rows;
}

// Returns null both for an unknown name and for one that none of the given commands accepts:
// --chunk is found for kCmdFarm but not for kCmdRender. With several bits set, one shared bit is
// enough; with 0, nothing matches. The pointer leads into the constant table, so the caller must
// not free it.
const OptionRow* findOption(const std::string& name, unsigned commands) {
    for (const OptionRow& row : kOptionRows)
        if (name == row.name && (row.commands & commands)) return &row;
    return nullptr;
}
const std::vector<OptionRow>& optionTable() { return kOptionRows; }

}  // namespace gf
