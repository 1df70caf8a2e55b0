// The host kit's callbacks the effect relies on (fill, copy, blend, handles,
// the suite broker, the world suite, parameter checkout), and kit hosts side
// by side: each instance's state is its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/effect_host.h"
#include "hostkit/host_world.h"
#include "shell/main_entry.h"
#include "tests/support/kit_calls.h"
#include "tests/support/seeded_layer.h"

using namespace gf;

namespace {

// Exercises the host kit at three levels: its callbacks called directly, its world storage and
// memory pool on their own, and whole effect instances rendering through it. Handle and suite
// callbacks carry no instance, so they reach the host that a scoped Serving object has made
// current on the thread; the fixture keeps one in place for the whole test. The last tests nest
// two hosts on one thread, then run two on separate threads, and compare their frames and counters
// to show that neither touches the other's state.
PF_Err noEffect(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return 0; }

// The member order matters: host is built first because the others refer to it, and serving is
// destroyed before host is.
struct HostKit : ::testing::Test {
    EffectHost host{noEffect};
    EffectHost::Serving serving{host};  // the handle and broker callbacks carry no instance
    PF_UtilCallbacks& u = host.utils;
    PF_ProgPtr ref = host.in.effect_ref;
};

// Sets the row padding as well as the pixels, so a test can tell whether a callback wrote there.
void setAll(HostWorld& w, uint8_t byte) { std::memset(w.bytes.data(), byte, w.bytes.size()); }

// The pixels' bytes row by row, the rows' padding left out.
std::vector<uint8_t> pixelBytes(const HostWorld& w) {
    const size_t rowLength = static_cast<size_t>(w.world.width) * ((w.world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < w.world.height; ++y) {
        // Rows start rowbytes apart, which may be more than the pixel bytes copied from each.
        const auto row = w.bytes.begin() + static_cast<ptrdiff_t>(y) * w.world.rowbytes;
        bytes.insert(bytes.end(), row, row + static_cast<ptrdiff_t>(rowLength));
    }
    return bytes;
}

// A world allocated again, whatever it held and whatever its size before,
// is cleared: its storage is cleared only as it is first allocated.
TEST(HostWorldAllocate, AgainIsClearedWhateverItHeld) {
    struct Size {
        int32_t width, height;
        bool deep;
    };
    // Large enough for storage of its own pages, then the same, smaller and larger.
    const Size sizes[] = {{1024, 600, false}, {1024, 600, false}, {333, 200, true}, {1500, 700, true}, {7, 3, false}};
    // One world is reused for every size on purpose, so each allocation after the first meets old
    // storage.
    HostWorld w;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        w.allocate(size.width, size.height, size.deep);
        ASSERT_EQ(w.bytes.size(), static_cast<size_t>(w.world.rowbytes) * static_cast<size_t>(size.height));
        // The record's pointer must follow the storage, which may move when the size changes.
        ASSERT_EQ(w.world.data, w.bytes.data());
        // Counts the wrong bytes and checks once, so a failure gives one message instead of one
        // for each of up to millions of bytes.
        size_t nonZero = 0;
        for (uint8_t b : w.bytes) nonZero += b != 0;
        EXPECT_EQ(nonZero, 0u);
        // Dirties the storage so the next allocation has something to clear.
        std::memset(w.bytes.data(), 0xC3, w.bytes.size());
    }
}

TEST_F(HostKit, FillWithoutColourZeroesEveryByte) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        HostWorld w;
        w.allocate(5, 3, deep);
        // Non-zero beforehand, otherwise a fill that did nothing would pass.
        setAll(w, 0xA7);
        ASSERT_EQ(u.fill(ref, nullptr, nullptr, &w.world), 0);
        for (uint8_t b : pixelBytes(w)) ASSERT_EQ(b, 0);
    }
}

TEST_F(HostKit, FillWithColourPutsItsBytesInEveryPixel) {
    HostWorld w;
    w.allocate(4, 3, false);
    // The depth buffer's clear colour: every pixel reads 1000000000 as a little-endian int32.
    const PF_Pixel colour = {0x00, 0xCA, 0x9A, 0x3B};
    ASSERT_EQ(u.fill(ref, &colour, nullptr, &w.world), 0);
    const std::vector<uint8_t> bytes = pixelBytes(w);
    ASSERT_EQ(bytes.size(), 4u * 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        int32_t v;
        // The bytes 00 CA 9A 3B read as 0x3B9ACA00, which is 1000000000. The alpha byte comes
        // first in memory and so is the lowest.
        std::memcpy(&v, &bytes[i], 4);
        ASSERT_EQ(v, 1000000000);
    }
}

