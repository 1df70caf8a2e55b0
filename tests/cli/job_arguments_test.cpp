// A RenderJob written back as render arguments parses to the same job: the
// farm hands its chunks their command lines this way, so a field lost or
// misspelt on the way renders a chunk unlike the run that was asked for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/render_options.h"
#include "pipeline/footage.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Linear search by option text. An unknown option is recorded as a non-fatal failure, since the
// fatal assertions cannot be used in a function that returns a value; the caller then goes on with
// index 0, so the test fails but the index stays valid.
int controlIndex(const std::string& option) {
    for (int c = 0; c < kControlCount; ++c)
        if (option == kControlOptions[c].option) return c;
    ADD_FAILURE() << "no control " << option;
    return 0;
}

// A job as the parser leaves it for an input and an output path.
RenderJob jobFor(const std::string& input, const std::string& output) {
    // The pattern and the video and still formats are derived from the output path here because
    // the job comparison covers derived state such as the pattern as well; a job with only its two
    // paths filled in would not match a parsed one.
    RenderJob job;
    job.input = input;
    job.output = output;
    EXPECT_EQ(parseFramePattern(output, job.pattern).message, "");
    EXPECT_EQ(outputFormatFor(output, job.video, job.still).message, "");
    return job;
}

// The change is a plain function pointer, so only lambdas without captures fit.
struct JobCase {
    const char* name;
    const char* input;
    const char* output;
    void (*change)(RenderJob& job);
};

