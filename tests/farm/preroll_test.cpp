// Without a cluster: render --preroll against one run from frame 0, and the
// farm command's refusals before anything is submitted.
#include <gtest/gtest.h>

#include "cli/option_table.h"
#include "cli/render_options.h"
#include "tests/cli_test_util.h"
#include "tests/farm/farm_layer.h"

using namespace gf;

namespace {

// Runs the command line on tiny scratch images and judges it by the frames it writes or by its
// exit code and message. The pre-roll test renders each range three ways, from frame 0, with
// --preroll and plainly, and takes the first as the truth. The refusal tests walk a table of
// arguments, expect exit code 2 with a telling piece of the message, and then list the scratch
// folder to show that no job was prepared. Tests that need the effect start with NEED_EFFECT, a
// macro because GTEST_SKIP has to return from the test itself; the option test only parses and
// does without.
#define NEED_EFFECT() \
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build"

struct PrerollCase {
    const char* name;
    // Both inclusive. The ranged renders start at first, the reference run at 0, and both end at
    // last.
    int64_t first, last;
    // Options for all three renders alike. A value such as 0=0.5,100=-2 is a list of keys, each a
    // frame and the value there.
    std::vector<std::string> options;
    bool differsWithout;  // a plain range start is known to differ here
};

// kEffectPath becomes a std::string here and so must not be null; callers have to pass NEED_EFFECT
// first.
std::vector<std::string> renderArgs(const std::string& input, const std::string& output, int64_t a, int64_t b,
                                    const std::vector<std::string>& options) {
    std::vector<std::string> args = {"render", input, "-o", output, "--frames",
                                     std::to_string(a) + ":" + std::to_string(b), "--effect", kEffectPath, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Has to agree with the f_%04d.png pattern the renders are given: frame 57 is /f_0057.png.
std::string frameName(const std::string& folder, int64_t f) {
    // Even the longest 64-bit number, 20 characters with its sign, makes 28 bytes with the prefix,
    // the extension and the closing NUL.
    char name[32];
    std::snprintf(name, sizeof name, "/f_%04lld.png", static_cast<long long>(f));
    return folder + name;
}

TEST(FarmPreroll, FramesEqualThoseOfOneRunFromFrameZero) {
    NEED_EFFECT();
    const PrerollCase cases[] = {
        {"Speed keyed up and down", 57, 63, {"--speed", "0=0.5,100=-2,239=3"}, true},
        {"Speed and Scatter animated, late range", 230, 239, {"--speed", "0=0.5,100=-2,239=3", "--scatter",
                                                            "0=40,120=400,239=-200"}, true},
        {"first frame 1", 1, 4, {"--speed", "0=2,3=-1"}, true},
        {"held Speed before its first key", 25, 28, {"--speed", "20=1,40=-3"}, true},
        {"constant Speed", 40, 43, {"--speed", "1.5"}, false},
        {"negative Speed, 30000/1001 fps", 33, 36, {"--speed", "0=-1,50=2.5", "--fps", "30000/1001"}, true},
        {"16-bit, downsampled", 20, 22, {"--speed", "0=1,30=-4", "--depth", "16", "--downsample", "2"}, true},
        {"pixel aspect and Phase", 18, 21, {"--speed", "0=3,25=0", "--par", "10/11", "--phase", "0=0,30=90"}, true},
        {"range from frame 0", 0, 3, {"--speed", "0=0.5,3=4"}, false},
    };
    ScratchDir dir;
    const std::string input = dir.file("layer.png");
    writeLayer(input, 40, 28);
    int shownDifferent = 0;
    for (const PrerollCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string all = dir.file("all"), pre = dir.file("pre"), plain = dir.file("plain");
        // The cases share these folders and some frame numbers, so files left from an earlier case
        // would upset the count of written frames and could stand in for missing ones.
        for (const std::string& folder : {all, pre, plain}) runShell("rm -rf '" + folder + "' && mkdir '" + folder + "'");
        // The reference also holds the frames before first, which are not compared; they are
        // rendered because later frames can depend on them.
        RunResult r = runCli(renderArgs(input, all + "/f_%04d.png", 0, c.last, c.options));
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> args = renderArgs(input, pre + "/f_%04d.png", c.first, c.last, c.options);
        args.push_back("--preroll");
        r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // Only frames first..last are written; the pre-roll leaves nothing.
        EXPECT_EQ(runShell("ls '" + pre + "' | wc -l").out, std::to_string(c.last - c.first + 1) + "\n");
        r = runCli(renderArgs(input, plain + "/f_%04d.png", c.first, c.last, c.options));
        ASSERT_EQ(r.code, 0) << r.err;
        // One differing frame is enough, since a late start need not change each frame of the
        // range.
        bool anyDiffers = false;
        for (int64_t f = c.first; f <= c.last; ++f) {
            const std::vector<uint8_t> expected = fileBytes(frameName(all, f));
            // An empty reference would equal an equally empty result and prove nothing.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(fileBytes(frameName(pre, f)), expected) << "frame " << f;
            anyDiffers = anyDiffers || fileBytes(frameName(plain, f)) != expected;
        }
        // The fixture shows the fault the pre-roll mends: without it, a range
        // started late differs when Speed is animated.
        if (c.differsWithout) {
            EXPECT_TRUE(anyDiffers);
            ++shownDifferent;
        } else {
            // With a constant Speed, or a range that begins at 0, nothing is owed to earlier
            // frames, so the plain render must already match. A difference here would have a cause
            // other than the missing pre-roll.
            EXPECT_FALSE(anyDiffers);
        }
    }
    // If no plain render ever differed, the equality above would hold without any pre-roll and the
    // test would show nothing.
    EXPECT_GT(shownDifferent, 0);
}

TEST(FarmPreroll, SummaryShowsThePreroll) {
    NEED_EFFECT();
    ScratchDir dir;
    writeLayer(dir.file("layer.png"), 8, 6);
    // --quiet is left out, unlike in renderArgs, because the summary on standard error is what is
    // read here.
    RunResult r = runCli({"render", dir.file("layer.png"), "-o", dir.file("f_%d.png"), "--frames", "30:31", "--effect",
                          kEffectPath, "--preroll", "--speed", "0=1,40=2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("2 frames written"), std::string::npos) << r.err;
    // A range starting at frame 30 is preceded by frames 0 to 29, hence thirty; they are counted
    // apart from the two written.
    EXPECT_NE(r.err.find("after a pre-roll of 30 frames"), std::string::npos) << r.err;
    // --preroll on frame 0 has nothing to roll.
    r = runCli({"render", dir.file("layer.png"), "-o", dir.file("g_%d.png"), "--frames", "0:1", "--effect", kEffectPath,
                "--preroll"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("pre-roll"), std::string::npos) << r.err;
}

TEST(FarmCommand, RefusesBeforeSubmitting) {
    NEED_EFFECT();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 8, 6);
    const std::string in = dir.file("in.png"), out = dir.file("f_%04d.png");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A piece of the message that points at the cause, because exit code 2 alone would also
        // accept a refusal for some other reason.
        const char* says;
    } cases[] = {
        {"no frame range", {"farm", in, "-o", out}, "--frames A:B"},
        {"no output", {"farm", in, "--frames", "0:9"}, "-o OUTPUT"},
        {"no input", {"farm", "-o", out, "--frames", "0:9"}, "input"},
        {"thread count of its own", {"farm", in, "-o", out, "--frames", "0:9", "--jobs", "4"}, "--cpus-per-task"},
        {"sbatch array", {"farm", in, "-o", out, "--frames", "0:9", "--sbatch-arg", "--array=0-3"}, "--array"},
        {"sbatch job name", {"farm", in, "-o", out, "--frames", "0:9", "--sbatch-arg=-Jname"}, "-J"},
        {"sbatch output", {"farm", in, "-o", out, "--frames", "0:9", "--sbatch-arg", "--output=/tmp/x"}, "--output"},
        {"sbatch output abbreviated", {"farm", in, "-o", out, "--frames", "0:9", "--sbatch-arg=--outp=/tmp/x"},
         "--output"},
        {"sbatch output in a cluster", {"farm", in, "-o", out, "--frames", "0:9", "--sbatch-arg=-vo/x"},
         "-o (--output)"},
        {"chunk of zero", {"farm", in, "-o", out, "--frames", "0:9", "--chunk", "0"}, "--chunk"},
        {"bad render option", {"farm", in, "-o", out, "--frames", "0:9", "--speed", "fast"}, "--speed"},
        {"control beyond the effect's range", {"farm", in, "-o", out, "--frames", "0:9", "--size", "0=100,5=900"},
         "--size"},
        {"farm option given twice", {"farm", in, "-o", out, "--frames", "0:9", "--chunk", "2", "--chunk=3"},
         "more than once"},
        {"render-only option", {"farm", in, "-o", out, "--frames", "0:9", "--preroll"}, "--preroll"},
        {"video quality beyond H.264's", {"farm", in, "-o", dir.file("v.mp4"), "--frames", "0:9", "--crf", "60"},
         "--crf: 60 is beyond 51"},
        {"colour resolution of a GIF", {"farm", in, "-o", dir.file("v.gif"), "--frames", "0:9", "--chroma", "444"},
         "--chroma applies only"},
        {"print controls", {"farm", in, "-o", out, "--frames", "0:9", "--print-controls"}, "'--print-controls'"},
        {"missing clip", {"farm", dir.file("clip.mp4"), "-o", out, "--frames", "0:9"}, "clip.mp4"},
        {"sequence with no file", {"farm", dir.file("in_%04d.png"), "-o", out, "--frames", "0:9"},
         "no file matches"},
        {"folder input", {"farm", dir.path, "-o", out, "--frames", "0:9"}, "is not a file"},
        {"TIFF frames over a background", {"farm", in, "-o", dir.file("f_%04d.tif"), "--frames", "0:9",
                                           "--background", "#102030"}, "--background applies only"},
        {"several frames, one file", {"farm", in, "-o", dir.file("one.png"), "--frames", "0:9"}, "frame field"},
        {"field in a folder name", {"farm", in, "-o", dir.file("d%d/f.png"), "--frames", "0:9"}, "file name"},
        {"missing output folder", {"farm", in, "-o", dir.file("none/f_%d.png"), "--frames", "0:9"},
         "storage that every node sees"},
        {"unreadable input", {"farm", dir.file("nothing.png"), "-o", out, "--frames", "0:9"}, "nothing.png"},
        {"status of no job", {"farm", "--status", "12x"}, "job id"},
        {"status with a render", {"farm", "--status", "12", "-o", out}, "--status"},
    };
    // Options that the farm sets itself are refused from --sbatch-arg in any spelling tried here:
    // in full, shortened as --outp, or inside a cluster. In -vo/x the v takes no value, so the o
    // behind it is the output option and /x its value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Only the render cases get --effect. Next to --status a render option is itself refused,
        // as the last case shows, and that would hide the complaint about the job id. Each case
        // has at least two words, so args[1] exists.
        if (args[1] != "--status") args.insert(args.end(), {"--effect", kEffectPath});
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Nothing was made beside the output.
    EXPECT_EQ(dir.names(), std::vector<std::string>({"in.png"}));
}

// These refusals depend on what lies on the disk, the numbers of a sequence's files or a frame
// that is already there, and not on the arguments alone.
TEST(FarmCommand, RefusesWhatASequentialRenderWould) {
    NEED_EFFECT();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 8, 6);
    // A sequence of five frames, 20 to 24.
    for (int n = 20; n <= 24; ++n) writeLayer(dir.file("s_00" + std::to_string(n) + ".png"), 8, 6);
    // The files are s_0020.png to s_0024.png, and frame numbers are file numbers: 20:25 asks for
    // one frame too many, and 0:5 begins before the first file.
    const std::string seq = dir.file("s_%04d.png");
    // Used twice: as the one frame the encode case reads, and as the frame within 0 to 9 that -n
    // must keep, for which the whole job is refused.
    writeLayer(dir.file("f_0003.png"), 8, 6);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        // A plate's frames are its file numbers.
        {"frames past the sequence's end", {"farm", seq, "-o", dir.file("o_%04d.png"), "--frames", "20:25"},
         "past the end"},
        {"frames before the sequence's first", {"farm", seq, "-o", dir.file("o_%04d.png"), "--frames", "0:5"},
         "before the sequence's first"},
        {"a start the sequence lacks", {"farm", seq, "-o", dir.file("o_%04d.png"), "--frames", "0:1",
                                        "--input-start", "30"}, "s_####.png"},
        {"sound from a still", {"encode", dir.file("f_%04d.png"), "--frames", "3:3", "-o", dir.file("v.mp4"),
                                "--audio-from", dir.file("in.png")}, "is not a clip"},
        {"an existing frame kept by -n", {"farm", dir.file("in.png"), "-o", dir.file("f_%04d.png"), "--frames",
                                          "0:9", "-n"}, "f_0003.png exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The encode case renders nothing and so gets no effect.
        if (args[0] == "farm") args.insert(args.end(), {"--effect", kEffectPath});
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // No farm folder was made for any of them.
    for (const std::string& name : dir.names()) EXPECT_EQ(name.find(".farm"), std::string::npos) << name;
}

TEST(FarmCommand, OptionsComeFromTheTable) {
    RenderOptions o;
    // Both spellings, --name value and --name=value, are mixed. The word after --sbatch-arg begins
    // with dashes itself and must still be taken as its value, not as an option of the farm.
    ASSERT_EQ(parseCommandLine(kCmdFarm,
                               {"in.png", "-o", "f_%d.png", "--frames", "3:40", "--chunk=5", "--cpus-per-task", "8",
                                "--partition", "gpu", "--time=1:00:00", "--sbatch-arg=--qos=low", "--sbatch-arg",
                                "--comment=two words", "--poll", "2", "--resume", "--no-wait", "--speed", "0=1,9=2"},
                               o).message,
              "");
    EXPECT_EQ(o.input, "in.png");
    EXPECT_EQ(o.firstFrame, 3);
    EXPECT_EQ(o.lastFrame, 40);
    EXPECT_EQ(o.farm.chunk, 5);
    EXPECT_EQ(o.farm.cpus, 8);
    EXPECT_EQ(o.farm.partition, "gpu");
    EXPECT_EQ(o.farm.timeLimit, "1:00:00");
    // Repeated uses add up in the order given, and each value stays one word, blanks included.
    EXPECT_EQ(o.farm.sbatchArgs, std::vector<std::string>({"--qos=low", "--comment=two words"}));
    EXPECT_EQ(o.farm.pollSeconds, 2);
    EXPECT_TRUE(o.farm.resume);
    EXPECT_TRUE(o.farm.noWait);
    // The keys are kept as the text that was typed; Speed is the control at index 1.
    EXPECT_EQ(o.controlTexts[1], "0=1,9=2");
    // The farm's own options are not render's, nor render's pre-roll the farm's.
    RenderOptions r;
    EXPECT_NE(parseRenderOptions({"in.png", "-o", "f.png", "--chunk", "5"}, r).message, "");
    EXPECT_NE(parseCommandLine(kCmdFarm, {"in.png", "--preroll"}, r).message, "");
    // r has been through two refused parses by now, so passing here also shows that they left
    // nothing behind that spoils the next one.
    EXPECT_EQ(parseRenderOptions({"in.png", "-o", "f_%d.png", "--frames", "2:3", "--preroll"}, r).message, "");
    EXPECT_TRUE(r.preroll);
}

}  // namespace
