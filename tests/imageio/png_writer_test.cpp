// The PNG writer of our own: every file it makes is checked chunk by chunk
// (lengths, CRCs, one zlib stream with its Adler-32), decoded by libpng to the
// samples the world holds, and accepted by pngcheck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "imageio/png_writer.h"
#include "imageio/world_image.h"
#include "tests/fake_host.h"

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
    ASSERT_EQ(writer.encode(w.world, options, file), "");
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
    EXPECT_EQ(readPng(path, decoded), "");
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
        {"large enough for libdeflate", 301, 200, false},               {"large 16-bit", 150, 101, true},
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

// A frame large enough to be deflated in bands: bands that end mid-byte, the
// joined Adler-32 and the one stream are checked by zlib, the pixels by libpng,
// at several levels; and the bytes are the same on one thread as on several.
TEST(PngWriter, BandsOnThreadsJoinIntoOneStream) {
    const TestWorld w = patternWorld(2600, 1700, true, 7);  // 35 MB of filtered rows: five bands
    const int cases[][2] = {{2, 1}, {3, 0}, {5, 6}};  // threads, level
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
    ASSERT_EQ(writer.encode(w.world, options, alone), "");
    options.bandThreads = 4;
    ASSERT_EQ(writer.encode(w.world, options, together), "");
    EXPECT_TRUE(alone == together) << "the thread count changed the file";
}

TEST(PngWriter, SameOptionsSameBytes) {
    const TestWorld w = patternWorld(300, 200, false, 3);
    PngWriter first, second;
    std::vector<uint8_t> a, b, c;
    PngWriteOptions options;
    ASSERT_EQ(first.encode(w.world, options, a), "");
    ASSERT_EQ(first.encode(w.world, options, b), "") << "a writer used again";
    ASSERT_EQ(second.encode(w.world, options, c), "");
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
    ASSERT_EQ(writer.encode(w.world, options, file), "");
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
        EXPECT_EQ(writer.encode(w.world, options, file), "invalid text keyword");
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
        EXPECT_EQ(writer.encode(world, PngWriteOptions{}, file), "invalid image");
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
    Case cases[] = {
        {"8-bit", patternWorld(61, 47, false), PngWriteOptions{}},
        {"16-bit with pHYs and tEXt", patternWorld(61, 47, true), chunks},
        {"bands", patternWorld(2600, 1700, true, 9), banded},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratchPath("pngcheck");
        PngWriter writer;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string written = writer.write(fd, path, c.world.world, c.options);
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

}  // namespace
