// Whole runs with the real effect module on tiny generated pictures; frames
// are checked for properties that follow from the effect's definition, never
// against pictures the renderer made itself.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// GTEST_SKIP returns from the enclosing function, so this has to stand in the test body itself,
// ahead of any use of kEffectPath: a null path cannot be made into a std::string.
#define NEED_EFFECT()                                                  \
    do {                                                               \
        if (!kEffectPath) GTEST_SKIP() << "no effect module in this build"; \
    } while (0)

// Runs with --quiet, so tests that look for the summary or a hint call runCli themselves. The
// extra options come last.
RunResult renderWithEffect(const std::string& input, const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", input, "-o", output, "--effect", kEffectPath, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// The value a sample has after passing through the 0 to 32768 range of a 16-bit world. From 8
// bits, 90 becomes 11565 and then 23130, which is 90 * 257. From 16 bits the trip is not exact: 1
// becomes 1 and then 2, and 5 becomes 3 and then 6. The largest products stay below 2^32, so
// uint32_t is wide enough.
uint16_t to16(int inDepth, uint32_t v) {
    // Into a 16-bit world and back out to a 16-bit file.
    const uint32_t w = inDepth == 8 ? (v * 32768 + 127) / 255 : (v * 32768 + 32767) / 65535;
    return static_cast<uint16_t>((std::min<uint32_t>(w, 32768) * 65535 + 16384) / 32768);
}

// Renders each PNG colour type at full blend, once at the file's own depth and once at each forced
// depth, and compares every sample with values worked out here by arithmetic.
TEST(EndToEnd, FullBlendGivesBackTheInputForEveryColourType) {
    NEED_EFFECT();
    struct Case {
        const char* name;
        RawPng png;
        std::vector<uint16_t> rgba;  // the file's samples expanded
        int depth;
    };
    // Both rows of the picture are the same, so a case lists the expected samples of one row and
    // the check below repeats them.
    auto raw = [](int colourType, int bitDepth, std::vector<uint8_t> row, int width) {
        RawPng p;
        p.width = width;
        p.height = 2;
        p.colourType = colourType;
        p.bitDepth = bitDepth;
        p.rows = {row, row};
        return p;
    };
    std::vector<Case> cases = {
        {"gray", raw(PNG_COLOR_TYPE_GRAY, 8, {0, 90, 255}, 3), {0, 0, 0, 255, 90, 90, 90, 255, 255, 255, 255, 255}, 8},
        {"gray+alpha", raw(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 0, 200, 77}, 2), {10, 10, 10, 0, 200, 200, 200, 77}, 8},
        {"rgb", raw(PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 128, 0}, 2), {1, 2, 3, 255, 250, 128, 0, 255}, 8},
        {"rgba", raw(PNG_COLOR_TYPE_RGB_ALPHA, 8, {9, 8, 7, 0, 60, 70, 80, 1}, 2), {9, 8, 7, 0, 60, 70, 80, 1}, 8},
        {"palette+tRNS", raw(PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, 2), {40, 50, 60, 255, 200, 100, 50, 30}, 8},
        {"rgba 16", raw(PNG_COLOR_TYPE_RGB_ALPHA, 16, {0x12, 0x34, 0, 1, 0xFF, 0xFF, 0x80, 0x00}, 1),
         {0x1234, 1, 0xFFFF, 0x8000}, 16},
        {"gray 16", raw(PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD, 0x00, 0x05}, 2),
         {0xABCD, 0xABCD, 0xABCD, 0xFFFF, 5, 5, 5, 0xFFFF}, 16},
    };
    // Index 4 is the palette case, so this must follow the order of the list above. Entry 0 is
    // 200, 100, 50 with alpha 30; entry 1 has no alpha of its own and counts as 255. The row {1,
    // 0} therefore starts with the opaque colour.
    cases[4].png.palette = {200, 100, 50, 40, 50, 60};
    cases[4].png.paletteAlpha = {30};
    ScratchDir dir;
    for (const Case& c : cases) {
        for (const char* depth : {"", "8", "16"}) {
            SCOPED_TRACE(std::string(c.name) + " depth '" + depth + "'");
            writeRawPng(dir.file("in.png"), c.png);
            std::vector<std::string> extra = {"--blend", "1"};
            // An empty depth leaves the option out, and the output is then expected to keep the
            // input's depth.
            if (*depth) extra.insert(extra.end(), {"--depth", depth});
            const RunResult r = renderWithEffect(dir.file("in.png"), dir.file("out.png"), extra);
            ASSERT_EQ(r.code, 0) << r.err;
            const PngImage out = loadPng(dir.file("out.png"));
            const int outDepth = *depth ? std::atoi(depth) : c.depth;
            EXPECT_EQ(out.bitDepth, outDepth);
            std::vector<uint16_t> expected;
            for (int row = 0; row < 2; ++row)
                for (uint16_t v : c.rgba) {
                    // Eight bits in and out must be exact, while 16 to 16 still goes through the
                    // world's coarser range. The last branch scales 16 bits to 8 with rounding:
                    // 0xABCD is 43981, and (43981 * 255 + 32767) / 65535 gives 171.
                    if (outDepth == c.depth) expected.push_back(outDepth == 8 ? v : to16(16, v));
                    else if (outDepth == 16) expected.push_back(to16(8, v));
                    else expected.push_back(static_cast<uint16_t>((v * 255u + 32767) / 65535));
                }
            EXPECT_EQ(out.samples, expected);
        }
    }
}

