// The command-line host's render pipeline: frames written by several threads
// are the bytes one thread writes, a failed frame leaves exactly the frames
// before it, the pipeline's options, and the host's fast fill, copy and blend.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostkit/effect_host.h"
#include "imageio/frame_writer.h"
#include "imageio/world_image.h"
#include "cli/render_options.h"
#include "tests/cli_test_util.h"

namespace {

// Every byte of the world's pixels from a hash of the frame and position;
// 16-bit channels kept within 0..32768.
void paint(HostWorld& w, uint32_t frame) {
    const bool deep = (w.world.world_flags & PF_WorldFlag_DEEP) != 0;
    for (int32_t y = 0; y < w.world.height; ++y) {
        for (int32_t x = 0; x < w.world.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                // Frame, column, row and channel each have their own large odd multiplier, so
                // swapped frames, shifted pixels or exchanged channels show up as different bytes.
                uint32_t v = (frame * 2654435761u) ^ (static_cast<uint32_t>(x) * 40503u) ^
                             (static_cast<uint32_t>(y) * 2246822519u) ^ (static_cast<uint32_t>(c) * 3266489917u);
                // The shifts and the multiplication carry high bits down into the low ones, which
                // matters because the 8-bit branch keeps only the lowest byte.
                v ^= v >> 13;
                v *= 0x5bd1e995u;
                v ^= v >> 15;
                // Rows are found through rowbytes, as a row may take more bytes than its pixels
                // need.
                uint8_t* p = static_cast<uint8_t*>(w.world.data) + static_cast<size_t>(y) * w.world.rowbytes;
                if (deep) {
                    // The modulus is one more than full scale, so 32768 itself can occur.
                    const uint16_t s = static_cast<uint16_t>(v % 32769);
                    std::memcpy(p + (static_cast<size_t>(x) * 4 + c) * 2, &s, 2);
                } else {
                    p[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

std::string frameName(int frame) { return "f_" + std::to_string(frame) + ".png"; }

TEST(SpeedOptions, JobsCompressionAndStats) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::string error;  // empty: accepted
        int jobs, compression;
        bool stats;
    };
    // Zero jobs is what an absent --jobs leaves behind, while a typed 0 is refused. In rows that
    // expect an error the last three values are only fillers.
    const Row rows[] = {
        {"defaults", {}, "", 0, kPngDefaultCompression, false},
        {"one job", {"--jobs", "1"}, "", 1, kPngDefaultCompression, false},
        {"most jobs", {"--jobs=256"}, "", 256, kPngDefaultCompression, false},
        {"no jobs", {"--jobs", "0"}, "--jobs: '0' is not a thread count 1..256", 0, 0, false},
        {"too many jobs", {"--jobs", "257"}, "--jobs: '257' is not a thread count 1..256", 0, 0, false},
        {"jobs not a number", {"--jobs", "4x"}, "--jobs: '4x' is not a thread count 1..256", 0, 0, false},
        {"no compression", {"--png-compression", "0"}, "", 0, 0, false},
        {"most compression", {"--png-compression", "9"}, "", 0, 9, false},
        {"compression out of range", {"--png-compression", "10"}, "--png-compression: '10' is not a level 0..9", 0, 0,
         false},
        {"negative compression", {"--png-compression", "-1"}, "--png-compression: '-1' is not a level 0..9", 0, 0,
         false},
        {"stats", {"--stats"}, "", 0, kPngDefaultCompression, true},
        {"stats with a value", {"--stats=yes"}, "--stats takes no value", 0, 0, false},
        {"jobs twice", {"--jobs", "2", "--jobs", "3"}, "--jobs given more than once", 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The smallest command line used here, an input and an output, so that the outcome depends
        // on the extra arguments alone.
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RenderOptions o;
        const std::string error = parseRenderOptions(args, o);
        EXPECT_EQ(error, row.error);
        // After a refusal the contents of the options are not compared.
        if (!row.error.empty()) continue;
        EXPECT_EQ(o.jobs, row.jobs);
        EXPECT_EQ(o.pngCompression, row.compression);
        EXPECT_EQ(o.stats, row.stats);
    }
}

// The bytes a single frame written on its own gives.
std::vector<uint8_t> soloBytes(const ScratchDir& dir, int32_t width, int32_t height, bool deep, uint32_t frame,
                               int compression) {
    HostWorld w;
    w.allocate(width, height, deep);
    paint(w, frame);
    const std::string path = dir.file("solo.png");
    PngImage image;
    EXPECT_EQ(encodeFrameFile(w.world, path, compression, image), "");
    std::vector<uint8_t> bytes = fileBytes(path);
    // Removed again so that the folder holds only the frames under test.
    std::remove(path.c_str());
    return bytes;
}

TEST(SpeedFrameWriter, SameBytesWhateverTheThreadCount) {
    for (bool deep : {false, true}) {
        for (int jobs : {1, 3, 8}) {
            SCOPED_TRACE(std::string(deep ? "16-bit, " : "8-bit, ") + std::to_string(jobs) + " jobs");
            ScratchDir dir;
            {
                // The compression level of 1 must match the one given to soloBytes below, because
                // whole files are compared and another level may give other bytes for the same
                // pixels.
                FrameWriter writer(jobs, 1, 23, 17, deep);
                // Twelve frames are more than the largest job count, so even eight threads cannot
                // finish with one frame each.
                for (int f = 0; f < 12; ++f) {
                    HostWorld& w = writer.take();
                    paint(w, static_cast<uint32_t>(f));
                    // The order is take, paint, submit, and the world is not touched after submit,
                    // since another thread may then be encoding it.
                    writer.submit(f, dir.file(frameName(f)));
                }
                // The files are read only after finish has returned, when the frames have been
                // written.
                ASSERT_EQ(writer.finish(), "");
            }
            for (int f = 0; f < 12; ++f) {
                EXPECT_EQ(fileBytes(dir.file(frameName(f))), soloBytes(dir, 23, 17, deep, static_cast<uint32_t>(f), 1))
                    << frameName(f);
            }
        }
    }
}

TEST(SpeedFrameWriter, TakenWorldsComeBackCleared) {
    ScratchDir dir;
    FrameWriter writer(1, 1, 5, 4, false);
    for (int f = 0; f < 6; ++f) {
        HostWorld& w = writer.take();
        for (uint8_t b : w.bytes) ASSERT_EQ(b, 0) << "frame " << f;
        // Painting leaves the world full of nonzero bytes, so one handed out again without
        // clearing would fail the check above.
        paint(w, static_cast<uint32_t>(f));
        writer.submit(f, dir.file(frameName(f)));
    }
    EXPECT_EQ(writer.finish(), "");
}

TEST(SpeedFrameWriter, AFailedFrameLeavesExactlyTheFramesBeforeIt) {
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        ScratchDir dir;
        // A folder in the place of frame 3: its file cannot be put there.
        ASSERT_EQ(mkdir(dir.file(frameName(3)).c_str(), 0755), 0);
        std::string failure;
        {
            FrameWriter writer(jobs, 1, 8, 8, false);
            int f = 0;
            // With several threads, frame 3 may fail after later frames have been submitted, so
            // this loop can stop at different points from run to run. The expected result below is
            // the same for all of them.
            for (; f < 12 && !writer.failed(); ++f) {
                HostWorld& w = writer.take();
                paint(w, static_cast<uint32_t>(f));
                writer.submit(f, dir.file(frameName(f)));
            }
            failure = writer.finish();
        }
        // rfind with position 0 tests for a prefix: it gives 0 only when the message starts with
        // this text. Whatever follows it is left open.
        EXPECT_EQ(failure.rfind("frame 3: cannot write " + dir.file(frameName(3)), 0), 0u) << failure;
        // f_3.png is the folder made above. A later frame or a leftover temporary file would
        // appear as an extra name.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"f_0.png", "f_1.png", "f_2.png", "f_3.png"}));
    }
}

// The host's callbacks as the effect calls them, against the plain formulas.
struct CallbackScene {
    const char* name;
    bool deep;
    int32_t pad;  // bytes after each row
};

// A world that owns its pixels. Its data pointer leads into its own bytes, and a copy of the
// struct keeps pointing at the original's buffer until it is set again. row() goes through bytes
// and is therefore right for copies as well.
struct PlainWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};
    PlainWorld(int32_t width, int32_t height, bool deep, int32_t pad, uint32_t seed) {
        const int32_t pixel = deep ? 8 : 4;
        world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        world.width = width;
        world.height = height;
        world.rowbytes = width * pixel + pad;
        bytes.resize(static_cast<size_t>(world.rowbytes) * height);
        // The padding is filled along with the pixels, so a callback that writes past the end of a
        // row changes a known value. Different seeds give different contents.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 1);
        if (deep) {  // samples within 0..32768
            // On a little-endian machine the odd bytes are the high halves of the samples;
            // dropping their top bit limits a sample to 32767.
            for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0x7F;
        }
        world.data = bytes.data();
    }
    uint8_t* row(int32_t y) { return bytes.data() + static_cast<size_t>(y) * world.rowbytes; }
};

// EffectHost needs an entry point to be constructed, but these tests call its callbacks directly,
// so one that does nothing is enough.
PF_Err noEntry(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return PF_Err_NONE; }

TEST(SpeedHostCallbacks, FillCopyAndBlendGiveThePlainResults) {
    const CallbackScene scenes[] = {{"8-bit, packed rows", false, 0},
                                    {"8-bit, padded rows", false, 12},
                                    {"16-bit, packed rows", true, 0},
                                    {"16-bit, padded rows", true, 16}};
    EffectHost host(noEntry);
    // Thirteen pixels are no multiple of four or eight, so code that handles several at once also
    // has to get the rest of the row right.
    const int32_t W = 13, H = 7;
    for (const CallbackScene& s : scenes) {
        SCOPED_TRACE(s.name);
        const size_t pixel = s.deep ? 8 : 4;
        const size_t rowLength = W * pixel;
        // Clear: every pixel byte 0, the padding untouched.
        {
            PlainWorld w(W, H, s.deep, s.pad, 1), before = w;
            before.world.data = before.bytes.data();
            // The null colour asks for a clear, and the null rectangle for the whole world.
            ASSERT_EQ(host.utils.fill(host.in.effect_ref, nullptr, nullptr, &w.world), PF_Err_NONE);
            for (int32_t y = 0; y < H; ++y) {
                for (size_t i = 0; i < rowLength; ++i) ASSERT_EQ(w.row(y)[i], 0);
                for (size_t i = rowLength; i < static_cast<size_t>(w.world.rowbytes); ++i)
                    ASSERT_EQ(w.row(y)[i], before.row(y)[i]);
            }
        }
        // Fill with a colour, whole world and a rectangle.
        for (bool withRect : {false, true}) {
            PlainWorld w(W, H, s.deep, s.pad, 2), before = w;
            before.world.data = before.bytes.data();
            const PF_Pixel colour = {0x00, 0xCA, 0x9A, 0x3B};
            const PF_Rect rect = {2, 1, 9, 5};
            ASSERT_EQ(host.utils.fill(host.in.effect_ref, &colour, withRect ? &rect : nullptr, &w.world), PF_Err_NONE);
            uint8_t expected[8];
            if (s.deep) {
                // An 8-bit sample is widened so that 255 becomes 32768, with 127 added to round to
                // the nearest value. For 0xCA, which is 202, that is (202 * 32768 + 127) / 255 =
                // 25957.
                const uint16_t v[4] = {0, static_cast<uint16_t>((0xCA * 32768u + 127) / 255),
                                       static_cast<uint16_t>((0x9A * 32768u + 127) / 255),
                                       static_cast<uint16_t>((0x3B * 32768u + 127) / 255)};
                std::memcpy(expected, v, 8);
            } else {
                std::memcpy(expected, &colour, 4);
            }
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x) {
                    // The right and bottom edges are outside the rectangle, so pixels on them must
                    // keep their earlier bytes.
                    const bool inside = !withRect || (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom);
                    const uint8_t* want = inside ? expected : before.row(y) + x * pixel;
                    ASSERT_EQ(std::memcmp(w.row(y) + x * pixel, want, pixel), 0) << x << "," << y;
                }
            }
        }
        // Copy: the source's pixels, the destination's padding kept.
        {
            PlainWorld src(W, H, s.deep, s.pad, 3), dst(W, H, s.deep, s.pad, 4), before = dst;
            ASSERT_EQ(host.utils.copy(host.in.effect_ref, &src.world, &dst.world, nullptr, nullptr), PF_Err_NONE);
            for (int32_t y = 0; y < H; ++y) {
                ASSERT_EQ(std::memcmp(dst.row(y), src.row(y), rowLength), 0);
                // With packed rows the length is 0, and memcmp then reports equality without
                // comparing anything.
                ASSERT_EQ(std::memcmp(dst.row(y) + rowLength, before.row(y) + rowLength, s.pad), 0);
            }
        }
        // Blend at a few ratios: (a (65536 - r) + b r + 32768) >> 16 per sample.
        for (PF_Fixed ratio : {0, 1, 0x8000, 65535, 65536}) {
            SCOPED_TRACE(ratio);
            // The destination starts with contents of its own, so samples that the blend skipped
            // would stand out.
            PlainWorld a(W, H, s.deep, s.pad, 5), b(W, H, s.deep, s.pad, 6), d(W, H, s.deep, s.pad, 7);
            ASSERT_EQ(host.utils.blend(host.in.effect_ref, &a.world, &b.world, ratio, &d.world), PF_Err_NONE);
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t i = 0; i < W * 4; ++i) {
                    uint32_t va, vb, vd;
                    if (s.deep) {
                        uint16_t ta, tb, td;
                        std::memcpy(&ta, a.row(y) + 2 * i, 2);
                        std::memcpy(&tb, b.row(y) + 2 * i, 2);
                        std::memcpy(&td, d.row(y) + 2 * i, 2);
                        va = ta, vb = tb, vd = td;
                    } else {
                        va = a.row(y)[i], vb = b.row(y)[i], vd = d.row(y)[i];
                    }
                    // Adding 32768, half of the divisor, rounds to nearest with halves going up.
                    // At ratio 0x8000, samples 100 and 201 average 150.5 and give 151.
                    const uint64_t want = (uint64_t(va) * (65536 - ratio) + uint64_t(vb) * ratio + 32768) >> 16;
                    ASSERT_EQ(vd, want) << "sample " << i << " of row " << y;
                }
            }
        }
    }
}

