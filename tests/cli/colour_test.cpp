// Colour of stills at the edges of a run: the transfer functions, the
// sample conversion, and whole runs between sRGB and scene-linear files.
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imageio/colour_transfer.h"
#include "imageio/icc_profile.h"
#include "imageio/world_image.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Each row is checked in both directions, so a pair whose functions only undo each other but
// follow the wrong curve still fails. The toe rows lie on the curves' straight parts and can be
// worked by hand: 0.002 x 12.92 = 0.02584 for sRGB and 0.01 x 4.5 = 0.045 for Rec. 709.
TEST(ColourTransfer, KnownValuesAndInverses) {
    const struct {
        const char* name;
        double (*encode)(double);
        double (*decode)(double);
        double linear, encoded;
    } rows[] = {
        {"sRGB 128/255", srgbFromLinear, linearFromSrgb, 0.21586050011389926, 128.0 / 255},
        {"sRGB linear toe", srgbFromLinear, linearFromSrgb, 0.002, 0.02584},
        {"sRGB white", srgbFromLinear, linearFromSrgb, 1.0, 1.0},
        {"sRGB black", srgbFromLinear, linearFromSrgb, 0.0, 0.0},
        {"Rec. 709 toe", rec709FromLinear, linearFromRec709, 0.01, 0.045},
        {"Rec. 709 mid", rec709FromLinear, linearFromRec709, 0.18, 0.40900773},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(row.encode(row.linear), row.encoded, 1e-6);
        EXPECT_NEAR(row.decode(row.encoded), row.linear, 1e-6);
    }
    // Both directions limit their argument to 0..1 first: 1.5 encodes as 1.0 does, and -0.5
    // decodes to exactly 0, so callers may pass light that is out of range.
    EXPECT_NEAR(srgbFromLinear(1.5), 1.0, 1e-12) << "held at the ends";
    EXPECT_EQ(linearFromSrgb(-0.5), 0.0);
}

TEST(ColourTransfer, SampleConversionRoundsAndCountsFullScale) {
    // Four RGBA pixels in one row. The alphas 7, 255, 0 and 200 differ from what the curve would
    // make of them, so an alpha that was converted by mistake would show.
    PngImage image;
    image.width = 4;
    image.height = 1;
    image.bitDepth = 8;
    image.samples = {128, 128, 128, 7, 0, 255, 64, 255, 255, 255, 255, 0, 1, 2, 3, 200};
    PngImage linear = image;
    // The count is of pixels, not samples: pixel two has one colour sample at 255 and pixel three
    // has three, which makes 2 and not 4.
    EXPECT_EQ(convertColour(linear, ColourSpace::srgb, ColourSpace::linear), 2) << "pixels with a sample at 255";
    // Worked from the curve: 128 is 0.2159 of light, x 255 = 55.04, so 55; 64 gives 13.07, so 13;
    // 3 gives 0.23, so the dark samples 1, 2 and 3 all round to 0.
    const std::vector<uint16_t> want = {55, 55, 55, 7, 0, 255, 13, 255, 255, 255, 255, 0, 0, 0, 0, 200};
    EXPECT_EQ(linear.samples, want) << "colour converted, alpha kept";
    // Converting a space to itself must leave the samples bit for bit as they were, with no trip
    // through light and back that could round them.
    PngImage same = image;
    convertColour(same, ColourSpace::rec709, ColourSpace::rec709);
    EXPECT_EQ(same.samples, image.samples);
    // 16 bits: sRGB -> linear -> sRGB gives every sample back within one.
    PngImage ramp;
    ramp.width = 4096;
    ramp.height = 1;
    ramp.bitDepth = 16;
    // Red climbs in steps of 16 from 8 to 4095 x 16 + 8 = 65528, which still fits 16 bits. Green
    // stays at black and blue at full scale.
    for (uint32_t i = 0; i < 4096; ++i) {
        ramp.samples.push_back(static_cast<uint16_t>(i * 16 + 8));
        ramp.samples.push_back(0);
        ramp.samples.push_back(65535);
        ramp.samples.push_back(65535);
    }
    PngImage there = ramp;
    // The samples are rounded to 16 bits after each of the two conversions, here with Rec. 709 as
    // the space in between, so red may come back up to two codes away. The loop below steps by
    // four and so looks at red alone.
    convertColour(there, ColourSpace::srgb, ColourSpace::rec709);
    convertColour(there, ColourSpace::rec709, ColourSpace::srgb);
    for (size_t i = 0; i < ramp.samples.size(); i += 4)
        ASSERT_NEAR(int(there.samples[i]), int(ramp.samples[i]), 2) << "sample " << ramp.samples[i];
}

