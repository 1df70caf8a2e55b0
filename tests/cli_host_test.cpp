// The host callbacks the effect relies on: fill, copy, blend, handles, the
// suite broker, the world suite and parameter checkout.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/effect_host.h"
#include "cli/host_world.h"

namespace {

// Calls the host's callbacks directly, through the function tables an effect would use, and checks
// the bytes and return codes they give on small worlds. noEffect stands in for the effect's entry
// point, so an EffectHost can be built without a real effect. Each test gets its own host from the
// fixture, so handle counts, suite acquisitions and control tracks don't carry over between tests.
// Pixel checks mostly go through pixelBytes, which makes them independent of row padding.
PF_Err noEffect(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return 0; }

// The member order matters: u and ref are initialised from host, so host has to be declared first.
struct HostFixture : ::testing::Test {
    EffectHost host{noEffect};
    PF_UtilCallbacks& u = host.utils;
    PF_ProgPtr ref = host.in.effect_ref;
};

// Writes row padding too. A nonzero byte set beforehand shows which pixels a callback changed and
// which it left alone.
void setAll(HostWorld& w, uint8_t byte) { std::memset(w.bytes.data(), byte, w.bytes.size()); }

// The pixels' bytes row by row, the rows' padding left out.
std::vector<uint8_t> pixelBytes(const HostWorld& w) {
    // Four channels of two bytes or of one: a row 5 pixels wide is 40 bytes when deep and 20
    // otherwise.
    const size_t rowLength = static_cast<size_t>(w.world.width) * ((w.world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < w.world.height; ++y) {
        // Rows start rowbytes apart, which may be more than rowLength.
        const auto row = w.bytes.begin() + static_cast<ptrdiff_t>(y) * w.world.rowbytes;
        bytes.insert(bytes.end(), row, row + static_cast<ptrdiff_t>(rowLength));
    }
    return bytes;
}

TEST_F(HostFixture, FillWithoutColourZeroesEveryByte) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        HostWorld w;
        w.allocate(5, 3, deep);
        setAll(w, 0xA7);
        // The null colour asks for zeroes, the null rectangle for the whole world.
        ASSERT_EQ(u.fill(ref, nullptr, nullptr, &w.world), 0);
        for (uint8_t b : pixelBytes(w)) ASSERT_EQ(b, 0);
    }
}

TEST_F(HostFixture, FillWithColourPutsItsBytesInEveryPixel) {
    HostWorld w;
    w.allocate(4, 3, false);
    // The depth buffer's clear colour: every pixel reads 1000000000 as a little-endian int32.
    const PF_Pixel colour = {0x00, 0xCA, 0x9A, 0x3B};
    ASSERT_EQ(u.fill(ref, &colour, nullptr, &w.world), 0);
    const std::vector<uint8_t> bytes = pixelBytes(w);
    ASSERT_EQ(bytes.size(), 4u * 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        int32_t v;
        std::memcpy(&v, &bytes[i], 4);
        ASSERT_EQ(v, 1000000000);
    }
}

TEST_F(HostFixture, CopyCopiesTheWholeWorld) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        HostWorld a, b;
        a.allocate(3, 2, deep);
        b.allocate(3, 2, deep);
        // 7 shares no factor with 256, so values don't repeat within 256 bytes and a shifted or
        // swapped row can't pass as equal.
        for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(u.copy(ref, &a.world, &b.world, nullptr, nullptr), 0);
        EXPECT_EQ(pixelBytes(a), pixelBytes(b));
    }
    // The sizes match and only the depth differs, so this shows that copy refuses to convert
    // between depths.
    HostWorld shallow, deep;
    shallow.allocate(2, 2, false);
    deep.allocate(2, 2, true);
    EXPECT_NE(u.copy(ref, &shallow.world, &deep.world, nullptr, nullptr), 0);
}

