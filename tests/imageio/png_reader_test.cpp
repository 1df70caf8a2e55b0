// The PNG reader of our own against libpng's: files of every colour type and
// bit depth, with and without transparency, every row filter, made by libpng
// itself, read to the same samples; damaged and unusual files handed to
// libpng, so that they fail or read exactly as they did.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "imageio/png_io_reader.h"

using namespace gf;

namespace {

std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "glimmerflight_png_reader_" + std::to_string(getpid()) + "_" + name + ".png";
}

struct Form {
    const char* name;
    int colourType, depth;
    bool transparency;   // a tRNS chunk (palette: alpha for some entries; gray, RGB: a key colour in the picture)
    bool interlaced;
    int paletteSize;     // entries of the palette (colour type 3)
};

// Samples of the form from a hash: the full range of each sample, the key
// colour now and then, runs now and then so that every filter is worth taking.
std::vector<uint8_t> makeRows(const Form& f, uint32_t width, uint32_t height, uint16_t key) {
    const int channels = f.colourType == 0 || f.colourType == 3 ? 1 : f.colourType == 2 ? 3 : f.colourType == 4 ? 2 : 4;
    const size_t rowBytes = (size_t(width) * channels * f.depth + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * height, 0);
    const uint32_t most = f.colourType == 3 ? uint32_t(f.paletteSize - 1) : (f.depth == 16 ? 0xFFFFu : (1u << f.depth) - 1);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint32_t v = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (uint32_t(c) * 0xC2B2AE35u);
                v ^= v >> 15;
                v *= 0x2C1B3C6Du;
                v ^= v >> 13;
                uint32_t s = (v >> 8) % (most + 1);
                if ((v & 7) == 0) s = x / 8 % (most + 1);
                // The key colour, all its samples, on some pixels.
                if (f.transparency && f.colourType != 3 && (x + y) % 5 == 0) s = key;
                if (f.depth == 16) {
                    row[(size_t(x) * channels + c) * 2] = static_cast<uint8_t>(s >> 8);
                    row[(size_t(x) * channels + c) * 2 + 1] = static_cast<uint8_t>(s);
                } else {
                    const size_t bit = (size_t(x) * channels + c) * f.depth;
                    row[bit / 8] |= static_cast<uint8_t>(s << (8 - f.depth - bit % 8));
                }
            }
        }
    }
    return rows;
}

// libpng's part of the writing: no object with a destructor lives here,
// where its errors jump out.
bool writeRowsWithLibpng(png_structp png, png_infop info, std::FILE* file, const Form& f, uint32_t width,
                         uint32_t height, uint16_t key, png_bytep* pointers, png_color* palette, png_byte* alpha,
                         int alphaCount, int filters) {
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, f.depth, f.colourType,
                     f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
        if (f.colourType == 3) {
            for (int i = 0; i < f.paletteSize; ++i)
                palette[i] = png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i),
                                       static_cast<png_byte>(i * 11 + 5)};
            png_set_PLTE(png, info, palette, f.paletteSize);
            if (f.transparency) {
                // Fewer alpha entries than colours: the rest are opaque.
                for (int i = 0; i < alphaCount; ++i) alpha[i] = static_cast<png_byte>(i * 53);
                png_set_tRNS(png, info, alpha, alphaCount, nullptr);
            }
        } else if (f.transparency) {
            png_color_16 colour = {};
            colour.gray = colour.red = colour.green = colour.blue = key;
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
        png_write_info(png, info);
        png_write_image(png, pointers);
        png_write_end(png, nullptr);
        return true;
    }
    return false;
}

