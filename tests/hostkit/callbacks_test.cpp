// The kit's fill, copy and blend against the plain formulas, on packed and
// padded rows of both depths, as the effect calls them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostkit/effect_host.h"

using namespace gf;

namespace {

// Calls the host kit's fill, copy and blend through the same function table the effect gets, and
// compares the resulting bytes with formulas worked out in the test. Four scenes combine 8-bit and
// 16-bit samples with packed and padded rows; the padding must survive a fill or a copy. Worlds
// are filled with a pattern that depends on a seed, so two worlds differ and a skipped write is
// visible. A second test puts the destination in read-only memory to prove that a blend at ratio
// zero does not write.
struct CallbackScene {
    const char* name;
    bool deep;
    int32_t pad;  // bytes after each row
};

// Pixel storage plus the world record that points into it. A copy of this struct gets its own
// bytes, but its world.data still points at the source's storage, so a test must repoint it before
// using the copy's world. row() goes through bytes and is right for copies too.
struct PlainWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};
    PlainWorld(int32_t width, int32_t height, bool deep, int32_t pad, uint32_t seed) {
        const int32_t pixel = deep ? 8 : 4;
        world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        world.width = width;
        world.height = height;
        // With a width of 13, an 8-bit row with 12 bytes of padding is 64 bytes, and a 16-bit row
        // with 16 is 120.
        world.rowbytes = width * pixel + pad;
        bytes.resize(static_cast<size_t>(world.rowbytes) * height);
        // The seed shifts the pattern: byte 0 is 3 for seed 1 and 7 for seed 2.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 1);
        if (deep) {  // samples within 0..32768
            // The odd bytes are the high halves of little-endian samples. Clearing their top bit
            // holds a sample to at most 32767.
            for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0x7F;
        }
        // Taken after the resize, which allocates the storage.
        world.data = bytes.data();
    }
    uint8_t* row(int32_t y) { return bytes.data() + static_cast<size_t>(y) * world.rowbytes; }
};

// The host needs an entry point to be built, but these tests call its callbacks directly and send
// it no command.
PF_Err noEntry(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return PF_Err_NONE; }

TEST(HostKitCallbacks, FillCopyAndBlendGiveThePlainResults) {
    const CallbackScene scenes[] = {{"8-bit, packed rows", false, 0},
                                    {"8-bit, padded rows", false, 12},
                                    {"16-bit, packed rows", true, 0},
                                    {"16-bit, padded rows", true, 16}};
    EffectHost host(noEntry);
    const int32_t W = 13, H = 7;
    for (const CallbackScene& s : scenes) {
        SCOPED_TRACE(s.name);
        const size_t pixel = s.deep ? 8 : 4;
        const size_t rowLength = W * pixel;
        // Clear: every pixel byte 0, the padding untouched.
        {
            PlainWorld w(W, H, s.deep, s.pad, 1), before = w;
            before.world.data = before.bytes.data();
            // A null colour means zero and a null rectangle means the whole world.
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
            // Left, top, right, bottom, with the last two exclusive: columns 2 to 8 and rows 1 to
            // 4 are filled.
            const PF_Rect rect = {2, 1, 9, 5};
            ASSERT_EQ(host.utils.fill(host.in.effect_ref, &colour, withRect ? &rect : nullptr, &w.world), PF_Err_NONE);
            uint8_t expected[8];
            if (s.deep) {
                // Scales 0..255 to 0..32768, where adding 127 rounds to the nearest. For 0xCA,
                // (202 * 32768 + 127) / 255 = 25957.
                const uint16_t v[4] = {0, static_cast<uint16_t>((0xCA * 32768u + 127) / 255),
                                       static_cast<uint16_t>((0x9A * 32768u + 127) / 255),
                                       static_cast<uint16_t>((0x3B * 32768u + 127) / 255)};
                std::memcpy(expected, v, 8);
            } else {
                std::memcpy(expected, &colour, 4);
            }
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x) {
                    const bool inside = !withRect || (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom);
                    // Outside the rectangle the pixel must still hold what it had before the fill.
                    const uint8_t* want = inside ? expected : before.row(y) + x * pixel;
                    ASSERT_EQ(std::memcmp(w.row(y) + x * pixel, want, pixel), 0) << x << "," << y;
                }
            }
        }
        // Copy: the source's pixels, the destination's padding kept.
        {
            // Different seeds make source and destination differ beforehand, so a copy that did
            // nothing would fail.
            PlainWorld src(W, H, s.deep, s.pad, 3), dst(W, H, s.deep, s.pad, 4), before = dst;
            ASSERT_EQ(host.utils.copy(host.in.effect_ref, &src.world, &dst.world, nullptr, nullptr), PF_Err_NONE);
            for (int32_t y = 0; y < H; ++y) {
                ASSERT_EQ(std::memcmp(dst.row(y), src.row(y), rowLength), 0);
                ASSERT_EQ(std::memcmp(dst.row(y) + rowLength, before.row(y) + rowLength, s.pad), 0);
            }
        }
        // Blend at a few ratios: (a (65536 - r) + b r + 32768) >> 16 per sample.
        for (PF_Fixed ratio : {0, 1, 0x8000, 65535, 65536}) {
            SCOPED_TRACE(ratio);
            // The destination has a pattern of its own, so a sample the blend skipped does not
            // pass as a result.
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
                    // Adding 32768 rounds a half upwards. Ratio 0 gives a exactly and 65536 gives
                    // b exactly; for a = 1, b = 0 at 0x8000 the sum is 65536, which gives 1.
                    const uint64_t want = (uint64_t(va) * (65536 - ratio) + uint64_t(vb) * ratio + 32768) >> 16;
                    ASSERT_EQ(vd, want) << "sample " << i << " of row " << y;
                }
            }
        }
    }
}

// At ratio 0 the blend of a world into itself is the identity and must not
// touch it: here the pixels are read-only, so a write would crash the test.
TEST(HostKitCallbacks, BlendAtRatioZeroLeavesTheDestinationUntouched) {
    EffectHost host(noEntry);
    const long page = sysconf(_SC_PAGESIZE);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        const int32_t W = 16, H = 8;
        const size_t bytes = static_cast<size_t>(W) * H * (deep ? 8 : 4);
        // Protection works on whole pages, so the length is rounded up: 512 bytes become 4096
        // where that is the page size.
        const size_t mapped = (bytes + page - 1) / page * page;
        void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(memory)[i] = static_cast<uint8_t>(i * 37 & 0x7F);
        const std::vector<uint8_t> before(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + bytes);
        // From here a write to the pixels faults. The pattern and its copy therefore have to be
        // made first.
        ASSERT_EQ(mprotect(memory, mapped, PROT_READ), 0);
        PF_EffectWorld out = {deep ? PF_WorldFlag_DEEP : 0, memory, W * (deep ? 8 : 4), W, H};
        PlainWorld layer(W, H, deep, 0, 9);
        // The same world is first source and destination. A non-fatal check lets the mapping still
        // be released below.
        EXPECT_EQ(host.utils.blend(host.in.effect_ref, &out, &layer.world, 0, &out), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(memory, before.data(), bytes), 0);
        munmap(memory, mapped);
    }
}

}  // namespace
