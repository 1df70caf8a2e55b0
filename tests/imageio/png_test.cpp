// Reading every PNG colour type into RGBA samples, and deterministic writing.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "imageio/png_io.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"

using namespace gf;

namespace {

using Row = std::vector<uint8_t>;

// One hand-built file and what readPng must make of it. The expected samples stay in the range of
// expectedDepth, so 8-bit cases list 0..255 and are not widened to 16 bits; a case of several rows
// lists them one after another.
struct ReadCase {
    const char* name;
    RawPng png;
    int expectedDepth;
    std::vector<uint16_t> expected;  // RGBA of the one row
};

// The row is given as the packed bytes PNG stores, not as one value a pixel, so its length follows
// from width, channels and bit depth: three 1-bit gray pixels are one byte. Palette, tRNS and
// gamma are left for the caller to set on the result.
RawPng raw(int width, int colourType, int bitDepth, Row row) {
    RawPng p;
    p.width = width;
    p.height = 1;
    p.colourType = colourType;
    p.bitDepth = bitDepth;
    p.rows = {row};
    return p;
}

std::vector<ReadCase> readCases() {
    std::vector<ReadCase> cases;
    cases.push_back({"gray 8", raw(3, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255}), 8,
                     {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}});
    // Pixels fill a byte from its highest bit: 0xA0 is 1010 0000, so the three pixels are 1, 0, 1
    // and the last five bits are padding.
    cases.push_back({"gray 1", raw(3, PNG_COLOR_TYPE_GRAY, 1, {0xA0}), 8,
                     {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}});
    // 0x60 is 01 10 00 00, the samples 1 and 2 out of at most 3; scaling by 255 / 3 = 85 gives 85
    // and 170.
    cases.push_back({"gray 2", raw(2, PNG_COLOR_TYPE_GRAY, 2, {0x60}), 8,
                     {85, 85, 85, 255, 170, 170, 170, 255}});
    {
        // The gray value that equals trnsGray gets alpha 0 but keeps its colour; 9 differs and
        // stays opaque.
        ReadCase c{"gray 8 with tRNS", raw(2, PNG_COLOR_TYPE_GRAY, 8, {7, 9}), 8, {7, 7, 7, 0, 9, 9, 9, 255}};
        c.png.hasTrnsColour = true;
        c.png.trnsGray = 7;
        cases.push_back(c);
    }
    cases.push_back({"gray+alpha 8", raw(2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 20, 200, 0}), 8,
                     {10, 10, 10, 20, 200, 200, 200, 0}});
    {
        // The alpha table is shorter than the palette: entries 0 and 1 take 128 and 0, and entry
        // 2, which has none, must come out as 255.
        ReadCase c{"palette with tRNS", raw(3, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}), 8,
                   {255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 255, 255}};
        c.png.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        c.png.paletteAlpha = {128, 0};
        cases.push_back(c);
    }
    {
        // The high half of the byte is the left pixel, so 0x10 is index 1, then index 0, and the
        // second palette entry comes out first.
        ReadCase c{"palette 4-bit", raw(2, PNG_COLOR_TYPE_PALETTE, 4, {0x10}), 8, {1, 2, 3, 255, 40, 50, 60, 255}};
        c.png.palette = {40, 50, 60, 1, 2, 3};
        cases.push_back(c);
    }
    cases.push_back({"rgb 8", raw(2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), 8, {1, 2, 3, 255, 4, 5, 6, 255}});
    {
        ReadCase c{"rgb 8 with tRNS", raw(2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), 8,
                   {1, 2, 3, 255, 4, 5, 6, 0}};
        c.png.hasTrnsColour = true;
        c.png.trnsRed = 4;
        c.png.trnsGreen = 5;
        c.png.trnsBlue = 6;
        cases.push_back(c);
    }
    cases.push_back({"rgba 8", raw(2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 250, 251, 252, 0}), 8,
                     {1, 2, 3, 4, 250, 251, 252, 0}});
    // PNG stores 16-bit samples high byte first, so 0x12, 0x34 must read as 0x1234 on any host.
    // The missing alpha is filled with full 16-bit opacity, 65535.
    cases.push_back({"rgb 16", raw(1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), 16,
                     {0x1234, 0x5678, 0x9ABC, 65535}});
    cases.push_back({"rgba 16", raw(1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0, 1, 0xFF, 0xFE, 0x80, 0, 0x7F, 0xFF}), 16,
                     {1, 0xFFFE, 0x8000, 0x7FFF}});
    {
        // A gamma chunk changes nothing.
        ReadCase c{"gray 16 with gAMA", raw(2, PNG_COLOR_TYPE_GRAY, 16, {0x01, 0x02, 0xFF, 0xFF}), 16,
                   {0x0102, 0x0102, 0x0102, 65535, 65535, 65535, 65535, 65535}};
        c.png.withGamma = true;
        cases.push_back(c);
    }
    cases.push_back({"gray+alpha 16", raw(1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xAB, 0xCD, 0x00, 0x10}), 16,
                     {0xABCD, 0xABCD, 0xABCD, 0x0010}});
    {
        RawPng p;
        p.width = 3;
        p.height = 3;
        p.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        // At three by three the interlace passes 2 and 3 hold no pixels, which a reader has to
        // step over.
        p.interlaced = true;
        std::vector<uint16_t> expected;
        for (int y = 0; y < 3; ++y) {
            Row row;
            for (int i = 0; i < 12; ++i) {
                // The values run from 1 to 2 * 40 + 11 * 3 + 1 = 114, so they fit a byte, and none
                // repeats, so a pixel put in the wrong place shows.
                row.push_back(static_cast<uint8_t>(y * 40 + i * 3 + 1));
                expected.push_back(static_cast<uint16_t>(y * 40 + i * 3 + 1));
            }
            p.rows.push_back(row);
        }
        cases.push_back({"rgba 8 interlaced", p, 8, expected});
    }
    return cases;
}

