// The PNG writer of our own: every file it makes is checked chunk by chunk
// (lengths, CRCs, one zlib stream with its Adler-32), decoded by libpng to the
// samples the world holds, and accepted by pngcheck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/icc_profile.h"
#include "imageio/png_io.h"
#include "imageio/png_writer.h"
#include "imageio/world_image.h"
#include "tests/fake_host.h"

using namespace gf;

extern char** environ;

namespace {

// A world of every kind of pixel, colour kept under alpha 0, in padded rows.
TestWorld patternWorld(int32_t width, int32_t height, bool deep, uint32_t salt = 0) {
    TestWorld w(width, height, deep, 20);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^ salt;
            v ^= v >> 13;
            v *= 0x2C1B3C6Du;
            v ^= v >> 15;
            // Runs of equal pixels now and then, so that the deflater finds matches.
            if ((v & 3) == 0 && x > 0) {
                std::memcpy(&w.bytes[y * w.world.rowbytes + x * w.pixelSize()],
                            &w.bytes[y * w.world.rowbytes + (x - 1) * w.pixelSize()], w.pixelSize());
                continue;
            }
            if (deep) {
                // Every value a 16-bit world may hold, and a few beyond full.
                w.px16(x, y) = PF_Pixel16{static_cast<uint16_t>((v >> 3) % 32800), static_cast<uint16_t>(v % 32769),
                                          static_cast<uint16_t>((v >> 7) % 32769), static_cast<uint16_t>((v >> 11) % 32769)};
            } else {
                w.px8(x, y) = PF_Pixel{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                       static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
            }
        }
    }
    return w;
}

uint32_t big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a file into its chunks, checking the signature, every length and CRC
// with zlib's own CRC, and that IEND comes last; false (with a failure) otherwise.
bool splitChunks(const std::vector<uint8_t>& file, std::vector<Chunk>& chunks) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return false;
    }
    size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            ADD_FAILURE() << "cut chunk at " << at;
            return false;
        }
        const uint32_t length = big32(&file[at]);
        if (file.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk longer than the file at " << at;
            return false;
        }
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[at + 4], length + 4));
        EXPECT_EQ(big32(&file[at + 8 + length]), crc) << "CRC of the chunk at " << at;
        chunks.push_back(Chunk{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                               std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    if (chunks.empty() || chunks.back().type != "IEND" || !chunks.back().data.empty()) {
        ADD_FAILURE() << "the file does not end with IEND";
        return false;
    }
    return true;
}

// The image data as zlib inflates it, with the stream's Adler-32 checked;
// empty when zlib refuses it.
std::vector<uint8_t> inflateIdat(const std::vector<Chunk>& chunks, size_t expected) {
    std::vector<uint8_t> stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    std::vector<uint8_t> out(expected + 1);
    uLongf length = out.size();
    if (uncompress(out.data(), &length, stream.data(), stream.size()) != Z_OK) return {};
    out.resize(length);
    return out;
}

std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "glimmerflight_png_writer_" + std::to_string(getpid()) + "_" + name + ".png";
}