// Output folders are made as frames need them, whether nested or with the frame number in their
// name, and the summary lists each one. A run refused for its input must not have made any.
TEST(EndToEnd, MissingOutputFoldersAreMadeAndNamed) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 3, 2, 8, std::vector<uint16_t>(24, 180));
    writeTextFile(dir.file("text.png"), "not a picture\n");
    const struct {
        const char* name;
        std::string input, output;
        int code;
        std::vector<std::string> files;    // there afterwards
        std::vector<std::string> folders;  // named in the summary
    } rows[] = {
        {"two deep", dir.file("in.png"), dir.file("out/a/f_%02d.png"), 0, {"out/a/f_00.png", "out/a/f_01.png"},
         {"out", "out/a"}},
        {"a field in a folder's name", dir.file("in.png"), dir.file("shot_%d/f.png"), 0,
         {"shot_0/f.png", "shot_1/f.png"}, {"shot_0", "shot_1"}},
        {"a refused input leaves none behind", dir.file("text.png"), dir.file("gone/f_%d.png"), 2, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Called without --quiet, since the folder names are looked for in the summary. Frames 0:1
        // means both 0 and 1, hence two files or two numbered folders.
        const RunResult r = runCli({"render", row.input, "-o", row.output, "--effect", kEffectPath, "--frames", "0:1"});
        EXPECT_EQ(r.code, row.code) << r.err;
        for (const std::string& file : row.files) EXPECT_EQ(pngHeader(dir.file(file)).width, 3u) << file;
        for (const std::string& folder : row.folders)
            EXPECT_NE(r.err.find("made folder " + dir.file(folder) + "\n"), std::string::npos) << r.err;
        if (row.code != 0) {
            EXPECT_EQ(r.err.find("made folder"), std::string::npos) << r.err;
        }
    }
    // The listing shows that \"gone\" was not made. It is taken before the quiet run below, which
    // adds a folder \"q\".
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", "out", "shot_0", "shot_1", "text.png"}));
    // --quiet names nothing.
    const RunResult quiet = renderWithEffect(dir.file("in.png"), dir.file("q/f.png"), {});
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// A still rendered to a video without --frames succeeds but prints a hint with a range that lasts
// five seconds at the chosen rate. Giving --frames or --quiet must silence it.
TEST(EndToEnd, AStillIntoAVideoWithoutFramesSaysHowToMakeItLonger) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 4, 2, 8, std::vector<uint16_t>(32, 180));
    // A stand-in encoder that copies the frames it is piped to its output.
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    // The loop leaves the last argument, the output name, in \"last\"; a leading \"file:\" is
    // stripped before standard input is copied there.
    writeTextFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nfor a; do last=$a; done\ncat > \"${last#file:}\"\n");
    ASSERT_EQ(chmod(dir.file("bin/ffmpeg").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string savedPath = oldPath ? oldPath : "";
    // The script's folder comes first so that it is found ahead of an installed ffmpeg; the system
    // folders stay for the cat it calls. Up to the restore at the end the checks are EXPECTs,
    // which do not return, so a failure cannot leave this PATH to later tests.
    setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);
    // The last frame is five seconds of frames, rounded to a whole number, less one: 24 * 5 = 120
    // gives 119, 29.97 * 5 = 149.85 gives 149, and 12.5 * 5 = 62.5 counts as 63 and gives 62.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const char* hint;  // nullptr: none
    } rows[] = {
        {"at 24 fps", {}, "--frames 0:119 makes five seconds"},
        {"at 29.97 fps", {"--fps", "29.97"}, "--frames 0:149 makes five seconds"},
        {"at 12.5 fps", {"--fps", "25/2"}, "--frames 0:62 makes five seconds"},
        {"with --frames", {"--frames", "0:3"}, nullptr},
        {"quiet", {"--quiet"}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"render", dir.file("in.png"), "-o", dir.file("v.mp4"), "--effect", kEffectPath};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        if (row.hint) {
            EXPECT_NE(r.err.find(row.hint), std::string::npos) << r.err;
        } else {
            // Rows without a hint look for the wording that all the hints share, so a hint with
            // any range would be caught.
            EXPECT_EQ(r.err.find("five seconds"), std::string::npos) << r.err;
        }
    }
    setenv("PATH", savedPath.c_str(), 1);
}