// At ratio 0 the blend of a world into itself is the identity and must not
// touch it: here the pixels are read-only, so a write would crash the test.
TEST(SpeedHostCallbacks, BlendAtRatioZeroLeavesTheDestinationUntouched) {
    EffectHost host(noEntry);
    const long page = sysconf(_SC_PAGESIZE);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        const int32_t W = 16, H = 8;
        const size_t bytes = static_cast<size_t>(W) * H * (deep ? 8 : 4);
        // Protection works on whole pages, so the size is rounded up. With 4096-byte pages, the
        // 512 bytes of the 8-bit world become 4096.
        const size_t mapped = (bytes + page - 1) / page * page;
        void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(memory)[i] = static_cast<uint8_t>(i * 37 & 0x7F);
        const std::vector<uint8_t> before(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + bytes);
        // Write access is withdrawn only now, after the pixels have been filled in and copied for
        // the comparison.
        ASSERT_EQ(mprotect(memory, mapped, PROT_READ), 0);
        PF_EffectWorld out = {deep ? PF_WorldFlag_DEEP : 0, memory, W * (deep ? 8 : 4), W, H};
        PlainWorld layer(W, H, deep, 0, 9);
        // The same world is both first source and destination. The layer has other contents, so
        // the result is the identity only because its weight is 0.
        EXPECT_EQ(host.utils.blend(host.in.effect_ref, &out, &layer.world, 0, &out), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(memory, before.data(), bytes), 0);
        munmap(memory, mapped);
    }
}