// Each row starts from the job its two paths give and alters it. The last row's input begins with
// a dash, so it comes back only if the arguments keep it from being read as an option.
const JobCase kJobCases[] = {
    {"Defaults", "in.png", "out_%04d.png", [](RenderJob&) {}},
    {"FramesAndRate", "in.png", "f_%d.png",
     [](RenderJob& j) {
         j.framesGiven = j.fpsGiven = true;
         j.firstFrame = 7;
         // 2145338 * 1001 is 2147483338, which still fits a signed 32-bit integer (at most
         // 2147483647); one frame more gives 2147484339, which does not.
         j.lastFrame = 2145338;  // the last frame of the host's time at this rate
         j.fpsNum = 30000;
         j.fpsDen = 1001;
     }},
    {"EveryControlKeyed", "plate_####.exr", "out_####.tif",
     [](RenderJob& j) {
         // Only the texts are set. The comparison also sees the tracks, so the parsed job must
         // leave those as they were too.
         j.controlTexts[controlIndex("--scatter")] = "12.5";
         j.controlTexts[controlIndex("--speed")] = "0=0,40=-3";
         // A negative value starts with a dash and must still be read as the value of its option.
         j.controlTexts[controlIndex("--phase")] = "-90";
         j.controlTexts[controlIndex("--grid")] = "3";
         j.controlTexts[controlIndex("--size")] = "50%";
         j.controlTexts[controlIndex("--blend")] = "0=1,9=0";
     }},
    {"NumbersAndColour", "seq_%03d.png", "o/%06d.exr",
     [](RenderJob& j) {
         j.inputStart = 12;
         j.outputStart = 0;
         j.inputColourGiven = j.outputColourGiven = true;
         j.inputColour = ColourSpace::rec709;
         j.outputColour = ColourSpace::linear;
         j.depth = 16;
     }},
    {"ScalesAndLimits", "in.png", "x_%d.png",
     [](RenderJob& j) {
         j.downsampleX = 3;
         j.downsampleY = 64;
         j.parNum = 10;
         j.parDen = 11;
         j.maxPixels = 12345;
         // The cast comes before the shift: 3 << 30 is 3221225472, too large for a 32-bit int.
         j.memoryLimit = int64_t(3) << 30;
         j.jobs = 5;
         j.renderThreads = 256;
         // Zero is an explicit value here and must come back as zero.
         j.instances = 0;
         j.pngCompression = 0;
         j.exrCompression = ExrCompression::piz;
     }},
    {"VideoEncoder", "clip.mov", "film 100%%.mp4",
     [](RenderJob& j) {
         j.backgroundGiven = true;
         // The middle byte has a leading zero in hex, which unpadded digits would lose.
         j.background = {0xab, 0x01, 0xff};
         j.crf = 51;
         j.chromaGiven = true;
         j.chroma444 = true;
     }},
    {"WebmDefaultChroma", "clip.mkv", "v.webm",
     [](RenderJob& j) {
         // Given but false differs from not given: the choice has to survive even though the value
         // itself is false.
         j.chromaGiven = true;
         j.chroma444 = false;
         j.instances = 3;
     }},
    {"ReportingAndFlags", "in.png", "%d.jpg",
     [](RenderJob& j) {
         j.stats = j.preroll = j.quiet = j.noOverwrite = true;
         j.progress = ProgressStyle::json;
         j.backgroundGiven = true;
         // The space needs no quoting, as each argument is its own string in the vector.
         j.effect = "/opt/my effect/Glimmerflight.so";
     }},
    {"LinesProgress", "in.png", "a_%d.dpx", [](RenderJob& j) { j.progress = ProgressStyle::lines; }},
    {"InputLikeAnOption", "-in.png", "out_%d.png", [](RenderJob& j) { j.jobs = 2; }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of JobCase;
// failures then show the row's name instead of its raw bytes.
void PrintTo(const JobCase& row, std::ostream* out) { *out << row.name; }

class JobArguments : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobArguments, ParseBackToTheSameJob) {
    const JobCase& row = GetParam();
    RenderJob job = jobFor(row.input, row.output);
    row.change(job);
    const std::vector<std::string> args = argumentsFor(job);
    RenderOptions parsed;
    // Fatal, so that options left by a failed parse are never compared.
    ASSERT_EQ(parseRenderOptions(args, parsed).message, "") << ::testing::PrintToString(args);
    EXPECT_TRUE(jobFromOptions(parsed) == job) << ::testing::PrintToString(args);
    EXPECT_FALSE(parsed.help || parsed.printControls);
}

// The row name ends the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, JobArguments, ::testing::ValuesIn(kJobCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

// OpenColorIO spaces go to the chunks by name, so that a farm's frames are
// converted as a single run's would be; the names are looked up again there.
TEST(JobArguments, ColourSpaceNamesParseBack) {
    ScratchDir dir;
    writeTextFile(dir.file("config.ocio"), "ocio_profile_version: 2\n"
                                           "roles:\n  default: lin\n  scene_linear: lin\n"
                                           "file_rules:\n  - !<Rule> {name: Default, colorspace: default}\n"
                                           "colorspaces:\n"
                                           "  - !<ColorSpace>\n    name: lin\n"
                                           "  - !<ColorSpace>\n    name: film log\n"
                                           "    to_scene_reference: !<ExponentTransform> {value: [2, 2, 2, 1]}\n");
    // A named object, so that the setting lasts for both parses below.
    const EnvSetting ocio("OCIO", dir.file("config.ocio"));
    RenderJob job = jobFor("plate_####.exr", "out_####.exr");
    job.inputColourGiven = job.outputColourGiven = true;
    job.inputColourName = "film log";
    job.outputColourName = "lin";
    const std::vector<std::string> args = argumentsFor(job);
    RenderOptions parsed;
    const HostError error = parseRenderOptions(args, parsed);
    // A build lacking OpenColorIO skips the test; any other error falls through to the assertion.
    if (error.message.find("no OpenColorIO support") != std::string::npos) GTEST_SKIP() << error.message;
    ASSERT_EQ(error.message, "") << ::testing::PrintToString(args);
    EXPECT_TRUE(jobFromOptions(parsed) == job) << ::testing::PrintToString(args);
    // A name of the program's own encodings stays one.
    job.outputColourName.clear();
    // The input keeps its OpenColorIO name, so this job mixes both kinds of space.
    job.outputColour = ColourSpace::rec709;
    RenderOptions own;
    ASSERT_EQ(parseRenderOptions(argumentsFor(job), own).message, "");
    EXPECT_TRUE(jobFromOptions(own) == job);
}

// The comparison the round trip relies on sees a change in any field.
TEST(JobArguments, EqualityNoticesEachField) {
    const RenderJob base = jobFor("in.png", "out_%d.png");
    struct Row {
        const char* name;
        void (*change)(RenderJob& job);
    };
    const Row rows[] = {
        {"frames", [](RenderJob& j) { j.lastFrame = 1; }},
        {"control text", [](RenderJob& j) { j.controlTexts[2] = "1"; }},
        {"track", [](RenderJob& j) { j.tracks[0].keys = {{0, 65536}}; }},
        {"pattern offset", [](RenderJob& j) { j.pattern.offset = 1; }},
        {"background", [](RenderJob& j) { j.background.blue = 1; }},
        {"progress", [](RenderJob& j) { j.progress = ProgressStyle::none; }},
        {"memory", [](RenderJob& j) { j.memoryLimit = 1; }},
        {"input colour space", [](RenderJob& j) { j.inputColourName = "log"; }},
        {"output colour space", [](RenderJob& j) { j.outputColourName = "log"; }},
    };
    // Without this, a comparison that calls everything unequal would pass all the rows.
    EXPECT_TRUE(base == base);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so that an earlier change cannot hide a field the comparison
        // misses.
        RenderJob changed = base;
        row.change(changed);
        EXPECT_TRUE(changed != base);
    }
}

}  // namespace
