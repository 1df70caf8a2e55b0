// The kit's work threads and the fills they share out: every part run once,
// large fills of odd shapes the same bytes as the plain formula on every
// thread count, and hosts filling at once from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hostkit/effect_host.h"
#include "hostkit/work_threads.h"

using namespace gf;

namespace {

// Accepts any command and does nothing: the fill tests below need a host only for its fill
// callback, so no effect code has to run.
PF_Err noEntry(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return PF_Err_NONE; }

// The shared context of one kitRunParts call. Parts on different threads write to it at once, so
// the counters are atomic and lock guards the thread set and firstPartThread. The tests read those
// two without the lock, which holds only because kitRunParts returns after its parts have
// finished.
struct PartLog {
    // Sized once in the constructor: atomics can be neither copied nor moved, so this vector
    // cannot grow later.
    std::vector<std::atomic<int>> runs;
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::thread::id firstPartThread;
    std::atomic<int> wrongCount{0};
    int parts;
    explicit PartLog(int n) : runs(n), parts(n) {}
    // Static, so that it can be passed as a plain function pointer, with the log travelling
    // through the untyped context.
    static void part(void* context, int index, int parts) {
        PartLog& log = *static_cast<PartLog*>(context);
        if (parts != log.parts) log.wrongCount.fetch_add(1);
        log.runs[index].fetch_add(1);
        std::lock_guard<std::mutex> guard(log.lock);
        log.threads.insert(std::this_thread::get_id());
        if (index == 0) log.firstPartThread = std::this_thread::get_id();
    }
};

TEST(KitWorkThreads, RunsEveryPartOnceAndTheFirstOnTheCaller) {
    // Growing and shrinking part counts, so that idle workers and new ones both serve.
    for (int parts : {1, 2, 7, 3, 16, 1, 5}) {
        SCOPED_TRACE(parts);
        PartLog log(parts);
        kitRunParts(&PartLog::part, &log, parts);
        for (int i = 0; i < parts; ++i) EXPECT_EQ(log.runs[i].load(), 1) << "part " << i;
        EXPECT_EQ(log.wrongCount.load(), 0);
        EXPECT_EQ(log.firstPartThread, std::this_thread::get_id());
#if GLIMMERFLIGHT_KIT_THREADS
        // On a single hardware thread, or where the count is unknown and reported as 0, a second
        // thread taking part cannot be expected.
        if (parts > 1 && std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(log.threads.size(), 1u);
        }
#endif
    }
}

TEST(KitWorkThreads, CallersAtOnceEachGetEveryPartRun) {
    // Whoever finds the threads taken runs its parts itself: none is lost or run twice.
    constexpr int kCallers = 6, kRounds = 200, kParts = 5;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                // A fresh log on this caller's stack for each round, so a part still running after
                // kitRunParts returned would touch a dead object.
                PartLog log(kParts);
                kitRunParts(&PartLog::part, &log, kParts);
                for (int i = 0; i < kParts; ++i)
                    if (log.runs[i].load() != 1) failures.fetch_add(1);
                // Part 0 must stay on its own caller even while other callers compete for the
                // workers.
                if (log.firstPartThread != std::this_thread::get_id()) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(KitWorkThreads, PartCountsFollowTheBytesAndTheThreads) {
    struct Row {
        const char* name;
        size_t bytes;
        int threads;
        int parts;
    };
    // The split threshold is inclusive: one byte below kKitSplitBytes gives a single part, while
    // exactly that many bytes are divided by kKitPartBytes. At 64 MiB the thread count is the
    // limit instead, hence 15.
    const Row rows[] = {
        {"one thread", size_t(64) << 20, 1, 1},
        {"small world", kKitSplitBytes - 1, 15, 1},
        {"as many parts as the bytes allow", kKitSplitBytes, 15, static_cast<int>(kKitSplitBytes / kKitPartBytes)},
        {"as many parts as threads", size_t(64) << 20, 15, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
#if GLIMMERFLIGHT_KIT_THREADS
        EXPECT_EQ(kitPartsFor(row.bytes, row.threads), row.parts);
#else
        EXPECT_EQ(kitPartsFor(row.bytes, row.threads), 1);
#endif
    }
}

TEST(KitWorkThreads, TheDefaultFollowsTheEffectsLimit) {
    const int all = kitDefaultThreads(nullptr);
    EXPECT_GE(all, 1);
    EXPECT_EQ(kitDefaultThreads(""), all);
    EXPECT_EQ(kitDefaultThreads("1"), 1);
    EXPECT_EQ(kitDefaultThreads("0"), all);
    EXPECT_EQ(kitDefaultThreads("2x"), all);
    EXPECT_EQ(kitDefaultThreads("100000"), all);
    // With a default of 2 the result would look the same as an ignored limit, and with 1 the limit
    // lies above the default.
    if (all > 2) {
        EXPECT_EQ(kitDefaultThreads("2"), 2);
    }
}

// A world big enough to be filled in parts, its bytes a pattern the fill must
// leave alone outside its rectangle and in the row padding.
struct BigWorld {
    // Owns the pixels that world.data points into, so the world is usable only while this object
    // lives and the vector is not resized.
    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};
    BigWorld(int32_t width, int32_t height, bool deep, int32_t pad) {
        const int32_t pixel = deep ? 8 : 4;
        world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        world.width = width;
        world.height = height;
        // Padding is in bytes: 1031 8-bit pixels with a pad of 12 make rows of 4136 bytes.
        world.rowbytes = width * pixel + pad;
        bytes.resize(static_cast<size_t>(world.rowbytes) * height);
        // The pattern depends on the index alone, so two worlds of the same shape start out
        // identical. The tests rely on this when they work out the expected bytes from one world
        // and fill another.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        world.data = bytes.data();
    }
};

// What a fill must leave, worked out pixel by pixel.
std::vector<uint8_t> plainFill(const BigWorld& w, const PF_Pixel* colour, const PF_Rect* rect) {
    // Starting from a copy keeps the pattern in the padding and outside the rectangle.
    std::vector<uint8_t> want = w.bytes;
    const bool deep = (w.world.world_flags & PF_WorldFlag_DEEP) != 0;
    const int32_t pixel = deep ? 8 : 4;
    // Stays zero when no colour is given, so a clear zeroes alpha as well.
    uint8_t value[8] = {};
    if (colour && deep) {
        // Scales 0..255 to 0..32768, rounded to nearest: 255 gives 32768, and 0xCA gives 6619263 /
        // 255 = 25957.
        const uint16_t v[4] = {static_cast<uint16_t>((colour->alpha * 32768u + 127) / 255),
                               static_cast<uint16_t>((colour->red * 32768u + 127) / 255),
                               static_cast<uint16_t>((colour->green * 32768u + 127) / 255),
                               static_cast<uint16_t>((colour->blue * 32768u + 127) / 255)};
        std::memcpy(value, v, 8);
    } else if (colour) {
        std::memcpy(value, colour, 4);
    }
    for (int32_t y = 0; y < w.world.height; ++y) {
        for (int32_t x = 0; x < w.world.width; ++x) {
            // Right and bottom are exclusive, and the loops clip the rectangle to the world: {-7,
            // -3, 1040, 650} on 1031 by 700 covers columns 0 to 1030 and rows 0 to 649.
            if (rect && !(x >= rect->left && x < rect->right && y >= rect->top && y < rect->bottom)) continue;
            std::memcpy(want.data() + static_cast<size_t>(y) * w.world.rowbytes + static_cast<size_t>(x) * pixel,
                        value, pixel);
        }
    }
    return want;
}

struct FillCase {
    const char* name;
    int32_t width, height;
    bool deep;
    int32_t pad;
    // The two flags choose between passing a pointer and passing null; without withRect the rect
    // member is ignored and the whole world is filled.
    bool withColour;
    bool withRect;
    PF_Rect rect;
};

TEST(KitWorkThreads, LargeFillsMatchThePlainFillOnEveryThreadCount) {
    const FillCase cases[] = {
        {"8-bit clear, packed rows", 1031, 700, false, 0, false, false, {}},
        {"8-bit clear, padded rows", 1031, 700, false, 12, false, false, {}},
        {"8-bit colour, packed rows", 1031, 700, false, 0, true, false, {}},
        {"8-bit colour, odd padding", 997, 611, false, 4, true, false, {}},
        {"16-bit colour, padded rows", 613, 509, true, 24, true, false, {}},
        {"16-bit clear, packed rows", 613, 509, true, 0, false, false, {}},
        {"8-bit colour, inner rectangle", 1031, 700, false, 8, true, true, {3, 5, 1000, 697}},
        {"8-bit clear, rectangle past the edges", 1031, 700, false, 0, false, true, {-7, -3, 1040, 650}},
        {"16-bit clear, rectangle of full rows", 613, 509, true, 0, false, true, {0, 17, 613, 490}},
        {"8-bit clear, rectangle of a few rows", 4099, 600, false, 0, false, true, {0, 100, 4099, 103}},
    };
    // Alpha is zero but the other channels are not, so a fill that took zero alpha for a clear
    // would fail.
    const PF_Pixel colour = {0x00, 0xCA, 0x9A, 0x3B};
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PF_Pixel* fillColour = c.withColour ? &colour : nullptr;
        const PF_Rect* rect = c.withRect ? &c.rect : nullptr;
        const std::vector<uint8_t> want = plainFill(BigWorld(c.width, c.height, c.deep, c.pad), fillColour, rect);
        for (int threads : {1, 2, 3, 8, 15}) {
            SCOPED_TRACE(threads);
            EffectHost host(noEntry);
            host.workThreadCount = threads;
            BigWorld w(c.width, c.height, c.deep, c.pad);
            ASSERT_EQ(host.utils.fill(host.in.effect_ref, fillColour, rect, &w.world), PF_Err_NONE);
            // Compares the whole buffer, so a stray write into the padding or outside the
            // rectangle fails too.
            ASSERT_TRUE(w.bytes == want);
        }
    }
}

TEST(KitWorkThreads, HostsFillingAtOnceEachGetTheirOwnFill) {
    // Several instances at once: one holds the threads, the others fill on
    // their own threads, and every world ends up exactly filled.
    constexpr int kHosts = 4, kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int h = 0; h < kHosts; ++h) {
        // h is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, h] {
            EffectHost host(noEntry);
            host.workThreadCount = 8;
            // Width, depth and padding vary with h: host 1 fills a 16-bit world 1032 wide with a
            // pad of 4, so work mixed up between hosts would show.
            BigWorld w(1031 + h, 700, h % 2 == 1, 4 * h);
            const PF_Pixel colour = {static_cast<uint8_t>(h), 0x11, 0x22, 0x33};
            const std::vector<uint8_t> want = plainFill(w, &colour, nullptr);
            for (int r = 0; r < kRounds; ++r) {
                // Needs a new world each round: one already filled would match even if the next
                // fill did nothing.
                BigWorld fresh(1031 + h, 700, h % 2 == 1, 4 * h);
                if (host.utils.fill(host.in.effect_ref, &colour, nullptr, &fresh.world) != PF_Err_NONE ||
                    fresh.bytes != want)
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
