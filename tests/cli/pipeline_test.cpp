// The render pipeline's options end to end: any thread count and PNG
// compression write the same pixels, and --stats names every phase.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Renders small pictures with the effect module and compares runs that differ in how the work is
// done: threads, instances, PNG compression or reuse of a buffer. The tests build their input from
// a formula and hold the results against a reference run, byte for byte where the encoding is the
// same and by decoded samples where it is not. Each run has a folder or file names of its own, so
// results cannot mix. frameName gives the name that the pattern f_%d.png produces for a frame.
// Without an effect path the tests are skipped.
std::string frameName(int frame) { return "f_" + std::to_string(frame) + ".png"; }

TEST(EndToEnd, ThreadCountAndCompressionKeepEveryPixel) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba(40 * 30 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 97) % 256);
    // Samples are interleaved RGBA, so alpha sits at index 3, 7, 11 and so on. Where that index is
    // divisible by 7, first at 7 and then at 35, the pixel becomes fully transparent; the others
    // are opaque.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = i % 7 == 0 ? 0 : 255;
    writeRgbaPng(dir.file("in.png"), 40, 30, 8, rgba);
    // Writes frames 0 to 7, both ends included, into a folder named by the caller. Apart from the
    // folder, only the extra arguments differ between calls, so a difference in the pixels must
    // come from them.
    auto render = [&](const std::string& folder, std::vector<std::string> extra) {
        mkdir(dir.file(folder).c_str(), 0755);
        std::vector<std::string> args = {"render", dir.file("in.png"), "-o", dir.file(folder + "/f_%d.png"),
                                         "--effect", kEffectPath, "--quiet", "--frames", "0:7", "--grid", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args);
    };
    ASSERT_EQ(render("one", {"--jobs", "1"}).code, 0);
    ASSERT_EQ(render("many", {"--jobs", "5"}).code, 0);
    ASSERT_EQ(render("none", {"--png-compression", "0"}).code, 0);
    const RunResult stats = render("stats", {"--png-compression", "9", "--stats"});
    ASSERT_EQ(stats.code, 0);
    // The lambda passes --quiet too, so the statistics must be printed in spite of it.
    for (const char* phase : {"decode", "effect render", "encode", "write", "total"}) {
        EXPECT_NE(stats.err.find(std::string("glimmerflight: stats: ") + phase), std::string::npos) << stats.err;
    }
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const std::string name = "/" + frameName(f);
        // The number of jobs must not touch the encoding, so whole files are compared. Compression
        // levels change the file's bytes, so those runs are compared by their decoded samples.
        EXPECT_EQ(fileBytes(dir.file("many" + name)), fileBytes(dir.file("one" + name)));
        const PngImage one = loadPng(dir.file("one" + name));
        EXPECT_EQ(loadPng(dir.file("none" + name)).samples, one.samples);
        EXPECT_EQ(loadPng(dir.file("stats" + name)).samples, one.samples);
    }
}

// Frames large enough for the effect's band threads: every thread count,
// in a program of its own each (the effect reads the limit once), gives the
// same files as the render thread alone, 8 and 16 bit.
TEST(EndToEnd, RenderThreadsKeepEveryByte) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba(320 * 288 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 131) % 256);
    // The test for 11 comes first: alpha index 11 gives 0, index 15 gives 128, and index 55,
    // divisible by both 11 and 5, gives 0. The picture thus holds clear, half transparent and
    // opaque pixels.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = i % 11 == 0 ? 0 : (i % 5 == 0 ? 128 : 255);
    writeRgbaPng(dir.file("in.png"), 320, 288, 8, rgba);
    for (const char* depth : {"8", "16"}) {
        for (const char* threads : {"1", "2", "7"}) {
            const std::string folder = dir.file(std::string("t") + threads + "_" + depth);
            mkdir(folder.c_str(), 0755);
            // The command is one string, and the single quotes keep a path with a blank in it
            // together as one argument.
            const RunResult r = runExe("render '" + dir.file("in.png") + "' -o '" + folder + "/f_%d.png' --effect '" +
                                       kEffectPath + "' --quiet --frames 0:3 --size 300 --depth " + depth +
                                       " --render-threads " + threads);
            ASSERT_EQ(r.code, 0) << r.err;
        }
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(std::string(depth) + "-bit frame " + std::to_string(f));
            const std::vector<uint8_t> alone = fileBytes(dir.file(std::string("t1_") + depth + "/" + frameName(f)));
            // Two empty results would compare equal, so the reference must hold data before the
            // comparisons mean anything.
            ASSERT_FALSE(alone.empty());
            EXPECT_EQ(fileBytes(dir.file(std::string("t2_") + depth + "/" + frameName(f))), alone);
            EXPECT_EQ(fileBytes(dir.file(std::string("t7_") + depth + "/" + frameName(f))), alone);
        }
    }
}