TEST(ColourTransfer, NamesAndConventions) {
    // The variable starts as sRGB, so the first parse has to write it to pass. Case does not
    // matter in a name, nor in the file extensions further down, where "plate.EXR" counts as
    // OpenEXR.
    ColourSpace s = ColourSpace::srgb;
    EXPECT_TRUE(parseColourSpace("Linear", s));
    EXPECT_EQ(s, ColourSpace::linear);
    EXPECT_TRUE(parseColourSpace("rec709", s));
    EXPECT_EQ(s, ColourSpace::rec709);
    EXPECT_FALSE(parseColourSpace("acescg", s));
    EXPECT_EQ(conventionalColourSpace("plate.EXR"), ColourSpace::linear);
    EXPECT_EQ(conventionalColourSpace("sky.hdr"), ColourSpace::linear);
    EXPECT_EQ(conventionalColourSpace("photo.tif"), ColourSpace::srgb);
    EXPECT_EQ(conventionalColourSpace("photo.png"), ColourSpace::srgb);
    // What a profile's curve says its samples hold, for each profile made here.
    for (const ColourSpace space : {ColourSpace::srgb, ColourSpace::linear, ColourSpace::rec709}) {
        SCOPED_TRACE(colourSpaceName(space));
        const std::vector<uint8_t> profile = iccProfileFor(space);
        // Start from an encoding other than the expected one; otherwise a reader that returned
        // true without setting its result would pass for that space.
        ColourSpace read = space == ColourSpace::srgb ? ColourSpace::linear : ColourSpace::srgb;
        ASSERT_TRUE(iccProfileEncoding(profile.data(), profile.size(), read));
        EXPECT_EQ(read, space);
        // The header takes 128 bytes and the tag count another 4, so 131 bytes end one short of a
        // complete count. The reader must refuse that from the size it is given, as the buffer
        // itself is whole.
        EXPECT_FALSE(iccProfileEncoding(profile.data(), 131, read)) << "cut short";
    }
}

// ICC profiles and PNG files both store their numbers with the high byte first, so the profile
// checks and the chunk walk share this. It does not check the range: four bytes must exist from
// the given position.
uint32_t bigEndian32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// An ICC profile's tag data by signature, from its tag table.
size_t tagOffset(const std::vector<uint8_t>& profile, const char* signature) {
    // The count follows the 128-byte header, and the entries start at 132, each 12 bytes long:
    // signature, offset of the data from the start of the profile, and size. Entry 2, for example,
    // starts at 132 + 24 = 156.
    const uint32_t count = bigEndian32(profile, 128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + size_t(i) * 12;
        if (std::string(profile.begin() + long(entry), profile.begin() + long(entry) + 4) == signature)
            return bigEndian32(profile, entry + 4);
    }
    // Zero can stand for "not found" because offset 0 is the profile's own header, where no tag
    // data can lie. Callers test for it before they read through the result.
    return 0;
}

double xyzAt(const std::vector<uint8_t>& profile, size_t offset, int k) {
    // The three numbers follow an 8-byte type signature and reserved field, as signed fixed point
    // with 16 fraction bits; k is 0, 1 or 2 for X, Y and Z. The cast to a signed type keeps
    // negative components negative. As an example, 0x0000F6D6 is 63190, and 63190 / 65536 =
    // 0.9642.
    return static_cast<int32_t>(bigEndian32(profile, offset + 8 + size_t(k) * 4)) / 65536.0;
}