// Writes the world with the options and checks everything a reader relies on.
void expectSoundFile(const TestWorld& w, const PngWriteOptions& options) {
    PngWriter writer;
    std::vector<uint8_t> file;
    ASSERT_EQ(writer.encode(w.world, options, file).message, "");
    std::vector<Chunk> chunks;
    ASSERT_TRUE(splitChunks(file, chunks));
    ASSERT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().data.size(), 13u);
    const bool deep = (w.world.world_flags & PF_WorldFlag_DEEP) != 0;
    EXPECT_EQ(big32(&chunks.front().data[0]), static_cast<uint32_t>(w.world.width));
    EXPECT_EQ(big32(&chunks.front().data[4]), static_cast<uint32_t>(w.world.height));
    const uint8_t rest[5] = {static_cast<uint8_t>(deep ? 16 : 8), 6, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&chunks.front().data[8], rest, 5), 0);

    const size_t rowBytes = static_cast<size_t>(w.world.width) * (deep ? 8 : 4);
    const std::vector<uint8_t> data = inflateIdat(chunks, (rowBytes + 1) * w.world.height);
    ASSERT_EQ(data.size(), (rowBytes + 1) * w.world.height) << "zlib refused the image data or its length is wrong";
    for (int32_t y = 0; y < w.world.height; ++y) {
        const uint8_t f = data[y * (rowBytes + 1)];
        if (options.filter == PngRowFilter::Adaptive) {
            ASSERT_LE(f, 2) << "filter of row " << y;
        } else {
            ASSERT_EQ(f, static_cast<uint8_t>(options.filter)) << "filter of row " << y;
        }
    }

    const std::string path = scratchPath("sound");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    PngImage decoded;
    EXPECT_EQ(readPng(path, decoded).message, "");
    std::remove(path.c_str());
    PngImage expected;
    imageFromWorld(w.world, expected);
    EXPECT_EQ(decoded.bitDepth, expected.bitDepth);
    EXPECT_TRUE(decoded.samples == expected.samples) << "libpng decodes other samples than the world holds";
}

TEST(PngWriter, EveryFilterLevelAndDepthDecodesToTheWorld) {
    struct Case {
        const char* name;
        int32_t width, height;
        bool deep;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, false},   {"one pixel 16-bit", 1, 1, true}, {"one column", 1, 9, false},
        {"one row 16-bit", 13, 1, true}, {"small", 61, 47, false},     {"small 16-bit", 61, 47, true},
        {"one band", 301, 200, false},  {"one band 16-bit", 150, 101, true},
        {"three bands", 200, 700, false}, {"two bands 16-bit, the last of one row", 120, 274, true},
    };
    const PngRowFilter filters[] = {PngRowFilter::None,  PngRowFilter::Sub,   PngRowFilter::Up,
                                    PngRowFilter::Average, PngRowFilter::Paeth, PngRowFilter::Adaptive};
    for (const Case& c : cases) {
        const TestWorld w = patternWorld(c.width, c.height, c.deep);
        for (PngRowFilter filter : filters) {
            for (int level : {0, 1, 4, 6, 9}) {
                SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(static_cast<int>(filter)) +
                             ", level " + std::to_string(level));
                PngWriteOptions options;
                options.filter = filter;
                options.compression = level;
                expectSoundFile(w, options);
            }
        }
    }
}