TEST_F(HostKit, CopyCopiesTheWholeWorld) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        HostWorld a, b;
        a.allocate(3, 2, deep);
        b.allocate(3, 2, deep);
        for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(u.copy(ref, &a.world, &b.world, nullptr, nullptr), 0);
        EXPECT_EQ(pixelBytes(a), pixelBytes(b));
    }
    HostWorld shallow, deep;
    shallow.allocate(2, 2, false);
    deep.allocate(2, 2, true);
    // A copy does not convert between depths: worlds of the same size but different sample widths
    // are refused with an error.
    EXPECT_NE(u.copy(ref, &shallow.world, &deep.world, nullptr, nullptr), 0);
}

TEST_F(HostKit, RectanglesAreClippedToTheirWorlds) {
    HostWorld a, b;
    a.allocate(4, 3, false);
    b.allocate(4, 3, false);
    for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<uint8_t>(i + 1);
    setAll(b, 0xEE);
    // Reads the first byte of a pixel, which is enough to tell which source pixel landed there.
    auto pixel = [](HostWorld& w, int x, int y) {
        return w.bytes[static_cast<size_t>(y) * static_cast<size_t>(w.world.rowbytes) + static_cast<size_t>(x) * 4];
    };

    // The source rectangle lands at the destination rectangle's corner.
    PF_Rect from = {1, 1, 3, 3}, to = {0, 0, 2, 2};
    // Source pixels (1, 1) to (2, 2) move to (0, 0) to (1, 1); right and bottom are exclusive, so
    // column 2 and row 2 keep 0xEE.
    ASSERT_EQ(u.copy(ref, &a.world, &b.world, &from, &to), 0);
    EXPECT_EQ(pixel(b, 0, 0), pixel(a, 1, 1));
    EXPECT_EQ(pixel(b, 1, 1), pixel(a, 2, 2));
    EXPECT_EQ(pixel(b, 2, 0), 0xEE);
    EXPECT_EQ(pixel(b, 0, 2), 0xEE);

    // Parts outside either world are left out, never read or written.
    setAll(b, 0xEE);
    PF_Rect wide = {-1, -1, 9, 9}, corner = {2, 1, 40, 40};
    // Clipping must keep the two rectangles aligned. Source (-1, -1) belongs to destination (2,
    // 1), so source (0, 0) lands on (3, 2), the last pixel of the 4 x 3 world. Destination column
    // 2 and row 1 would come from outside the source and stay as they were.
    ASSERT_EQ(u.copy(ref, &a.world, &b.world, &wide, &corner), 0);
    EXPECT_EQ(pixel(b, 3, 2), pixel(a, 0, 0));
    EXPECT_EQ(pixel(b, 2, 1), 0xEE);
    EXPECT_EQ(pixel(b, 1, 2), 0xEE);

    PF_Rect band = {-5, 1, 2, 99};
    // Clipped to the world, the band covers columns 0 and 1 of rows 1 and 2.
    ASSERT_EQ(u.fill(ref, nullptr, &band, &b.world), 0);
    EXPECT_EQ(pixel(b, 0, 0), 0xEE);
    EXPECT_EQ(pixel(b, 0, 1), 0);
    EXPECT_EQ(pixel(b, 1, 2), 0);
    EXPECT_EQ(pixel(b, 2, 1), 0xEE);
}

// One blend of two sample values. The test puts the same pair in every channel, so expected holds
// for alpha and colour alike.
struct BlendCase {
    bool deep;
    uint16_t first, second;
    PF_Fixed ratio;
    uint16_t expected;
};

