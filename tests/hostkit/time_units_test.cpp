// The kit's time units: the frames they reach, and the proof that the effect
// renders the same frames in them as in hundredths of a frame, the units the
// command line, the frei0r module and the page used before.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostkit/effect_host.h"
#include "hostkit/host_world.h"
#include "hostkit/time_units.h"
#include "shell/main_entry.h"
#include "tests/support/seeded_layer.h"

using namespace gf;

namespace {

TEST(TimeUnits, TheRateInLowestTermsAndTheLastFrameItReaches) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const struct {
        const char* name;
        uint64_t num, den;
        bool valid;
        uint32_t scale;
        int32_t step;
        int64_t lastFrame;
    } cases[] = {
        {"24: a step of 2, not 1", 24, 1, true, 48, 2, kMax / 2},
        {"48/2", 48, 2, true, 48, 2, kMax / 2},
        {"30000/1001: 19 h 53 min", 30000, 1001, true, 30000, 1001, 2145338},
        {"60000/1001: 9 h 56 min", 60000, 1001, true, 60000, 1001, 2145338},
        {"24000/1001", 24000, 1001, true, 24000, 1001, 2145338},
        {"60000/2002", 60000, 2002, true, 30000, 1001, 2145338},
        {"largest whole rate", 2147483647u, 1, true, 4294967294u, 2, kMax / 2},
        {"largest numerator", 4294967295u, 2, true, 4294967295u, 2, kMax / 2},
        {"whole rate beyond 31 bits", 2147483648u, 1, false, 0, 0, -1},
        {"largest step", 1, 2147483647, true, 1, 2147483647, 1},
        {"numerator beyond 32 bits", 4294967297u, 2, false, 0, 0, -1},
        {"step beyond 31 bits", 1, 2147483648u, false, 0, 0, -1},
        {"zero rate", 0, 1, false, 0, 0, -1},
        {"zero denominator", 24, 0, false, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeUnits u = TimeUnits::forRate(c.num, c.den);
        EXPECT_EQ(u.valid, c.valid);
        EXPECT_EQ(u.timeScale, c.scale);
        EXPECT_EQ(u.timeStep, c.step);
        EXPECT_EQ(u.lastFrame(), c.lastFrame);
        if (!c.valid) {
            EXPECT_FALSE(u.reaches(0));
            continue;
        }
        EXPECT_TRUE(u.reaches(0));
        EXPECT_TRUE(u.reaches(c.lastFrame));
        EXPECT_FALSE(u.reaches(c.lastFrame + 1));
        EXPECT_FALSE(u.reaches(-1));
        EXPECT_EQ(u.timeOf(c.lastFrame), c.lastFrame * c.step);
    }
    // A day of footage fits at every whole rate up to 12427 frames per second.
    EXPECT_FALSE(TimeUnits::forRate(12428, 1).reaches(int64_t(86400) * 12428));
    for (const uint64_t fps : {24u, 25u, 30u, 60u, 120u, 240u, 12427u}) {
        SCOPED_TRACE(fps);
        EXPECT_TRUE(TimeUnits::forRate(fps, 1).reaches(int64_t(86400) * int64_t(fps)));
    }
}

TEST(TimeUnits, ARunKeepsHundredthsOfAFrameWhileItsLastFrameFitsThem) {
    const struct {
        const char* name;
        uint64_t num, den;
        int64_t lastFrame;
        uint32_t scale;
        int32_t step;
    } cases[] = {
        {"24, a short run", 24, 1, 47, 2400, 100},
        {"48/2 as given", 48, 2, 47, 4800, 200},
        {"30000/1001 last frame in hundredths", 30000, 1001, 21453, 3000000, 100100},
        {"30000/1001 one frame more", 30000, 1001, 21454, 30000, 1001},
        {"60000/1001 six minutes", 60000, 1001, 21600, 60000, 1001},
        {"24 beyond hundredths", 24, 1, 21474837, 48, 2},
        {"a rate whose hundredths do not fit", 42949673, 1, 0, 85899346, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeUnits u = TimeUnits::forRun(c.num, c.den, c.lastFrame);
        ASSERT_TRUE(u.valid);
        EXPECT_EQ(u.timeScale, c.scale);
        EXPECT_EQ(u.timeStep, c.step);
        EXPECT_TRUE(u.reaches(c.lastFrame));
    }
    EXPECT_FALSE(TimeUnits::forRun(30000, 1001, 2145339).valid && TimeUnits::forRun(30000, 1001, 2145339).reaches(2145339));
    EXPECT_FALSE(TimeUnits::forRun(0, 1, 0).valid);
}

// The time records a front end hands the effect for a frame.
struct TimeRecord {
    uint32_t scale;
    int32_t step;
    int32_t time;
};

TimeRecord hundredthsOfAFrame(uint32_t num, uint32_t den, int32_t frame) {
    return {100u * num, static_cast<int32_t>(100u * den), static_cast<int32_t>(int64_t(100) * frame * den)};
}

TimeRecord kitUnits(uint32_t num, uint32_t den, int32_t frame) {
    const TimeUnits u = TimeUnits::forRate(num, den);
    return {u.timeScale, u.timeStep, u.timeOf(frame)};
}

// One instance of the effect linked in, with Speed changing from frame to
// frame so that the travel summed over the earlier frames differs for each.
struct Instance {
    EffectHost host{MainEntry};
    HostWorld layer, output;

    Instance(int32_t width, int32_t height, bool deep) {
        fillSeededLayer(layer, width, height, deep, 12345);
        output.allocate(width, height, deep);
        host.controlValue = [](const ControlQuery& q, int32_t& raw) {
            if (q.control != 1) return false;
            const int64_t f = static_cast<int64_t>(q.frame);
            raw = 40000 + static_cast<int32_t>((f * 7919) % 90001);
            return true;
        };
        EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    }
    ~Instance() {
        host.send(PF_Cmd_SEQUENCE_SETDOWN);
        host.send(PF_Cmd_GLOBAL_SETDOWN);
    }
    std::vector<uint8_t> render(const TimeRecord& t) {
        host.setTimeBase(t.scale, t.step);
        host.in.current_time = t.time;
        host.prepareRender(host.frameAt(t.time), layer.world);
        output.clear();
        const PF_Err code = host.send(PF_Cmd_RENDER, &output.world);
        if (code != PF_Err_NONE) return {};
        return output.pixelBytes();
    }
};

// Every rate the command line accepts a frame of in both units, at frames
// from the first to the last that hundredths of a frame reached; each frame
// rendered alone (the travel summed again from time zero) and right after
// its predecessor (the stored travel carried on).
TEST(TimeUnits, FramesAreByteIdenticalToHundredthsOfAFrame) {
    const struct {
        uint32_t num, den;
    } rates[] = {{24, 1},    {25, 1},       {30, 1},       {50, 1},  {60, 1},           {24000, 1001},
                 {30000, 1001}, {60000, 1001}, {120000, 1001}, {48, 2}, {25, 2},         {7, 3},
                 {1000, 1},  {2997, 100},   {42949672, 21474836}};
    for (const bool deep : {false, true}) {
        for (const auto& rate : rates) {
            // The last frame hundredths of a frame reached; a frame rendered
            // alone sums Speed over every earlier frame, so far-off frames
            // are kept to those a 1001-based rate reaches.
            const int64_t limit = std::numeric_limits<int32_t>::max() / (int64_t(100) * rate.den);
            std::vector<int32_t> frames = {0, 1, 2, 47};
            for (const int64_t f : {limit / 2, limit - 1, limit})
                if (f > 47 && f <= 30000) frames.push_back(static_cast<int32_t>(f));
            if (limit > 30000) frames.push_back(21453);
            std::vector<uint8_t> first;
            for (const int32_t frame : frames) {
                if (frame > limit) continue;
                SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den) + " frame " +
                             std::to_string(frame) + (deep ? " 16-bit" : " 8-bit"));
                Instance before(23, 17, deep), after(23, 17, deep);
                const std::vector<uint8_t> alone = before.render(hundredthsOfAFrame(rate.num, rate.den, frame));
                ASSERT_FALSE(alone.empty());
                if (frame == 0) first = alone;
                else EXPECT_NE(alone, first) << "the travel shows in the frame";
                EXPECT_EQ(after.render(kitUnits(rate.num, rate.den, frame)), alone);
                if (frame == 0) continue;
                Instance carriedBefore(23, 17, deep), carriedAfter(23, 17, deep);
                carriedBefore.render(hundredthsOfAFrame(rate.num, rate.den, frame - 1));
                carriedAfter.render(kitUnits(rate.num, rate.den, frame - 1));
                const std::vector<uint8_t> carried = carriedBefore.render(hundredthsOfAFrame(rate.num, rate.den, frame));
                ASSERT_FALSE(carried.empty());
                EXPECT_EQ(carriedAfter.render(kitUnits(rate.num, rate.den, frame)), carried);
            }
        }
    }
}

}  // namespace