// The profiles' header, white (the colourants add up to it, so greys stay
// grey) and curves (the encoding's, a straight line for linear).
TEST(ColourProfile, HeaderWhiteAndCurves) {
    const struct {
        ColourSpace space;
        double (*decode)(double);  // null: linear
    } rows[] = {
        {ColourSpace::srgb, linearFromSrgb}, {ColourSpace::rec709, linearFromRec709}, {ColourSpace::linear, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(colourSpaceName(row.space));
        const std::vector<uint8_t> p = iccProfileFor(row.space);
        // The reads at fixed positions below, up to the tag count at 128..131, need at least this
        // many bytes, so a shorter profile has to end the test here.
        ASSERT_GE(p.size(), 132u);
        // The first header field is the profile's total size, so it must agree with the bytes
        // really made. The text at 36 is the signature every ICC profile carries, and bytes 12 to
        // 23 hold device class, colour space and connection space.
        EXPECT_EQ(bigEndian32(p, 0), p.size());
        EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
        EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 24), "mntrRGB XYZ ");
        EXPECT_EQ(p, iccProfileFor(row.space)) << "the same bytes every time";
        const size_t white = tagOffset(p, "wtpt");
        ASSERT_NE(white, 0u);
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (const char* colourant : {"rXYZ", "gXYZ", "bXYZ"}) sum += xyzAt(p, tagOffset(p, colourant), k);
            EXPECT_NEAR(sum, xyzAt(p, white, k), 1e-4) << "component " << k;
        }
        const size_t curve = tagOffset(p, "rTRC");
        ASSERT_NE(curve, 0u);
        // Red and green have the same curve, so their two table entries point at one copy of the
        // data, and checking the red curve's contents covers green as well.
        EXPECT_EQ(tagOffset(p, "gTRC"), curve);
        EXPECT_EQ(std::string(p.begin() + long(curve), p.begin() + long(curve) + 4), "curv");
        // In a "curv" tag the number of entries stands 8 bytes in and the 16-bit entries begin at
        // 12. A count of zero means the identity by the ICC format, so a linear profile has no
        // entries to compare and the row ends there.
        const uint32_t entries = bigEndian32(p, curve + 8);
        if (!row.decode) {
            EXPECT_EQ(entries, 0u) << "the identity";
            continue;
        }
        ASSERT_EQ(entries, 1024u);
        // Entry i stands for the encoded value i / 1023, so the 1024 entries reach both 0 and 1
        // exactly. The ends and two points between are compared, each within one 16-bit step.
        for (const uint32_t i : {0u, 100u, 512u, 1023u}) {
            const size_t at = curve + 12 + size_t(i) * 2;
            const uint32_t v = uint32_t(p[at]) << 8 | p[at + 1];
            EXPECT_NEAR(v / 65535.0, row.decode(i / 1023.0), 1.0 / 65535) << "entry " << i;
        }
    }
}

// A 4 x 1 RGB float file of the given red values (green and blue follow).
void writeFloats(const std::string& path, const char* format, const std::vector<float>& reds) {
    std::vector<float> rgb;
    // Green is half of red, so a pixel can be over 1.0 in red and blue while its green is below:
    // 1.5 goes in with a green of 0.75. Tests that count clipped pixels rest on this.
    for (float r : reds) rgb.insert(rgb.end(), {r, r * 0.5f, r});
    // The picture is as wide as the list is long. Values are handed over as 32-bit floats but
    // stored as half floats, so a value such as 0.05 is already rounded once in the file.
    ImageSpec layout(int(reds.size()), 1, 3, TypeDesc::HALF);
    std::unique_ptr<ImageOutput> out = ImageOutput::create(format);
    ASSERT_TRUE(out && out->open(path, layout));
    ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
}

// The red values of a file, 0..1, as the imaging library reads them.
std::vector<float> readReds(const std::string& path) {
    std::unique_ptr<ImageInput> in = ImageInput::open(path);
    // ASSERT macros return without a value and cannot stand in a function that returns one, hence
    // EXPECT and a separate return. The empty list then fails the caller's size check before any
    // element is read.
    EXPECT_TRUE(in) << path;
    if (!in) return {};
    const ImageSpec spec = in->spec();
    // The buffer holds every channel the file has, and the loop below steps by that count, so
    // files with and without alpha both give one red per pixel.
    std::vector<float> values(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, TypeDesc::FLOAT, values.data()));
    std::vector<float> reds;
    for (size_t i = 0; i < values.size(); i += size_t(spec.nchannels)) reds.push_back(values[i]);
    return reds;
}

