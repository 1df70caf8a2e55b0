// The render pipeline's options end to end: any thread count and PNG
// compression write the same pixels, and --stats names every phase.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli_test_util.h"

namespace {

std::string frameName(int frame) { return "f_" + std::to_string(frame) + ".png"; }

TEST(EndToEnd, ThreadCountAndCompressionKeepEveryPixel) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba(40 * 30 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 97) % 256);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = i % 7 == 0 ? 0 : 255;
    writeRgbaPng(dir.file("in.png"), 40, 30, 8, rgba);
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
    for (const char* phase : {"decode", "effect render", "encode", "write", "total"}) {
        EXPECT_NE(stats.err.find(std::string("glimmerflight: stats: ") + phase), std::string::npos) << stats.err;
    }
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const std::string name = "/" + frameName(f);
        EXPECT_EQ(fileBytes(dir.file("many" + name)), fileBytes(dir.file("one" + name)));
        const PngImage one = loadPng(dir.file("one" + name));
        EXPECT_EQ(loadPng(dir.file("none" + name)).samples, one.samples);
        EXPECT_EQ(loadPng(dir.file("stats" + name)).samples, one.samples);
    }
}

}  // namespace
