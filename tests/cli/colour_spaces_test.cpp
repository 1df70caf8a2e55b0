// Colour spaces of an OpenColorIO configuration at both edges of a run: a
// tiny configuration written here whose spaces can be worked out by hand,
// checked against those values and against the library's own conversion,
// and names the configuration does not know refused before any frame.
#include <gtest/gtest.h>

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imageio/colour_transfer.h"
#include "imageio/still_library.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// lin_rec709 is the scene-linear reference; gamma2 holds the square root of
// the light; swap_half holds (linear green, 2 x linear red, linear blue),
// so a conversion that treated channels apart or ran the wrong way shows;
// srgb_tx is the sRGB curve as the configuration has it.
const char kConfig[] = R"(ocio_profile_version: 2

roles:
  default: lin_rec709
  scene_linear: lin_rec709

file_rules:
  - !<Rule> {name: Default, colorspace: default}

colorspaces:
  - !<ColorSpace>
    name: lin_rec709
    isdata: false

  - !<ColorSpace>
    name: gamma2
    isdata: false
    to_scene_reference: !<ExponentTransform> {value: [2, 2, 2, 1]}

  - !<ColorSpace>
    name: swap_half
    isdata: false
    to_scene_reference: !<MatrixTransform> {matrix: [0, 0.5, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}

  - !<ColorSpace>
    name: srgb_tx
    isdata: false
    to_scene_reference: !<ExponentWithLinearTransform> {gamma: [2.4, 2.4, 2.4, 1], offset: [0.055, 0.055, 0.055, 0]}
)";

bool librarySupportsOpenColorIO() { return OIIO::ColorConfig::supportsOpenColorIO(); }

using Rgb = std::vector<double>;  // r, g, b of each pixel in turn

// The colour of every pixel of a file, 0..1, as the imaging library reads it.
Rgb readRgb(const std::string& path) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path;
    if (!in) return {};
    const OIIO::ImageSpec spec = in->spec();
    std::vector<float> values(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, values.data()));
    Rgb rgb;
    for (size_t i = 0; i < values.size(); i += size_t(spec.nchannels))
        rgb.insert(rgb.end(), {values[i], values[i + 1], values[i + 2]});
    return rgb;
}

void writeHalfExr(const std::string& path, const std::vector<float>& rgb) {
    OIIO::ImageSpec layout(int(rgb.size() / 3), 1, 3, OIIO::TypeDesc::HALF);
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("openexr");
    ASSERT_TRUE(out && out->open(path, layout));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
}

RunResult copyRender(const std::string& input, const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", input, "-o", output, "--effect", kProbePath, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// Each pixel's three values through f.
Rgb eachPixel(const Rgb& in, Rgb (*f)(double r, double g, double b)) {
    Rgb out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const Rgb p = f(in[i], in[i + 1], in[i + 2]);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class ColourSpaceRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!librarySupportsOpenColorIO()) GTEST_SKIP() << "the imaging library is built without OpenColorIO";
        config = dir.file("config.ocio");
        writeTextFile(config, kConfig);
    }
    ScratchDir dir;
    std::string config;
};

