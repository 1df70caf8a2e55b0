// Still pictures in the formats of the field: what the host reads from each,
// what it writes (checked with OpenImageIO's own tools), and image sequences.
#include <gtest/gtest.h>
#include <png.h>

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <filesystem>
#include <limits>
#include <memory>

#include "imageio/image_sequence.h"
#include "imageio/still_input.h"
#include "imageio/still_output.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"
#include "tests/support/pinned_clock.h"

using namespace gf;

namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Writes a picture with the imaging library from samples of the given type.
template <class T>
void writeWithLibrary(const std::string& path, const char* format, int width, int height, int channels, TypeDesc type,
                      const std::vector<T>& samples, TypeDesc given, int bits = 0) {
    // type is the sample type the file is to hold, while given describes the samples in memory;
    // write_image converts from the one to the other when they differ.
    ImageSpec layout(width, height, channels, type);
    // Zero leaves the depth to type. The 10-bit DPX test passes 10 along with UINT16, so 16-bit
    // samples go in and are packed into 10 bits.
    if (bits) layout.attribute("oiio:BitsPerSample", bits);
    // Marks the colour as not multiplied by alpha, so the library stores it as given. Without the
    // mark a pixel such as (200, 100, 50, 128) could be rescaled by its alpha on the way out, and
    // the exact comparisons would fail.
    if (channels == 4 || channels == 2) layout.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<ImageOutput> out = ImageOutput::create(format);
    // A failing ASSERT returns from this helper only, which is why it must be void. The calling
    // test is marked as failed but runs on to its own reading step.
    ASSERT_TRUE(out) << format;
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(given, samples.data())) << out->geterror();
    // Closing is checked as well, because a writer may hold data back until then and report a
    // failed write only here.
    ASSERT_TRUE(out->close());
}

// Four pixels of 8-bit RGBA and RGB that every lossless format holds exactly.
const std::vector<uint8_t> kRgba8 = {0, 10, 255, 255, 200, 100, 50, 128, 1, 2, 3, 0, 255, 254, 253, 17};
// 51400, 25700, 12850 and 4369 are 8-bit values times 257 (200 x 257 = 51400), but 1000, 300 and 7
// are not, so a reader that passed through 8 bits would change them. The third pixel keeps a
// colour under alpha 0, which a multiply by alpha would wipe out.
const std::vector<uint16_t> kRgba16 = {0, 1000, 65535, 65535, 51400, 25700, 12850, 32768, 1, 2, 3, 0, 65535, 300, 7, 4369};

// Changes the container and not the scale: 200 stays 200. An 8-bit PngImage keeps values 0 to 255
// in its 16-bit samples, with bitDepth telling the range.
std::vector<uint16_t> widen(const std::vector<uint8_t>& v) { return std::vector<uint16_t>(v.begin(), v.end()); }

// Builds what a reader should give for a file with no alpha: the same colours with every fourth
// sample set to full, which is 255 for 8-bit pictures and 65535 for 16-bit ones.
std::vector<uint16_t> opaqueRgba(const std::vector<uint16_t>& rgba, uint16_t full) {
    std::vector<uint16_t> out = rgba;
    for (size_t i = 3; i < out.size(); i += 4) out[i] = full;
    return out;
}

// Drops every fourth sample. The length must be a multiple of 4, since each step reads three
// samples from i without checking the end.
std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}
std::vector<uint16_t> rgbOf(const std::vector<uint16_t>& rgba) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