// The adaptive filter's choice for every row, against the rule worked out
// here on the file's own samples: the smallest sum of the filtered bytes read
// as signed values (0x80 counts 128), None before Up before Sub on a tie.
// Widths that leave every remainder of a sixteen-byte step, both depths, and
// near ties, where counting 0x80 or a wrapped difference wrong shows.
TEST(PngWriter, AdaptiveFilterTakesTheRowOfLeastCost) {
    struct Case {
        const char* name;
        int32_t width, height;
        bool deep;
        bool crafted;  // rows that tie, then samples near 0 and 0x80
    };
    const Case cases[] = {
        {"one pixel", 1, 6, false, false},   {"three pixels", 3, 9, false, false},
        {"four pixels", 4, 9, false, false}, {"five pixels", 5, 9, false, false},
        {"seventeen 16-bit", 17, 9, true, false}, {"wide", 259, 31, false, false},
        {"wide 16-bit", 131, 17, true, false},  {"near ties", 7, 400, false, true},
        {"near ties 16-bit", 5, 400, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w = patternWorld(c.width, c.height, c.deep, 11);
        if (c.crafted) {
            // 0: all zero; 1, 2: constant (Sub, then Up); then samples of
            // 0x00, 0x01, 0x7F, 0x80, 0x81 and 0xFF only, whose scores lie
            // so close that counting 0x80 or a wrapped difference a little
            // wrong changes some rows' choice.
            static const uint8_t kNear[6] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
            uint32_t seed = 12345;
            auto next = [&seed]() {
                seed = seed * 1664525u + 1013904223u;
                return kNear[(seed >> 24) % 6];
            };
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    uint8_t v[8];
                    for (uint8_t& b : v) b = y == 0 ? 0 : (y < 3 ? 0x3C : next());
                    if (c.deep) {
                        // Raw 16-bit values whose file samples carry these high bytes.
                        auto s = [&](int i) { return static_cast<uint16_t>((uint32_t(v[i]) * 32768 + 127) / 255); };
                        w.px16(x, y) = PF_Pixel16{s(0), s(1), s(2), s(3)};
                    } else {
                        w.px8(x, y) = PF_Pixel{v[0], v[1], v[2], v[3]};
                    }
                }
            }
        }
        PngWriter writer;
        std::vector<uint8_t> file;
        ASSERT_EQ(writer.encode(w.world, PngWriteOptions{}, file).message, "");
        std::vector<Chunk> chunks;
        ASSERT_TRUE(splitChunks(file, chunks));
        const size_t bpp = c.deep ? 8 : 4;
        const size_t rowBytes = static_cast<size_t>(c.width) * bpp;
        const std::vector<uint8_t> data = inflateIdat(chunks, (rowBytes + 1) * c.height);
        ASSERT_EQ(data.size(), (rowBytes + 1) * c.height);
        PngImage samples;
        imageFromWorld(w.world, samples);
        std::vector<uint8_t> above(rowBytes, 0), raw(rowBytes);
        auto cost = [](uint8_t v) { return v < 128 ? uint64_t(v) : uint64_t(256 - v); };
        for (int32_t y = 0; y < c.height; ++y) {
            const uint16_t* s = samples.pixel(0, y);
            for (size_t i = 0; i < rowBytes / (bpp / 4); ++i) {
                if (c.deep) {
                    raw[2 * i] = static_cast<uint8_t>(s[i] >> 8);
                    raw[2 * i + 1] = static_cast<uint8_t>(s[i]);
                } else {
                    raw[i] = static_cast<uint8_t>(s[i]);
                }
            }
            uint64_t none = 0, sub = 0, up = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                none += cost(raw[i]);
                sub += cost(static_cast<uint8_t>(raw[i] - (i >= bpp ? raw[i - bpp] : 0)));
                up += cost(static_cast<uint8_t>(raw[i] - above[i]));
            }
            const int expected = none <= sub && none <= up ? 0 : (up <= sub ? 2 : 1);
            EXPECT_EQ(data[y * (rowBytes + 1)], expected) << "row " << y << ": none " << none << ", sub " << sub
                                                          << ", up " << up;
            above = raw;
        }
        if (c.crafted) {
            // The rows do what they were made for.
            const int made[] = {0, 1, 2};
            for (int y = 0; y < 3; ++y) EXPECT_EQ(data[y * (rowBytes + 1)], made[y]) << "crafted row " << y;
        }
    }
}

// A frame of many bands: bands that end mid-byte, the joined Adler-32 and the
// one stream are checked by zlib, the pixels by libpng, at several levels, on
// more threads than there are bands and on band counts that do not divide by
// the threads; and the bytes are the same on one thread as on several.
TEST(PngWriter, BandsOnThreadsJoinIntoOneStream) {
    const TestWorld w = patternWorld(900, 800, true, 7);  // 5.8 MB of filtered rows: 22 bands
    const int cases[][2] = {{2, 1}, {3, 0}, {5, 6}, {40, 4}};  // threads, level
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " threads, level " + std::to_string(c[1]));
        PngWriteOptions options;
        options.bandThreads = c[0];
        options.compression = c[1];
        expectSoundFile(w, options);
    }
    PngWriter writer;
    std::vector<uint8_t> alone, together;
    PngWriteOptions options;
    ASSERT_EQ(writer.encode(w.world, options, alone).message, "");
    options.bandThreads = 4;
    ASSERT_EQ(writer.encode(w.world, options, together).message, "");
    EXPECT_TRUE(alone == together) << "the thread count changed the file";
}