TEST_F(HostFixture, RectanglesAreClippedToTheirWorlds) {
    HostWorld a, b;
    a.allocate(4, 3, false);
    b.allocate(4, 3, false);
    for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<uint8_t>(i + 1);
    setAll(b, 0xEE);
    // Gives the first byte of an 8-bit pixel, enough to tell the pixels of a apart.
    auto pixel = [](HostWorld& w, int x, int y) {
        return w.bytes[static_cast<size_t>(y) * static_cast<size_t>(w.world.rowbytes) + static_cast<size_t>(x) * 4];
    };

    // The source rectangle lands at the destination rectangle's corner.
    PF_Rect from = {1, 1, 3, 3}, to = {0, 0, 2, 2};
    ASSERT_EQ(u.copy(ref, &a.world, &b.world, &from, &to), 0);
    EXPECT_EQ(pixel(b, 0, 0), pixel(a, 1, 1));
    EXPECT_EQ(pixel(b, 1, 1), pixel(a, 2, 2));
    EXPECT_EQ(pixel(b, 2, 0), 0xEE);
    EXPECT_EQ(pixel(b, 0, 2), 0xEE);

    // Parts outside either world are left out, never read or written.
    setAll(b, 0xEE);
    // Clipping keeps the offset between the corners: source (-1, -1) belongs at (2, 1), so source
    // (0, 0) lands at (3, 2). That is the last pixel of b and the only one written.
    PF_Rect wide = {-1, -1, 9, 9}, corner = {2, 1, 40, 40};
    ASSERT_EQ(u.copy(ref, &a.world, &b.world, &wide, &corner), 0);
    EXPECT_EQ(pixel(b, 3, 2), pixel(a, 0, 0));
    EXPECT_EQ(pixel(b, 2, 1), 0xEE);
    EXPECT_EQ(pixel(b, 1, 2), 0xEE);

    // Left, top, right, bottom: after clipping, columns 0 and 1 of rows 1 and 2 are cleared.
    PF_Rect band = {-5, 1, 2, 99};
    ASSERT_EQ(u.fill(ref, nullptr, &band, &b.world), 0);
    EXPECT_EQ(pixel(b, 0, 0), 0xEE);
    EXPECT_EQ(pixel(b, 0, 1), 0);
    EXPECT_EQ(pixel(b, 1, 2), 0);
    EXPECT_EQ(pixel(b, 2, 1), 0xEE);
}

// The ratio is 16.16 fixed point and weighs the second source: 0 gives first, 65536 gives second.
struct BlendCase {
    bool deep;
    uint16_t first, second;
    PF_Fixed ratio;
    uint16_t expected;
};

TEST_F(HostFixture, BlendFollowsTheRoundedSixteenBitWeights) {
    // Expected is (first * (65536 - ratio) + second * ratio) / 65536, with halves rounded up. For
    // 10, 250 and 16384 that is 7.5 + 62.5 = 70; for 32768, 0 and 21845 it is 21845.5, hence
    // 21846. In the last row the product 65535 * 65535 exceeds a signed 32-bit integer, so the sum
    // needs a wider or unsigned type.
    const BlendCase cases[] = {
        {false, 200, 100, 32768, 150},
        {false, 255, 0, 65535, 0},
        {false, 10, 250, 16384, 70},
        {false, 0, 255, 1, 0},
        {false, 1, 0, 32768, 1},
        {false, 77, 200, 0, 77},
        {false, 77, 200, 65536, 200},
        // A ratio outside 0..1 is held at the nearest end.
        {false, 77, 200, 70000, 200},
        {false, 77, 200, -5, 77},
        {true, 32768, 0, 21845, 21846},
        {true, 1000, 30000, 1, 1000},
        {true, 32768, 32768, 12345, 32768},
        {true, 0, 32768, 65536, 32768},
        {true, 65535, 0, 1, 65534},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(std::string(c.deep ? "16-bit " : "8-bit ") + std::to_string(c.first) + " " +
                     std::to_string(c.second) + " " + std::to_string(c.ratio));
        // Two pixels of four channels make eight values, stored as single bytes or, when deep, as
        // two-byte numbers at offset 2 * i.
        HostWorld a, b, d;
        a.allocate(2, 1, c.deep);
        b.allocate(2, 1, c.deep);
        d.allocate(2, 1, c.deep);
        // Every channel, alpha included, with the same numbers.
        for (int i = 0; i < 8; ++i) {
            if (c.deep) {
                std::memcpy(&a.bytes[2 * i], &c.first, 2);
                std::memcpy(&b.bytes[2 * i], &c.second, 2);
            } else {
                a.bytes[i] = static_cast<uint8_t>(c.first);
                b.bytes[i] = static_cast<uint8_t>(c.second);
            }
        }
        // The separate destination goes first, since the in-place call below overwrites a, the
        // first source.
        ASSERT_EQ(u.blend(ref, &a.world, &b.world, c.ratio, &d.world), 0);
        for (int i = 0; i < 8; ++i) {
            uint16_t v = d.bytes[i];
            if (c.deep) std::memcpy(&v, &d.bytes[2 * i], 2);
            EXPECT_EQ(v, c.expected) << "channel " << i;
        }
        // The output as first source and destination, as the effect calls it.
        ASSERT_EQ(u.blend(ref, &a.world, &b.world, c.ratio, &a.world), 0);
        EXPECT_EQ(a.bytes, d.bytes);
    }
    // Worlds of different widths are refused.
    HostWorld small, big;
    small.allocate(2, 1, false);
    big.allocate(3, 1, false);
    EXPECT_NE(u.blend(ref, &small.world, &big.world, 100, &small.world), 0);
}

