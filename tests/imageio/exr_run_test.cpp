// The command line's --exr-compression reaches the OpenEXR file a run writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli_test_util.h"
#include "tests/imageio/exr_files.h"

using namespace gf;

namespace {

TEST(ExrRun, TheCompressionOptionNamesTheFilesCompression) {
    if (!kEffectPath) GTEST_SKIP() << "this build has no effect module";
    ScratchDir dir;
    std::vector<uint16_t> rgba(9 * 5 * 4);
    // Opaque pixels, with colours kept within 8 bits: sample 8 is 296 % 256 = 40.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<uint16_t>(i * 37 % 256);
    writeRgbaPng(dir.file("in.png"), 9, 5, 8, rgba);
    // The option's words and the compression attribute the library stores.
    const struct {
        const char* option;
        const char* stored;
    } rows[] = {{"none", "compression 0"}, {"rle", "compression 1"}, {"zips", "compression 2"},
                {"zip", "compression 3"},  {"piz", "compression 4"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        // The run puts the frame number in place of %d, so frame 0 of "zip" is read back below as
        // zip_0.exr. The option in the name keeps the runs' files apart.
        const std::string output = dir.file(std::string(row.option) + "_%d.exr");
        const RunResult run = runCli({"render", dir.file("in.png"), "-o", output, "--frames", "0:0", "--effect",
                                      kEffectPath, "--quiet", "--exr-compression", row.option});
        // A failed run ends the test here with its error text, before readExr can throw on a file
        // that was not written.
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(readExr(dir.file(std::string(row.option) + "_0.exr")).attributes.at("compression"), row.stored);
    }
}

}  // namespace