TEST_F(HostKit, BlendFollowsTheRoundedSixteenBitWeights) {
    // Each result is (first * (65536 - ratio) + second * ratio + 32768) >> 16. For 10 and 250 at
    // 16384 that is (491520 + 4096000 + 32768) >> 16 = 70. The pair 1 and 0 at 32768 is an exact
    // half and rounds up to 1.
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
        HostWorld a, b, d;
        a.allocate(2, 1, c.deep);
        b.allocate(2, 1, c.deep);
        d.allocate(2, 1, c.deep);
        // Every channel, alpha included, with the same numbers.
        for (int i = 0; i < 8; ++i) {
            // Eight samples are two pixels of four channels; a 16-bit sample takes two bytes,
            // hence the offset 2 * i.
            if (c.deep) {
                std::memcpy(&a.bytes[2 * i], &c.first, 2);
                std::memcpy(&b.bytes[2 * i], &c.second, 2);
            } else {
                a.bytes[i] = static_cast<uint8_t>(c.first);
                b.bytes[i] = static_cast<uint8_t>(c.second);
            }
        }
        ASSERT_EQ(u.blend(ref, &a.world, &b.world, c.ratio, &d.world), 0);
        for (int i = 0; i < 8; ++i) {
            uint16_t v = d.bytes[i];
            // For 16-bit worlds this replaces the single byte read above with the whole sample.
            if (c.deep) std::memcpy(&v, &d.bytes[2 * i], 2);
            EXPECT_EQ(v, c.expected) << "channel " << i;
        }
        // The output as first source and destination, as the effect calls it.
        ASSERT_EQ(u.blend(ref, &a.world, &b.world, c.ratio, &a.world), 0);
        EXPECT_EQ(a.bytes, d.bytes);
    }
    HostWorld small, big;
    small.allocate(2, 1, false);
    big.allocate(3, 1, false);
    // Worlds of different widths are refused rather than blended over their common part.
    EXPECT_NE(u.blend(ref, &small.world, &big.world, 100, &small.world), 0);
}

TEST_F(HostKit, HandlesAreBlocksOfTheAskedSizeAndAreCounted) {
    // A handle points to a pointer to the block, so locking it must return the same address as *h.
    PF_Handle h = u.host_new_handle(16);
    ASSERT_NE(h, nullptr);
    auto* block = static_cast<uint8_t*>(u.host_lock_handle(h));
    ASSERT_EQ(block, *h);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    std::memset(block, 0x5A, 16);
    u.host_unlock_handle(h);
    // The contents must survive the unlock, after which the block is still reached through the
    // handle.
    EXPECT_EQ(static_cast<uint8_t*>(*h)[15], 0x5A);
    EXPECT_EQ(host.handles.size(), 1u);
    u.host_dispose_handle(h);
    EXPECT_EQ(host.handles.size(), 0u);
    // A second disposal of the same handle is ignored, not a double free.
    u.host_dispose_handle(h);
    // Still one after two calls: the ignored disposal is not counted either.
    EXPECT_EQ(host.handles.disposed, 1);
    // A request of 2 to the power 40 bytes is refused with null.
    EXPECT_EQ(u.host_new_handle(uint64_t(1) << 40), nullptr);
}