// Sizes are divided by the factor and rounded up, so an edge never falls to 0: 7 / 2 gives 4, 9 /
// 4 gives 3 and 5 / 64 gives 1. A single number applies to both axes, while \"3x2\" is horizontal
// then vertical.
TEST(EndToEnd, DownsampledOutputSizes) {
    NEED_EFFECT();
    const struct {
        int width, height;
        const char* factor;
        uint32_t outWidth, outHeight;
    } cases[] = {
        {7, 5, "1", 7, 5}, {7, 5, "2", 4, 3}, {7, 5, "3x2", 3, 3}, {7, 5, "64", 1, 1}, {9, 9, "1x4", 9, 3},
        {64, 64, "64x1", 1, 64},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " / " + c.factor);
        writeRgbaPng(dir.file("in.png"), c.width, c.height, 8,
                     std::vector<uint16_t>(static_cast<size_t>(c.width * c.height * 4), 180));
        const RunResult r = renderWithEffect(dir.file("in.png"), dir.file("out.png"), {"--downsample", c.factor});
        ASSERT_EQ(r.code, 0) << r.err;
        const PngHeader h = pngHeader(dir.file("out.png"));
        EXPECT_EQ(h.width, c.outWidth);
        EXPECT_EQ(h.height, c.outHeight);
    }
}