// Whole runs through the probe effect, which leaves its layer as it is: what
// each output holds for a named space at its input or its output.
TEST_F(ColourSpaceRun, NamedSpacesAtBothEdges) {
    const EnvSetting ocio("OCIO", config);
    // The last pixel's red makes swap_half's green (2 x its light) pass 1.0.
    const std::vector<uint16_t> codes = {128, 64, 191, 0, 255, 30, 200, 10, 90};
    std::vector<uint16_t> rgba;
    Rgb png;
    for (size_t i = 0; i < codes.size(); i += 3) {
        rgba.insert(rgba.end(), {codes[i], codes[i + 1], codes[i + 2], 255});
        for (int c = 0; c < 3; ++c) png.push_back(codes[i + size_t(c)] / 255.0);
    }
    writeRgbaPng(dir.file("in.png"), 3, 1, 8, rgba);
    const std::vector<float> plate = {0.5f, 0.25f, 0.875f, 0.125f, 0.75f, 0.0625f, 1.0f, 0.0f, 0.3125f};
    writeHalfExr(dir.file("plate.exr"), plate);

    const Rgb lin = eachPixel(png, [](double r, double g, double b) {
        return Rgb{linearFromSrgb(r), linearFromSrgb(g), linearFromSrgb(b)};
    });
    const auto toGamma2 = [](double r, double g, double b) { return Rgb{std::sqrt(r), std::sqrt(g), std::sqrt(b)}; };
    const auto toSwapHalf = [](double r, double g, double b) { return Rgb{g, std::min(1.0, 2 * r), b}; };
    const auto fromGamma2 = [](double r, double g, double b) {
        return Rgb{srgbFromLinear(r * r), srgbFromLinear(g * g), srgbFromLinear(b * b)};
    };
    const auto fromSwapHalf = [](double r, double g, double b) {
        return Rgb{srgbFromLinear(0.5 * g), srgbFromLinear(r), srgbFromLinear(b)};
    };
    const Rgb plateValues(plate.begin(), plate.end());
    const double eightBit = 0.51 / 255, sixteenBit = 2.0 / 65535;
    const struct {
        const char* name;
        std::string input;
        const char* output;
        std::vector<std::string> extra;
        Rgb want;
        double tolerance;  // beside half-float precision for EXR outputs
    } rows[] = {
        {"to an 8-bit PNG in gamma2", dir.file("in.png"), "a.png", {"--output-colorspace", "gamma2"},
         eachPixel(lin, toGamma2), eightBit},
        {"to EXR in swap_half", dir.file("in.png"), "b.exr", {"--output-colorspace", "swap_half"},
         eachPixel(lin, toSwapHalf), sixteenBit},
        {"to a 16-bit TIFF in gamma2", dir.file("in.png"), "c.tif", {"--output-colorspace", "GAMMA2", "--depth", "16"},
         eachPixel(lin, toGamma2), sixteenBit},
        {"to the scene_linear role", dir.file("in.png"), "d.png", {"--output-colorspace", "scene_linear"}, lin,
         eightBit},
        {"from a PNG in gamma2", dir.file("in.png"), "e.png", {"--input-colorspace", "gamma2"},
         eachPixel(png, fromGamma2), sixteenBit},
        {"from a PNG in swap_half", dir.file("in.png"), "f.png", {"--input-colorspace", "swap_half"},
         eachPixel(png, fromSwapHalf), sixteenBit},
        {"from EXR in gamma2 to EXR", dir.file("plate.exr"), "g.exr", {"--input-colorspace", "gamma2"},
         eachPixel(plateValues, [](double r, double g, double b) { return Rgb{r * r, g * g, b * b}; }), 3.0 / 32768},
        {"in gamma2 at both edges", dir.file("plate.exr"), "h.exr",
         {"--input-colorspace", "gamma2", "--output-colorspace", "gamma2"}, plateValues, 3.0 / 32768},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = copyRender(row.input, dir.file(row.output), row.extra);
        ASSERT_EQ(r.code, 0) << r.err;
        const Rgb got = readRgb(dir.file(row.output));
        ASSERT_EQ(got.size(), row.want.size());
        const bool exr = std::string(row.output).find(".exr") != std::string::npos;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], row.want[i], row.tolerance + (exr ? row.want[i] / 1024 : 0)) << "sample " << i;
    }

    // The same conversion as the library makes it from the PNG's own values.
    OIIO::ColorConfig library(config);
    const OIIO::ColorProcessorHandle processor = library.createColorProcessor("srgb_tx", "swap_half");
    ASSERT_TRUE(processor) << library.geterror();
    std::vector<float> reference(png.begin(), png.end());
    processor->apply(reference.data(), 3, 1, 3, sizeof(float), 3 * sizeof(float), 9 * sizeof(float));
    const Rgb got = readRgb(dir.file("b.exr"));
    ASSERT_EQ(got.size(), reference.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], std::min(1.0f, reference[i]), sixteenBit + reference[i] / 1024) << "sample " << i;
}

// A float file's values are converted as they are, not first held to 0..1:
// a value above 1.0 may be light within the effect's range, and the light
// at or above 1.0 is what the run counts as clipped.
TEST_F(ColourSpaceRun, FloatValuesConvertedBeforeTheyAreHeld) {
    const EnvSetting ocio("OCIO", config);
    // swap_half's light: red is half the green value, green the red value.
    writeHalfExr(dir.file("plate.exr"), {0.25f, 1.5f, 0.5f, 1.25f, 0.75f, 0.125f});
    const RunResult r = runCli({"render", dir.file("plate.exr"), "-o", dir.file("out.exr"), "--effect", kProbePath,
                                "--input-colorspace", "swap_half"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("1 pixels of the input hold light at or above 1.0"), std::string::npos) << r.err;
    const Rgb want = {0.75, 0.25, 0.5, 0.375, 1.0, 0.125};
    const Rgb got = readRgb(dir.file("out.exr"));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], want[i] / 1024 + 3.0 / 32768) << "sample " << i;
}

// A picture larger than one conversion block comes out whole, each pixel
// converted as its own value says, at both edges.
TEST_F(ColourSpaceRun, PicturesLargerThanABlockConvertedWhole) {
    const EnvSetting ocio("OCIO", config);
    const int width = 300, height = 230;  // past 65536 pixels
    std::vector<uint16_t> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {uint16_t(i % 256), uint16_t(i / 256 % 256), uint16_t(i * 7 % 256), 255});
    writeRgbaPng(dir.file("in.png"), width, height, 8, rgba);
    ASSERT_EQ(copyRender(dir.file("in.png"), dir.file("out.png"), {"--output-colorspace", "gamma2"}).code, 0);
    ASSERT_EQ(copyRender(dir.file("in.png"), dir.file("in.tif"), {"--input-colorspace", "gamma2"}).code, 0);
    const Rgb out = readRgb(dir.file("out.png")), in = readRgb(dir.file("in.tif"));
    ASSERT_EQ(out.size(), size_t(width * height * 3));
    ASSERT_EQ(in.size(), out.size());
    int wrong = 0;
    for (size_t i = 0; i < out.size() && wrong < 5; ++i) {
        const double v = rgba[i / 3 * 4 + i % 3] / 255.0;
        if (std::fabs(out[i] - std::sqrt(linearFromSrgb(v))) > 0.51 / 255) ++wrong;
        if (std::fabs(in[i] - srgbFromLinear(v * v)) > 2.0 / 65535) ++wrong;
        EXPECT_EQ(wrong, 0) << "sample " << i << " of " << v << ": " << out[i] << ", " << in[i];
    }
}