TEST_F(HostKit, TheWorldSuiteIsOfferedAndMakesArgbWorlds) {
    const void* suite = nullptr;
    // Name and version must both match. A refused request leaves the suite pointer null and, as
    // the releases at the end show, does not count as acquired.
    EXPECT_NE(host.broker.AcquireSuite("PF World Suite", 1, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    EXPECT_NE(host.broker.AcquireSuite("PF Other Suite", 2, &suite), 0);
    ASSERT_EQ(host.broker.AcquireSuite("PF World Suite", 2, &suite), 0);
    ASSERT_NE(suite, nullptr);
    const auto* worlds = static_cast<const PF_WorldSuite2*>(suite);
    PF_EffectWorld w = {};
    // The fourth argument asks for cleared pixels. Here it is 0, so the test writes to the memory
    // but makes no claim about its first contents.
    ASSERT_EQ(worlds->PF_NewWorld(ref, 7, 3, 0, PF_PixelFormat_ARGB32, &w), 0);
    EXPECT_EQ(w.width, 7);
    EXPECT_EQ(w.height, 3);
    EXPECT_EQ(w.rowbytes, 28);
    EXPECT_EQ(w.world_flags & PF_WorldFlag_DEEP, 0);
    ASSERT_NE(w.data, nullptr);
    std::memset(w.data, 1, 7 * 3 * 4);  // the whole world is usable
    EXPECT_EQ(worlds->PF_DisposeWorld(ref, &w), 0);
    EXPECT_EQ(w.data, nullptr);
    PF_EffectWorld bad = {};
    // An unknown pixel format is refused, and so is a negative width below.
    EXPECT_NE(worlds->PF_NewWorld(ref, 7, 3, 0, 0x12345678, &bad), 0);
    EXPECT_NE(worlds->PF_NewWorld(ref, -1, 3, 0, PF_PixelFormat_ARGB32, &bad), 0);
    EXPECT_EQ(host.broker.ReleaseSuite("PF World Suite", 2), 0);
    // Releasing more often than acquired is refused.
    EXPECT_NE(host.broker.ReleaseSuite("PF World Suite", 2), 0);
}

TEST_F(HostKit, CheckoutAsksTheSourceForTheFrameOfTheHostTime) {
    host.maxControls = 6;
    // Parameter indexes 1 to 6 stand for controls 0 to 5, so the source sees the index minus one.
    for (int i = 1; i <= 6; ++i) host.paramDefs[i].param_type = PF_Param_FIX_SLIDER;
    std::vector<ControlQuery> asked;
    // Control 1 follows the frame (0.5 per frame); the others keep their values.
    host.controlValue = [&asked](const ControlQuery& q, int32_t& raw) {
        asked.push_back(q);
        // Returning false leaves raw alone, and the value stored in the parameter slot is used.
        if (q.control != 1) return false;
        // 32768 is 0.5 in 16.16 fixed point: frame 2 gives 65536 and frame 1.5 gives 49152.
        raw = static_cast<int32_t>(q.frame * 32768.0);
        return true;
    };
    host.paramDefs[3].u.fd.value = 777;
    host.setTimeBase(2400 * 2, 200);  // 48/2 frames per second
    // The time base is 4800 units a second with 200 a frame, so time 400 is frame 2 and time 300
    // is frame 1.5. Index 2 is control 1.
    EXPECT_EQ(checkedOutValue(host, 2, 400), 65536);  // frame 2
    EXPECT_EQ(checkedOutValue(host, 2, 300), 49152);  // frame 1.5
    EXPECT_EQ(checkedOutValue(host, 3, 300), 777) << "a control the source leaves alone keeps its value";
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].control, 1);
    EXPECT_EQ(asked[0].time, 400);
    EXPECT_EQ(asked[2].control, 2);
    // Indexes outside the range give no value. They are not counted either: the totals below stay
    // at the three checkouts that succeeded.
    EXPECT_EQ(checkedOutValue(host, 7, 0), std::nullopt);
    EXPECT_EQ(checkedOutValue(host, -1, 0), std::nullopt);
    EXPECT_EQ(host.checkouts, 3);
    EXPECT_EQ(host.checkins, 3);  // each checked in again
}

TEST_F(HostKit, FillWithAnEightBitColourOnADeepWorldScalesItsSamples) {
    HostWorld w;
    w.allocate(3, 2, true);
    setAll(w, 0xA7);
    const PF_Pixel colour = {255, 0, 128, 1};
    ASSERT_EQ(u.fill(ref, &colour, nullptr, &w.world), 0);
    // Each sample is (v * 32768 + 127) / 255 in whole numbers: 255 gives 32768, 128 gives 16448
    // and 1 gives 129.
    const PF_Pixel16 want = {32768, 0, 16448, 129};
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            PF_Pixel16 p;
            std::memcpy(&p, w.row(y) + x * 8, 8);
            EXPECT_EQ(std::memcmp(&p, &want, 8), 0) << x << "," << y;
        }
        // Three pixels of 8 bytes end at byte 24; what follows in the row is padding.
        for (int32_t i = 24; i < w.world.rowbytes; ++i) EXPECT_EQ(w.row(y)[i], 0xA7) << "padding untouched";
    }
}