// A write refused part way (a full disk) while band threads are still
// deflating ends the frame with the system's reason instead of hanging,
// and the same writer then writes the next frame whole, byte for byte as a
// fresh one does.
TEST(PngWriter, FailedWriteOnBandThreadsEndsTheFrame) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const TestWorld w = patternWorld(900, 800, true, 5);  // 22 bands
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PngWriteOptions options;
        options.bandThreads = threads;
        PngWriter writer;
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const std::string refused = writer.write(full, "full.png", w.world, options).message;
        close(full);
        EXPECT_NE(refused.find("cannot write full.png: "), std::string::npos) << refused;
        EXPECT_NE(refused.find(std::strerror(ENOSPC)), std::string::npos) << refused;
        std::vector<uint8_t> after, fresh;
        ASSERT_EQ(writer.encode(w.world, options, after).message, "");
        PngWriter other;
        ASSERT_EQ(other.encode(w.world, options, fresh).message, "");
        EXPECT_TRUE(after == fresh) << "a failed frame left the writer changed";
    }
}

TEST(PngWriter, SameOptionsSameBytes) {
    const TestWorld w = patternWorld(300, 200, false, 3);
    PngWriter first, second;
    std::vector<uint8_t> a, b, c;
    PngWriteOptions options;
    ASSERT_EQ(first.encode(w.world, options, a).message, "");
    ASSERT_EQ(first.encode(w.world, options, b).message, "") << "a writer used again";
    ASSERT_EQ(second.encode(w.world, options, c).message, "");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST(PngWriter, PhysicalSizeAndTextChunks) {
    const TestWorld w = patternWorld(5, 4, false);
    PngWriteOptions options;
    options.pixelsPerMetre = 2835;
    options.text = {{"Software", "Glimmerflight"}, {"Comment", ""}};
    PngWriter writer;
    std::vector<uint8_t> file;
    ASSERT_EQ(writer.encode(w.world, options, file).message, "");
    std::vector<Chunk> chunks;
    ASSERT_TRUE(splitChunks(file, chunks));
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "tEXt", "tEXt", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[1].data, (std::vector<uint8_t>{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}));
    const std::string text(chunks[2].data.begin(), chunks[2].data.end());
    EXPECT_EQ(text, std::string("Software\0Glimmerflight", 22));

    const std::string eighty(80, 'k');
    for (const std::string& keyword :
         {std::string(""), std::string(" lead"), std::string("trail "), std::string("two  spaces"),
          std::string("tab\there"), std::string("\x85"), eighty}) {
        SCOPED_TRACE(keyword);
        options.text = {{keyword, "x"}};
        EXPECT_EQ(writer.encode(w.world, options, file).message, "invalid text keyword");
    }
}

// What libpng makes of a file's colour chunks, read as a colour-managed reader would.
struct LibpngColour {
    bool ok = false;
    png_fixed_point gamma = 0;  // 0: no gAMA
    int srgbIntent = -1;        // -1: no sRGB chunk
    png_fixed_point chrm[8] = {0};
    bool hasChrm = false;
    std::vector<uint8_t> profile;  // the iCCP profile, inflated
};

LibpngColour libpngColourOf(const std::vector<uint8_t>& file) {
    LibpngColour c;
    struct Source {
        const std::vector<uint8_t>* file;
        size_t at;
    } source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return c;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->at + n > s->file->size()) png_error(p, "short file");
        std::memcpy(out, s->file->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    png_get_gAMA_fixed(png, info, &c.gamma);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0) c.srgbIntent = intent;
    c.hasChrm = png_get_cHRM_fixed(png, info, &c.chrm[0], &c.chrm[1], &c.chrm[2], &c.chrm[3], &c.chrm[4], &c.chrm[5],
                                   &c.chrm[6], &c.chrm[7]) != 0;
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &method, &profile, &length) != 0) c.profile.assign(profile, profile + length);
    c.ok = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return c;
}