// Passes --quiet, so tests that look for the clipping message build their own argument list
// instead. The extra options come last, after the effect.
RunResult copyRender(const std::string& input, const std::string& output, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", input, "-o", output, "--effect", kProbePath, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// Whole runs through the probe effect, which leaves its layer as it is (as
// --blend 1 does): what each output holds for each input and override.
TEST(ColourRun, FloatFilesHoldLinearLightAndIntegerFilesSrgb) {
    ScratchDir dir;
    std::vector<uint16_t> rgba;
    // Each grey level becomes one opaque RGBA pixel, so reading only red back later is enough to
    // judge the colour.
    for (const uint16_t v : {0, 64, 128, 255})
        for (const uint16_t sample : {v, v, v, uint16_t(255)}) rgba.push_back(sample);
    writeRgbaPng(dir.file("srgb.png"), 4, 1, 8, rgba);
    // The second value is the light of sRGB code 128, so its encoded form is known to be close to
    // 128 / 255.
    const std::vector<float> plate = {0.05f, 0.2158605f, 0.6f, 1.0f};
    writeFloats(dir.file("plate.exr"), "openexr", plate);

    const auto srgb = [](double v) { return srgbFromLinear(v); };
    const auto linear = [](double v) { return linearFromSrgb(v); };
    const std::vector<double> pngValues = {0, 64 / 255.0, 128 / 255.0, 1};
    const struct {
        const char* name;
        std::string input, output;
        std::vector<std::string> extra;
        std::vector<double> reds;
    } rows[] = {
        {"sRGB PNG to EXR: its linear light", dir.file("srgb.png"), dir.file("a.exr"), {},
         {linear(pngValues[0]), linear(pngValues[1]), linear(pngValues[2]), linear(pngValues[3])}},
        {"EXR to EXR: the same light", dir.file("plate.exr"), dir.file("b.exr"), {},
         {plate[0], plate[1], plate[2], plate[3]}},
        {"EXR to 16-bit TIFF: sRGB-encoded", dir.file("plate.exr"), dir.file("c.tif"), {},
         {srgb(plate[0]), srgb(plate[1]), srgb(plate[2]), srgb(plate[3])}},
        {"PNG read as linear, to EXR: its values", dir.file("srgb.png"), dir.file("d.exr"),
         {"--input-colorspace", "linear"}, pngValues},
        {"EXR to EXR written sRGB-encoded", dir.file("plate.exr"), dir.file("e.exr"),
         {"--output-colorspace", "srgb"}, {srgb(plate[0]), srgb(plate[1]), srgb(plate[2]), srgb(plate[3])}},
        {"EXR to PNG written Rec. 709-encoded", dir.file("plate.exr"), dir.file("f.png"),
         {"--output-colorspace", "rec709"},
         {rec709FromLinear(plate[0]), rec709FromLinear(plate[1]), rec709FromLinear(plate[2]), 1.0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = copyRender(row.input, row.output, row.extra);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<float> reds = readReds(row.output);
        ASSERT_EQ(reds.size(), row.reds.size());
        for (size_t i = 0; i < reds.size(); ++i) {
            // Half-float precision for the light, plus the effect's 15-bit
            // samples and a 16-bit step on each side.
            const double tolerance = std::max(row.reds[i] / 1024.0, 3.0 / 32768.0);
            // The fixed part of the tolerance, about 0.00009, rules below 0.094 and the relative
            // part above it. It is much finer than an 8-bit step: 0.05 in Rec. 709 is 47.55 in
            // 8-bit codes, at least 0.0018 from a whole one, so the PNG row needs more than 8 bits
            // to pass.
            EXPECT_NEAR(reds[i], row.reds[i], tolerance) << "pixel " << i;
        }
    }
}

// A float TIFF holds linear light unless it says otherwise; an integer TIFF
// stays sRGB-encoded. Each row's file, made by the imaging library, goes to
// OpenEXR (linear light) through the probe effect, which leaves the layer
// as it is.
TEST(ColourRun, FloatTiffIsLinearUnlessItSaysOtherwise) {
    ScratchDir dir;
    const std::vector<float> values = {0.05f, 0.2158605f, 0.6f, 1.0f};
    // The two ways a file can state its encoding: "named" writes the imaging library's colour
    // space attribute, "profiled" embeds an ICC profile. With "none" the row's tagged encoding is
    // not used.
    enum Tag { none, named, profiled };
    const struct {
        const char* name;
        TypeDesc type;
        Tag tag;
        ColourSpace tagged;  // the encoding the tag names
        std::vector<std::string> extra;
        ColourSpace held;  // the encoding the run must take the samples in
    } rows[] = {
        {"float, untagged", TypeDesc::FLOAT, none, ColourSpace::srgb, {}, ColourSpace::linear},
        {"half, untagged", TypeDesc::HALF, none, ColourSpace::srgb, {}, ColourSpace::linear},
        {"float named sRGB", TypeDesc::FLOAT, named, ColourSpace::srgb, {}, ColourSpace::srgb},
        {"float named linear", TypeDesc::FLOAT, named, ColourSpace::linear, {}, ColourSpace::linear},
        {"float with an sRGB profile", TypeDesc::FLOAT, profiled, ColourSpace::srgb, {}, ColourSpace::srgb},
        {"float with a linear profile", TypeDesc::FLOAT, profiled, ColourSpace::linear, {}, ColourSpace::linear},
        {"float with a Rec. 709 profile", TypeDesc::FLOAT, profiled, ColourSpace::rec709, {}, ColourSpace::rec709},
        {"float, --input-colorspace srgb", TypeDesc::FLOAT, none, ColourSpace::srgb, {"--input-colorspace", "srgb"},
         ColourSpace::srgb},
        {"float with an sRGB profile, --input-colorspace linear", TypeDesc::FLOAT, profiled, ColourSpace::srgb,
         {"--input-colorspace", "linear"}, ColourSpace::linear},
        {"16-bit integer, untagged", TypeDesc::UINT16, none, ColourSpace::srgb, {}, ColourSpace::srgb},
        {"16-bit integer with a linear profile", TypeDesc::UINT16, profiled, ColourSpace::linear, {},
         ColourSpace::srgb},
    };
    int n = 0;
    // Read together, the rows fix an order: the command line comes before a tag, and a tag before
    // the rule for float samples. The last row shows that a profile does not change how integer
    // samples are taken.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both names use the same number, which only the second line moves on, so every row has
        // its own pair of files and cannot read an earlier row's output.
        const std::string input = dir.file("in" + std::to_string(n) + ".tif");
        const std::string output = dir.file("out" + std::to_string(n++) + ".exr");
        {
            std::vector<float> rgb;
            for (float v : values) rgb.insert(rgb.end(), {v, v, v});
            ImageSpec layout(int(values.size()), 1, 3, row.type);
            if (row.tag == named) layout.attribute("oiio:ColorSpace", colourSpaceName(row.tagged));
            if (row.tag == profiled) {
                const std::vector<uint8_t> icc = iccProfileFor(row.tagged);
                // The profile goes in as one attribute whose type is an array of bytes, so the
                // length travels with the type.
                layout.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
            }
            std::unique_ptr<ImageOutput> out = ImageOutput::create("tiff");
            ASSERT_TRUE(out && out->open(input, layout));
            ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, rgb.data()));
            ASSERT_TRUE(out->close());
        }
        const RunResult r = copyRender(input, output, row.extra);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<float> reds = readReds(output);
        ASSERT_EQ(reds.size(), values.size());
        for (size_t i = 0; i < reds.size(); ++i) {
            // The expected light comes from decoding the stored value with the encoding the run
            // should have assumed. 0.2158605 stays 0.2159 if held linear but becomes about 0.038
            // if held sRGB, so a wrong choice is far outside the tolerance.
            double light = values[i];
            if (row.held == ColourSpace::srgb) light = linearFromSrgb(values[i]);
            if (row.held == ColourSpace::rec709) light = linearFromRec709(values[i]);
            EXPECT_NEAR(reds[i], light, std::max(light / 1024.0, 3.0 / 32768.0)) << "pixel " << i;
        }
    }
}