bool writeWithLibpng(const std::string& path, const Form& f, uint32_t width, uint32_t height, uint16_t key,
                     int filters = PNG_ALL_FILTERS) {
    std::vector<uint8_t> rows = makeRows(f, width, height, key);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers(height);
    const size_t rowBytes = rows.size() / height;
    for (uint32_t y = 0; y < height; ++y) pointers[y] = rows.data() + y * rowBytes;
    std::vector<png_color> palette(static_cast<size_t>(f.paletteSize) + 1);
    std::vector<png_byte> alpha(static_cast<size_t>(f.paletteSize / 2 + 1));
    const bool ok = writeRowsWithLibpng(png, info, file, f, width, height, key, pointers.data(), palette.data(),
                                        alpha.data(), static_cast<int>(alpha.size()), filters);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

// What readPngOwn makes of the file (its signature read first).
PngOwnRead ownRead(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels,
                   const PngHeaderCheck& check = {}) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return PngOwnRead::HandOver;
    struct stat info;
    fstat(fileno(file), &info);
    uint8_t signature[8];
    std::string refusal;
    bool checked = false;
    PngOwnRead r = PngOwnRead::HandOver;
    if (std::fread(signature, 1, 8, file) == 8) r = readPngOwn(file, info.st_size, image, maxPixels, check, refusal, checked);
    std::fclose(file);
    return r;
}

// readPng and libpng alone say the same and give the same picture.
void expectAsLibpng(const std::string& path) {
    PngImage ours, theirs;
    const std::string oursSaid = readPng(path, ours).message;
    const std::string theirsSaid = readPngThroughLibpng(path, theirs).message;
    EXPECT_EQ(oursSaid, theirsSaid);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_EQ(ours.bitDepth, theirs.bitDepth);
    EXPECT_TRUE(ours.samples == theirs.samples) << "other samples than libpng's";
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

void putFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

uint32_t big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void putBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Where the first chunk of the type starts, or 0.
size_t findChunk(const std::vector<uint8_t>& bytes, const char* type) {
    for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + big32(&bytes[at]))
        if (std::memcmp(&bytes[at + 4], type, 4) == 0) return at;
    return 0;
}

void fixCrc(std::vector<uint8_t>& bytes, size_t chunk) {
    const uint32_t length = big32(&bytes[chunk]);
    putBig32(&bytes[chunk + 8 + length], static_cast<uint32_t>(crc32(0, &bytes[chunk + 4], length + 4)));
}

const Form kForms[] = {
    {"gray 1", 0, 1, false, false, 0},     {"gray 2", 0, 2, false, false, 0},
    {"gray 4", 0, 4, false, false, 0},     {"gray 8", 0, 8, false, false, 0},
    {"gray 16", 0, 16, false, false, 0},   {"gray 1 keyed", 0, 1, true, false, 0},
    {"gray 2 keyed", 0, 2, true, false, 0}, {"gray 4 keyed", 0, 4, true, false, 0},
    {"gray 8 keyed", 0, 8, true, false, 0}, {"gray 16 keyed", 0, 16, true, false, 0},
    {"RGB 8", 2, 8, false, false, 0},      {"RGB 16", 2, 16, false, false, 0},
    {"RGB 8 keyed", 2, 8, true, false, 0}, {"RGB 16 keyed", 2, 16, true, false, 0},
    {"palette 1", 3, 1, false, false, 2},  {"palette 2", 3, 2, true, false, 3},
    {"palette 4", 3, 4, true, false, 16},  {"palette 8", 3, 8, false, false, 200},
    {"palette 8 with alpha", 3, 8, true, false, 256},
    {"gray alpha 8", 4, 8, false, false, 0}, {"gray alpha 16", 4, 16, false, false, 0},
    {"RGBA 8", 6, 8, false, false, 0},     {"RGBA 16", 6, 16, false, false, 0},
    {"interlaced RGBA 8", 6, 8, false, true, 0}, {"interlaced gray 2 keyed", 0, 2, true, true, 0},
    {"interlaced palette 4", 3, 4, true, true, 16},
};

// Every form, at widths that end rows mid-byte and at every remainder of a
// vector step, each row filter alone and libpng's choice among them, read by
// our reader (all but the interlaced files, which go to libpng) to libpng's
// samples.
TEST(PngReader, EveryColourTypeAndDepthAsLibpngReadsIt) {
    const uint32_t sizes[][2] = {{1, 1}, {3, 5}, {13, 7}, {33, 9}, {67, 4}};
    const int filterSets[] = {PNG_ALL_FILTERS, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                              PNG_FILTER_PAETH};
    for (const Form& f : kForms) {
        for (const auto& size : sizes) {
          for (int filters : filterSets) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                         ", filters " + std::to_string(filters));
            const uint16_t key = static_cast<uint16_t>(f.depth == 16 ? 0x8001 : ((1u << f.depth) - 1) / 3);
            const std::string path = scratchPath("form");
            ASSERT_TRUE(writeWithLibpng(path, f, size[0], size[1], key, filters));
            PngImage image;
            const PngOwnRead r = ownRead(path, image);
            EXPECT_EQ(r, f.interlaced ? PngOwnRead::HandOver : PngOwnRead::Done) << "interlaced files go to libpng";
            expectAsLibpng(path);
            std::remove(path.c_str());
          }
        }
    }
}

