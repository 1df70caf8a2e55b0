// A clip's frames read from the decoder's pipe straight into the effect's
// layer: the same layer, byte for byte, as the clip's picture converted by
// layerFromImage, at every depth and downsampling, for frames passed over
// and for the frame a decoder one short of its count shows on.
#include <gtest/gtest.h>

#include <string>

#include "imageio/world_image.h"
#include "pipeline/footage.h"
#include "platform/platform.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

bool haveFfmpeg() { return !findProgramOnPath("ffmpeg").empty() && !findProgramOnPath("ffprobe").empty(); }

// The clip opened and its decoder started as a render starts it.
void openClip(const std::string& clip, bool deep, FootageInput& input) {
    ASSERT_EQ(input.open(clip, -1, -1, int64_t(1) << 30).message, "");
    ASSERT_EQ(input.kind, InputKind::clip);
    ASSERT_EQ(input.start(25, 1, deep).message, "");
}

TEST(ClipLayer, PipeToLayerEqualsThePictureConverted) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    // Odd sizes, so that a downsampled layer takes a partial last column and row.
    const std::string plain = dir.file("plain.mp4"), deep = dir.file("deep.mov");
    // Every frame and every sample its own (alpha too), so that a frame
    // passed over wrongly or a sample put in the wrong place is seen.
    const std::string source =
        "ffmpeg -v error -f lavfi -i \"testsrc2=size=50x31:rate=25:duration=0.48,format=yuva444p,"
        "geq=lum='mod(X*7+Y*3+N*37,256)':cb='mod(X*3+N*5,256)':cr='mod(Y*9+N*3,256)':a='mod(X*5+Y+N*11,256)'\" ";
    ASSERT_EQ(runShell(source + "-c:v libx264 -pix_fmt yuv444p -y '" + plain + "'").code, 0);
    ASSERT_EQ(runShell(source + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -y '" + deep + "'").code, 0);
    const struct {
        const char* name;
        const std::string* clip;
        bool deepClip, deepLayer;
        int32_t downsampleX, downsampleY;
    } rows[] = {
        {"8-bit clip, 8-bit layer", &plain, false, false, 1, 1},
        {"8-bit clip, 8-bit layer, downsampled 2 x 1", &plain, false, false, 2, 1},
        {"8-bit clip, 16-bit layer, downsampled 2 x 3", &plain, false, true, 2, 3},
        {"16-bit clip with alpha, 16-bit layer", &deep, true, true, 1, 1},
        {"16-bit clip with alpha, 8-bit layer, downsampled 3 x 2", &deep, true, false, 3, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FootageInput direct, pictured;
        openClip(*row.clip, row.deepClip, direct);
        openClip(*row.clip, row.deepClip, pictured);
        if (HasFatalFailure()) return;
        // A layer made before at another size must not keep it.
        HostWorld layer;
        layer.allocate(7, 5, !row.deepLayer);
        PngImage picture;
        // Frames passed over between reads; the layer reused for each.
        for (int64_t f : {0, 1, 4, 11}) {
            SCOPED_TRACE(f);
            ASSERT_EQ(direct.clipLayer(f, row.downsampleX, row.downsampleY, row.deepLayer, layer).message, "");
            ASSERT_EQ(pictured.frame(f, picture).message, "");
            HostWorld expected;
            layerFromImage(picture, row.downsampleX, row.downsampleY, row.deepLayer, expected);
            ASSERT_EQ(layer.world.width, expected.world.width);
            ASSERT_EQ(layer.world.height, expected.world.height);
            ASSERT_EQ(layer.deep(), row.deepLayer);
            EXPECT_TRUE(layer.pixelBytes() == expected.pixelBytes());
        }
        EXPECT_NE(direct.clipLayer(12, row.downsampleX, row.downsampleY, row.deepLayer, layer)
                      .message.find("ended at frame 12"),
                  std::string::npos);
    }
}

// A decoder whose frames come out one fewer than the count rounded from the
// clip's duration shows its last frame on, whether that frame was read or
// passed over, in a picture and in a layer alike.
TEST(ClipLayer, OneShortDecoderShowsItsLastFrameOn) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string clip = dir.file("c.mp4");
    // Every frame its own, so that showing on the wrong one is seen.
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i \"testsrc2=size=40x24:rate=25:duration=0.48,"
                       "geq=lum='mod(X*7+Y*3+N*37,256)':cb=128:cr=128\" -c:v libx264 -pix_fmt yuv420p -y '" +
                       clip + "'").code,
              0);
    FootageInput reference;
    openClip(clip, false, reference);
    if (HasFatalFailure()) return;
    ASSERT_EQ(reference.reader->promised, 12);
    PngImage last;
    PngImage before;
    ASSERT_EQ(reference.frame(10, before).message, "");
    ASSERT_EQ(reference.frame(11, last).message, "");
    ASSERT_FALSE(before.samples == last.samples);
    const struct {
        const char* name;
        int64_t before;  // a frame read first, -1 for none
    } rows[] = {{"the last frame read first", 11}, {"the last frames passed over", 8}, {"read from the start", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FootageInput asPicture, asLayer;
        openClip(clip, false, asPicture);
        openClip(clip, false, asLayer);
        if (HasFatalFailure()) return;
        asPicture.reader->promised = asLayer.reader->promised = 13;
        PngImage picture;
        HostWorld layer;
        if (row.before >= 0) {
            ASSERT_EQ(asPicture.frame(row.before, picture).message, "");
            ASSERT_EQ(asLayer.clipLayer(row.before, 1, 1, false, layer).message, "");
        }
        ASSERT_EQ(asPicture.frame(12, picture).message, "");
        EXPECT_TRUE(picture.samples == last.samples);
        ASSERT_EQ(asLayer.clipLayer(12, 1, 1, false, layer).message, "");
        HostWorld expected;
        layerFromImage(last, 1, 1, false, expected);
        EXPECT_TRUE(layer.pixelBytes() == expected.pixelBytes());
        // Nothing past the frame shown on.
        EXPECT_TRUE(asPicture.frame(13, picture).failed());
    }
}

}  // namespace