// Light above 1.0 cannot pass through the effect's samples: it is clipped,
// and the run says how much.
TEST(ColourRun, LightAboveOneIsClippedAndCounted) {
    ScratchDir dir;
    writeFloats(dir.file("hot.exr"), "openexr", {0.5f, 1.5f, 4.0f, 0.25f});
    // Run without --quiet, as the message on the error stream is what is being tested. Two of the
    // four reds, 1.5 and 4.0, reach 1.0 and both come back as 1.0.
    const RunResult r = runCli({"render", dir.file("hot.exr"), "-o", dir.file("out.exr"), "--effect", kProbePath});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("2 pixels of the input hold light at or above 1.0"), std::string::npos) << r.err;
    const std::vector<float> reds = readReds(dir.file("out.exr"));
    ASSERT_EQ(reds.size(), 4u);
    EXPECT_NEAR(reds[1], 1.0, 1e-3);
    EXPECT_NEAR(reds[2], 1.0, 1e-3);
    EXPECT_NEAR(reds[3], 0.25, 0.25 / 1024);
    // An sRGB picture's white is white, not clipped light.
    std::vector<uint16_t> white(16, 255);
    writeRgbaPng(dir.file("white.png"), 2, 2, 8, white);
    const RunResult plain = runCli({"render", dir.file("white.png"), "-o", dir.file("w.png"), "--effect", kProbePath});
    // Full scale in an integer file is an ordinary white, so the message must not appear here,
    // even though convertColour does count samples at 255.
    EXPECT_EQ(plain.err.find("at or above 1.0"), std::string::npos) << plain.err;
}