// Lossless formats at 8 and 16 bits, with and without alpha: the samples come
// back exactly, at the depth the format stored.
TEST(StillInput, LosslessFormatsGiveTheirSamples) {
    ScratchDir dir;
    // deep picks the 16-bit source samples and the expected depth; alpha picks four channels or
    // three.
    struct Row {
        const char* name;
        const char* file;
        const char* format;
        bool deep, alpha;
        int bits;
    } rows[] = {
        {"png 8 rgba", "a.png", "png", false, true, 0},     {"png 16 rgb", "b.png", "png", true, false, 0},
        {"tiff 8 rgba", "c.tif", "tiff", false, true, 0},   {"tiff 8 rgb", "d.tiff", "tiff", false, false, 0},
        {"tiff 16 rgba", "e.tif", "tiff", true, true, 0},   {"tiff 16 rgb", "f.tif", "tiff", true, false, 0},
        {"dpx 16 rgba", "g.dpx", "dpx", true, true, 0},     {"tga 8 rgba", "h.tga", "targa", false, true, 0},
        {"tga 8 rgb", "i.tga", "targa", false, false, 0},   {"bmp 8 rgb", "j.bmp", "bmp", false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.file);
        const int channels = row.alpha ? 4 : 3;
        // Four samples per pixel whatever the file holds, because the reader adds an opaque alpha
        // to three-channel files.
        std::vector<uint16_t> expected;
        if (row.deep) {
            const std::vector<uint16_t> data = row.alpha ? kRgba16 : rgbOf(kRgba16);
            writeWithLibrary(path, row.format, 2, 2, channels, TypeDesc::UINT16, data, TypeDesc::UINT16);
            expected = row.alpha ? kRgba16 : opaqueRgba(kRgba16, 65535);
        } else {
            const std::vector<uint8_t> data = row.alpha ? kRgba8 : rgbOf(kRgba8);
            writeWithLibrary(path, row.format, 2, 2, channels, TypeDesc::UINT8, data, TypeDesc::UINT8);
            expected = row.alpha ? widen(kRgba8) : opaqueRgba(widen(kRgba8), 255);
        }
        // A new image for each row, so samples left from the row before cannot satisfy the checks.
        PngImage image;
        // An empty message means success. Comparing the text, and not a flag, puts the reader's
        // reason into the test output when it fails.
        ASSERT_EQ(readStill(path, image).message, "");
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 2);
        // An 8-bit file must stay at 8 bits: widening it to 16 would be a failure here even if the
        // picture looked the same.
        EXPECT_EQ(image.bitDepth, row.deep ? 16 : 8);
        EXPECT_EQ(image.samples, expected);
    }
}

// 10-bit DPX: v becomes round(v * 65535 / 1023); JPEG and WebP: near the source.
TEST(StillInput, TenBitDpxScaledAndJpegCloseToItsSource) {
    ScratchDir dir;
    {
        const std::string path = dir.file("ten.dpx");
        // 16-bit values that are exact 10-bit codes: code c is stored as c * 65535 / 1023.
        const uint16_t codes[] = {0, 1, 512, 1023};
        std::vector<uint16_t> rgb;
        for (uint16_t c : codes) {
            // Adding 511, half of 1023 rounded down, turns the integer division into rounding to
            // nearest. Code 512 gives (33553920 + 511) / 1023 = 32800, and code 1 gives 66046 /
            // 1023 = 64. The largest product, 1023 x 65535, fits in 32 unsigned bits.
            const uint16_t v = static_cast<uint16_t>((c * 65535u + 511u) / 1023u);
            rgb.insert(rgb.end(), {v, v, v});
        }
        writeWithLibrary(path, "dpx", 2, 2, 3, TypeDesc::UINT16, rgb, TypeDesc::UINT16, 10);
        PngImage image;
        ASSERT_EQ(readStill(path, image).message, "");
        // Ten bits do not fit the 8-bit form, so the picture is reported as 16-bit and its samples
        // use the full 0 to 65535 range.
        EXPECT_EQ(image.bitDepth, 16);
        EXPECT_EQ(image.samples, (std::vector<uint16_t>{0, 0, 0, 65535, 64, 64, 64, 65535, 32800, 32800, 32800, 65535,
                                                         65535, 65535, 65535, 65535}));
    }
    for (const char* format : {"jpeg", "webp"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(std::string("flat.") + format);
        std::vector<uint8_t> rgb;
        // One colour over the whole picture leaves no edges or detail for a lossy coder to smear,
        // so a tolerance of 2 is enough at the pixel tested below.
        for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {32, 192, 64});
        ImageSpec layout(16, 16, 3, TypeDesc::UINT8);
        layout.attribute("CompressionQuality", 100);
        auto out = ImageOutput::create(format);
        // The && chain stops at the first failure, so a format the library cannot create is never
        // dereferenced.
        ASSERT_TRUE(out && out->open(path, layout) && out->write_image(TypeDesc::UINT8, rgb.data()) && out->close());
        PngImage image;
        ASSERT_EQ(readStill(path, image).message, "");
        EXPECT_EQ(image.bitDepth, 8);
        const uint16_t* p = image.pixel(8, 8);
        EXPECT_NEAR(p[0], 32, 2);
        EXPECT_NEAR(p[1], 192, 2);
        EXPECT_NEAR(p[2], 64, 2);
        // Neither file was given an alpha channel, so the reader has to supply the opaque value
        // for 8 bits.
        EXPECT_EQ(p[3], 255);
    }
}