TEST_F(HostFixture, HandlesAreBlocksOfTheAskedSizeAndAreCounted) {
    PF_Handle h = u.host_new_handle(16);
    ASSERT_NE(h, nullptr);
    auto* block = static_cast<uint8_t*>(u.host_lock_handle(h));
    // A handle points to the block's address, so locking returns the same pointer that *h holds.
    ASSERT_EQ(block, *h);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    std::memset(block, 0x5A, 16);
    u.host_unlock_handle(h);
    EXPECT_EQ(static_cast<uint8_t*>(*h)[15], 0x5A);
    EXPECT_EQ(host.handles.size(), 1u);
    u.host_dispose_handle(h);
    EXPECT_EQ(host.handles.size(), 0u);
    // A second disposal of the same handle is ignored, not a double free.
    u.host_dispose_handle(h);
    EXPECT_EQ(host.handlesDisposed, 1);
    // A request for 2^40 bytes yields null instead of a handle.
    EXPECT_EQ(u.host_new_handle(uint64_t(1) << 40), nullptr);
}

TEST_F(HostFixture, TheWorldSuiteIsOfferedAndMakesArgbWorlds) {
    const void* suite = nullptr;
    EXPECT_NE(host.broker.AcquireSuite("PF World Suite", 1, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    EXPECT_NE(host.broker.AcquireSuite("PF Other Suite", 2, &suite), 0);
    // The only acquisition that succeeds here. The refused ones above must not count, or the
    // second release at the end would be accepted.
    ASSERT_EQ(host.broker.AcquireSuite("PF World Suite", 2, &suite), 0);
    ASSERT_NE(suite, nullptr);
    const auto* worlds = static_cast<const PF_WorldSuite2*>(suite);
    PF_EffectWorld w = {};
    ASSERT_EQ(worlds->PF_NewWorld(ref, 7, 3, 0, PF_PixelFormat_ARGB32, &w), 0);
    EXPECT_EQ(w.width, 7);
    EXPECT_EQ(w.height, 3);
    // 7 pixels of 4 bytes with no padding, which is why the memset below may treat the world as
    // one run of 84 bytes.
    EXPECT_EQ(w.rowbytes, 28);
    EXPECT_EQ(w.world_flags & PF_WorldFlag_DEEP, 0);
    ASSERT_NE(w.data, nullptr);
    std::memset(w.data, 1, 7 * 3 * 4);  // the whole world is usable
    EXPECT_EQ(worlds->PF_DisposeWorld(ref, &w), 0);
    EXPECT_EQ(w.data, nullptr);
    PF_EffectWorld bad = {};
    EXPECT_NE(worlds->PF_NewWorld(ref, 7, 3, 0, 0x12345678, &bad), 0);
    EXPECT_NE(worlds->PF_NewWorld(ref, -1, 3, 0, PF_PixelFormat_ARGB32, &bad), 0);
    EXPECT_EQ(host.broker.ReleaseSuite("PF World Suite", 2), 0);
    // Releasing more often than acquired is refused.
    EXPECT_NE(host.broker.ReleaseSuite("PF World Suite", 2), 0);
}

TEST_F(HostFixture, CheckoutGivesTheValueAtTheFrameOfTheHostTime) {
    ControlTrack tracks[kControlCount];
    // Gives every control a key at frame 0, so no track is empty when the host reads it.
    for (auto& t : tracks) t.keys = {{0, 0}};
    // Rises from 0 at frame 0 to 2 at frame 4, or 0.5 a frame. kControls[1] is checked out below
    // as parameter 2.
    ASSERT_EQ(parseControlTrack(kControls[1], "0=0,4=2", tracks[1]), "");
    host.tracks = tracks;
    host.setTimeBase(2400 * 2, 200);  // 48/2 frames per second
    PF_ParamDef def = {};
    // Time 400 divided by the step of 200 is frame 2, where the track reads 1.0, or 65536 in
    // 16.16. Time 300 is frame 1.5, giving 0.75, or 49152, so times between frames are not rounded
    // to a whole frame.
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, 400, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 65536);  // frame 2
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, 300, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 49152);  // frame 1.5
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, -200, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 0);  // before the first key
    EXPECT_EQ(host.in.inter.checkin_param(ref, &def), 0);
    EXPECT_NE(host.in.inter.checkout_param(ref, 7, 0, 200, 4800, &def), 0);
    EXPECT_NE(host.in.inter.checkout_param(ref, -1, 0, 200, 4800, &def), 0);
}

}  // namespace