float halfOf(uint16_t bits) {
    // Works from the bit pattern, so tests can step from one half float to the next by adding one
    // to the bits.
    half h;
    h.setBits(bits);
    return float(h);
}

// A float value reaches the effect as the nearest of its 16-bit values: one
// rounding, so that each of them comes back from the host's sample.
TEST(ColourTransfer, FloatValuesRoundOnceToTheEffectsValues) {
    // The effect's scale runs from 0 to 32768 inclusive, 32769 values in all, and each is tried.
    // The first check starts from light and passes through the sRGB curve; the second hands over
    // the encoded value directly.
    for (uint32_t w = 0; w <= 32768; ++w) {
        const double light = linearFromSrgb(w / 32768.0);
        ASSERT_EQ(png16ToWorld16(effectSampleOf(light, ColourSpace::linear)), w) << "linear, effect value " << w;
        ASSERT_EQ(png16ToWorld16(effectSampleOf(w / 32768.0, ColourSpace::srgb)), w) << "sRGB, effect value " << w;
    }
    // Halfway between two effect values of 100/32768 and 101/32768 in sRGB.
    EXPECT_EQ(png16ToWorld16(effectSampleOf(linearFromSrgb(100.49 / 32768), ColourSpace::linear)), 100u);
    EXPECT_EQ(png16ToWorld16(effectSampleOf(linearFromSrgb(100.51 / 32768), ColourSpace::linear)), 101u);
    // Values with no place on the scale still give a defined sample: not-a-number and negatives
    // become 0, and anything above 1.0 becomes full scale.
    EXPECT_EQ(effectSampleOf(std::nan(""), ColourSpace::linear), 0u);
    EXPECT_EQ(effectSampleOf(1.5, ColourSpace::linear), 65535u);
    EXPECT_EQ(effectSampleOf(-1.0, ColourSpace::rec709), 0u);
}

// A plate of every half float in 0..1, rendered with its layer unchanged,
// comes back as it went in from 2^-7 up; below, where the effect's 16-bit
// sRGB values are coarser than half floats, within half a step of them.
TEST(ColourRun, UnchangedLayerKeepsHalfFloatPrecision) {
    ScratchDir dir;
    std::vector<float> values;
    // Positive half floats are in ascending order by bit pattern and 0x3C00 is 1.0, so this takes
    // in zero, the subnormals and everything up to one: 15361 values, each a pixel of a single
    // row.
    for (uint16_t bits = 0; bits <= 0x3C00; ++bits) values.push_back(halfOf(bits));
    {
        std::vector<float> rgb;
        for (float v : values) rgb.insert(rgb.end(), {v, v, v});
        ImageSpec layout(int(values.size()), 1, 3, TypeDesc::HALF);
        std::unique_ptr<ImageOutput> out = ImageOutput::create("openexr");
        ASSERT_TRUE(out && out->open(dir.file("ramp.exr"), layout));
        ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, rgb.data()));
        ASSERT_TRUE(out->close());
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"probe effect", {"--effect", kProbePath}},
        {"--blend 1", {"--effect", kEffectPath, "--blend", "1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"render", dir.file("ramp.exr"), "-o", dir.file("out.exr"), "--quiet"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<float> reds = readReds(dir.file("out.exr"));
        ASSERT_EQ(reds.size(), values.size());
        size_t changed = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const float v = values[i];
            // From here up the comparison is exact. At 2^-7 half floats lie 2^-17 apart, about
            // 7.6e-6, and the effect's rounding moves the light by less than half of that, so
            // writing the file rounds it back to the same value. Mismatches are added up, to
            // report one total instead of thousands of failures.
            if (v >= 1.0f / 128) {
                changed += reds[i] != v;
                continue;
            }
            // Half an effect step in sRGB is at most 2.4e-6 of light below
            // 2^-7; the file's half float adds half its own step.
            const float step = halfOf(uint16_t(half(v).bits() + 1)) - v;
            ASSERT_LE(std::fabs(reds[i] - v), 2.4e-6 + step / 2) << "value " << v;
        }
        EXPECT_EQ(changed, 0u) << "half floats from 2^-7 to 1 that came back otherwise";
    }
}