// Float samples: clamped to 0..1, NaN as 0, round(v * 65535) with halves up;
// OpenEXR colour divided by its alpha.
TEST(StillInput, FloatSamplesClampedRoundedAndUnassociated) {
    ScratchDir dir;
    // NaN compares false with everything, so a clamp made of plain comparisons can let it through;
    // the first row asks for 0 in its place.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row is two RGBA pixels. In the half row 0.25 / 0.5 = 0.5, which scales to 32767.5 and
    // rounds up to 32768. Its second pixel has alpha 0, where no division is possible: the colour
    // is kept as stored, and 0.375 x 65535 = 24575.6 becomes 24576.
    struct Row {
        const char* name;
        const char* file;
        const char* format;
        TypeDesc type;
        std::vector<float> rgba;
        std::vector<uint16_t> expected;
    } rows[] = {
        {"exr float, out of range and NaN", "a.exr", "openexr", TypeDesc::FLOAT,
         {-0.5f, 1.5f, nan, 1.0f, 0.25f, 0.0f, 1.0f, 1.0f}, {0, 65535, 0, 65535, 16384, 0, 65535, 65535}},
        {"exr half, associated alpha divided out", "b.exr", "openexr", TypeDesc::HALF,
         {0.25f, 0.125f, 0.0f, 0.5f, 0.375f, 0.375f, 0.375f, 0.0f}, {32768, 16384, 0, 32768, 24576, 24576, 24576, 0}},
        {"float tiff is straight", "c.tif", "tiff", TypeDesc::FLOAT,
         // 0.5 x 65535 = 32767.5 rounds up; 0.75 x 65535 = 49151.25 down.
         {0.25f, 0.75f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f}, {16384, 49151, 0, 32768, 65535, 65535, 65535, 65535}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.file);
        ImageSpec layout(2, 1, 4, row.type);
        // OpenEXR colour is associated by convention, so only the TIFF needs the mark. With it the
        // reader must not divide: 0.25 under alpha 0.5 is expected as 16384, not 32768.
        if (std::string(row.format) == "tiff") layout.attribute("oiio:UnassociatedAlpha", 1);
        auto out = ImageOutput::create(row.format);
        // Samples are handed over as float even for the half file, and the library converts them.
        // The values in that row are exact in half precision, so the conversion adds no rounding
        // of its own.
        ASSERT_TRUE(out && out->open(path, layout) && out->write_image(TypeDesc::FLOAT, row.rgba.data()) && out->close());
        PngImage image;
        ASSERT_EQ(readStill(path, image).message, "");
        EXPECT_EQ(image.bitDepth, 16);
        EXPECT_EQ(image.samples, row.expected);
    }
}

// Every PNG colour type reads the same through the imaging library as
// through the project's PNG reader, so either can serve PNG input.
TEST(StillInput, PngThroughTheLibraryEqualsThePngReader) {
    ScratchDir dir;
    // Makes a picture of one row from bytes packed as PNG stores them: small samples fill each
    // byte from the high bit, and 16-bit samples put the high byte first. 0xA0 at 1 bit is the
    // pixels 1, 0, 1; 0x60 at 2 bits is 1, 2; 0x12, 0x34 at 16 bits is the one sample 0x1234.
    auto raw = [](int width, int type, int depth, std::vector<uint8_t> row) {
        RawPng p;
        p.width = width;
        p.height = 1;
        p.colourType = type;
        p.bitDepth = depth;
        p.rows = {row};
        return p;
    };
    std::vector<std::pair<const char*, RawPng>> rows = {
        {"gray 1", raw(3, PNG_COLOR_TYPE_GRAY, 1, {0xA0})},
        {"gray 2", raw(2, PNG_COLOR_TYPE_GRAY, 2, {0x60})},
        {"gray 8", raw(3, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255})},
        {"gray 16", raw(2, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFF, 0xFE})},
        {"gray+alpha 8", raw(2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 20, 200, 0})},
        {"rgb 8", raw(2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6})},
        {"rgb 16", raw(1, PNG_COLOR_TYPE_RGB, 16, {1, 2, 3, 4, 5, 6})},
        {"rgba 8", raw(2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 0, 250, 5, 6, 77})},
        {"rgba 16", raw(1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 2, 3, 4, 5, 6, 0, 9})},
    };
    {
        RawPng p = raw(3, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2});
        p.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        // Two alphas for three palette entries: PNG treats entries past the end of tRNS as opaque,
        // so the three pixels should come out half clear, fully clear and opaque.
        p.paletteAlpha = {128, 0};
        rows.push_back({"palette with tRNS", p});
        RawPng g = raw(2, PNG_COLOR_TYPE_GRAY, 8, {7, 9});
        g.hasTrnsColour = true;
        // Matches the first pixel, 7, and not the second, 9, so one pixel becomes transparent and
        // the other stays opaque.
        g.trnsGray = 7;
        rows.push_back({"gray with tRNS", g});
        RawPng gamma = raw(2, PNG_COLOR_TYPE_RGB, 8, {100, 2, 3, 4, 5, 6});
        gamma.withGamma = true;
        rows.push_back({"rgb with gAMA (ignored)", gamma});
        RawPng laced = raw(2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8});
        // Adam7 puts the first pixel of a row in pass 1 and its neighbour in pass 6, so even two
        // pixels are spread over separate passes.
        laced.interlaced = true;
        rows.push_back({"interlaced", laced});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        const std::string path = dir.file("p.png");
        writeRawPng(path, row.second);
        PngImage own, library;
        ASSERT_EQ(readPng(path, own).message, "");
        // Calls the library reader by its own name, since readStill may choose another reader for
        // a PNG. The expected samples are not written out: what is tested is that the two readers
        // agree.
        ASSERT_EQ(readStillWithLibrary(path, library).message, "");
        EXPECT_EQ(library.bitDepth, own.bitDepth);
        EXPECT_EQ(library.samples, own.samples);
    }
}