// The hook sees every call first: a code refuses a call that makes something,
// and a call that gives something back still does so.
TEST_F(HostKit, TheHookRefusesMakingButNeverKeepsWhatIsGivenBack) {
    std::vector<HostCall> seen;
    // The hook holds this by reference, so assigning to it later changes the answer to the calls
    // that follow.
    PF_Err planned = 0;
    host.onCall = [&](const HostCallInfo& info) {
        seen.push_back(info.call);
        return planned;
    };
    PF_EffectWorld w = {};
    ASSERT_EQ(host.worldSuite.PF_NewWorld(ref, 4, 4, 1, PF_PixelFormat_ARGB32, &w), 0);
    PF_Handle handle = u.host_new_handle(8);
    ASSERT_NE(handle, nullptr);
    // Set after a world and a handle exist, so the refused calls below can be told from giving
    // back what was already made.
    planned = 7;
    PF_EffectWorld refused = {};
    EXPECT_EQ(host.worldSuite.PF_NewWorld(ref, 4, 4, 1, PF_PixelFormat_ARGB32, &refused), 7);
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_EQ(u.host_new_handle(8), nullptr);
    // Starts non-null, so the null afterwards proves that the refused call cleared it.
    const void* suite = &w;
    EXPECT_EQ(host.broker.AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 7);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(u.fill(ref, nullptr, nullptr, &w), 7);
    // The code is passed on to the caller, yet the world is released; otherwise a planned error
    // would leak it.
    EXPECT_EQ(host.worldSuite.PF_DisposeWorld(ref, &w), 7);
    EXPECT_EQ(host.worlds.live(), 0u) << "the world went back all the same";
    u.host_dispose_handle(handle);
    // Disposing a handle returns no code, so the count is the evidence that it was freed.
    EXPECT_EQ(host.handles.size(), 0u);
    // The calls in the order made above. Refused calls are in the list too, because the hook runs
    // before the work.
    const std::vector<HostCall> expected = {HostCall::NewWorld, HostCall::NewHandle, HostCall::NewWorld,
                                            HostCall::NewHandle, HostCall::Acquire,  HostCall::Fill,
                                            HostCall::DisposeWorld, HostCall::DisposeHandle};
    EXPECT_EQ(seen, expected);
}

TEST_F(HostKit, MisuseIsReported) {
    std::vector<std::string> reports;
    host.onMisuse = [&reports](const char* what) { reports.emplace_back(what); };
    void* stray = nullptr;
    // Has the shape of a handle but did not come from this host, so the host must recognise its
    // own handles before using one.
    PF_Handle foreign = &stray;
    EXPECT_EQ(u.host_lock_handle(foreign), nullptr);
    u.host_dispose_handle(foreign);
    PF_EffectWorld w = {};
    w.data = &stray;
    EXPECT_NE(host.worldSuite.PF_DisposeWorld(ref, &w), 0);
    EXPECT_NE(host.broker.ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2), 0);
    EffectHost other{noEffect};
    PF_EffectWorld o = {};
    // The fixture serves host, while this reference belongs to other. The call must be refused
    // although it is made through host's own suite.
    EXPECT_NE(host.worldSuite.PF_NewWorld(other.in.effect_ref, 2, 2, 1, PF_PixelFormat_ARGB32, &o), 0)
        << "a callback for another instance than the one served";
    // One report for each of the five misuses, in call order: lock, disposal of a handle, disposal
    // of a world, release of a suite, foreign reference.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0], "lock of a handle the host never gave");
    EXPECT_EQ(reports[4], "callback with a foreign effect_ref");
}

struct PoolCase {
    const char* name;
    UnclearedWorld uncleared;
    bool clear;
    uint8_t expected;  // every byte of the second world, which reuses the first one's memory
    int32_t width, height;
    int threads;  // large worlds are set on the kit's threads
};