// The count is made from the file's own values, before any sample is held
// at full scale: a value a hair below 1.0 is not clipped light, and a float
// file read in any encoding loses what lies above 1.0.
TEST(ColourRun, ClippedLightCountedFromTheFilesValues) {
    ScratchDir dir;
    const struct {
        const char* name;
        const char* file;
        const char* format;
        TypeDesc type;
        std::vector<float> reds;
        std::vector<std::string> extra;
        int64_t clipped;  // -1: no word of clipping
    } rows[] = {
        {"plate with highlights to 1.5", "plate.exr", "openexr", TypeDesc::FLOAT,
         {0.25f, 0.9999995f, 1.0f, 1.2f, 0.5f, 1.5f, 0.9999999f, 0.75f}, {}, 3},
        {"half plate, nothing above", "dim.exr", "openexr", TypeDesc::HALF, {0.25f, 0.99951f, 0.5f}, {}, -1},
        {"read as sRGB: still clipped", "hot.exr", "openexr", TypeDesc::FLOAT, {1.5f, 0.5f, 2.0f, 0.25f},
         {"--input-colorspace", "srgb"}, 2},
        {"float TIFF", "hot.tif", "tiff", TypeDesc::FLOAT, {0.25f, 1.01f, 0.9999995f}, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::vector<float> rgb;
            for (float r : row.reds) rgb.insert(rgb.end(), {r, r * 0.5f, r});
            // The sample type matters to the expected counts. Stored as half, 0.9999995 would
            // round to 1.0 and be counted, so rows with values a hair below one use 32-bit floats.
            // In the first row just 1.0, 1.2 and 1.5 count, which makes 3.
            ImageSpec layout(int(row.reds.size()), 1, 3, row.type);
            std::unique_ptr<ImageOutput> out = ImageOutput::create(row.format);
            ASSERT_TRUE(out && out->open(dir.file(row.file), layout));
            ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, rgb.data()));
            ASSERT_TRUE(out->close());
        }
        // Written to PNG without --quiet, so the message can be read.
        std::vector<std::string> args = {"render", dir.file(row.file), "-o", dir.file("out.png"), "--effect", kProbePath};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const RunResult r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // A negative count asks that the message be absent altogether, not that it report zero.
        if (row.clipped < 0) {
            EXPECT_EQ(r.err.find("at or above 1.0"), std::string::npos) << r.err;
        } else {
            // The message says "pixels" for a single one too, as the float TIFF row with its one
            // value of 1.01 expects.
            EXPECT_NE(r.err.find(std::to_string(row.clipped) + " pixels of the input hold light at or above 1.0"),
                      std::string::npos)
                << r.err;
        }
    }
}

// The files say what they hold: OpenEXR its primaries and white, DPX its
// colorimetry and, where it has a code for it, its transfer.
TEST(ColourRun, OutputsNameTheirColour) {
    ScratchDir dir;
    std::vector<uint16_t> grey(16, 100);
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    const struct {
        const char* name;
        const char* output;
        std::vector<std::string> extra;
        const char* attribute;
        const char* value;  // as the imaging library reads it back
    } rows[] = {
        {"OpenEXR primaries and white", "a.exr", {}, "chromaticities",
         "0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329"},
        {"TIFF sRGB profile", "t.tif", {}, "ICCProfile:profile_description", "sRGB"},
        {"TIFF linear profile", "u.tif", {"--output-colorspace", "linear"}, "ICCProfile:profile_description",
         "Rec. 709 primaries, linear"},
        {"DPX colorimetry", "b.dpx", {}, "dpx:Colorimetric", "ITU-R 709-4"},
        {"DPX linear transfer", "c.dpx", {"--output-colorspace", "linear"}, "dpx:Transfer", "Linear"},
        {"DPX Rec. 709 transfer", "d.dpx", {"--output-colorspace", "rec709"}, "dpx:Transfer", "ITU-R 709-4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(copyRender(dir.file("in.png"), dir.file(row.output), row.extra).code, 0);
        std::unique_ptr<ImageInput> in = ImageInput::open(dir.file(row.output));
        ASSERT_TRUE(in);
        const OIIO::ParamValue* p = in->spec().find_attribute(row.attribute);
        ASSERT_NE(p, nullptr);
        // Numeric attributes are compared through their text form, which lists arrays with commas:
        // the chromaticities are x and y for red, green, blue and white in turn.
        EXPECT_EQ(p->get_string(), row.value);
    }
}

// The chunk types of a PNG file between its header and its image data.
std::vector<std::string> pngChunksBeforeData(const std::vector<uint8_t>& file) {
    std::vector<std::string> types;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte checksum, so the next is 12 + length further on: the 13-byte header chunk
    // at 8 leads to 33. The condition keeps the length and type reads inside the file, even after
    // a length that points past its end.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = bigEndian32(file, at);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (type == "IDAT") return types;
        if (type != "IHDR") types.push_back(type);
        at += 12 + size_t(length);
    }
    // Marks the test as failed but still returns what was found, so the caller's comparison can
    // print the chunks seen.
    ADD_FAILURE() << "no image data";
    return types;
}