TEST(SpeedEndToEnd, ThreadCountAndCompressionKeepEveryPixel) {
    // The effect module is optional in a build; without one there is nothing for the command line
    // to load.
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    std::vector<uint16_t> rgba(40 * 30 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 97) % 256);
    // Every fourth sample is an alpha. Index 7 is a multiple of 7 and gets 0, index 3 gets 255, so
    // the image mixes transparent and opaque pixels.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = i % 7 == 0 ? 0 : 255;
    writeRgbaPng(dir.file("in.png"), 40, 30, 8, rgba);
    // Each variant writes into its own folder with otherwise equal arguments, so a difference
    // between folders can come only from the extra options.
    auto render = [&](const std::string& folder, std::vector<std::string> extra) {
        mkdir(dir.file(folder).c_str(), 0755);
        std::vector<std::string> args = {"render", dir.file("in.png"), "-o", dir.file(folder + "/f_%d.png"),
                                         "--effect", kEffectPath, "--quiet", "--frames", "0:7", "--grid", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args);
    };
    ASSERT_EQ(render("one", {"--jobs", "1"}).code, 0);
    ASSERT_EQ(render("many", {"--jobs", "5"}).code, 0);
    ASSERT_EQ(render("none", {"--png-compression", "0"}).code, 0);
    const RunResult stats = render("stats", {"--png-compression", "9", "--stats"});
    ASSERT_EQ(stats.code, 0);
    // The statistics are looked for in the error stream and must appear even though --quiet is
    // given.
    for (const char* phase : {"decode", "effect render", "encode", "write", "total"}) {
        EXPECT_NE(stats.err.find(std::string("glimmerflight: stats: ") + phase), std::string::npos) << stats.err;
    }
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const std::string name = "/" + frameName(f);
        // Both runs use the default compression, so the thread count must not change a single byte
        // of the file.
        EXPECT_EQ(fileBytes(dir.file("many" + name)), fileBytes(dir.file("one" + name)));
        const PngImage one = loadPng(dir.file("one" + name));
        // Another compression level changes the encoded file, so here the decoded samples are
        // compared instead.
        EXPECT_EQ(loadPng(dir.file("none" + name)).samples, one.samples);
        EXPECT_EQ(loadPng(dir.file("stats" + name)).samples, one.samples);
    }
}

}  // namespace