// The limit counts pixels, not samples, and includes its own value: 40 x 30 = 1200 pixels are
// refused at 1199 and accepted at 1200, although the file holds 3600 samples.
TEST(StillInput, RefusedBeforeReadingWhenTooLargeOrNotAPicture) {
    ScratchDir dir;
    const std::string big = dir.file("big.tif");
    writeWithLibrary(big, "tiff", 40, 30, 3, TypeDesc::UINT8, std::vector<uint8_t>(40 * 30 * 3, 9), TypeDesc::UINT8);
    PngImage image;
    const std::string tooLarge = readStill(big, image, 1199).message;
    // The message has to give the picture's size, so that the user can see what exceeded the
    // limit.
    EXPECT_NE(tooLarge.find("40 x 30"), std::string::npos) << tooLarge;
    EXPECT_EQ(readStill(big, image, 1200).message, "");
    writeTextFile(dir.file("text.tif"), "not a picture at all");
    // Here the ending claims TIFF but the content is plain text; the message must name the file.
    const std::string notPicture = readStill(dir.file("text.tif"), image).message;
    EXPECT_NE(notPicture.find("text.tif"), std::string::npos) << notPicture;
    EXPECT_NE(readStill(dir.file("absent.exr"), image).message, "");
    // Each refusal is the input's fault, whichever reader or step refused it.
    for (const std::string& path : {big, dir.file("text.tif"), dir.file("absent.exr")}) {
        EXPECT_EQ(readStill(path, image, 1199).kind, HostError::Kind::Input) << path;
        EXPECT_EQ(readStillFile(path, image, 1199).kind, HostError::Kind::Input) << path;
    }
    int32_t w = 0, h = 0;
    // Asking for the size alone must classify a bad file the same way as reading the whole picture
    // does.
    EXPECT_EQ(readStillSize(dir.file("text.tif"), w, h).kind, HostError::Kind::Input);
}

// oiiotool's --stats/--dumpdata and iinfo's view of a written file.
std::string tool(const std::string& command) {
    const RunResult r = runShell(command);
    // A failed command gives its output wrapped in a marker instead of stopping the test. The
    // searches for expected text then fail and print that output as the reason.
    return r.code == 0 ? r.out : "(failed: " + r.out + ")";
}

// command -v exits with a nonzero code when the program is not found, and && makes the whole check
// need both tools.
bool haveTools() { return runShell("command -v iinfo && command -v oiiotool").code == 0; }