// Scatter 0, Phase 0 and no travel yet put every star at depth phase 65536 / 3,
// so each dot is centred at k x (grid point - centre) + centre with one k.
TEST(EndToEnd, FirstFrameDotsSitAtTheirScaledGridPoints) {
    NEED_EFFECT();
    const int width = 400, height = 200;
    // The coordinates are all multiples of 4, so each coloured pixel lies on a point of the grid
    // at spacing 4. They are spread out so that their dots cannot overlap.
    struct Dot {
        int x, y;
        uint16_t r, g, b;
    } dots[] = {{12, 12, 255, 0, 0}, {388, 188, 0, 255, 0}, {196, 100, 0, 0, 255}, {20, 180, 255, 255, 0}};
    // All other pixels start fully transparent, so anything visible in the output has to come from
    // one of the four dots.
    std::vector<uint16_t> rgba(static_cast<size_t>(width * height * 4), 0);
    for (const Dot& d : dots) {
        uint16_t* p = &rgba[(static_cast<size_t>(d.y) * width + d.x) * 4];
        p[0] = d.r;
        p[1] = d.g;
        p[2] = d.b;
        p[3] = 255;
    }
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), width, height, 8, rgba);
    // k comes out at about 0.999993, so a dot 188 pixels from the centre moves by only about 0.001
    // pixel. A grid or centre that is off by whole pixels therefore shows up clearly.
    const double w = 21845.333333333332, D = (w - 21845.11488) * 2.0, k = 65536.0 / (D + 65536.0);
    const double radius = k * 4.0;  // Size 100 at Grid Spacing 4
    for (const char* fps : {"24", "30/7"}) {
        // Frame 0 is rendered alone and as the start of a run, at two rates. The expected picture
        // is the same in all four, as no travel has happened yet.
        for (const char* frames : {"0", "0:1"}) {
            SCOPED_TRACE(std::string("fps ") + fps + " frames " + frames);
            const RunResult r = renderWithEffect(dir.file("in.png"), dir.file("f_%d.png"),
                                                 {"--scatter", "0", "--phase", "0", "--fps", fps, "--frames", frames});
            ASSERT_EQ(r.code, 0) << r.err;
            const PngImage out = loadPng(dir.file("f_0.png"));
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint16_t* p = out.pixel(x, y);
                    if (p[3] == 0) continue;
                    // Every visible pixel belongs to a dot whose centre is within reach.
                    bool near = false;
                    for (const Dot& d : dots) {
                        const double cx = k * (d.x - width / 2.0) + width / 2.0;
                        const double cy = k * (d.y - height / 2.0) + height / 2.0;
                        // A square reach with one pixel of slack for soft edges and rounding. This
                        // proves that nothing lies elsewhere; the loop after it proves that each
                        // dot is really there.
                        if (std::fabs(x - cx) <= radius + 1 && std::fabs(y - cy) <= radius + 1) near = true;
                    }
                    ASSERT_TRUE(near) << "pixel " << x << "," << y;
                }
            }
            for (const Dot& d : dots) {
                SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y));
                const double cx = k * (d.x - width / 2.0) + width / 2.0;
                const double cy = k * (d.y - height / 2.0) + height / 2.0;
                // The cast truncates, so a centre at 387.999 reads pixel 387. With a radius of
                // nearly 4 that is still well inside the dot.
                const uint16_t* p = out.pixel(static_cast<int>(cx), static_cast<int>(cy));
                EXPECT_GT(p[3], 0);
                // The dot carries its pixel's colour: no channel that the source lacks.
                if (d.r == 0) {
                    EXPECT_EQ(p[0], 0);
                }
                if (d.g == 0) {
                    EXPECT_EQ(p[1], 0);
                }
                if (d.b == 0) {
                    EXPECT_EQ(p[2], 0);
                }
            }
        }
    }
}

// Frame 5 rendered alone must match frame 5 of the run 0:5, so at constant speed a frame cannot
// depend on the ones rendered before it.
TEST(EndToEnd, AFrameAloneEqualsTheSameFrameOfARunAtConstantSpeed) {
    NEED_EFFECT();
    ScratchDir dir;
    std::vector<uint16_t> rgba;
    // A varied pattern, so that a shifted star changes the picture. Every fourth sample is alpha,
    // and setting 0x80 keeps it at 128 or more, leaving no pixel transparent.
    for (int i = 0; i < 48 * 32 * 4; ++i) rgba.push_back(static_cast<uint16_t>((i * 53) % 256 | ((i % 4 == 3) ? 0x80 : 0)));
    writeRgbaPng(dir.file("in.png"), 48, 32, 8, rgba);
    for (const char* fps : {"24", "25/3"}) {
        SCOPED_TRACE(fps);
        ASSERT_EQ(renderWithEffect(dir.file("in.png"), dir.file("run_%d.png"),
                                   {"--frames", "0:5", "--fps", fps, "--speed", "0.7", "--scatter", "20"})
                      .code,
                  0);
        ASSERT_EQ(renderWithEffect(dir.file("in.png"), dir.file("alone.png"),
                                   {"--frames", "5", "--fps", fps, "--speed", "0.7", "--scatter", "20"})
                      .code,
                  0);
        // Whole files are compared, so the encoding has to repeat exactly as well as the pixels.
        EXPECT_EQ(fileBytes(dir.file("alone.png")), fileBytes(dir.file("run_5.png")));
        // And the stars did move between frames.
        EXPECT_NE(fileBytes(dir.file("run_4.png")), fileBytes(dir.file("run_5.png")));
    }
}