// Each encoding's chunks, from this writer and from libpng's, come before the
// image data, say the same, and leave the samples as they were.
TEST(PngWriter, ColourChunksSayWhatTheSamplesHold) {
    struct Row {
        const char* name;
        PngColourChunks colour;
        std::vector<std::string> before;  // the chunks between IHDR and IDAT
        png_fixed_point gamma;
        int srgbIntent;
        ColourSpace profile;  // the iCCP profile's encoding, when profiled
        bool profiled;
    };
    const Row rows[] = {
        {"none", PngColourChunks::none, {}, 0, -1, ColourSpace::srgb, false},
        {"srgb", PngColourChunks::srgb, {"gAMA", "cHRM", "sRGB"}, 45455, 0, ColourSpace::srgb, false},
        {"linear", PngColourChunks::linear, {"gAMA", "cHRM"}, 100000, -1, ColourSpace::srgb, false},
        {"rec709", PngColourChunks::rec709, {"cHRM", "iCCP"}, 0, -1, ColourSpace::rec709, true},
    };
    const png_fixed_point rec709D65[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "16-bit" : "8-bit");
            const TestWorld w = patternWorld(23, 9, deep, 5);
            PngWriteOptions options;
            options.colour = row.colour;
            options.text = {{"Software", "Glimmerflight"}};
            PngWriter writer;
            std::vector<uint8_t> file;
            ASSERT_EQ(writer.encode(w.world, options, file).message, "");
            std::vector<Chunk> chunks;
            ASSERT_TRUE(splitChunks(file, chunks));
            std::vector<std::string> types;
            for (const Chunk& c : chunks) types.push_back(c.type);
            std::vector<std::string> expected = {"IHDR"};
            expected.insert(expected.end(), row.before.begin(), row.before.end());
            expected.insert(expected.end(), {"tEXt", "IDAT", "IEND"});
            EXPECT_EQ(types, expected);

            // libpng takes them as the encoding says, from either writer.
            PngImage image;
            imageFromWorld(w.world, image);
            const std::string path = scratchPath(std::string("colour_") + row.name);
            PngMetadata metadata;
            metadata.text = {{"Software", "Glimmerflight"}};
            metadata.colour = row.colour;
            ASSERT_EQ(writePng(path, image, 6, &metadata).message, "");
            std::vector<uint8_t> theirs;
            if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                uint8_t buffer[4096];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) theirs.insert(theirs.end(), buffer, buffer + n);
                std::fclose(f);
            }
            for (const std::vector<uint8_t>* one : {&file, &theirs}) {
                SCOPED_TRACE(one == &file ? "our writer" : "libpng's writer");
                const LibpngColour c = libpngColourOf(*one);
                ASSERT_TRUE(c.ok) << "libpng refused the file";
                EXPECT_EQ(c.gamma, row.gamma);
                EXPECT_EQ(c.srgbIntent, row.srgbIntent);
                EXPECT_EQ(c.hasChrm, row.colour != PngColourChunks::none);
                if (c.hasChrm) {
                    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.chrm[i], rec709D65[i]) << "cHRM value " << i;
                }
                EXPECT_EQ(c.profile, row.profiled ? iccProfileFor(row.profile) : std::vector<uint8_t>());
            }

            // The samples stay the world's.
            PngImage decoded;
            ASSERT_EQ(readPng(path, decoded).message, "");
            EXPECT_TRUE(decoded.samples == image.samples);
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
            ASSERT_EQ(readPng(path, decoded).message, "");
            EXPECT_TRUE(decoded.samples == image.samples);
            std::remove(path.c_str());
        }
    }
}

TEST(PngWriter, RefusesWorldsItCannotRead) {
    struct Case {
        const char* name;
        int32_t width, height, rowbytes;
        bool data;
    };
    const Case cases[] = {
        {"no width", 0, 4, 64, true}, {"no height", 4, 0, 64, true}, {"no pixels", 4, 4, 64, false},
        {"rows shorter than the width", 4, 4, 12, true},
    };
    std::vector<uint8_t> bytes(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PF_EffectWorld world = {};
        world.width = c.width;
        world.height = c.height;
        world.rowbytes = c.rowbytes;
        world.data = c.data ? bytes.data() : nullptr;
        PngWriter writer;
        std::vector<uint8_t> file;
        EXPECT_EQ(writer.encode(world, PngWriteOptions{}, file).message, "invalid image");
    }
}