// Each still format written from an 8-bit and a 16-bit picture with alpha,
// read back by OpenImageIO's iinfo and oiiotool.
TEST(StillOutput, EachFormatAsIinfoSeesIt) {
    // Skipping returns from the test at once, so this stands before any file is written.
    if (!haveTools()) GTEST_SKIP() << "iinfo or oiiotool is not installed (package openimageio-tools)";
    ScratchDir dir;
    PngImage image8, image16;
    image8.width = image16.width = 2;
    image8.height = image16.height = 2;
    image8.bitDepth = 8;
    image16.bitDepth = 16;
    image8.samples = widen(kRgba8);
    image16.samples = kRgba16;
    // deep picks the source picture, not the depth of the file: the JPEG row starts from 16 bits
    // and must come out as uint8, and the exr row starts from 8 bits and must come out as half.
    // Unused places in expect are null and skipped.
    struct Row {
        const char* name;
        StillFormat format;
        bool deep, background;
        const char* expect[4];  // text iinfo -v must show
        int channels;
    } rows[] = {
        {"tiff 8", StillFormat::tiff, false, false, {"uint8", "compression: \"zip\"", "tiff:UnassociatedAlpha: 1", nullptr}, 4},
        {"tiff 16", StillFormat::tiff, true, false, {"uint16", "compression: \"zip\"", nullptr, nullptr}, 4},
        {"exr", StillFormat::exr, false, false, {"half", "compression: \"zip\"", nullptr, nullptr}, 4},
        {"dpx 16 rgba", StillFormat::dpx, true, false, {"uint16", "oiio:BitsPerSample: 16", "DocumentName", nullptr}, 4},
        {"dpx 10 rgb", StillFormat::dpx, false, true, {"uint10", "oiio:BitsPerSample: 10", nullptr, nullptr}, 3},
        {"jpeg", StillFormat::jpeg, true, false, {"uint8", nullptr, nullptr, nullptr}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StillSettings s;
        s.format = row.format;
        // The colour below is set for every row, but only the 10-bit DPX row says it was given.
        // The TIFF, OpenEXR and 16-bit DPX rows must still show four channels, while JPEG drops to
        // three without the flag.
        s.backgroundGiven = row.background;
        s.background[0] = 16;
        s.background[1] = 32;
        s.background[2] = 255;
        // A ratio of 2/1 has to reach every format as the single value 2 that is searched for
        // below.
        s.parNum = 2;
        s.parDen = 1;
        s.software = "Glimmerflight 9.9.9";
        s.description = "scatter=100 speed=1";
        // A temporary-looking name: the format comes from the settings.
        const std::string path = dir.file(std::string("out.") + row.name + ".tmp");
        ASSERT_EQ(writeStill(path, row.deep ? image16 : image8, s).message, "");
        // The row names contain spaces, as in "tiff 8", and so do the paths; the single quotes
        // keep the shell from splitting them.
        const std::string info = tool("iinfo -v '" + path + "'");
        EXPECT_NE(info.find(row.channels == 4 ? "4 channel" : "3 channel"), std::string::npos) << info;
        for (const char* text : row.expect) {
            if (text) {
                EXPECT_NE(info.find(text), std::string::npos) << text << "\n" << info;
            }
        }
        EXPECT_NE(info.find("Glimmerflight 9.9.9"), std::string::npos) << info;
        EXPECT_NE(info.find("scatter=100 speed=1"), std::string::npos) << info;
        EXPECT_NE(info.find("PixelAspectRatio: 2"), std::string::npos) << info;
    }
}

// The pixels as oiiotool dumps them: alpha kept, colour associated in
// OpenEXR, laid over the background in DPX-10 and JPEG.
TEST(StillOutput, PixelsAsOiiotoolReadsThem) {
    if (!haveTools()) GTEST_SKIP() << "iinfo or oiiotool is not installed (package openimageio-tools)";
    ScratchDir dir;
    PngImage image;
    image.width = 2;
    image.height = 1;
    image.bitDepth = 8;
    image.samples = {255, 0, 0, 255, 0, 255, 0, 0};  // opaque red, a green hole
    // The hole shows how each format treats alpha 0: TIFF and 16-bit DPX keep its green, OpenEXR
    // multiplies it away to zeros, and DPX over blue shows the background. The blank that ends the
    // integer dumps stops a value from matching the start of a longer number.
    struct Row {
        const char* name;
        StillFormat format;
        bool background;
        const char* dump;  // oiiotool --dumpdata:empty=0 lines that must be present
        const char* dump2;
    } rows[] = {
        {"tiff", StillFormat::tiff, false, "Pixel (0, 0): 255 0 0 255 ", "Pixel (1, 0): 0 255 0 0 "},
        {"exr", StillFormat::exr, false, "Pixel (0, 0): 1.000000000 0.000000000 0.000000000 1.000000000",
         "Pixel (1, 0): 0.000000000 0.000000000 0.000000000 0.000000000"},
        {"dpx 10 over blue", StillFormat::dpx, true, "Pixel (0, 0): 65535 0 0 ", "Pixel (1, 0): 0 0 65535 "},
        {"dpx 16 keeps alpha", StillFormat::dpx, false, "Pixel (0, 0): 65535 0 0 65535 ", "Pixel (1, 0): 0 65535 0 0 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StillSettings s;
        s.format = row.format;
        s.backgroundGiven = row.background;
        // Background components are on the 0 to 255 scale; blue 255 appears as 65535 in the DPX
        // dump.
        s.background[2] = 255;
        // The name has no ending and serves every row, so the format can come only from the
        // settings.
        const std::string path = dir.file("p");
        ASSERT_EQ(writeStill(path, image, s).message, "");
        // Read as stored: the tool would multiply straight alpha in otherwise.
        const std::string dump = tool("oiiotool --iconfig oiio:UnassociatedAlpha 1 --info --dumpdata:empty=1 '" + path + "'");
        EXPECT_NE(dump.find(row.dump), std::string::npos) << dump;
        EXPECT_NE(dump.find(row.dump2), std::string::npos) << dump;
    }
    StillSettings jpeg;
    jpeg.format = StillFormat::jpeg;
    jpeg.background[0] = 40;  // the hole shows (40, 0, 0)
    ASSERT_EQ(writeStill(dir.file("j"), image, jpeg).message, "");
    PngImage back;
    // With no ending on the name, the library has to recognise the JPEG by its content.
    ASSERT_EQ(readStillWithLibrary(dir.file("j"), back).message, "");
    // Wide tolerance, because both pixels fall in the same JPEG block and the strong red of the
    // first spills into its neighbour.
    EXPECT_NEAR(back.pixel(1, 0)[0], 40, 12);
    EXPECT_NEAR(back.pixel(1, 0)[1], 0, 12);
    EXPECT_EQ(back.pixel(1, 0)[3], 255);
}

// The same picture written a year later gives the same bytes: no time of
// writing is kept, and DPX keeps the file's own name, not the temporary one.
TEST(StillOutput, SameFrameSameBytes) {
    // Fails rather than skips: if the libraries read the real clock, two quick writes could match
    // without proving anything about stored times.
    ASSERT_TRUE(wallClockPinned()) << "the libraries would not see the moved clock";
    ScratchDir dir;
    PngImage image;
    image.width = 2;
    image.height = 2;
    image.bitDepth = 16;
    image.samples = kRgba16;
    for (StillFormat format : {StillFormat::tiff, StillFormat::exr, StillFormat::dpx, StillFormat::jpeg}) {
        SCOPED_TRACE(stillFormatName(format));
        StillSettings s;
        s.format = format;
        s.software = "Glimmerflight 9.9.9";
        s.fileName = "frame_0007.dpx";
        ASSERT_EQ(writeStill(dir.file("a.tmp"), image, s).message, "");
        // 366 days pass a full year even when it is a leap year, so a stored date would differ in
        // its year and not just in its seconds.
        advanceWallClock(int64_t(366) * 24 * 3600);
        // The second file has another name on purpose: a writer that stored the path it was given
        // would break the equality below, just as a stored time would.
        ASSERT_EQ(writeStill(dir.file("b.tmp"), image, s).message, "");
        const std::vector<uint8_t> a = fileBytes(dir.file("a.tmp"));
        EXPECT_TRUE(a == fileBytes(dir.file("b.tmp")));
        if (format == StillFormat::dpx) {
            // Built from the iterator range, so the zero bytes of the binary header do not cut the
            // text short and the search covers the whole file.
            const std::string text(a.begin(), a.end());
            EXPECT_NE(text.find("frame_0007.dpx"), std::string::npos);
            EXPECT_EQ(text.find("a.tmp"), std::string::npos);
        }
    }
    // A folder that is not there: the reason, and no file.
    StillSettings tiff;
    tiff.format = StillFormat::tiff;
    const std::string missing = writeStill(dir.file("no/such/x.tif"), image, tiff).message;
    EXPECT_NE(missing.find("cannot write"), std::string::npos) << missing;
}

// Case does not matter, and only the last ending counts, so "a.png.txt" is unknown. A bare ".png"
// has no name before the ending and "png" has no dot, so both are refused. In refused rows the
// format column is a filler that is not compared.
TEST(StillOutput, EndingsNameTheFormat) {
    const struct {
        const char* path;
        bool known;
        StillFormat format;
    } rows[] = {
        {"a.png", true, StillFormat::png},   {"a.TIF", true, StillFormat::tiff}, {"a.tiff", true, StillFormat::tiff},
        {"a.exr", true, StillFormat::exr},   {"x/y.Dpx", true, StillFormat::dpx}, {"a.jpg", true, StillFormat::jpeg},
        {"a.jpeg", true, StillFormat::jpeg}, {"a.bmp", false, StillFormat::png}, {"a.png.txt", false, StillFormat::png},
        {".png", false, StillFormat::png},   {"png", false, StillFormat::png},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Starts from a value that the png, tiff, exr and dpx rows do not expect, so a call that
        // returned true without setting the format would be noticed there.
        StillFormat format = StillFormat::jpeg;
        EXPECT_EQ(stillFormatFor(row.path, format), row.known);
        if (row.known) {
            EXPECT_EQ(format, row.format);
        }
    }
}

// PNG frames: tEXt with the version and controls; pHYs only when the
// aspect is not 1/1, as pngcheck reads it.
TEST(StillOutput, PngCarriesTextAndAspect) {
    ScratchDir dir;
    PngImage image;
    image.width = image.height = 1;
    image.samples = {1, 2, 3, 4};
    // The first pair spells out its type so that the plain braces after it can be read as pairs
    // too. 1/1 is the case with no pHYs; 10/11 is a ratio that is not a whole number.
    for (const auto& par : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 1}, {10, 11}}) {
        SCOPED_TRACE(std::to_string(par.first) + "/" + std::to_string(par.second));
        StillSettings s;
        s.parNum = par.first;
        s.parDen = par.second;
        s.software = "Glimmerflight 2.1.0";
        s.description = "grid=4";
        const std::string path = dir.file("a.png");
        ASSERT_EQ(writeStill(path, image, s).message, "");
        const std::vector<std::string> chunks = pngChunks(path);
        const bool hasPhys = std::find(chunks.begin(), chunks.end(), "pHYs") != chunks.end();
        EXPECT_EQ(hasPhys, par.first != par.second);
        // One chunk for the software text and one for the description, whatever the aspect.
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "tEXt"), 2);
        EXPECT_EQ(loadPng(path).samples, image.samples);
        // pngcheck is optional: the chunk and pixel checks above have already run, and only the
        // reading by an outside tool is left out.
        if (runShell("command -v pngcheck").code != 0) {
            continue;
        }
        const RunResult check = runShell("pngcheck -vt '" + path + "'");
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_NE(check.out.find("Glimmerflight 2.1.0"), std::string::npos) << check.out;
        if (hasPhys) {
            // The numbers swap places because pHYs stores pixels per unit, not pixel width. A
            // pixel twice as wide fits half as often across, so 2/1 is shown as "1x2" and 10/11 as
            // "11x10".
            const std::string ratio = std::to_string(par.second) + "x" + std::to_string(par.first) + " pixels/unit";
            EXPECT_NE(check.out.find(ratio), std::string::npos) << check.out;
        }
    }
}

