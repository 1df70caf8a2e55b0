// A whole host session through the entry point at both depths: register the
// controls, use their defaults, create the sequence state and render frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// Complete sessions are played through MainEntry against a fake host, in 8-bit and in 16-bit.
// startSession paints a layer, runs the setup commands, and copies the registered defaults and the
// sequence state to where the next command reads them; renderAt then renders one time and returns
// the output bytes. The tests compare frames rendered in sequence with frames rendered cold, using
// the number of host checkouts to tell the two paths apart, and check the range of the output
// samples.
PF_Err run(FakeHost& h, int32_t cmd) { return MainEntry(cmd, &h.in, &h.out, h.params, &h.output.world, nullptr); }

// A host that has set the effect up as a real one would: the controls hold
// the defaults that parameter setup registered.
void startSession(FakeHost& h, bool deep, int32_t width = 24, int32_t height = 20) {
    h.setLayer(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t v = static_cast<uint16_t>((x * 7 + y * 13) % 200 + 40);
            if (deep) {
                h.input.px16(x, y) = PF_Pixel16{32768, static_cast<uint16_t>(v * 128), 16384, 32768};
            } else {
                h.input.px8(x, y) = PF_Pixel{255, static_cast<uint8_t>(v), 128, 255};
            }
        }
    }
    h.defs[0].u.ld = h.input.world;
    ASSERT_EQ(run(h, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    ASSERT_EQ(run(h, PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    ASSERT_EQ(h.addedDefs.size(), 6u);
    for (size_t i = 0; i < 6; ++i) h.defs[i + 1] = h.addedDefs[i];
    ASSERT_EQ(run(h, PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    h.in.sequence_data = h.out.sequence_data;
}

std::vector<uint8_t> renderAt(FakeHost& h, int32_t time) {
    h.in.current_time = time;
    EXPECT_EQ(run(h, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(h.liveSuites, 0);
    EXPECT_EQ(h.liveWorlds, 0);
    // The bytes are returned by value, so a later render into the same output cannot change a
    // frame already kept.
    return h.output.pixelBytes();
}

}  // namespace

class ShellRenderSmoke : public ::testing::TestWithParam<bool> {};

TEST_P(ShellRenderSmoke, FramesInOrderEqualFramesRenderedCold) {
    const bool deep = GetParam();
    // Declared outside the block so that the frames outlive the first host, which must be gone
    // before the cold one is made.
    std::vector<uint8_t> frame1, frame2;
    {
        // The fake host serves one session at a time.
        FakeHost inOrder;
        startSession(inOrder, deep);
        const std::vector<uint8_t> frame0 = renderAt(inOrder, 0);
        frame1 = renderAt(inOrder, 100);
        frame2 = renderAt(inOrder, 200);
        EXPECT_EQ(inOrder.count(HostCall::Checkout), 0) << "each frame followed the last one rendered";
        EXPECT_NE(frame0, frame1) << "the stars moved";
        EXPECT_NE(frame1, frame2);

        // Resetup forgets the travel: the next frame is summed afresh and agrees.
        ASSERT_EQ(run(inOrder, PF_Cmd_SEQUENCE_RESETUP), PF_Err_NONE);
        inOrder.in.sequence_data = inOrder.out.sequence_data;
        EXPECT_EQ(renderAt(inOrder, 100), frame1);
        // The state no longer holds the travel up to time 100, so one checkout is needed; the cold
        // render at 200 below needs two.
        EXPECT_EQ(inOrder.count(HostCall::Checkout), 1);
    }
    FakeHost cold;
    startSession(cold, deep);
    EXPECT_EQ(renderAt(cold, 200), frame2) << "travel summed through the host equals travel kept in the state";
    EXPECT_EQ(cold.count(HostCall::Checkout), 2);
}

TEST_P(ShellRenderSmoke, OutputIsInTheBufferDepth) {
    const bool deep = GetParam();
    FakeHost h;
    startSession(h, deep);
    renderAt(h, 100);
    int64_t covered = 0;
    uint32_t maxAlpha = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 24; ++x) {
            if (deep) {
                const PF_Pixel16 p = h.output.px16(x, y);
                // Full scale is 32768 here although the type can hold 65535, so the limit has to
                // be checked. An 8-bit sample cannot exceed its own full scale.
                EXPECT_LE(p.alpha, 32768);
                EXPECT_LE(p.red, 32768);
                EXPECT_LE(p.green, 32768);
                EXPECT_LE(p.blue, 32768);
                if (p.alpha > maxAlpha) maxAlpha = p.alpha;
                covered += p.alpha > 0;
            } else {
                const PF_Pixel p = h.output.px8(x, y);
                if (p.alpha > maxAlpha) maxAlpha = p.alpha;
                covered += p.alpha > 0;
            }
        }
    }
    EXPECT_GT(covered, 0) << "stars were drawn";
    EXPECT_EQ(maxAlpha, deep ? 32768u : 255u) << "opaque layer pixels give opaque star centres";
}

INSTANTIATE_TEST_SUITE_P(Depth, ShellRenderSmoke, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return std::string(info.param ? "16bit" : "8bit");
                         });

// Two effect instances in one process, each with its own host, rendering at
// the same time on two threads (as a frei0r host or a render farm node does):
// neither the star generator nor the band threads may be shared between them,
// so every frame equals the one its instance renders alone. The frames are
// large enough to be split into bands, and the two differ in size and depth.
TEST(ShellRenderConcurrency, TwoInstancesAtOnceDrawWhatEachDrawsAlone) {
    struct Instance {
        bool deep;
        int32_t width, height;
        PF_Fixed size;
    };
    const Instance instances[2] = {{false, 1920, 1080, 100 << 16}, {true, 1280, 720, 300 << 16}};
    const int32_t kFrames = 8;
    std::vector<std::vector<uint8_t>> alone[2], together[2];
    std::atomic<int> ready{0};
    auto session = [&](int which, std::vector<std::vector<uint8_t>>* frames, int waitFor) {
        FakeHost h;  // the fake host's broker callbacks find the host of their thread
        const Instance& in = instances[which];
        startSession(h, in.deep, in.width, in.height);
        h.defs[5].u.fd.value = in.size;
        ready.fetch_add(1);
        while (ready.load() < waitFor) std::this_thread::yield();  // both set up: the renders overlap
        for (int32_t f = 0; f < kFrames; ++f) frames->push_back(renderAt(h, f * 100));
    };
    for (int which = 0; which < 2; ++which) session(which, &alone[which], 0);
    ready.store(0);
    std::thread first(session, 0, &together[0], 2);
    std::thread second(session, 1, &together[1], 2);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "8-bit instance" : "16-bit instance");
        ASSERT_EQ(together[which].size(), static_cast<size_t>(kFrames));
        for (int32_t f = 0; f < kFrames; ++f) EXPECT_TRUE(together[which][f] == alone[which][f]) << "frame " << f;
        EXPECT_NE(alone[which][0], alone[which][1]) << "the stars moved";
    }
}
