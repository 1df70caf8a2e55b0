// Film frame numbers: a sequence's own file numbers for --frames, keyframes
// and the output files, --output-start renumbering the output, and '####'
// as an output frame field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/render_options.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Checks that film frame numbers survive from input to output, first in the pattern parser alone,
// then through whole command-line runs. The parser test calls the library directly, while the
// other tests write small PNG sequences into a scratch folder and start the render command on
// them. Pixel values derived from the file number let a written frame show which input it came
// from, whatever its own name says. Each test is driven by its own data and shares no state with
// the others.
TEST(FrameNumbers, OutputPatternsTakeHashesLikeInputSequences) {
    const struct {
        const char* path;
        const char* error;  // part of the refusal, or null
        int64_t frame;
        const char* name;   // the file of that frame
    } rows[] = {
        {"out_####.tif", nullptr, 1001, "out_1001.tif"},
        {"out_####.tif", nullptr, 7, "out_0007.tif"},
        {"out_#.png", nullptr, 12, "out_12.png"},
        {"o_%04d.png", nullptr, 3, "o_0003.png"},
        {"take#2.mp4", nullptr, 5, "take#2.mp4"},  // a video's name has no field
        {"o_##_%d.png", "more than one frame field", 0, ""},
        {"o_##########.png", "more than 9 '#'", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        FramePattern pattern;
        // An empty message means the pattern was accepted, so one string serves both the refusal
        // and the success rows.
        const std::string error = parseFramePattern(row.path, pattern).message;
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            continue;
        }
        // Stops here on a refusal, since a pattern that failed to parse has no meaningful path to
        // ask for.
        ASSERT_EQ(error, "");
        // The hash count is a minimum width: frame 7 in four hashes is padded to 0007, while frame
        // 12 in a single hash keeps both digits.
        EXPECT_EQ(pattern.pathFor(row.frame), row.name);
    }
}

// A plate numbered 1001..1010 through the probe effect, which copies its
// layer: which files a run writes, and which input each holds.
TEST(FrameNumbers, APlateKeepsItsNumbers) {
    ScratchDir dir;
    // The 24 samples are 3 x 2 pixels of RGBA. Taking the number modulo 256 fits it into 8 bits
    // and stays distinct across the plate: 1001 gives 233 and 1010 gives 242.
    for (int n = 1001; n <= 1010; ++n)
        writeRgbaPng(dir.file("plate_" + std::to_string(n) + ".png"), 3, 2, 8,
                     std::vector<uint16_t>(24, uint16_t(n % 256)));
    // 77 lies outside the plate's 233..242, so the still cannot be mistaken for a plate frame.
    writeRgbaPng(dir.file("still.png"), 3, 2, 8, std::vector<uint16_t>(24, 77));
    const std::string plate = dir.file("plate_####.png");
    const struct {
        const char* name;
        std::string input;
        // The output path must stay second, after -o, with a folder of its own per row: the loop
        // cuts the folder name from it and counts the files there.
        std::vector<std::string> args;
        std::vector<std::string> written;  // output names, first and last
        std::vector<int> holds;           // the input number of each, or -1 for the still
        int count;
        const char* refusal;  // or null
    } rows[] = {
        {"the whole plate", plate, {"-o", "all/o_%d.png"}, {"o_1001.png", "o_1010.png"}, {1001, 1010}, 10, nullptr},
        {"frames by file number", plate, {"-o", "part/o_####.png", "--frames", "1003:1005"},
         {"o_1003.png", "o_1005.png"}, {1003, 1005}, 3, nullptr},
        {"renumbered", plate, {"-o", "renum/o_%d.png", "--frames", "1003:1005", "--output-start", "1"},
         {"o_1.png", "o_3.png"}, {1003, 1005}, 3, nullptr},
        {"a still renumbered", dir.file("still.png"),
         {"-o", "still/f_%d.png", "--frames", "3:4", "--output-start", "10"}, {"f_10.png", "f_11.png"}, {-1, -1}, 2,
         nullptr},
        {"a still keeps its frame numbers", dir.file("still.png"), {"-o", "plain/f_%d.png", "--frames", "3:4"},
         {"f_3.png", "f_4.png"}, {-1, -1}, 2, nullptr},
        {"before the plate", plate, {"-o", "early/o_%d.png", "--frames", "1000:1002"}, {}, {}, 0,
         "lies before the sequence's first; the sequence has frames 1001..1010"},
        {"past the plate", plate, {"-o", "late/o_%d.png", "--frames", "1010:1011"}, {}, {}, 0,
         "is past the end; the sequence has frames 1001..1010"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = dir.file(row.args[1].substr(0, row.args[1].find('/')));
        ASSERT_EQ(runShell("mkdir -p '" + folder + "'").code, 0);
        std::vector<std::string> args = {"render", row.input, "--effect", kProbePath, "--quiet"};
        // Only arguments with a slash are moved into the scratch folder; options and ranges such
        // as 1003:1005 pass unchanged.
        for (const std::string& a : row.args) args.push_back(a.find('/') != std::string::npos ? dir.file(a) : a);
        const RunResult r = runCli(args);
        // Counted before the refusal branch, so a refused range must leave nothing behind even
        // where it overlaps the plate, as 1000:1002 does.
        const RunResult listing = runShell("ls '" + folder + "' | wc -l");
        EXPECT_EQ(std::atoi(listing.out.c_str()), row.count) << "files written";
        if (row.refusal) {
            EXPECT_EQ(r.code, 2);
            EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        for (size_t i = 0; i < row.written.size(); ++i) {
            const PngImage image = loadPng(folder + "/" + row.written[i]);
            ASSERT_FALSE(image.samples.empty()) << row.written[i];
            // Output o_1.png of the renumbered row must hold 1003 % 256 = 235, which shows that
            // renumbering changes the name and not the frame read.
            EXPECT_EQ(image.samples[0], row.holds[i] < 0 ? 77 : row.holds[i] % 256) << row.written[i];
        }
    }
}

// Keyframes are numbered as --frames is: 1001= is the plate's first frame.
TEST(FrameNumbers, KeyframesUseThePlatesNumbers) {
    ScratchDir dir;
    for (int n = 1001; n <= 1003; ++n)
        writeRgbaPng(dir.file("p_" + std::to_string(n) + ".png"), 2, 2, 8, std::vector<uint16_t>(16, 9));
    // Frame 1002 has no key and lies halfway between 0 and 2, so it must come out as 1.
    const RunResult r = runCli({"render", dir.file("p_%d.png"), "--print-controls", "--effect", kProbePath,
                                "--speed", "1001=0,1003=2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("frame 1001: "), std::string::npos) << r.out;
    // The trailing space ends the number, so a value such as 0.5 does not match.
    EXPECT_NE(r.out.find("speed=0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 1002: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("speed=1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 1003: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("speed=2 "), std::string::npos) << r.out;
    // Guards against the frames being counted from zero instead of by file number.
    EXPECT_EQ(r.out.find("frame 0: "), std::string::npos) << r.out;
}

}  // namespace
