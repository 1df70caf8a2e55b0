// Options, control values and keyframes: accepted forms with the raw values
// they give, rejected forms with exit 2 and a message naming the option.
#include <gtest/gtest.h>

#include "controls/controls.h"
#include "cli/render_options.h"
#include "imageio/png_io.h"
#include "tests/cli_test_util.h"
#include "tests/effect_controls.h"

using namespace gf;

namespace {

// Checks how option text turns into numbers and what a refused form reports, at two levels. Most
// tests call parseControlTrack, parseFramePattern, parseRenderOptions or resolveControls directly
// and take an empty message as success; the usage and command tests go through runCli and look at
// the exit code and the output streams. The tests are mostly tables of rows, with SCOPED_TRACE
// naming the row that failed. The enumerators index both effectControls() and
// RenderOptions::tracks, so their order has to follow the order of that control list.
enum { kScatter, kSpeed, kPhase, kGrid, kSize, kBlend };

// One accepted text for a control and the integer its track must hold.
struct ValueCase {
    int control;
    const char* text;
    // Counts 1/65536 steps for the fractional controls, so "-1.5" is -1.5 x 65536 = -98304, and a
    // percentage is scaled from 100% = 65536. Grid is a plain integer: "32" stays 32.
    int32_t raw;
};

TEST(ControlValues, AcceptedFormsGiveTheirRawValues) {
    // The tiny Speed values sit around rounding edges: 0.00000762939453125 x 65536 is exactly 0.5
    // and gives 1, three times that is 1.5 and gives 2, and the value cut just short of the half
    // gives 0. Elsewhere the nearest unit wins: 123.456 is 8090812.416 units, stored as 8090812.
    // The lowest Phase is written as -2147483647 - 1 because the literal 2147483648 does not fit a
    // 32-bit int.
    const ValueCase cases[] = {
        {kScatter, "100", 6553600},
        {kScatter, "-10000", -655360000},
        {kScatter, "1e1", 655360},
        {kSpeed, "-1.5", -98304},
        {kSpeed, "+2", 131072},
        {kSpeed, ".5", 32768},
        {kSpeed, "2.", 131072},
        {kSpeed, "5", 327680},
        {kSpeed, "-5", -327680},
        // Exactly half a raw unit rounds away from zero, either sign.
        {kSpeed, "0.00000762939453125", 1},
        {kSpeed, "-0.00000762939453125", -1},
        {kSpeed, "0.00002288818359375", 2},
        {kSpeed, "-0.00002288818359375", -2},
        {kSpeed, "0.0000076293945312", 0},
        {kPhase, "-720", -47185920},
        {kPhase, "32767.9999847412109375", 2147483647},
        {kPhase, "-32768", -2147483647 - 1},
        {kGrid, "32", 32},
        {kGrid, "1", 1},
        {kGrid, "+7", 7},
        {kSize, "20", 1310720},
        {kSize, "400", 26214400},
        {kSize, "123.456", 8090812},
        {kBlend, "50%", 32768},
        {kBlend, "100%", 65536},
        {kBlend, "0%", 0},
        {kBlend, "12.5%", 8192},
        {kBlend, "33.3%", 21823},
        {kBlend, "0.25", 16384},
        {kBlend, "1", 65536},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(effectControls()[c.control].option) + " " + c.text);
        ControlTrack track;
        // ASSERT leaves the whole test body, so a refused row also ends the rows after it; the
        // values below would mean nothing without a parsed track.
        ASSERT_EQ(parseControlTrack(effectControls()[c.control], c.text, track).message, "");
        // A text without a frame becomes a track with a single key, which is why the value does
        // not change over time.
        ASSERT_EQ(track.keys.size(), 1u);
        // One value holds at every frame.
        EXPECT_EQ(track.valueAt(0), c.raw);
        EXPECT_EQ(track.valueAt(1000), c.raw);
    }
}

// Used by the tests for single values and for keyframe lists. The fragment is matched as a
// substring, so the wording around it may change without touching the tables.
struct RejectCase {
    int control;
    const char* text;
    const char* fragment;  // part of the message
};