// Sequence patterns: the three spellings, literal percent signs, and refusals.
TEST(ImageSequence, PatternsParse) {
    // width is the least number of digits, not a limit: 7 at width 4 gives 0007, while 12345 is
    // written whole. %d has width 0 and a single # has width 1, neither of which pads. The prefix
    // keeps the folder, as in "s/", and %% arrives in it as one percent sign.
    const struct {
        const char* text;
        const char* error;  // part of the message, or null
        const char* prefix;
        const char* suffix;
        int width;
        int64_t number;
        const char* path;
    } rows[] = {
        {"in_%04d.png", nullptr, "in_", ".png", 4, 7, "in_0007.png"},
        {"in_####.png", nullptr, "in_", ".png", 4, 12345, "in_12345.png"},
        {"s/%d.exr", nullptr, "s/", ".exr", 0, 42, "s/42.exr"},
        {"100%%_#.tif", nullptr, "100%_", ".tif", 1, 3, "100%_3.tif"},
        {"in.png", "no number field", nullptr, nullptr, 0, 0, nullptr},
        {"%04d_%04d.png", "more than one", nullptr, nullptr, 0, 0, nullptr},
        {"in_%4d.png", "%0Nd", nullptr, nullptr, 0, 0, nullptr},
        {"%04d/in.png", "file name", nullptr, nullptr, 0, 0, nullptr},
        {"##########.png", "more than 9", nullptr, nullptr, 0, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        SequencePattern p;
        const HostError parsed = parseSequencePattern(row.text, p);
        const std::string& error = parsed.message;
        // Every pattern that parses must also be seen as having a field. Refused rows are let off,
        // since "in.png" has none while others have a malformed or repeated one.
        EXPECT_TRUE(hasSequenceField(row.text) || row.error);
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            EXPECT_EQ(parsed.kind, HostError::Kind::Usage) << "a pattern is a value given on the command line";
            // Refused rows hold null for prefix, suffix and path, and comparing a std::string with
            // a null pointer is undefined, so the loop must not go on to the checks below.
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(p.prefix, row.prefix);
        EXPECT_EQ(p.suffix, row.suffix);
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.pathFor(row.number), row.path);
    }
    // An escaped percent sign alone is not a number field, so such a name is taken as a single
    // picture.
    EXPECT_FALSE(hasSequenceField("plain_100%%.png"));
}