TEST(PngRead, EveryColourTypeExpandsToRgba) {
    ScratchDir dir;
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.png");
        writeRawPng(path, c.png);
        PngImage image;
        ASSERT_EQ(readPng(path, image).message, "");
        EXPECT_EQ(image.width, c.png.width);
        EXPECT_EQ(image.height, c.png.height);
        EXPECT_EQ(image.bitDepth, c.expectedDepth);
        EXPECT_EQ(image.samples, c.expected);
    }
}

TEST(PngRead, BrokenFilesAreReportedWithTheirName) {
    ScratchDir dir;
    writeRgbaPng(dir.file("good.png"), 16, 16, 8, std::vector<uint16_t>(16 * 16 * 4, 99));
    std::vector<uint8_t> bytes = fileBytes(dir.file("good.png"));
    bytes.resize(bytes.size() / 2);
    writeTextFile(dir.file("cut.png"), std::string(bytes.begin(), bytes.end()));
    writeTextFile(dir.file("empty.png"), "");
    for (const char* name : {"cut.png", "empty.png", "missing.png", "."}) {
        SCOPED_TRACE(name);
        PngImage image;
        const HostError read = readPng(dir.file(name), image);
        EXPECT_EQ(read.kind, HostError::Kind::Input);
        EXPECT_NE(read.message.find(dir.file(name)), std::string::npos) << read.message;
    }
}

TEST(PngWrite, SameImageSameBytesAndNoTimeChunk) {
    ScratchDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        PngImage image;
        image.width = 5;
        image.height = 4;
        image.bitDepth = depth;
        for (int i = 0; i < 5 * 4 * 4; ++i)
            image.samples.push_back(static_cast<uint16_t>((i * 2654435761u) >> (depth == 8 ? 24 : 16)));
        ASSERT_EQ(writePng(dir.file("a.png"), image).message, "");
        ASSERT_EQ(writePng(dir.file("b.png"), image).message, "");
        EXPECT_EQ(fileBytes(dir.file("a.png")), fileBytes(dir.file("b.png")));
        const std::vector<std::string> chunks = pngChunks(dir.file("a.png"));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        for (const std::string& c : chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
        const PngHeader header = pngHeader(dir.file("a.png"));
        EXPECT_EQ(header.bitDepth, depth);
        EXPECT_EQ(header.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
        const PngImage back = loadPng(dir.file("a.png"));
        EXPECT_EQ(back.samples, image.samples);
    }
}

// A disk that is full: the device that answers every write with ENOSPC,
// made in a scratch folder.
TEST(PngWrite, AFullDiskSaysWhy) {
    ScratchDir dir;
    const std::string full = dir.file("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    for (int side : {2, 700}) {
        SCOPED_TRACE(std::to_string(side) + " pixels square");
        PngImage image;
        image.width = image.height = side;
        image.bitDepth = 16;
        image.samples.assign(size_t(side) * side * 4, 0);
        uint32_t seed = 1;
        for (uint16_t& v : image.samples) v = static_cast<uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
        const HostError written = writePng(full, image, 0);
        EXPECT_EQ(written.kind, HostError::Kind::Failure);
        const std::string& error = written.message;
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_EQ(error.rfind("cannot write " + full + ": ", 0), 0u) << error;
    }
}


}  // namespace