TEST(ControlValues, RejectedFormsNameTheOptionAndTheRange) {
    // The fragment also pins which check refuses the text. For Grid, "33" parses and fails on the
    // range, while "4.0" and the 20-digit number are already "not an integer". For Speed, "1e999",
    // too large for a double, and " 1" with its leading space are "not a number", and a
    // percentage, which Blend takes, has a message of its own. Phase stops below 32768 because
    // 32768 x 65536 is 2147483648, one more than an int32_t holds.
    const RejectCase cases[] = {
        {kSpeed, "5.0001", "Speed must lie within -5..5"},
        {kSpeed, "-6", "-5..5"},
        {kSpeed, "abc", "not a number"},
        {kSpeed, "1.5x", "not a number"},
        {kSpeed, "inf", "not a number"},
        {kSpeed, "nan", "not a number"},
        {kSpeed, "0x10", "not a number"},
        {kSpeed, "1e", "not a number"},
        {kSpeed, "--1", "not a number"},
        {kSpeed, "1e999", "not a number"},
        {kSpeed, " 1", "not a number"},
        {kSpeed, "50%", "percentages"},
        {kGrid, "4.0", "not an integer"},
        {kGrid, "33", "1..32"},
        {kGrid, "0", "1..32"},
        {kGrid, "99999999999999999999", "not an integer"},
        {kSize, "19.99", "20..400"},
        {kBlend, "101%", "0..1"},
        {kBlend, "-1%", "0..1"},
        {kBlend, "1.01", "0..1"},
        {kPhase, "32768", "Phase"},
        {kScatter, "10000.1", "-10000..10000"},
    };
    for (const RejectCase& c : cases) {
        // The quotes make the leading space of " 1" visible in a failure report.
        SCOPED_TRACE(std::string(effectControls()[c.control].option) + " '" + c.text + "'");
        ControlTrack track;
        const std::string message = parseControlTrack(effectControls()[c.control], c.text, track).message;
        EXPECT_NE(message.find(effectControls()[c.control].option), std::string::npos) << message;
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
}

// A keyframe list and the samples to take from the track it gives.
struct KeyCase {
    const char* name;
    int control;
    const char* text;
    // Frames are doubles because a track can be asked for a time between two whole frames. The
    // samples need not be in frame order: the first row asks for frame 1 last.
    std::vector<std::pair<double, int32_t>> expected;  // frame, raw
};

TEST(Keyframes, InterpolateInRawUnitsAndHoldOutside) {
    // Interpolation is linear and rounds to the nearest raw unit: "0=0,10=1" at frame 1 is 6553.6,
    // so 6554, and "5=1,10=2" at frame 6 is 65536 + 13107.2, so 78643. The half rows use a second
    // key of one raw unit, which makes frame 1 exactly 0.5 or -0.5. Grid rounds to whole numbers
    // in the same way: between 2 and 4 over four frames, frame 1 is 2.5 and gives 3, frame 3 is
    // 3.5 and gives 4.
    const KeyCase cases[] = {
        {"two keys", kSpeed, "0=0,10=1", {{0, 0}, {5, 32768}, {10, 65536}, {20, 65536}, {1, 6554}}},
        {"hold before first key", kSpeed, "5=1,10=2", {{0, 65536}, {4, 65536}, {5, 65536}, {6, 78643}}},
        {"three keys", kSpeed, "0=-2,4=2,8=0",
         {{0, -131072}, {2, 0}, {4, 131072}, {6, 65536}, {8, 0}, {100, 0}}},
        // Half a raw unit between keys rounds away from zero.
        {"half up", kSpeed, "0=0,2=0.0000152587890625", {{1, 1}}},
        {"half down", kSpeed, "0=0,2=-0.0000152587890625", {{1, -1}}},
        {"integer control", kGrid, "0=2,4=4", {{1, 3}, {2, 3}, {3, 4}, {4, 4}}},
        {"percent keys", kBlend, "0=0%,4=100%", {{1, 16384}, {3, 49152}}},
        // Host times between whole frames.
        {"fractional frame", kSpeed, "0=0,2=2", {{0.5, 32768}, {1.25, 81920}}},
        {"single key holds everywhere", kSize, "7=50", {{0, 3276800}, {7, 3276800}, {9, 3276800}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControlTrack track;
        ASSERT_EQ(parseControlTrack(effectControls()[c.control], c.text, track).message, "");
        for (const auto& [frame, raw] : c.expected) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            EXPECT_EQ(track.valueAt(frame), raw);
        }
    }
}

TEST(Keyframes, RejectedForms) {
    // Frames must rise strictly, so a repeated frame is refused like a falling one. Once a text is
    // read as a list, every part needs its own FRAME=VALUE, which rules out a trailing comma, a
    // doubled comma and a bare "3" at the end. Values in a list obey the control's range too:
    // "0=1,10=6" fails on its second key alone.
    const RejectCase cases[] = {
        {kSpeed, "5=1,5=2", "ascending"},
        {kSpeed, "5=1,3=2", "ascending"},
        {kSpeed, "-1=2", "frame"},
        {kSpeed, "a=1", "frame"},
        {kSpeed, "1.5=1", "frame"},
        {kSpeed, "=3", "frame"},
        {kSpeed, "1=", "empty"},
        {kSpeed, "1=2,", "FRAME=VALUE"},
        {kSpeed, "1=2,,3=1", "FRAME=VALUE"},
        {kSpeed, "1=2,3", "FRAME=VALUE"},
        {kSpeed, "0=1,10=6", "-5..5"},
        {kGrid, "0=4,3=40", "1..32"},
        {kSpeed, "99999999999=1", "frame"},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.text);
        ControlTrack track;
        const std::string message = parseControlTrack(effectControls()[c.control], c.text, track).message;
        EXPECT_NE(message.find(effectControls()[c.control].option), std::string::npos) << message;
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
}

TEST(FramePattern, FieldsAndLiteralPercent) {
    // The width is a minimum, not a limit: %04d turns 7 into 0007 but leaves 12345 with five
    // digits. A path without a field is accepted and comes out the same for any frame number; a
    // doubled percent sign becomes a single one.
    const struct {
        const char* path;
        int64_t frame;
        const char* expected;
    } cases[] = {
        {"out/frame_%04d.png", 7, "out/frame_0007.png"},
        {"out/frame_%04d.png", 12345, "out/frame_12345.png"},
        {"%d.png", 123, "123.png"},
        {"a%%b_%d", 5, "a%b_5"},
        {"x%09d", 12, "x000000012"},
        {"%01d", 0, "0"},
        {"plain.png", 3, "plain.png"},
        {"100%%.png", 3, "100%.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FramePattern pattern;
        ASSERT_EQ(parseFramePattern(c.path, pattern).message, "");
        EXPECT_EQ(pattern.pathFor(c.frame), c.expected);
    }
    // A width needs a leading zero and one digit from 1 up, so %5d, %010d, %00d and %0d fail
    // although %01d and %09d pass. A second field, a lone percent sign and other conversions are
    // refused as well.
    for (const char* bad : {"%5d", "%010d", "%00d", "%s.png", "%d_%d", "a%", "%0d", "%n", "%x", "%04x", ""}) {
        SCOPED_TRACE(bad);
        FramePattern pattern;
        EXPECT_NE(parseFramePattern(bad, pattern).message, "");
    }
}

// Parses the arguments, then resolves the control texts into tracks; resolveControls works on what
// the parse stored, so the order matters. The checks are EXPECT because ASSERT needs a function
// returning void, so after a failure the caller still gets the options and goes on with its own
// checks.
RenderOptions parsed(std::vector<std::string> args) {
    RenderOptions options;
    EXPECT_EQ(parseRenderOptions(args, options).message, "");
    EXPECT_EQ(resolveControls(effectControls(), options).message, "");
    return options;
}

TEST(RenderOptions, DefaultsAndTimeBase) {
    const RenderOptions o = parsed({"in.png", "-o", "out.png"});
    EXPECT_EQ(o.firstFrame, 0);
    EXPECT_EQ(o.lastFrame, 0);
    // Time runs in units of 1/timeScale seconds, with timeStep units to a frame: 2400 / 100 is the
    // default of 24 frames per second.
    EXPECT_EQ(o.timeScale(), 2400u);
    EXPECT_EQ(o.timeStep(), 100);
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.downsampleX, 1);
    EXPECT_EQ(o.downsampleY, 1);
    EXPECT_EQ(o.parNum, 1);
    EXPECT_EQ(o.parDen, 1u);
    // Raw defaults in enumerator order: Scatter 100, Speed 1, Phase 0, Grid 4, Size 100, Blend 0.
    // The loop below runs to kControlCount, so a new control needs an entry here, at its own
    // position.
    const int32_t defaults[] = {6553600, 65536, 0, 4, 6553600, 0};
    for (int i = 0; i < kControlCount; ++i) EXPECT_EQ(o.tracks[i].valueAt(3), defaults[i]) << effectControls()[i].name;
}

TEST(RenderOptions, AcceptedForms) {
    // The input stands between options on purpose: its position is free, and a value may follow
    // its option as the next argument or after an equals sign.
    const RenderOptions a = parsed({"-o", "f_%d.png", "--frames", "3:7", "--fps", "30000/1001", "in.png",
                                    "--downsample", "2x3", "--par=10/11", "--depth", "16", "--speed=-2", "--quiet"});
    EXPECT_EQ(a.input, "in.png");
    EXPECT_EQ(a.firstFrame, 3);
    EXPECT_EQ(a.lastFrame, 7);
    // Both terms of the rate are multiplied by 100: 30000/1001 gives a scale of 3000000 and a step
    // of 100100, so frame 7 starts at 7 x 100100 = 700700.
    EXPECT_EQ(a.timeScale(), 3000000u);
    EXPECT_EQ(a.timeStep(), 100100);
    EXPECT_EQ(a.timeOf(7), 700700);
    EXPECT_EQ(a.downsampleX, 2);
    EXPECT_EQ(a.downsampleY, 3);
    EXPECT_EQ(a.parNum, 10);
    EXPECT_EQ(a.parDen, 11u);
    EXPECT_EQ(a.depth, 16);
    EXPECT_EQ(a.tracks[kSpeed].valueAt(0), -131072);
    EXPECT_TRUE(a.quiet);

    // The largest rate terms that survive the factor of 100: 42949672 x 100 = 4294967200 fits an
    // unsigned 32-bit scale, and 21474836 x 100 = 2147483600 fits a signed 32-bit step. One more
    // in either term is refused in the usage test below. A single --downsample number also sets
    // the vertical factor, and a single --frames number is both first and last frame.
    const RenderOptions b = parsed({"in.png", "-o", "x.png", "--fps", "42949672/21474836", "--downsample", "64",
                                    "--par", "100/1", "--frames", "1"});
    EXPECT_EQ(b.timeScale(), 4294967200u);
    EXPECT_EQ(b.timeStep(), 2147483600);
    EXPECT_EQ(b.firstFrame, 1);
    EXPECT_EQ(b.lastFrame, 1);
    EXPECT_EQ(b.timeOf(1), 2147483600);
    EXPECT_EQ(b.downsampleY, 64);
    // The last frame whose time 100 x f x D still fits 32 bits.
    const RenderOptions c = parsed({"in.png", "-o", "f%d.png", "--fps", "24/1000", "--frames", "21474"});
    // With D = 1000 the step is 100000, so this frame starts at 2147400000, still below
    // 2147483647. Frame 21475 would start at 2147500000 and no longer fit.
    EXPECT_EQ(c.timeOf(21474), 2147400000);
    // One more, and the run's units are the rate's smallest: 3/125.
    const RenderOptions d = parsed({"in.png", "-o", "f%d.png", "--fps", "24/1000", "--frames", "21475"});
    // The step drops from 100000 to 125 for the whole run, not just for the last frame, so 21475 x
    // 125 = 2684375 is small again.
    EXPECT_EQ(d.timeStep(), 125);
    EXPECT_EQ(d.timeOf(21475), 2684375);
    // At 30000/1001 the last frame is 2145338: 19 hours 53 minutes.
    const RenderOptions e = parsed({"in.png", "-o", "f%d.png", "--fps", "30000/1001", "--frames", "2145338"});
    // The step here is 1001 without the factor of 100: 2145338 x 1001 = 2147483338 fits, while the
    // next frame would start at 2147484339. The usage test checks that 2145339 is refused.
    EXPECT_EQ(e.timeOf(2145338), 2147483338);
    // A value that starts with a dash is the option's value, not an option.
    EXPECT_EQ(parsed({"in.png", "-o", "x.png", "--phase", "-90"}).tracks[kPhase].valueAt(0), -5898240);
}

TEST(RenderOptions, FrameRateForms) {
    // The decimals editors and cameras write mean the 1001-based rates; any
    // other decimal is taken at its exact value.
    const struct {
        // "29.970" shows that the match goes by value, not by spelling. "23.98" is not one of the
        // special decimals, so it stays 2398/100, reduced to 1199/50.
        const char* text;
        uint32_t num, den;
    } rows[] = {
        {"24", 24, 1},           {"30000/1001", 30000, 1001}, {"23.976", 24000, 1001}, {"29.97", 30000, 1001},
        {"47.952", 48000, 1001}, {"59.94", 60000, 1001},      {"119.88", 120000, 1001}, {"29.970", 30000, 1001},
        {"12.5", 25, 2},         {"30.0", 30, 1},             {"23.98", 1199, 50},      {"0.5", 1, 2},
        {"0.0000001", 1, 10000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const RenderOptions o = parsed({"in.png", "-o", "f_%d.png", "--fps", row.text});
        EXPECT_EQ(o.fpsNum, row.num);
        EXPECT_EQ(o.fpsDen, row.den);
    }
}

// A complete command line, starting with the command itself, and a text its error line must
// contain.
struct UsageCase {
    std::vector<std::string> args;
    const char* fragment;
};

TEST(RenderOptions, BadUsageExitsTwoWithOneLineAndWritesNothing) {
    ScratchDir dir;
    const std::string input = dir.file("in.png");
    // Two by two pixels with four channels make the 16 samples.
    writeRgbaPng(input, 2, 2, 8, std::vector<uint16_t>(16, 200));
    const std::string out = dir.file("out_%d.png");
    // Without a frame field two frames would go to the same path, so this output is refused for a
    // range such as 0:1.
    const std::string single = dir.file("single.png");
    // This file exists but has no PNG content, which separates the "not a PNG" error from the one
    // for a missing input.
    writeTextFile(dir.file("text.png"), "this is not a picture\n");
    // Several --fps and --frames rows lie just past a 32-bit limit: 42949673 x 100 overflows the
    // unsigned scale, 21474837 x 100 the signed step, and at 24/1000 even the reduced step gives
    // 17179870 x 125 = 2147483750. Seven decimals are accepted in FrameRateForms, while the eight
    // of 1.00000001 are refused here. --par needs both terms, unlike --downsample, which takes a
    // single number.
    const UsageCase cases[] = {
        {{"render", input, "-o", out, "--bogus", "1"}, "--bogus"},
        {{"render", input}, "-o"},
        {{"render", "-o", out}, "input"},
        {{"render", input, "-o", single, "--frames", "0:1"}, "frame field"},
        {{"render", input, "-o", out, "--frames", "5:3"}, "--frames"},
        {{"render", input, "-o", out, "--frames", "1.5"}, "--frames"},
        {{"render", input, "-o", out, "--frames", "-1"}, "--frames"},
        {{"render", input, "-o", out, "--frames", "3:"}, "--frames"},
        {{"render", input, "-o", out, "--frames", "99999999999"}, "--frames"},
        {{"render", input, "-o", out, "--fps", "0"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "42949673"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24/21474837"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24/0"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24/"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24.5.1"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24,5"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "29."}, "--fps"},
        {{"render", input, "-o", out, "--fps", ".5"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "-29.97"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "2.5e1"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "0.0"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "29.97/2"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "1.00000001"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "42949672.5"}, "--fps"},
        {{"render", input, "-o", out, "--fps", "24/1000", "--frames", "17179870"}, "--frames"},
        {{"render", input, "-o", out, "--fps", "30000/1001", "--frames", "2145339"}, "--frames"},
        {{"render", input, "-o", out, "--frames", "1073741824"}, "--frames"},
        {{"render", input, "-o", out, "--depth", "12"}, "--depth"},
        {{"render", input, "-o", out, "--downsample", "0"}, "--downsample"},
        {{"render", input, "-o", out, "--downsample", "65"}, "--downsample"},
        {{"render", input, "-o", out, "--downsample", "2x0"}, "--downsample"},
        {{"render", input, "-o", out, "--downsample", "2x"}, "--downsample"},
        {{"render", input, "-o", out, "--downsample", "2X2"}, "--downsample"},
        {{"render", input, "-o", out, "--par", "1/101"}, "--par"},
        {{"render", input, "-o", out, "--par", "101/1"}, "--par"},
        {{"render", input, "-o", out, "--par", "0/1"}, "--par"},
        {{"render", input, "-o", out, "--par", "2"}, "--par"},
        {{"render", input, "-o", out, "--speed", "6"}, "--speed"},
        {{"render", input, "-o", out, "--grid", "2.5"}, "--grid"},
        {{"render", input, "-o", out, "--blend", "150%"}, "--blend"},
        {{"render", input, "-o", out, "--speed", "1", "--speed", "2"}, "--speed"},
        {{"render", input, "-o", out, "--fps="}, "--fps"},
        {{"render", input, "-o", out, "--fps"}, "--fps"},
        {{"render", input, "-o", dir.file("bad_%s.png")}, "-o"},
        {{"render", input, "extra.png", "-o", out}, "extra.png"},
        {{"render", dir.file("missing.png"), "-o", out}, "missing.png"},
        {{"render", dir.file("text.png"), "-o", out}, "not a PNG"},
        {{"bogus"}, "bogus"},
        {{"about", "--bogus"}, "--bogus"},
    };
    for (const UsageCase& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // Control values are checked against the ranges the effect registers.
        std::vector<std::string> args = c.args;
        // The table is const, so the effect goes into a copy, and only for the render command. It
        // is appended last, which means that the row ending in a bare --fps is followed by
        // --effect when there is an effect, and must name --fps either way.
        if (args[0] == "render" && kEffectPath) args.insert(args.end(), {"--effect", kEffectPath});
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, 2);
        // rfind with position 0 can match only at the start, so this tests that the line begins
        // with the program's name.
        EXPECT_EQ(r.err.rfind("glimmerflight: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        // The folder is shared by all rows and must still hold just the two files made above. A
        // file left behind by one row would make the later rows fail too, so look at the first
        // failure.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", "text.png"}));
    }
}

TEST(Commands, VersionAndHelp) {
    const RunResult version = runCli({"--version"});
    EXPECT_EQ(version.code, 0);
    // The version macro has to expand to a string literal, since it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version.out, "glimmerflight " GLIMMERFLIGHT_VERSION "\n");
    for (const char* flag : {"--help", "-h"}) {
        const RunResult help = runCli({flag});
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("glimmerflight render INPUT -o OUTPUT"), std::string::npos);
    }
    EXPECT_EQ(runCli({"render", "--help"}).code, 0);
    // An empty command line is a usage error with code 2 and a message on the error stream, unlike
    // a request for help, which returns 0.
    const RunResult none = runCli({});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "glimmerflight: no command given (try --help)\n");
}

TEST(RenderOptions, RenderThreads) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::string error;  // empty: accepted
        // Compared only for accepted rows. 0 is what the options hold when the flag is absent,
        // leaving the choice to the effect; the user cannot ask for it, as "0" is refused.
        int threads;
    };
    const Row rows[] = {
        {"as the effect chooses", {}, "", 0},
        {"one", {"--render-threads", "1"}, "", 1},
        {"most", {"--render-threads=256"}, "", 256},
        {"none", {"--render-threads", "0"}, "--render-threads: '0' is not a thread count 1..256", 0},
        {"too many", {"--render-threads", "257"}, "--render-threads: '257' is not a thread count 1..256", 0},
        {"not a number", {"--render-threads", "2x"}, "--render-threads: '2x' is not a thread count 1..256", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RenderOptions o;
        EXPECT_EQ(parseRenderOptions(args, o).message, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(o.renderThreads, row.threads);
        }
    }
}

TEST(RenderOptions, JobsCompressionAndStats) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::string error;  // empty: accepted
        // These and the stats flag are placeholders in rows with an error, where the loop stops
        // before reading them.
        int jobs, compression;
        bool stats;
    };
    // Zero means different things here: --png-compression 0 is a valid level, while --jobs 0 is
    // refused although 0 is the value jobs has when the flag is absent. "-1" reaches the level
    // check as a value instead of being taken for an option.
    const Row rows[] = {
        {"defaults", {}, "", 0, kFrameDefaultCompression, false},
        {"one job", {"--jobs", "1"}, "", 1, kFrameDefaultCompression, false},
        {"most jobs", {"--jobs=256"}, "", 256, kFrameDefaultCompression, false},
        {"no jobs", {"--jobs", "0"}, "--jobs: '0' is not a thread count 1..256", 0, 0, false},
        {"too many jobs", {"--jobs", "257"}, "--jobs: '257' is not a thread count 1..256", 0, 0, false},
        {"jobs not a number", {"--jobs", "4x"}, "--jobs: '4x' is not a thread count 1..256", 0, 0, false},
        {"no compression", {"--png-compression", "0"}, "", 0, 0, false},
        {"most compression", {"--png-compression", "9"}, "", 0, 9, false},
        {"compression out of range", {"--png-compression", "10"}, "--png-compression: '10' is not a level 0..9", 0, 0,
         false},
        {"negative compression", {"--png-compression", "-1"}, "--png-compression: '-1' is not a level 0..9", 0, 0,
         false},
        {"stats", {"--stats"}, "", 0, kFrameDefaultCompression, true},
        {"stats with a value", {"--stats=yes"}, "--stats takes no value", 0, 0, false},
        {"jobs twice", {"--jobs", "2", "--jobs", "3"}, "--jobs given more than once", 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RenderOptions o;
        const std::string error = parseRenderOptions(args, o).message;
        EXPECT_EQ(error, row.error);
        // After a refused parse the contents of the options are not specified by this test, so
        // nothing more is compared.
        if (!row.error.empty()) continue;
        EXPECT_EQ(o.jobs, row.jobs);
        EXPECT_EQ(o.pngCompression, row.compression);
        EXPECT_EQ(o.stats, row.stats);
    }
}

// --exr-compression takes the lossless compressions by name; zip unless given.
TEST(RenderOptions, ExrCompressionByName) {
    // Names match by exact case, so "ZIP" is refused although "zip" is valid. The empty braces in
    // the refused rows just fill the compression field, which is compared only when no error is
    // expected.
    const struct Row {
        std::vector<std::string> extra;
        std::string error;
        ExrCompression compression;
    } rows[] = {
        {{}, "", ExrCompression::zip},
        {{"--exr-compression", "none"}, "", ExrCompression::none},
        {{"--exr-compression", "rle"}, "", ExrCompression::rle},
        {{"--exr-compression=zips"}, "", ExrCompression::zips},
        {{"--exr-compression", "piz"}, "", ExrCompression::piz},
        {{"--exr-compression", "ZIP"}, "--exr-compression: 'ZIP' is not one of none, rle, zip, zips, piz", {}},
        {{"--exr-compression", "dwaa"}, "--exr-compression: 'dwaa' is not one of none, rle, zip, zips, piz", {}},
        {{"--exr-compression", "zip", "--exr-compression", "rle"}, "--exr-compression given more than once", {}},
    };
    for (const Row& row : rows) {
        // The first row has no extra arguments, and back() on an empty vector is undefined, hence
        // the test for empty first.
        SCOPED_TRACE(row.extra.empty() ? "default" : row.extra.back());
        std::vector<std::string> args = {"in.png", "-o", "out_%d.exr"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RenderOptions o;
        EXPECT_EQ(parseRenderOptions(args, o).message, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(o.exrCompression, row.compression);
        }
    }
}

}  // namespace