TEST(PngWriter, CrcAndLevels) {
    const uint8_t iend[4] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(pngChunkCrc(iend, 4), 0xAE426082u);  // every PNG file ends with these bytes
    const int expected[12] = {0, 0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 12};
    for (int level = -1; level <= 10; ++level) EXPECT_EQ(pngDeflateLevel(level), expected[level + 1]) << level;
}

// pngcheck reads every chunk and the image data and says OK.
TEST(PngWriter, PngcheckAcceptsTheFiles) {
    if (access("/usr/bin/pngcheck", X_OK) != 0) GTEST_SKIP() << "pngcheck is not installed";
    struct Case {
        const char* name;
        TestWorld world;
        PngWriteOptions options;
    };
    PngWriteOptions banded;
    banded.bandThreads = 3;
    PngWriteOptions chunks;
    chunks.pixelsPerMetre = 3780;
    chunks.text = {{"Software", "Glimmerflight"}};
    chunks.filter = PngRowFilter::Paeth;
    PngWriteOptions srgb, linear, rec709;
    srgb.colour = PngColourChunks::srgb;
    linear.colour = PngColourChunks::linear;
    rec709.colour = PngColourChunks::rec709;
    Case cases[] = {
        {"8-bit", patternWorld(61, 47, false), PngWriteOptions{}},
        {"16-bit with pHYs and tEXt", patternWorld(61, 47, true), chunks},
        {"bands", patternWorld(900, 800, true, 9), banded},
        {"sRGB chunks", patternWorld(61, 47, false), srgb},
        {"linear chunks", patternWorld(61, 47, true), linear},
        {"Rec. 709 profile", patternWorld(61, 47, true), rec709},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratchPath("pngcheck");
        PngWriter writer;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string written = writer.write(fd, path, c.world.world, c.options).message;
        close(fd);
        ASSERT_EQ(written, "");
        std::vector<std::string> args = {"pngcheck", "-q", path};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, "/usr/bin/pngcheck", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pngcheck refused the file";
        std::remove(path.c_str());
    }
}

// Bytes whose values are far from equally likely, so that deflate gives some
// of them codes of 11 to 15 bits.
std::vector<uint8_t> skewedBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        const int group = __builtin_clz((v >> 3) | 1u);  // 0 .. 28, each half as likely as the one before
        out[i] = static_cast<uint8_t>(group * 8 + (v & 7));
    }
    return out;
}

