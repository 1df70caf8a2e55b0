// Time from frei0r hosts: the caller's unit, the frame rate and frame index
// recovered from one instance's times, the records the effect reads, and the
// Speed values kept for summing earlier frames.
#include <gtest/gtest.h>

#include <cmath>

#include "frei0r/frame_clock.h"

using namespace gf;

namespace {

TEST(Frei0rFrameClock, CallerUnitFromTheLibraryPath) {
    struct Case {
        const char* path;
        TimeUnit unit;
    };
    const Case cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libavfilter.so.8", TimeUnit::Milliseconds},
        {"/usr/lib/x86_64-linux-gnu/libavfilter.so.8.44.100", TimeUnit::Milliseconds},
        {"libavfilter.so.9", TimeUnit::Milliseconds},
        {"/usr/lib/x86_64-linux-gnu/mlt-7/libmltfrei0r.so", TimeUnit::Seconds},
        {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstfrei0r.so", TimeUnit::Seconds},
        {"/opt/libavfilter.so.8/libmltfrei0r.so", TimeUnit::Seconds},
        {"/usr/bin/frei0r-host", TimeUnit::Seconds},
        {nullptr, TimeUnit::Seconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        EXPECT_EQ(timeUnitOfCaller(c.path), c.unit);
    }
    EXPECT_DOUBLE_EQ(secondsFrom(41.666666666666664, TimeUnit::Milliseconds), 0.041666666666666664);
    EXPECT_EQ(secondsFrom(2.5, TimeUnit::Seconds), 2.5);
}

// The time of frame f at num/den as each host computes it.
double msTime(int64_t f, uint32_t num, uint32_t den) {  // ffmpeg: pts x time base x 1000
    return static_cast<double>(f) * (static_cast<double>(den) / num) * 1000.0;
}
double sTime(int64_t f, uint32_t num, uint32_t den) {  // MLT: position / fps
    return static_cast<double>(f) / (static_cast<double>(num) / den);
}

struct RateCase {
    const char* name;
    uint32_t num, den;
};
const RateCase kRates[] = {
    {"24", 24, 1},          {"25", 25, 1},          {"30", 30, 1},
    {"50", 50, 1},          {"60", 60, 1},          {"24000/1001", 24000, 1001},
    {"30000/1001", 30000, 1001}, {"60000/1001", 60000, 1001}, {"15", 15, 1},
    {"12", 12, 1},          {"7.3 (no listed rate)", 73, 10},
};

TEST(Frei0rFrameClock, InOrderFramesGiveTheirRateAndIndexInEitherUnit) {
    for (const RateCase& r : kRates) {
        for (const bool ms : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (ms ? " ms" : " s"));
            FrameClock clock;
            for (int64_t f = 0; f < 48; ++f) {
                const double seconds = ms ? secondsFrom(msTime(f, r.num, r.den), TimeUnit::Milliseconds)
                                          : sTime(f, r.num, r.den);
                const FrameClock::Placed p = clock.place(seconds);
                if (f == 0) continue;  // time zero is frame zero at any rate
                ASSERT_EQ(p.rate, (FrameRate{r.num, r.den})) << "frame " << f << " got " << p.rate.num << "/"
                                                             << p.rate.den;
                ASSERT_EQ(p.frame, f);
                ASSERT_TRUE(p.onGrid);
            }
        }
    }
}

TEST(Frei0rFrameClock, EveryFourthFrameGivesTheTimeOnTheRateOrAPowerOfTwoOfIt) {
    // A parallel worker sees frames k, k + 4, ...; its rate may come out as the
    // true rate times or divided by a power of two, which gives the effect the
    // same travel at constant Speed, but never by three. The first time of a
    // worker alone only has to be on the grid of a usual rate.
    for (const RateCase& r : kRates) {
        if (r.den == 10) continue;  // an unusual rate is found only from neighbouring frames
        for (int64_t first = 0; first < 4; ++first) {
            SCOPED_TRACE(std::string(r.name) + " from frame " + std::to_string(first));
            FrameClock clock;
            for (int64_t f = first; f < 48; f += 4) {
                const FrameClock::Placed p = clock.place(sTime(f, r.num, r.den));
                // One time alone cannot tell 0.2 s at 15 from 0.2 s at 25.
                if (f == first) continue;
                const double ratio = (static_cast<double>(r.num) / r.den) / (static_cast<double>(p.rate.num) / p.rate.den);
                const double j = std::log2(ratio);
                ASSERT_NEAR(j, std::round(j), 1e-9) << "rate " << p.rate.num << "/" << p.rate.den;
                // The same time: frame / placed rate = f / true rate.
                ASSERT_EQ(static_cast<uint64_t>(p.frame) * p.rate.den * r.num,
                          static_cast<uint64_t>(f) * r.den * p.rate.num);
                ASSERT_TRUE(p.onGrid);
            }
        }
    }
}

TEST(Frei0rFrameClock, RecordsAreTheCommandLineHostsUntilThirtyTwoBitsRunOut) {
    struct Case {
        const char* name;
        FrameRate rate;
        int64_t frame;
        TimeRecords expected;
    };
    const Case cases[] = {
        {"24 frame 0", {24, 1}, 0, {2400, 100, 0, true}},
        {"25 frame 47", {25, 1}, 47, {2500, 100, 4700, true}},
        {"30000/1001 frame 47", {30000, 1001}, 47, {3000000, 100100, 4704700, true}},
        {"30000/1001 last frame with the factor", {30000, 1001}, 21453, {3000000, 100100, 2147445300, true}},
        {"30000/1001 first frame without it", {30000, 1001}, 21454, {30000, 1001, 21475454, true}},
        {"30000/1001 last frame", {30000, 1001}, 2145338, {30000, 1001, 2147483338, true}},
        {"60000/2002 in lowest terms", {60000, 2002}, 2145338, {30000, 1001, 2147483338, true}},
        {"24 beyond the factor: a step of 2", {24, 1}, 21474837, {48, 2, 42949674, true}},
        {"beyond 32 bits", {30000, 1001}, 2145339, {0, 0, 0, false}},
        {"negative frame", {25, 1}, -1, {0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeRecords r = timeRecordsOf(c.rate, c.frame);
        EXPECT_EQ(r.valid, c.expected.valid);
        EXPECT_EQ(r.timeScale, c.expected.timeScale);
        EXPECT_EQ(r.timeStep, c.expected.timeStep);
        EXPECT_EQ(r.currentTime, c.expected.currentTime);
    }
}

TEST(Frei0rFrameClock, SpeedRecordGivesTheSeenValueOrTheNearestOne) {
    SpeedRecord record;
    EXPECT_EQ(record.at(1.0, 77), 77) << "nothing seen: the fallback";
    record.note(0.2, 200);
    record.note(0.4, 400);
    record.note(1.0, 1000);
    record.note(0.4, 444);  // a frame seen again keeps its latest value
    struct Case {
        double seconds;
        int32_t raw;
    };
    const Case cases[] = {{0.0, 200},  {0.2, 200},  {0.29, 200}, {0.3, 200}, {0.31, 444},
                          {0.4, 444},  {0.69, 444}, {0.71, 1000}, {1.0, 1000}, {50.0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(record.at(c.seconds, 77), c.raw);
    }
}

}  // namespace