TEST(WorldPool, ReusesMemoryOfTheSameSizeAndHandsItOutAsAsked) {
    const PoolCase cases[] = {
        {"cleared when asked", UnclearedWorld::Keep, true, 0, 5, 3, 1},
        {"zero unless asked", UnclearedWorld::Zero, false, 0, 5, 3, 1},
        {"pattern unless asked", UnclearedWorld::Fill, false, 0x5A, 5, 3, 1},
        {"kept unless asked", UnclearedWorld::Keep, false, 0x33, 5, 3, 1},
        {"large, cleared when asked, on threads", UnclearedWorld::Keep, true, 0, 1021, 701, 8},
        {"large, zero unless asked, on threads", UnclearedWorld::Zero, false, 0, 1021, 701, 7},
        {"large, pattern unless asked, on threads", UnclearedWorld::Fill, false, 0x5A, 1021, 701, 15},
        {"large, kept unless asked, on threads", UnclearedWorld::Keep, false, 0x33, 1021, 701, 8},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case, so the block reused below can be no other than the one this
        // case returned.
        WorldPool pool;
        pool.uncleared = c.uncleared;
        pool.fillByte = 0x5A;
        pool.rowPadding = 20;
        // The padding counts too: for the small world (5 * 4 + 20) * 3 = 120 bytes.
        const size_t bytes = static_cast<size_t>(c.width * 4 + 20) * c.height;
        PF_EffectWorld first = {}, second = {}, other = {};
        ASSERT_EQ(pool.make(c.width, c.height, false, first, c.threads), PF_Err_NONE);
        EXPECT_EQ(first.rowbytes, c.width * 4 + 20);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data) % 64, 0u);
        // Marks the block with a value that is neither zero nor the fill byte, so kept, cleared
        // and patterned memory can be told apart after reuse.
        std::memset(first.data, 0x33, bytes);
        ASSERT_EQ(pool.make(c.width, c.height, false, other, c.threads), PF_Err_NONE);
        EXPECT_NE(other.data, first.data) << "a busy world is never handed out twice";
        ASSERT_TRUE(pool.giveBack(first.data));
        // A block already returned is refused, so it cannot enter the pool twice and go to two
        // users.
        EXPECT_FALSE(pool.giveBack(first.data)) << "twice";
        ASSERT_EQ(pool.make(c.width, c.height, c.clear, second, c.threads), PF_Err_NONE);
        // With the other block still in use, the returned one must come back; without this the
        // byte check below would say nothing about reused memory.
        EXPECT_EQ(second.data, first.data);
        const uint8_t* p = static_cast<const uint8_t*>(second.data);
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i) wrong += p[i] != c.expected;
        EXPECT_EQ(wrong, 0u);
        // The worlds counted are other and second; first was returned and its block now belongs to
        // second.
        EXPECT_EQ(pool.live(), 2u);
    }
    WorldPool pool;
    PF_EffectWorld w = {};
    // 32768 * 16384 pixels of 4 bytes are 2147483648 bytes, one more than an int32 can hold. A
    // zero width below gets the same error code.
    EXPECT_EQ(pool.make(1 << 15, 1 << 14, true, w), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(pool.make(0, 4, true, w), PF_Err_OUT_OF_MEMORY);
}

// The callbacks without an instance reference reach the instance served on
// their thread, and none when nothing is served.
TEST(HostKitInstances, HandlesAndSuitesGoToTheInstanceServedOnTheThread) {
    EffectHost a{noEffect}, b{noEffect};
    // Calling through a's own table is not enough: without a served instance on this thread there
    // is nowhere to put the handle.
    EXPECT_EQ(a.utils.host_new_handle(16), nullptr) << "nothing served";
    const void* suite = nullptr;
    EXPECT_NE(a.broker.AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 0);
    {
        EffectHost::Serving servingA(a);
        ASSERT_NE(a.utils.host_new_handle(16), nullptr);
        {
            EffectHost::Serving servingB(b);
            // The call goes through a's table but the handle lands in b, because the innermost
            // Serving decides, not the table.
            ASSERT_NE(a.utils.host_new_handle(16), nullptr);
            ASSERT_EQ(b.broker.AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 0);
            EXPECT_EQ(suite, &b.worldSuite);
        }
        // Leaving the inner scope must bring back the previous instance, not clear it.
        EXPECT_EQ(EffectHost::served(), &a);
    }
    EXPECT_EQ(EffectHost::served(), nullptr);
    EXPECT_EQ(a.handles.size(), 1u);
    EXPECT_EQ(b.handles.size(), 1u);
    EXPECT_EQ(b.suitesAcquired, 1);
    // The refused request made before a was served is not counted, and the successful one went to
    // b.
    EXPECT_EQ(a.suitesAcquired, 0);
}

// One effect instance linked in, driven as a front end does.
struct Session {
    EffectHost host{MainEntry};
    HostWorld layer, output;