// The depth option decides the bit depth of the file, and the output is RGBA in both cases.
TEST(EndToEnd, EightAndSixteenBitFrames) {
    NEED_EFFECT();
    ScratchDir dir;
    std::vector<uint16_t> rgba(32 * 24 * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 40, rgba[i + 2] = 90, rgba[i + 3] = 255;
    writeRgbaPng(dir.file("in.png"), 32, 24, 8, rgba);
    for (const char* depth : {"8", "16"}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(renderWithEffect(dir.file("in.png"), dir.file("out.png"), {"--depth", depth}).code, 0);
        const PngHeader h = pngHeader(dir.file("out.png"));
        EXPECT_EQ(h.bitDepth, std::atoi(depth));
        EXPECT_EQ(h.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
        const PngImage out = loadPng(dir.file("out.png"));
        size_t visible = 0;
        // Counts pixels with nonzero alpha, the fourth sample of each. An empty frame would pass
        // the header checks, so at least one pixel must show.
        for (size_t i = 3; i < out.samples.size(); i += 4) visible += out.samples[i] != 0;
        EXPECT_GT(visible, 0u);
    }
}

TEST(EndToEnd, AFrameThatCannotBeWrittenStopsTheRunAndLeavesNoPartialFile) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 16, 16, 8, std::vector<uint16_t>(16 * 16 * 4, 255));
    // A folder in the place of frame 2: its file cannot be put there.
    ASSERT_EQ(mkdir(dir.file("f_2.png").c_str(), 0755), 0);
    const RunResult r = renderWithEffect(dir.file("in.png"), dir.file("f_%d.png"), {"--frames", "0:4"});
    EXPECT_EQ(r.code, 1);
    // Finding the text at position 0 means the message starts with it, so nothing may be printed
    // before the error. The exit code is 1 for a failed run, where a refused input gives 2.
    EXPECT_EQ(r.err.rfind("glimmerflight: frame 2: cannot write", 0), 0u) << r.err;
    // Frames 0 and 1 are kept, and 3 and 4 are absent because the run stopped. The f_2.png listed
    // is the folder made above, and no temporary file is left beside it.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f_0.png", "f_1.png", "f_2.png", "in.png"}));
}

// Runs the built program through a shell instead of calling runCli, and passes no --effect, so the
// module has to be found by the program itself.
TEST(Executable, FindsTheModuleBesideItAndKeepsStderrPlainOffATerminal) {
    NEED_EFFECT();
    const RunResult about = runExe("about");
    EXPECT_EQ(about.code, 0) << about.out;
    EXPECT_NE(about.out.find("Glimmerflight, v2.1"), std::string::npos) << about.out;
    // A carriage return is what the progress bar redraws itself with, so its absence shows that no
    // bar was drawn.
    EXPECT_EQ(about.out.find('\r'), std::string::npos);

    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 24, 16, 8, std::vector<uint16_t>(24 * 16 * 4, 255));
    const RunResult render = runExe("render '" + dir.file("in.png") + "' -o '" + dir.file("f_%03d.png") + "' --frames 0:2");
    EXPECT_EQ(render.code, 0) << render.out;
    // No progress bar when stderr is not a terminal: just the summary line.
    EXPECT_EQ(render.out.find('\r'), std::string::npos);
    EXPECT_EQ(render.out.rfind("glimmerflight: 3 frames written in ", 0), 0u) << render.out;
    // One newline in all: the summary is the only line printed.
    EXPECT_EQ(std::count(render.out.begin(), render.out.end(), '\n'), 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f_000.png", "f_001.png", "f_002.png", "in.png"}));

    const RunResult quiet = runExe("render '" + dir.file("in.png") + "' -o '" + dir.file("q.png") + "' --quiet");
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");

    // An explicit path is not replaced by the module beside the program: the run fails and names
    // the file it could not load.
    const RunResult missing = runExe("about --effect '" + dir.file("nothing.so") + "'");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("nothing.so"), std::string::npos) << missing.out;
}