// PNG output names its encoding with the chunks readers look for, whichever
// of the writers makes it (the project's for sRGB frames, libpng's for the
// others), and the samples stay as the encoding rule makes them.
TEST(ColourRun, PngOutputsCarryTheChunksOfTheirEncoding) {
    ScratchDir dir;
    std::vector<uint16_t> grey(16, 128);
    // Every fourth sample is alpha; making it full leaves an opaque grey.
    for (size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    const struct {
        const char* name;
        const char* output;
        std::vector<std::string> extra;
        std::vector<std::string> chunks;
        double red;  // the red the file holds, 0..1
    } rows[] = {
        {"sRGB", "a.png", {}, {"gAMA", "cHRM", "sRGB", "tEXt", "tEXt"}, 128 / 255.0},
        {"sRGB at 16 bits", "b.png", {"--depth", "16"}, {"gAMA", "cHRM", "sRGB", "tEXt", "tEXt"}, 128 / 255.0},
        {"linear", "c.png", {"--output-colorspace", "linear"}, {"gAMA", "cHRM", "tEXt", "tEXt"},
         linearFromSrgb(128 / 255.0)},
        {"Rec. 709", "d.png", {"--output-colorspace", "rec709"}, {"iCCP", "cHRM", "tEXt", "tEXt"},
         rec709FromLinear(linearFromSrgb(128 / 255.0))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = copyRender(dir.file("in.png"), dir.file(row.output), row.extra);
        ASSERT_EQ(r.code, 0) << r.err;
        // The whole list is compared, so order, the two text chunks and any chunk too many count,
        // such as an sRGB chunk in a linear file.
        EXPECT_EQ(pngChunksBeforeData(fileBytes(dir.file(row.output))), row.chunks);
        const std::vector<float> reds = readReds(dir.file(row.output));
        ASSERT_EQ(reds.size(), 4u);
        // All four pixels are alike, so one is enough. The tolerance is a little over half an
        // 8-bit step: linear red is 55.04 in 8-bit codes and is stored as 55.
        EXPECT_NEAR(reds[0], row.red, 0.6 / 255);
    }
    std::unique_ptr<ImageInput> in = ImageInput::open(dir.file("c.png"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().get_float_attribute("oiio:Gamma"), 1.0f) << "the imaging library reads it as linear";
}

TEST(ColourRun, OverridesRefusedWhereTheyCannotApply) {
    ScratchDir dir;
    // An empty OCIO hides any configuration set where the tests are run, which might otherwise
    // know the name "acescg" or change the message. It must stay in scope until the last run.
    const EnvSetting noConfiguration("OCIO", "");
    std::vector<uint16_t> grey(16, 100);
    writeRgbaPng(dir.file("in.png"), 2, 2, 8, grey);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {"unknown name", {"-o", dir.file("o.png"), "--input-colorspace", "acescg"},
         "no OpenColorIO configuration: set OCIO"},
        {"a video output", {"-o", dir.file("o.mp4"), "--output-colorspace", "linear"}, "only to still output"},
    };
    // Both refusals end with code 2. In the video row "linear" is one of the program's own names,
    // so the refusal comes from the kind of output and not from an unknown name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"render", dir.file("in.png"), "--effect", kProbePath};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = runCli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
}

}  // namespace