    Session(int32_t width, int32_t height, bool deep, uint32_t seed) {
        fillSeededLayer(layer, width, height, deep, seed);
        output.allocate(width, height, deep);
        // Speed ramps with the frame, so every frame sums a different travel.
        host.controlValue = [](const ControlQuery& q, int32_t& raw) {
            if (q.control != 1) return false;
            // In 16.16 this is 1.0 plus 0.0625 for each frame, so frame 4 gives 65536 + 16384 =
            // 81920.
            raw = 65536 + static_cast<int32_t>(q.frame * 4096.0);
            return true;
        };
        // The setup commands go in this order, global, parameters, sequence, before a frame is
        // rendered; the destructor undoes sequence and global in reverse.
        EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.addedParams.size(), 6u);
        EXPECT_EQ(host.send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    }
    ~Session() {
        host.send(PF_Cmd_SEQUENCE_SETDOWN);
        host.send(PF_Cmd_GLOBAL_SETDOWN);
    }
    std::vector<uint8_t> render(int32_t frame) {
        // Time is counted in host units, so the frame is multiplied by the step. It is set before
        // the render is prepared and sent.
        host.in.current_time = frame * host.in.local_time_step;
        host.prepareRender(frame, layer.world);
        // Wipes the previous frame, so pixels the effect fails to write cannot pass for a correct
        // result.
        output.clear();
        const PF_Err code = host.send(PF_Cmd_RENDER, &output.world);
        // An empty vector stands for a failed render. The test requires the reference frames to be
        // non-empty, so two failures cannot compare as equal.
        if (code != PF_Err_NONE) return {};
        return output.pixelBytes();
    }
};

TEST(HostKitInstances, TwoInstancesRenderingAtOnceOnTwoThreadsGiveTheFramesEachGivesAlone) {
    struct Plan {
        int32_t width, height;
        bool deep;
        uint32_t seed;
        std::vector<int32_t> frames;
    };
    // The instances differ in size, depth, layer and frames, so state taken from the other would
    // change the result. The frames jump back and forth, so they do not rely on the one before.
    const Plan plans[2] = {{96, 64, false, 7, {3, 9, 4, 12, 0, 7}}, {80, 72, true, 99, {11, 2, 6, 1, 8, 5}}};
    // Each frame alone, each instance on its own.
    std::vector<std::vector<uint8_t>> alone[2];
    for (int i = 0; i < 2; ++i) {
        Session s(plans[i].width, plans[i].height, plans[i].deep, plans[i].seed);
        for (int32_t f : plans[i].frames) alone[i].push_back(s.render(f));
        for (const auto& frame : alone[i]) ASSERT_FALSE(frame.empty());
    }
    // If two different frames looked the same, the comparison below could not notice a mix-up.
    ASSERT_NE(alone[0][0], alone[0][1]);
    // Both at once, many times over, starting together.
    constexpr int kRounds = 8;
    std::vector<std::vector<uint8_t>> together[2];
    std::atomic<int> ready{0};
    int64_t leftHandles[2] = {}, leftWorlds[2] = {}, suites[2][2] = {};
    auto run = [&](int i) {
        Session s(plans[i].width, plans[i].height, plans[i].deep, plans[i].seed);
        // Counted after the session is set up. Each thread then waits for the other, so the
        // renders start together and not after one setup has finished.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round)
            for (int32_t f : plans[i].frames) together[i].push_back(s.render(f));
        // Read while the session is still alive, since its destructor tears down the sequence and
        // would change the counts. Each thread writes to its own index.
        leftHandles[i] = static_cast<int64_t>(s.host.handles.size());
        leftWorlds[i] = static_cast<int64_t>(s.host.worlds.live());
        suites[i][0] = s.host.suitesAcquired;
        suites[i][1] = s.host.suitesReleased;
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        // 8 rounds of 6 frames give 48 renders. Render k repeats plan entry k % 6, so render 13 is
        // compared with entry 1.
        ASSERT_EQ(together[i].size(), kRounds * plans[i].frames.size());
        for (size_t k = 0; k < together[i].size(); ++k)
            ASSERT_EQ(together[i][k], alone[i][k % plans[i].frames.size()]) << "render " << k;
        EXPECT_EQ(leftHandles[i], 1) << "only the sequence data";
        EXPECT_EQ(leftWorlds[i], 0);
        // Shows that suites were in fact acquired, so the equality below is more than zero
        // matching zero.
        EXPECT_GT(suites[i][0], 0);
        EXPECT_EQ(suites[i][0], suites[i][1]);
    }
}

}  // namespace