// A raw deflate stream made by zlib with the given level and strategy, in
// pieces of piece bytes, each followed by the flush given (many blocks of
// every kind, empty ones too).
std::vector<uint8_t> zlibRaw(const std::vector<uint8_t>& data, int level, int strategy, size_t piece, int flush) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())) + 64 * (data.size() / piece + 2));
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        const size_t n = std::min(piece, data.size() - at);
        s.next_in = const_cast<uint8_t*>(data.data() + at);
        s.avail_in = static_cast<uInt>(n);
        at += n;
        EXPECT_NE(deflate(&s, at == data.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (at < data.size());
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::vector<uint8_t> rawInflate(const std::vector<uint8_t>& stream, size_t expected, bool& whole) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    inflateInit2(&s, -15);
    std::vector<uint8_t> out(expected + 16);
    s.next_in = const_cast<uint8_t*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&s, Z_FINISH);
    whole = result == Z_STREAM_END && s.avail_in == 0;
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// A stream made to go on, followed by another whole stream, inflates to both
// pieces of data: for streams of every block kind, ending at every bit of a
// byte, with long codes and short.
TEST(PngWriter, StreamsGoOnAfterTheirFinalBlock) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int level, strategy;
        size_t piece;
        int flush;
    };
    std::vector<uint8_t> pattern;
    for (uint32_t i = 0; i < 70000; ++i) pattern.push_back(static_cast<uint8_t>((i * i) >> 7));
    const Case cases[] = {
        {"nothing", {}, 6, Z_DEFAULT_STRATEGY, 1, Z_NO_FLUSH},
        {"one byte", {42}, 6, Z_DEFAULT_STRATEGY, 1, Z_NO_FLUSH},
        {"dynamic codes, long ones", skewedBytes(200000, 1), 6, Z_DEFAULT_STRATEGY, 200000, Z_NO_FLUSH},
        {"fixed codes", pattern, 6, Z_FIXED, 70000, Z_NO_FLUSH},
        {"stored", skewedBytes(150000, 2), 0, Z_DEFAULT_STRATEGY, 150000, Z_NO_FLUSH},
        {"codes only", skewedBytes(50000, 3), 6, Z_HUFFMAN_ONLY, 50000, Z_NO_FLUSH},
        {"runs", pattern, 6, Z_RLE, 70000, Z_NO_FLUSH},
        {"empty fixed blocks between", pattern, 4, Z_DEFAULT_STRATEGY, 777, Z_PARTIAL_FLUSH},
        {"empty stored blocks between", skewedBytes(30000, 4), 9, Z_DEFAULT_STRATEGY, 1000, Z_SYNC_FLUSH},
        {"many short blocks", skewedBytes(30000, 5), 1, Z_DEFAULT_STRATEGY, 97, Z_BLOCK},
    };
    const std::vector<uint8_t> tail = skewedBytes(3000, 9);
    const std::vector<uint8_t> tailStream = zlibRaw(tail, 6, Z_DEFAULT_STRATEGY, tail.size(), Z_NO_FLUSH);
    std::vector<uint8_t> expected;
    for (const Case& c : cases) {
      for (bool whole : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (whole ? ", taken to be whole" : ""));
        std::vector<uint8_t> stream = c.data.empty() ? std::vector<uint8_t>{0x03, 0x00}
                                                     : zlibRaw(c.data, c.level, c.strategy, c.piece, c.flush);
        const size_t size = stream.size();
        stream.resize(size + 5);
        const size_t n = pngContinueDeflateStream(stream.data(), size, whole);
        ASSERT_GT(n, size) << "the stream was refused";
        ASSERT_LE(n, size + 5);
        stream.resize(n);
        stream.insert(stream.end(), tailStream.begin(), tailStream.end());
        expected = c.data;
        expected.insert(expected.end(), tail.begin(), tail.end());
        bool read = false;
        EXPECT_TRUE(rawInflate(stream, expected.size(), read) == expected);
        EXPECT_TRUE(read) << "zlib did not read the joined stream to its end";
      }
    }
    // The writer's own streams, as the writer ends them: libdeflate at every
    // level the writer uses, on inputs of one block and of several whose
    // streams end with three spare bits or more, and fewer.
    libdeflate_compressor* compressors[13] = {};
    int endsSeen[6] = {};  // by the bytes the stored block took
    for (int level : {0, 1, 2, 4, 6, 8, 10, 12}) compressors[level] = libdeflate_alloc_compressor(level);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        for (int level : {0, 1, 2, 4, 6, 8, 10, 12}) {
            SCOPED_TRACE("libdeflate level " + std::to_string(level) + ", input " + std::to_string(seed));
            const std::vector<uint8_t> data = skewedBytes(1000 + 997 * seed, seed);
            std::vector<uint8_t> stream(libdeflate_deflate_compress_bound(compressors[level], data.size()) + 5);
            const size_t size =
                libdeflate_deflate_compress(compressors[level], data.data(), data.size(), stream.data(), stream.size());
            ASSERT_GT(size, 0u);
            const size_t n = pngContinueDeflateStream(stream.data(), size, true);
            ASSERT_GT(n, size);
            endsSeen[n - size]++;
            stream.resize(n);
            stream.insert(stream.end(), tailStream.begin(), tailStream.end());
            expected = data;
            expected.insert(expected.end(), tail.begin(), tail.end());
            bool whole = false;
            EXPECT_TRUE(rawInflate(stream, expected.size(), whole) == expected);
            EXPECT_TRUE(whole);
        }
    }
    for (libdeflate_compressor* c : compressors) libdeflate_free_compressor(c);
    EXPECT_GT(endsSeen[4], 0) << "no stream whose end left three bits or more";
    EXPECT_GT(endsSeen[5], 0) << "no stream whose end left fewer than three bits";
}