// With --progress=json each frame prints one JSON object on a line of its own, even without a
// terminal, and the usual summary still appears.
TEST(Executable, JsonProgressForTools) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 24, 16, 8, std::vector<uint16_t>(24 * 16 * 4, 255));
    const std::string render = "render '" + dir.file("in.png") + "' -o '" + dir.file("f_%d.png") + "' --frames 0:2";
    const RunResult json = runExe(render + " --progress=json");
    EXPECT_EQ(json.code, 0) << json.out;
    std::istringstream lines(json.out);
    std::string line;
    std::vector<std::string> objects;
    // The summary shares this output, so only lines that begin like a progress object are kept.
    while (std::getline(lines, line))
        if (line.rfind("{\"frame\":", 0) == 0) objects.push_back(line);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    // The comma after the total keeps a longer number such as 30 from matching.
    EXPECT_NE(objects.back().find("\"done\":3,\"total\":3,"), std::string::npos) << objects.back();
    EXPECT_NE(json.out.find("glimmerflight: 3 frames written in "), std::string::npos) << json.out;
    // --quiet outweighs it; a value outside the choices is refused.
    EXPECT_EQ(runExe(render + " --progress=json --quiet").out, "");
    const RunResult bad = runExe(render + " --progress=yaml");
    // A refused option value exits with 2, like a refused input, and the message names the option.
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.out.find("--progress"), std::string::npos) << bad.out;
}

TEST(Executable, ProgressBarOnATerminalOnly) {
    // NEED_EFFECT is not used, because this test renders with the module at kProbePath. What it
    // does need is the script command, which not every system has.
    if (runShell("command -v script >/dev/null").code != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 40, 30, 8, std::vector<uint16_t>(40 * 30 * 4, 255));
    // Paths are in single quotes because the whole command is later placed inside double quotes
    // for script.
    const std::string render = "'" + std::string(kExePath) + "' render '" + dir.file("in.png") + "' -o '" +
                               dir.file("f_%d.png") + "' --frames 0:2 --effect '" + kProbePath + "'";
    // script(1) runs the command with a terminal on its standard streams.
    const RunResult bar = runShell("script -qec \"" + render + "\" /dev/null </dev/null");
    EXPECT_EQ(bar.code, 0) << bar.out;
    // The final redraw must show a full bar with all three frames counted. The summary follows it
    // and does not replace it.
    EXPECT_NE(bar.out.find("\r[########################] 3/3 frames"), std::string::npos) << bar.out;
    EXPECT_NE(bar.out.find("elapsed"), std::string::npos) << bar.out;
    EXPECT_NE(bar.out.find("glimmerflight: 3 frames written in "), std::string::npos) << bar.out;

    const RunResult quiet = runShell("script -qec \"" + render + " --quiet\" /dev/null </dev/null");
    EXPECT_EQ(quiet.code, 0) << quiet.out;
    // The bar and the summary both contain this word, so one search shows that --quiet silences
    // both, even on a terminal.
    EXPECT_EQ(quiet.out.find("frames"), std::string::npos) << quiet.out;
}

}  // namespace