// Several effect instances render frames side by side, each stepping
// through the frames of the others on a 1 x 1 layer: every count gives the
// same files as one instance, for a still and a sequence, 8 and 16 bit,
// Speed keyframes, a pre-roll before a first frame above 0, and frame
// counts no instance count divides.
TEST(EndToEnd, EveryInstanceCountGivesTheSameFiles) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    auto picture = [](int seed) {
        std::vector<uint16_t> rgba(40 * 30 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 97 + seed * 31) % 256);
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = (i + seed) % 7 == 0 ? 0 : 255;
        return rgba;
    };
    writeRgbaPng(dir.file("in.png"), 40, 30, 8, picture(0));
    for (int f = 0; f < 14; ++f) writeRgbaPng(dir.file("seq_" + std::to_string(10 + f) + ".png"), 40, 30, 16, picture(f));
    const struct {
        const char* name;
        std::string input;
        const char* depth;
        std::vector<std::string> extra;
        int first, last;
    } cases[] = {
        {"still, 8-bit, pre-roll", dir.file("in.png"), "8", {"--frames", "3:13", "--preroll"}, 3, 13},
        {"still, 16-bit, from 2", dir.file("in.png"), "16", {"--frames", "2:8"}, 2, 8},
        // A sequence's frames are its file numbers, 10..23.
        {"sequence, 16-bit, pre-roll", dir.file("seq_%d.png"), "16", {"--frames", "11:23", "--preroll"}, 11, 23},
        {"sequence, 8-bit", dir.file("seq_%d.png"), "8", {"--frames", "10:16"}, 10, 16},
    };
    int run = 0;
    for (const auto& c : cases) {
        std::string reference;
        for (int instances = 1; instances <= 5; ++instances) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(instances) + " instances");
            const std::string folder = "run" + std::to_string(run++);
            mkdir(dir.file(folder).c_str(), 0755);
            std::vector<std::string> args = {"render", c.input, "-o", dir.file(folder + "/f_%d.png"), "--effect",
                                             kEffectPath, "--quiet", "--depth", c.depth, "--grid", "2", "--scatter",
                                             "60", "--speed", "0=0.5,4=-1.5,9=2", "--instances",
                                             std::to_string(instances)};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const RunResult r = runCli(args);
            ASSERT_EQ(r.code, 0) << r.err;
            if (instances == 1) {
                reference = folder;
                continue;
            }
            for (int f = c.first; f <= c.last; ++f) {
                const std::vector<uint8_t> one = fileBytes(dir.file(reference + "/" + frameName(f)));
                ASSERT_FALSE(one.empty()) << frameName(f);
                EXPECT_EQ(fileBytes(dir.file(folder + "/" + frameName(f))), one) << frameName(f);
            }
            EXPECT_FALSE(fileExists(dir.file(folder + "/" + frameName(c.last + 1))));
            EXPECT_FALSE(fileExists(dir.file(folder + "/" + frameName(c.first - 1))));
        }
        // The frames do differ, so an instance off by a frame would show.
        EXPECT_NE(fileBytes(dir.file(reference + "/" + frameName(c.first))),
                  fileBytes(dir.file(reference + "/" + frameName(c.first + 1))));
    }
}

// The host does not clear a frame buffer before handing it to the effect
// again: each frame of a run through one reused buffer is the same as the
// frame rendered alone in a new one, although the frames differ.
TEST(EndToEnd, AFrameIsExactInABufferThatHeldAnEarlierFrame) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba(36 * 28 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 61) % 256);
    writeRgbaPng(dir.file("in.png"), 36, 28, 8, rgba);
    const std::vector<std::string> common = {"--effect", kEffectPath, "--quiet", "--grid", "3", "--size", "250",
                                             "--speed", "0=2,5=4", "--scatter", "80"};
    for (const char* depth : {"8", "16"}) {
        SCOPED_TRACE(std::string(depth) + "-bit");
        const std::string run = dir.file(std::string("run") + depth + "_%d.png");
        // One instance and one job, so that the six frames pass one after another through the
        // single reused buffer.
        std::vector<std::string> args = {"render", dir.file("in.png"), "-o", run, "--frames", "0:5", "--jobs",
                                         "1", "--instances", "1", "--depth", depth};
        args.insert(args.end(), common.begin(), common.end());
        ASSERT_EQ(runCli(args).code, 0);
        for (int f = 0; f <= 5; ++f) {
            SCOPED_TRACE(f);
            const std::string alone = dir.file(std::string("alone") + depth + "_" + std::to_string(f) + ".png");
            // --preroll takes the effect through the frames before f without writing them, so it
            // reaches f with the same history as in the run. Otherwise a difference could come
            // from the effect's state and not from the buffer.
            std::vector<std::string> one = {"render", dir.file("in.png"), "-o", alone, "--frames", std::to_string(f),
                                            "--preroll", "--depth", depth};
            one.insert(one.end(), common.begin(), common.end());
            ASSERT_EQ(runCli(one).code, 0);
            const std::string inRun = dir.file(std::string("run") + depth + "_" + std::to_string(f) + ".png");
            EXPECT_EQ(fileBytes(inRun), fileBytes(alone));
            // Frame 0 has no predecessor. From frame 1 on the picture must differ from the one
            // before, or leftovers of the earlier frame could go unnoticed.
            if (f > 0) {
                EXPECT_NE(loadPng(inRun).samples,
                          loadPng(dir.file(std::string("run") + depth + "_" + std::to_string(f - 1) + ".png")).samples);
            }
        }
    }
}

}  // namespace