// A file in a named space says so by name and claims no encoding of ours:
// no sRGB chunk in a PNG, no profile in a TIFF.
TEST_F(ColourSpaceRun, OutputsNameTheSpaceAndNoOtherEncoding) {
    const EnvSetting ocio("OCIO", config);
    std::vector<uint16_t> grey(16, 128);
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    ASSERT_EQ(copyRender(dir.file("in.png"), dir.file("a.png"), {"--output-colorspace", "gamma2"}).code, 0);
    const std::vector<uint8_t> bytes = fileBytes(dir.file("a.png"));
    const std::string text(bytes.begin(), bytes.end());
    for (const char* chunk : {"sRGB", "gAMA", "iCCP", "cHRM"}) EXPECT_EQ(text.find(chunk), std::string::npos) << chunk;
    ASSERT_EQ(copyRender(dir.file("in.png"), dir.file("b.tif"), {"--output-colorspace", "gamma2"}).code, 0);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(dir.file("b.tif"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().find_attribute("ICCProfile"), nullptr);
}

// A name the configuration does not know, or no configuration at all, stops
// the run before any frame, saying which configuration was asked and what
// it has.
TEST_F(ColourSpaceRun, UnknownNamesRefusedBeforeAnyFrame) {
    std::vector<uint16_t> grey(16, 100);
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    const struct {
        const char* name;
        std::string ocio;
        std::vector<std::string> args;
        std::vector<std::string> said;
    } rows[] = {
        {"a name the configuration lacks", config, {"--input-colorspace", "acescg"},
         {"--input-colorspace", "'acescg'", config, "gamma2", "swap_half"}},
        {"output, likewise", config, {"--output-colorspace", "log_c"}, {"--output-colorspace", "'log_c'", config}},
        {"no configuration", "", {"--output-colorspace", "gamma2"},
         {"'gamma2'", "no OpenColorIO configuration: set OCIO"}},
        {"a configuration that is not there", dir.file("none.ocio"), {"--input-colorspace", "gamma2"},
         {"cannot read", dir.file("none.ocio")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const EnvSetting ocio("OCIO", row.ocio);
        const RunResult r = copyRender(dir.file("in.png"), dir.file("out.png"), row.args);
        EXPECT_EQ(r.code, 2) << r.err;
        for (const std::string& part : row.said)
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        EXPECT_FALSE(fileExists(dir.file("out.png")));
    }
    // A known name where no still is written or read is refused as the
    // encodings are.
    const EnvSetting ocio("OCIO", config);
    const RunResult video = copyRender(dir.file("in.png"), dir.file("out.mp4"), {"--output-colorspace", "gamma2"});
    EXPECT_EQ(video.code, 2);
    EXPECT_NE(video.err.find("only to still output"), std::string::npos) << video.err;
    const std::string clip = dir.file("clip.mp4");
    const std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25:duration=0.2 -pix_fmt yuv420p ";
    if (runShell(make + clip).code != 0)
        return;  // no ffmpeg: no clip to refuse
    const RunResult fromClip = copyRender(clip, dir.file("f_%02d.png"), {"--input-colorspace", "gamma2"});
    EXPECT_EQ(fromClip.code, 2);
    EXPECT_NE(fromClip.err.find("applies only to stills"), std::string::npos) << fromClip.err;
    EXPECT_FALSE(fileExists(dir.file("f_00.png")));
}

// Looking a name up costs a run nothing unless the name needs the
// configuration: the program's own encodings, and any name while no
// configuration is set, are answered without loading the imaging library.
TEST(ColourSpaceNames, AnsweredWithoutTheImagingLibraryWherePossible) {
    if (stillLibraryLoaded()) GTEST_SKIP() << "the still-format module is already loaded in this process";
    ScratchDir dir;
    writeTextFile(dir.file("config.ocio"), kConfig);
    std::vector<uint16_t> grey(16, 100);
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    {
        const EnvSetting ocio("OCIO", dir.file("config.ocio"));
        const RunResult own = copyRender(dir.file("in.png"), dir.file("a.png"), {"--output-colorspace", "rec709"});
        EXPECT_EQ(own.code, 0) << own.err;
    }
    const EnvSetting ocio("OCIO", "");
    const RunResult named = copyRender(dir.file("in.png"), dir.file("b.png"), {"--input-colorspace", "gamma2"});
    EXPECT_EQ(named.code, 2) << named.err;
    EXPECT_FALSE(stillLibraryLoaded());
}

}  // namespace
