// OpenEXR frames written with the OpenEXR library: the same half floats and
// header as the still-format module writes, read back with the library;
// every allocation of this program is counted to show the buffers are kept.
#include <gtest/gtest.h>

#include <ImfAttribute.h>
#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfChannelListAttribute.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfCompressionAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfLineOrderAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "imageio/frame_writer.h"
#include "imageio/still_library.h"
#include "imageio/world_image.h"
#include "imageio/still_output.h"
#include "tests/fake_host.h"
#include "tests/imageio/exr_files.h"
#include "tests/support/files.h"

using namespace gf;

// The sanitizers bring their own operator new and delete, and check that
// what they allocate is freed their way: no counting there.
#if GLIMMERFLIGHT_SANITIZED
#define GLIMMERFLIGHT_COUNT_ALLOCATIONS 0
#endif
#ifndef GLIMMERFLIGHT_COUNT_ALLOCATIONS
#define GLIMMERFLIGHT_COUNT_ALLOCATIONS 1
#endif

namespace {

std::atomic<int64_t> gAllocatedBytes{0};

}  // namespace

#if GLIMMERFLIGHT_COUNT_ALLOCATIONS
namespace {

void* countedNew(size_t n) {
    gAllocatedBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return countedNew(n); }
void* operator new[](size_t n) { return countedNew(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

// A picture whose samples cover what matters: at 8 bits every colour value
// over alphas from 0 to full, at 16 bits scattered values with clear and
// opaque rows.
PngImage picture(int bitDepth, int32_t width, int32_t height) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.bitDepth = bitDepth;
    image.samples.resize(size_t(width) * size_t(height) * 4);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = image.pixel(x, y);
            if (bitDepth == 8) {
                p[0] = static_cast<uint16_t>(x & 255);
                p[1] = static_cast<uint16_t>((x * 7 + y * 13) & 255);
                p[2] = static_cast<uint16_t>(255 - (x & 255));
                p[3] = static_cast<uint16_t>(height > 1 ? y * 255 / (height - 1) : 255);
            } else {
                for (int c = 0; c < 4; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    p[c] = static_cast<uint16_t>(seed >> 16);
                }
                if (y == 0) p[3] = 0;
                if (y == 1) p[3] = 65535;
            }
        }
    return image;
}

StillSettings exrSettings(ColourSpace colour) {
    StillSettings s;
    s.format = StillFormat::exr;
    s.colour = colour;
    s.software = "Glimmerflight 9.9.9";
    s.description = "scatter=100 speed=1";
    return s;
}

// First in the file: a process that has loaded the module cannot unload it.
TEST(ExrOutput, WrittenWithoutLoadingTheModule) {
    ScratchDir dir;
    EXPECT_EQ(stillOutputReady(StillFormat::exr, dir.file("f_0000.exr")).message, "");
    ASSERT_EQ(writeStill(dir.file("a.exr"), picture(8, 5, 3), exrSettings(ColourSpace::linear)).message, "");
    EXPECT_FALSE(stillLibraryLoaded());
    EXPECT_EQ(readExr(dir.file("a.exr")).width, 5);
}

// Every half float and every attribute as the still-format module writes
// them from the same picture and settings.
TEST(ExrOutput, SameHalvesAndHeaderAsTheModule) {
    ScratchDir dir;
    const struct Row {
        const char* name;
        int bitDepth;
        ColourSpace colour;
        int32_t width, height;
        uint32_t parNum, parDen;
        bool text;
    } rows[] = {
        {"8-bit to linear, every value over 19 alphas", 8, ColourSpace::linear, 256, 19, 1, 1, true},
        {"8-bit kept sRGB", 8, ColourSpace::srgb, 256, 19, 1, 1, true},
        {"16-bit to linear, wide pixels", 16, ColourSpace::linear, 97, 33, 2, 1, true},
        {"16-bit to Rec. 709, no text", 16, ColourSpace::rec709, 40, 17, 10, 11, false},
        {"one pixel", 8, ColourSpace::linear, 1, 1, 1, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PngImage image = picture(row.bitDepth, row.width, row.height);
        StillSettings s = exrSettings(row.colour);
        s.parNum = row.parNum;
        s.parDen = row.parDen;
        if (!row.text) s.software = s.description = "";
        ASSERT_EQ(writeStill(dir.file("ours.exr"), image, s).message, "");
        const std::string module = writeStillThroughModule(dir.file("module.exr"), image, s).message;
        if (module.find("is not at") != std::string::npos) GTEST_SKIP() << module;
        ASSERT_EQ(module, "");
        const ExrFile ours = readExr(dir.file("ours.exr")), theirs = readExr(dir.file("module.exr"));
        EXPECT_EQ(ours.attributes, theirs.attributes);
        EXPECT_EQ(ours.attributes.count("chromaticities"), 1u);
        EXPECT_EQ(ours.attributes.count("Software"), row.text ? 1u : 0u);
        ASSERT_EQ(ours.width, row.width);
        ASSERT_EQ(ours.height, row.height);
        size_t differ = 0;
        for (size_t i = 0; i < ours.halves.size(); ++i) differ += ours.halves[i] != theirs.halves[i];
        EXPECT_EQ(differ, 0u) << "of " << ours.halves.size() << " halves";
    }
}

// Where a file's header ends: the version field, then attributes (name,
// type, size, value) up to an empty name. 0 when it does not parse.
size_t headerEnd(const std::vector<uint8_t>& f) {
    size_t at = 8;
    while (at < f.size() && f[at] != 0) {
        for (int part = 0; part < 2; ++part) {
            while (at < f.size() && f[at] != 0) ++at;
            ++at;
        }
        if (at + 4 > f.size()) return 0;
        const uint32_t size = uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
        at += 4 + size;
    }
    return at < f.size() ? at + 1 : 0;
}

uint64_t little(const std::vector<uint8_t>& f, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(f[at + size_t(i)]) << (8 * i);
    return v;
}

// Zip blocks are deflated by our writer, not the library: its file has the
// header, to the byte, that the library writes for the same frame, each block
// where its offset says with the lines it should have, blocks that deflating
// would not shrink stored as they are, and every half float reads back as
// an uncompressed file of the same frame and the library's zip file give it.
TEST(ExrOutput, ZipBlocksOfOurOwnReadAsTheLibrarys) {
    ScratchDir dir;
    const struct Row {
        const char* name;
        int bitDepth;
        int32_t width, height;
        bool stored;  // a block too small for deflate to shrink, kept as it is
        bool flat;    // opaque black with a few bright specks, as star frames are
    } rows[] = {
        {"8-bit ramps, a short last block", 8, 70, 37, false, false},
        {"16-bit noise", 16, 33, 40, false, false},
        {"exactly one block", 8, 300, 16, false, false},
        {"one row, odd width", 8, 5, 1, true, false},
        {"flat 8-bit, 17 lines, width not a multiple of 8", 8, 203, 17, false, true},
        {"flat 16-bit, three blocks", 16, 64, 48, false, true},
        {"flat, one pixel", 8, 1, 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PngImage image = picture(row.bitDepth, row.width, row.height);
        if (row.flat) {
            const uint16_t full = row.bitDepth == 8 ? 255 : 65535;
            for (size_t i = 0; i < image.samples.size(); ++i)
                image.samples[i] = i % 4 == 3 ? full : i % (4 * 37) < 3 ? uint16_t(full - i % 97) : 0;
        }
        StillSettings s = exrSettings(ColourSpace::linear);
        ASSERT_EQ(writeStill(dir.file("ours.exr"), image, s).message, "");
        s.exrCompression = ExrCompression::none;
        ASSERT_EQ(writeStill(dir.file("none.exr"), image, s).message, "");
        const ExrFile ours = readExr(dir.file("ours.exr")), none = readExr(dir.file("none.exr"));
        EXPECT_EQ(ours.attributes.at("compression"), "compression 3");
        EXPECT_TRUE(ours.halves == none.halves);
        {
            Imf::InputFile in(dir.file("ours.exr").c_str());
            Imf::OutputFile library(dir.file("library.exr").c_str(), in.header());
            Imf::FrameBuffer frame;
            char* base = const_cast<char*>(reinterpret_cast<const char*>(none.halves.data()));
            const char* names[4] = {"R", "G", "B", "A"};
            for (int c = 0; c < 4; ++c)
                frame.insert(names[c], Imf::Slice(Imf::HALF, base + 2 * c, 8, 8 * size_t(row.width)));
            library.setFrameBuffer(frame);
            library.writePixels(row.height);
        }
        const std::vector<uint8_t> a = fileBytes(dir.file("ours.exr")), b = fileBytes(dir.file("library.exr"));
        const size_t end = headerEnd(b);
        ASSERT_GT(end, 8u);
        ASSERT_GE(a.size(), end);
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + std::ptrdiff_t(end), a.begin()));
        const size_t blocks = size_t(row.height + 15) / 16;
        size_t stored = 0;
        for (size_t i = 0; i < blocks; ++i) {
            const uint64_t at = little(a, end + 8 * i, 8);
            ASSERT_LE(at + 8, a.size());
            EXPECT_EQ(little(a, at, 4), 16 * i);
            const uint64_t size = little(a, at + 4, 4);
            const uint64_t raw = uint64_t(std::min<size_t>(16, size_t(row.height) - 16 * i)) * uint64_t(row.width) * 8;
            EXPECT_LE(size, raw);
            stored += size == raw;
            // A flat block is mostly runs of one byte once predicted, and
            // shrinks to a small part of itself.
            if (row.flat && size < raw) {
                EXPECT_LT(size * 4, raw) << "block " << i;
            }
            EXPECT_EQ(at + 8 + size, i + 1 < blocks ? little(a, end + 8 * (i + 1), 8) : a.size());
        }
        EXPECT_EQ(stored > 0, row.stored) << stored << " of " << blocks << " blocks stored as they are";
        EXPECT_TRUE(readExr(dir.file("library.exr")).halves == none.halves);
    }
}

// Every compression offered keeps each half float as zip does, and the file
// says which it is; a run given --exr-compression writes with it.
TEST(ExrOutput, EveryCompressionKeepsTheHalves) {
    ScratchDir dir;
    const PngImage image = picture(16, 70, 37);
    StillSettings s = exrSettings(ColourSpace::linear);
    ASSERT_EQ(writeStill(dir.file("zip.exr"), image, s).message, "");
    const ExrFile zip = readExr(dir.file("zip.exr"));
    const struct Row {
        ExrCompression compression;
        const char* stored;  // as the compression attribute holds it
    } rows[] = {{ExrCompression::none, "compression 0"}, {ExrCompression::rle, "compression 1"},
                {ExrCompression::zip, "compression 3"},  {ExrCompression::zips, "compression 2"},
                {ExrCompression::piz, "compression 4"}};
    ASSERT_EQ(sizeof rows / sizeof rows[0], 5u);
    for (const Row& row : rows) {
        const std::string name = kExrCompressionNames[int(row.compression)];
        SCOPED_TRACE(name);
        s.exrCompression = row.compression;
        ASSERT_EQ(writeStill(dir.file(name + ".exr"), image, s).message, "");
        const ExrFile file = readExr(dir.file(name + ".exr"));
        EXPECT_EQ(file.attributes.at("compression"), row.stored);
        EXPECT_TRUE(file.halves == zip.halves);
    }
}

// A frame writer takes a frame's half floats straight from its world (rows
// padded, 16-bit worlds full at 32768): the same file
// as the world's picture written through writeStill.
TEST(ExrOutput, FromTheWorldAsFromItsPicture) {
    ScratchDir dir;
    for (const bool deep : {false, true}) {
        for (const ColourSpace colour : {ColourSpace::linear, ColourSpace::srgb}) {
            SCOPED_TRACE(std::string(deep ? "16-bit " : "8-bit ") + colourSpaceName(colour));
            TestWorld w(61, 23, deep);
            uint32_t seed = 7;
            for (int32_t y = 0; y < 23; ++y)
                for (int32_t x = 0; x < 61; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    if (deep) {
                        PF_Pixel16& p = w.px16(x, y);
                        p.red = static_cast<uint16_t>(seed % 32769u);
                        p.green = static_cast<uint16_t>((seed >> 8) % 32769u);
                        p.blue = static_cast<uint16_t>(x == 0 ? 32768 : (seed >> 16) % 32769u);
                        p.alpha = static_cast<uint16_t>(y == 0 ? 0 : y == 1 ? 32768 : (seed >> 4) % 32769u);
                    } else {
                        PF_Pixel& p = w.px8(x, y);
                        p.red = static_cast<uint8_t>(seed);
                        p.green = static_cast<uint8_t>(seed >> 8);
                        p.blue = static_cast<uint8_t>(seed >> 16);
                        p.alpha = static_cast<uint8_t>(y == 0 ? 0 : seed >> 24);
                    }
                }
            const StillSettings s = exrSettings(colour);
            const std::string path = dir.file("world.exr");
            FrameEncoder encoder;
            TempFile file;
            ASSERT_EQ(encodeFrameFile(w.world, path, s, file, encoder, 3).message, "");
            ASSERT_EQ(commitTempFile(file, path).message, "");
            PngImage picture;
            imageFromWorld(w.world, picture);
            ASSERT_EQ(writeStill(dir.file("picture.exr"), picture, s).message, "");
            EXPECT_TRUE(fileBytes(path) == fileBytes(dir.file("picture.exr")));
        }
    }
}

// Faults give the reason and no success: a folder that is not there, a link
// planted where the file goes, a picture that does not hold its samples or
// holds samples beyond its depth.
TEST(ExrOutput, FaultsNameTheFile) {
    ScratchDir dir;
    const std::string target = dir.file("target");
    writeTextFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.exr").c_str()), 0);
    PngImage short16 = picture(16, 4, 4);
    short16.samples.pop_back();
    PngImage deep12 = picture(16, 4, 4);
    deep12.bitDepth = 12;
    PngImage over8 = picture(8, 4, 4);
    over8.samples[5] = 256;
    const struct Row {
        const char* name;
        std::string path;
        PngImage image;
    } rows[] = {
        {"missing folder", dir.file("no/such/a.exr"), picture(8, 4, 4)},
        {"planted link", dir.file("link.exr"), picture(8, 4, 4)},
        {"samples short", dir.file("b.exr"), short16},
        {"12 bits", dir.file("c.exr"), deep12},
        {"8-bit sample above 255", dir.file("d.exr"), over8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HostError error = writeStill(row.path, row.image, exrSettings(ColourSpace::srgb));
        EXPECT_NE(error.message.find("cannot write " + row.path), std::string::npos) << error.message;
        // A write that failed fails the run (exit 1), not the request.
        EXPECT_EQ(error.kind, HostError::Kind::Failure);
    }
    EXPECT_EQ(fileBytes(target), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}

// A writer's second frame of the same size allocates far less than the
// frame's half floats: the samples and the encoded file are kept. Its
// blocks compressed on several threads give the same file.
TEST(ExrOutput, SecondFrameReusesTheBuffers) {
    ScratchDir dir;
    const PngImage image = picture(16, 512, 256);
    const StillSettings s = exrSettings(ColourSpace::linear);
    StillOutputBuffers buffers;
    int64_t allocated[2];
    for (int frame = 0; frame < 2; ++frame) {
        const std::string path = dir.file("f" + std::to_string(frame) + ".exr");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const int64_t before = gAllocatedBytes.load();
        ASSERT_EQ(writeStillTo(fd, path, image, s, buffers).message, "");
        allocated[frame] = gAllocatedBytes.load() - before;
        ::close(fd);
    }
    EXPECT_EQ(fileBytes(dir.file("f0.exr")), fileBytes(dir.file("f1.exr")));
    // Blocks compressed on several threads make the same file.
    buffers.exr.threads = 4;
    const std::string threaded = dir.file("f3.exr");
    const int fd = ::open(threaded.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeStillTo(fd, threaded, image, s, buffers).message, "");
    ::close(fd);
    EXPECT_EQ(fileBytes(dir.file("f0.exr")), fileBytes(threaded));
    if (!GLIMMERFLIGHT_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted in a sanitized build";
    const int64_t halfBytes = int64_t(image.width) * image.height * 8;
    EXPECT_GT(allocated[0], 2 * halfBytes);
    EXPECT_LT(allocated[1], halfBytes / 2) << "first frame " << allocated[0];
}

}  // namespace