// Large plain files read as libpng reads them: by our reader while the file
// fits in the samples beside its rows, else by libpng (noise in 16-bit RGB
// hardly compresses: 6 bytes a pixel of the samples' 8).
TEST(PngReader, LargeFramesAsLibpngReadsThem) {
    struct Row {
        Form form;
        PngOwnRead read;
    };
    const Row rows[] = {{{"RGBA 8", 6, 8, false, false, 0}, PngOwnRead::Done},
                        {{"gray 16 keyed", 0, 16, true, false, 0}, PngOwnRead::Done},
                        {{"gray alpha 16", 4, 16, false, false, 0}, PngOwnRead::Done},
                        {{"RGB 16 keyed, no room", 2, 16, true, false, 0}, PngOwnRead::HandOver}};
    for (const Row& row : rows) {
        const Form& f = row.form;
        SCOPED_TRACE(f.name);
        const std::string path = scratchPath("large");
        ASSERT_TRUE(writeWithLibpng(path, f, 1111, 333, 0x1234));
        PngImage image;
        EXPECT_EQ(ownRead(path, image), row.read);
        expectAsLibpng(path);
        std::remove(path.c_str());
    }
}

// Damaged or unusual files: our reader hands each over, and readPng then
// says and reads exactly what libpng does.
TEST(PngReader, DamagedAndUnusualFilesGoToLibpng) {
    const Form plain = {"palette 4", 3, 4, true, false, 16};
    const std::string base = scratchPath("base");
    ASSERT_TRUE(writeWithLibpng(base, plain, 40, 30, 0));
    const std::vector<uint8_t> good = fileBytes(base);
    std::remove(base.c_str());
    ASSERT_NE(findChunk(good, "IDAT"), 0u);
    struct Damage {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
    };
    const Damage damages[] = {
        {"cut in the image data", [](std::vector<uint8_t>& b) { b.resize(findChunk(b, "IDAT") + 20); }},
        {"no IEND", [](std::vector<uint8_t>& b) { b.resize(b.size() - 12); }},
        {"image data CRC wrong", [](std::vector<uint8_t>& b) { b[findChunk(b, "IDAT") + 10] ^= 1; }},
        {"a row filter of 5", [](std::vector<uint8_t>& b) {
             // The first row's filter byte, under a stored block re-made by zlib.
             const size_t at = findChunk(b, "IDAT");
             std::vector<uint8_t> rows(30 * 21);
             uLongf n = rows.size();
             uncompress(rows.data(), &n, &b[at + 8], big32(&b[at]));
             rows[0] = 5;
             std::vector<uint8_t> packed(compressBound(rows.size()));
             uLongf m = packed.size();
             compress2(packed.data(), &m, rows.data(), rows.size(), 0);
             std::vector<uint8_t> chunk(12 + m);
             putBig32(chunk.data(), static_cast<uint32_t>(m));
             std::memcpy(&chunk[4], "IDAT", 4);
             std::memcpy(&chunk[8], packed.data(), m);
             b.erase(b.begin() + at, b.begin() + at + 12 + big32(&b[at]));
             b.insert(b.begin() + at, chunk.begin(), chunk.end());
             fixCrc(b, at);
         }},
        {"palette index past the palette", [](std::vector<uint8_t>& b) {
             // The palette cut to 3 entries (its tRNS to 2): the rows use all 16.
             const size_t p = findChunk(b, "PLTE");
             b.erase(b.begin() + p + 8 + 9, b.begin() + p + 8 + big32(&b[p]));
             putBig32(&b[p], 9);
             fixCrc(b, p);
             const size_t t = findChunk(b, "tRNS");
             b.erase(b.begin() + t + 8 + 2, b.begin() + t + 8 + big32(&b[t]));
             putBig32(&b[t], 2);
             fixCrc(b, t);
         }},
        {"an unknown critical chunk", [](std::vector<uint8_t>& b) {
             const uint8_t chunk[12] = {0, 0, 0, 0, 'Q', 'u', 'U', 'x', 0, 0, 0, 0};
             const size_t at = findChunk(b, "IDAT");
             b.insert(b.begin() + at, chunk, chunk + 12);
             fixCrc(b, at);
         }},
        {"image data split by another chunk", [](std::vector<uint8_t>& b) {
             const size_t at = findChunk(b, "IDAT");
             const uint32_t length = big32(&b[at]);
             std::vector<uint8_t> second(b.begin() + at + 8 + length / 2, b.begin() + at + 8 + length);
             b.erase(b.begin() + at + 8 + length / 2, b.begin() + at + 8 + length);
             putBig32(&b[at], length / 2);
             fixCrc(b, at);
             std::vector<uint8_t> text = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 0, 0, 0, 0};
             std::vector<uint8_t> idat(12 + second.size());
             putBig32(idat.data(), static_cast<uint32_t>(second.size()));
             std::memcpy(&idat[4], "IDAT", 4);
             std::memcpy(&idat[8], second.data(), second.size());
             const size_t after = at + 12 + length / 2;
             b.insert(b.begin() + after, text.begin(), text.end());
             fixCrc(b, after);
             b.insert(b.begin() + after + text.size(), idat.begin(), idat.end());
             fixCrc(b, after + text.size());
         }},
        {"more image data than rows", [](std::vector<uint8_t>& b) {
             const size_t at = findChunk(b, "IDAT");
             const uint8_t extra[16] = {0, 0, 0, 4, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 0, 0, 0, 0};
             const size_t after = at + 12 + big32(&b[at]);
             b.insert(b.begin() + after, extra, extra + 16);
             fixCrc(b, after);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        const std::string path = scratchPath("damaged");
        putFile(path, bytes);
        PngImage image;
        EXPECT_EQ(ownRead(path, image), PngOwnRead::HandOver);
        EXPECT_TRUE(image.samples.empty()) << "a handed-over file left samples behind";
        expectAsLibpng(path);
        std::remove(path.c_str());
    }
}

// Too large for the limit, or refused by the caller's check: the same words
// as libpng's path, the check asked once, nothing read.
TEST(PngReader, SizeRefusalsSayWhatLibpngsPathSays) {
    const Form f = {"RGB 8", 2, 8, false, false, 0};
    const std::string path = scratchPath("refused");
    ASSERT_TRUE(writeWithLibpng(path, f, 20, 10, 0));
    PngImage ours, theirs;
    EXPECT_EQ(readPng(path, ours, 199).message, readPngThroughLibpng(path, theirs, 199).message);
    EXPECT_NE(readPng(path, ours, 199).message.find("image too large (20 x 10 pixels, more than 199)"), std::string::npos);
    int asked = 0;
    auto check = [&asked](int32_t w, int32_t h, int depth) {
        ++asked;
        return HostError::input(w == 20 && h == 10 && depth == 8 ? "no room" : "wrong size");
    };
    const std::string said = readPng(path, ours, kPngMaxPixels, check).message;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(said, readPngThroughLibpng(path, theirs, kPngMaxPixels, check).message);
    EXPECT_NE(said.find("no room"), std::string::npos);
    EXPECT_TRUE(ours.samples.empty());
    // A check that lets the file through is asked once, even when libpng reads it.
    asked = 0;
    auto pass = [&asked](int32_t, int32_t, int) {
        ++asked;
        return HostError::none();
    };
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes[findChunk(bytes, "IDAT") + 10] ^= 1;  // handed over after the check
    putFile(path, bytes);
    readPng(path, ours, kPngMaxPixels, pass).message;
    EXPECT_EQ(asked, 1);
    std::remove(path.c_str());
}

}  // namespace