// Bits in the order deflate sends them: values lowest bit first, Huffman
// codes highest bit first.
struct BitWriter {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    void put(uint32_t value, int n) {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    void code(uint32_t value, int n) {
        for (int b = n - 1; b >= 0; --b) put((value >> b) & 1u, 1);
    }
    std::vector<uint8_t> done() {
        if (count > 0) put(0, 8 - count);
        return out;
    }
};

// The start of a final block with codes of its own: literalCodes codes, one
// distance code and lengthCodes code-length codes, each lengthBits long.
std::vector<uint8_t> dynamicHeader(int literalCodes, int lengthCodes, int lengthBits) {
    BitWriter w;
    w.put(1, 1);  // final
    w.put(2, 2);  // codes of its own
    w.put(static_cast<uint32_t>(literalCodes - 257), 5);
    w.put(0, 5);
    w.put(static_cast<uint32_t>(lengthCodes - 4), 4);
    for (int i = 0; i < lengthCodes; ++i) w.put(static_cast<uint32_t>(lengthBits), 3);
    w.put(0, 16);
    return w.done();
}

// A final block of fixed codes: a match of three bytes at distance
// distance after the given literals, then the end code.
std::vector<uint8_t> fixedMatchAfter(int literals, int distanceCode) {
    BitWriter w;
    w.put(1, 1);  // final
    w.put(1, 2);  // fixed codes
    for (int i = 0; i < literals; ++i) w.code(0x30 + 'a', 8);  // literals 0..143: 0x30 + value, 8 bits
    w.code(1, 7);                                               // length 3: symbol 257
    w.code(static_cast<uint32_t>(distanceCode), 5);
    w.code(0, 7);  // end of block
    return w.done();
}

// What is not one whole stream is refused: cut short, with bytes after its
// end, of the reserved block kind, with a code that over-subscribes its lengths.
TEST(PngWriter, StreamsThatAreNotWholeAreRefused) {
    const std::vector<uint8_t> data = skewedBytes(20000, 7);
    const std::vector<uint8_t> good = zlibRaw(data, 6, Z_DEFAULT_STRATEGY, data.size(), Z_NO_FLUSH);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<uint8_t> stored = zlibRaw(data, 0, Z_DEFAULT_STRATEGY, data.size(), Z_NO_FLUSH);
    std::vector<uint8_t> badLength = stored;
    badLength[3] ^= 1;  // the stored block's length no longer matches its complement
    const Case cases[] = {
        {"empty", {}},
        {"cut by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"a byte after the end", longer},
        {"reserved block kind", {0x07, 0x00, 0x00}},
        {"stored block cut short", std::vector<uint8_t>(stored.begin(), stored.end() - 10)},
        {"stored length against its complement", badLength},
        {"over-subscribed code", dynamicHeader(257, 19, 1)},
        {"incomplete code-length code", dynamicHeader(257, 4, 3)},
        {"a match reaching back before the stream", fixedMatchAfter(0, 0)},
        {"a match reaching back further than the stream", fixedMatchAfter(2, 2)},
        {"more literal codes than there are", dynamicHeader(287, 19, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.resize(bytes.size() + 5);
        EXPECT_EQ(pngContinueDeflateStream(bytes.data(), c.bytes.size()), 0u);
    }
    // The same match is whole when the bytes it reaches back to are there.
    std::vector<uint8_t> reaching = fixedMatchAfter(3, 2);
    const size_t size = reaching.size();
    reaching.resize(size + 5);
    EXPECT_GT(pngContinueDeflateStream(reaching.data(), size), size);
}

}  // namespace