// Numbers present in a folder: the lowest is frame 0 unless a start is
// given; only names the pattern writes count; gaps and the end are refused.
TEST(ImageSequence, FirstLastGapsAndEnd) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("s"));
    // For a_ at width 4 only 1, 2, 3, 5 and 1001 count. a_007 is not how the pattern writes 7, and
    // the others have an extra ending, another prefix or a letter among the digits. The missing 4
    // is the gap asked for below.
    for (const char* name : {"s/a_0001.png", "s/a_0002.png", "s/a_0003.png", "s/a_0005.png", "s/a_1001.png",
                             "s/a_007.png", "s/a_0009.png.bak", "s/b_0004.png", "s/a_00x1.png"})
        writeTextFile(dir.file(name), "x");
    std::filesystem::create_directory(dir.file("s/a_0006.png"));  // a folder is not a frame
    for (int n = 1001; n <= 1003; ++n) writeTextFile(dir.file("s/c." + std::to_string(n) + ".exr"), "x");
    // A start of -1 means none was given. askA and askB are frame numbers counted from 0, both
    // included, and frame i is the file numbered first + i. With first 1, frames 0 to 4 are files
    // 1 to 5, so missing file 4 is reported as frame 3.
    const struct {
        const char* name;
        const char* pattern;
        int64_t start;
        int64_t first, last;
        int64_t askA, askB;
        const char* check;  // part of checkSequenceFrames' message, empty for none
    } rows[] = {
        {"from 1", "s/a_%04d.png", -1, 1, 1001, 0, 2, ""},
        {"gap named", "s/a_####.png", -1, 1, 1001, 0, 4, "frame 3 of the input sequence is missing: "},
        {"from 1001", "s/c.%d.exr", -1, 1001, 1003, 0, 2, ""},
        {"past the end", "s/c.%d.exr", -1, 1001, 1003, 1, 3, "has 3 frames"},
        {"start given", "s/c.%d.exr", 1002, 1002, 1003, 0, 1, ""},
        {"start given, file missing", "s/a_%04d.png", 4, 4, 1001, 0, 0, "s/a_0004.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SequencePattern p;
        // The scratch folder's path goes through the parser along with the name and becomes part
        // of the prefix.
        ASSERT_EQ(parseSequencePattern(dir.file(row.pattern), p).message, "");
        ImageSequence seq;
        // Finding the sequence succeeds even when it has gaps or the file at the given start is
        // absent, as in the last row. Only checkSequenceFrames refuses those, and only for the
        // frames asked for: 0 to 2 pass although file 4 is missing.
        ASSERT_EQ(findSequence(p, row.start, seq).message, "");
        EXPECT_EQ(seq.first, row.first);
        EXPECT_EQ(seq.last, row.last);
        const std::string check = checkSequenceFrames(seq, row.askA, row.askB).message;
        // An empty text is found in any string, so rows that expect no message need an exact
        // comparison or they would pass whatever was returned.
        if (*row.check == 0) {
            EXPECT_EQ(check, "");
        } else {
            EXPECT_NE(check.find(row.check), std::string::npos) << check;
        }
    }
    SequencePattern p;
    ASSERT_EQ(parseSequencePattern(dir.file("s/a_####.png"), p).message, "");
    ImageSequence seq;
    ASSERT_EQ(findSequence(p, -1, seq).message, "");
    EXPECT_EQ(checkSequenceFrames(seq, 0, 4).message, "frame 3 of the input sequence is missing: " + dir.file("s/a_0004.png"));
    // A start above the highest number leaves no frames at all, so findSequence itself refuses it
    // and names the highest it found.
    EXPECT_NE(findSequence(p, 2000, seq).message.find("highest is 1001"), std::string::npos);
    ASSERT_EQ(parseSequencePattern(dir.file("s/none_%03d.png"), p).message, "");
    EXPECT_NE(findSequence(p, -1, seq).message.find("no file matches"), std::string::npos);
    // The pattern is well formed and only the files are lacking, so the error is of kind Input,
    // unlike the Usage kind of a pattern that does not parse.
    EXPECT_EQ(findSequence(p, -1, seq).kind, HostError::Kind::Input);
}

}  // namespace
