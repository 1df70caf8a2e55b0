// The frame render under hostile host records: frames it must refuse with a
// message, frames it must render without overflow, and every host resource
// given back on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "host/render_context.h"
#include "render/frame_render.h"
#include "render/pixel_ops.h"
#include "render/star_field.h"
#include "render/star_splat.h"
#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// A layer with one opaque source pixel on every grid point of Grid Spacing 4,
// so that every grid point yields a star.
void opaqueLayer(FakeHost& host, int32_t width, int32_t height, bool deep) {
    host.setLayer(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (deep) {
                host.input.px16(x, y) = PF_Pixel16{32768, 30000, 20000, 10000};
            } else {
                host.input.px8(x, y) = PF_Pixel{255, 200, 100, 50};
            }
        }
    }
    host.defs[0].u.ld = host.input.world;
}

PF_Err render(FakeHost& host) {
    RenderContext ctx(&host.in, &host.out, host.params, &host.output.world);
    return (host.output.world.world_flags & PF_WorldFlag_DEEP) ? renderFrame16(ctx) : renderFrame8(ctx);
}

PF_Err renderThroughMainEntry(FakeHost& host) {
    return MainEntry(PF_Cmd_RENDER, &host.in, &host.out, host.params, &host.output.world, nullptr);
}

void expectEverythingGivenBack(const FakeHost& host) {
    EXPECT_EQ(host.liveSuites, 0) << "suites acquired and released differ";
    EXPECT_EQ(host.liveWorlds, 0) << "worlds created and disposed differ";
    EXPECT_EQ(host.count(HostCall::Acquire) - host.count(HostCall::Release), 0);
    EXPECT_EQ(host.count(HostCall::NewWorld), host.count(HostCall::DisposeWorld));
}

const char* const kNoMessage = "";

struct HostileFrame {
    const char* name;
    std::function<void(FakeHost&)> setup;
    PF_Err code;
    const char* message;  // a fragment of the refusal's message, or kNoMessage
    bool allTransparent;  // the finished output holds transparent black only
};

// Four grid points far apart on a frame of 1048576 units, each star so large
// and negative in size that scaling its alpha leaves the 32-bit range.
void hugeNegativeStars(FakeHost& h) {
    h.in.downsample_x = {1, 65536};
    h.in.downsample_y = {1, 65536};
    h.defs[4].u.sd.value = 1 << 18;
    h.defs[5].u.fd.value = INT32_MIN;
}

const HostileFrame kHostileFrames[] = {
    // Grid Spacing outside its range: a step of zero or below never leaves the first row.
    {"grid spacing zero", [](FakeHost& h) { h.defs[4].u.sd.value = 0; }, 512, "Grid Spacing", true},
    {"grid spacing negative", [](FakeHost& h) { h.defs[4].u.sd.value = -3; }, 512, "Grid Spacing", true},
    {"grid spacing doubling wraps to zero", [](FakeHost& h) { h.defs[4].u.sd.value = INT32_MIN; }, 512,
     "Grid Spacing", true},
    {"grid spacing doubling wraps negative", [](FakeHost& h) { h.defs[4].u.sd.value = 0x40000000; }, 512,
     "Grid Spacing", true},
    {"grid spacing huge still renders", [](FakeHost& h) { h.defs[4].u.sd.value = 0x3FFFFFFF; }, 0, kNoMessage,
     true},
    // A zero scale makes the frame infinitely large; a zero inverse scale makes it empty.
    {"downsample x numerator zero", [](FakeHost& h) { h.in.downsample_x = {0, 1}; }, 512, "too large", true},
    {"downsample y numerator zero", [](FakeHost& h) { h.in.downsample_y = {0, 1}; }, 512, "too large", true},
    {"pixel aspect denominator zero", [](FakeHost& h) { h.in.pixel_aspect_ratio = {1, 0}; }, 512, "too large",
     true},
    {"downsample x denominator zero gives no columns", [](FakeHost& h) { h.in.downsample_x = {1, 0}; }, 0,
     kNoMessage, true},
    {"downsample y denominator zero gives no rows", [](FakeHost& h) { h.in.downsample_y = {1, 0}; }, 0,
     kNoMessage, true},
    {"pixel aspect numerator zero gives no columns", [](FakeHost& h) { h.in.pixel_aspect_ratio = {0, 1}; }, 0,
     kNoMessage, true},
    {"negative downsample numerators give no stars",
     [](FakeHost& h) {
         h.in.downsample_x = {-1, 1};
         h.in.downsample_y = {-1, 1};
     },
     0, kNoMessage, true},
    {"tiny downsample", [](FakeHost& h) { h.in.downsample_x = {1, 4000000000u}; }, 512, "too large", true},
    {"pixel aspect numerator huge", [](FakeHost& h) { h.in.pixel_aspect_ratio = {2000000000, 1}; }, 512,
     "too large", true},
    {"pixel aspect denominator huge gives no columns",
     [](FakeHost& h) { h.in.pixel_aspect_ratio = {1, 4000000000u}; }, 0, kNoMessage, true},
    // The frame may reach 1048576 units either way; one unit more is refused.
    {"full height at the limit renders", [](FakeHost& h) { h.in.downsample_y = {1, 65536}; }, 0, kNoMessage,
     false},
    {"full height beyond the limit", [](FakeHost& h) { h.in.downsample_y = {1, 65537}; }, 512, "too large", true},
    {"full width at the limit renders", [](FakeHost& h) { h.in.downsample_x = {1, 65536}; }, 0, kNoMessage,
     false},
    {"full width beyond the limit", [](FakeHost& h) { h.in.downsample_x = {1, 65537}; }, 512, "too large", true},
    {"too many grid points",
     [](FakeHost& h) {
         h.in.downsample_x = {1, 65536};
         h.in.downsample_y = {1, 65536};
     },
     512, "grid points", true},
    // Worlds that do not fit what the star field reads and writes.
    {"output narrower than the layer", [](FakeHost& h) { h.output.world.width = 8; }, 512, "layer's size", false},
    {"output lower than the layer", [](FakeHost& h) { h.output.world.height = 15; }, 512, "layer's size", false},
    {"output larger than the layer",
     [](FakeHost& h) {
         h.output = TestWorld(24, 20, false);
         std::fill(h.output.bytes.begin(), h.output.bytes.end(), 0xEE);
     },
     512, "layer's size", false},
    {"layer without pixels", [](FakeHost& h) { h.defs[0].u.ld.data = nullptr; }, 512, "without pixels", false},
    {"output without pixels", [](FakeHost& h) { h.output.world.data = nullptr; }, 512, "without pixels", false},
    {"layer rows shorter than its width", [](FakeHost& h) { h.defs[0].u.ld.rowbytes = 16 * 4 - 4; }, 512,
     "rows", false},
    {"layer of the other bit depth",
     [](FakeHost& h) {
         h.output = TestWorld(16, 16, true);
         std::fill(h.output.bytes.begin(), h.output.bytes.end(), 0xEE);
     },
     512, "bit depth", false},
    {"16-bit rows at an odd byte offset",
     [](FakeHost& h) {
         opaqueLayer(h, 16, 16, true);
         h.input = TestWorld(16, 16, true, 13);
         h.defs[0].u.ld = h.input.world;
     },
     512, "aligned", false},
    {"negative layer width", [](FakeHost& h) { h.defs[0].u.ld.width = -16; }, 512, "layer's size", false},
    // Values far outside the controls' ranges: every star must still convert soundly.
    {"size hugely negative", hugeNegativeStars, 0, kNoMessage, true},
    {"size hugely positive", [](FakeHost& h) { h.defs[5].u.fd.value = INT32_MAX; }, 0, kNoMessage, false},
    {"scatter extreme", [](FakeHost& h) { h.defs[1].u.fd.value = INT32_MIN; }, 0, kNoMessage, false},
    {"phase extreme", [](FakeHost& h) { h.defs[3].u.ad.value = INT32_MAX; }, 0, kNoMessage, false},
    {"stored travel not a number",
     [](FakeHost& h) {
         h.state().lastTime = h.in.current_time - h.in.local_time_step;
         h.state().travel = std::numeric_limits<double>::quiet_NaN();
     },
     0, kNoMessage, true},
    {"stored travel infinite",
     [](FakeHost& h) {
         h.state().lastTime = h.in.current_time - h.in.local_time_step;
         h.state().travel = std::numeric_limits<double>::infinity();
     },
     0, kNoMessage, true},
    {"stored travel huge",
     [](FakeHost& h) {
         h.state().lastTime = h.in.current_time - h.in.local_time_step;
         h.state().travel = 1e300;
     },
     0, kNoMessage, false},
    {"time at the ends of the range",
     [](FakeHost& h) {
         h.in.current_time = INT32_MAX;
         h.in.local_time_step = INT32_MIN;
     },
     0, kNoMessage, false},
    // Summing the travel again from time zero is one host call per frame.
    {"frame too far from time zero to sum again",
     [](FakeHost& h) {
         h.in.current_time = INT32_MAX;
         h.in.local_time_step = 1;
     },
     512, "frames after time zero", true},
    {"frame far from time zero rendered in order",
     [](FakeHost& h) {
         h.in.current_time = INT32_MAX;
         h.in.local_time_step = 1;
         h.state().lastTime = INT32_MAX - 1;
     },
     0, kNoMessage, false},
    {"re-integration sample time wraps",
     [](FakeHost& h) {
         h.in.current_time = INT32_MAX;  // u just below 2: one whole sample and one at 2^31, wrapped
         h.in.local_time_step = 0x40000000;
     },
     0, kNoMessage, false},
    {"16-bit alpha above full",
     [](FakeHost& h) {
         opaqueLayer(h, 16, 16, true);
         for (int32_t y = 0; y < 16; ++y)
             for (int32_t x = 0; x < 16; ++x) h.input.px16(x, y) = PF_Pixel16{65535, 65535, 40000, 100};
     },
     0, kNoMessage, false},
};

void PrintTo(const HostileFrame& row, std::ostream* os) { *os << row.name; }

// The frame render called directly and through the entry point, as a host calls it.
class HostileFrameTest : public ::testing::TestWithParam<std::tuple<HostileFrame, bool>> {};

TEST_P(HostileFrameTest, RefusedOrRenderedSoundly) {
    const HostileFrame& row = std::get<0>(GetParam());
    const bool viaMainEntry = std::get<1>(GetParam());
    FakeHost host;
    opaqueLayer(host, 16, 16, false);
    host.newSequenceState();
    host.in.current_time = 300;  // the fourth frame, re-integrated
    row.setup(host);

    const PF_Err err = viaMainEntry ? renderThroughMainEntry(host) : render(host);
    EXPECT_EQ(err, row.code);
    const std::string message = host.out.return_msg;
    if (row.message[0] != '\0') {
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
        EXPECT_LE(message.size(), 255u);
        EXPECT_TRUE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    } else {
        EXPECT_EQ(message, "");
        EXPECT_FALSE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    }
    if (row.allTransparent) {
        EXPECT_TRUE(host.output.allPixelBytes(0));
    }
    if (err != PF_Err_NONE) {
        EXPECT_EQ(host.count(HostCall::Progress), 0) << "a refused frame walks no grid";
        EXPECT_EQ(host.count(HostCall::Blend), 0);
    }
    expectEverythingGivenBack(host);
}

INSTANTIATE_TEST_SUITE_P(FrameRender, HostileFrameTest,
                         ::testing::Combine(::testing::ValuesIn(kHostileFrames), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HostileFrame, bool>>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) +
                                                (std::get<1>(info.param) ? " via MainEntry" : "");
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// A world refused for its shape is refused before anything is drawn into it.
TEST(FrameRenderHostile, RefusedWorldLeftAsHandedOver) {
    FakeHost host;
    opaqueLayer(host, 16, 16, false);
    host.newSequenceState();
    host.output.world.width = 8;
    EXPECT_EQ(render(host), 512);
    EXPECT_EQ(host.count(HostCall::Fill), 0);
    EXPECT_TRUE(host.output.allPixelBytes(0xEE));
    expectEverythingGivenBack(host);
}

// A frame too far from time zero reads no parameter and leaves the state as
// it was, as a failed parameter read does.
TEST(FrameRenderHostile, TooLateFrameLeavesStateAlone) {
    FakeHost host;
    opaqueLayer(host, 16, 16, false);
    host.newSequenceState();
    host.state() = FakeHost::SequenceBlock{700, 0, 7.0 * 65536.0};
    host.in.current_time = (1 << 25) + 1;  // one frame too many at a time step of 1
    host.in.local_time_step = 1;
    EXPECT_EQ(render(host), 512);
    EXPECT_EQ(host.count(HostCall::Checkout), 0);
    EXPECT_EQ(host.state().lastTime, 700);
    EXPECT_EQ(host.state().travel, 7.0 * 65536.0);
    expectEverythingGivenBack(host);
}

// A refused grid walk still leaves the travel brought up to date, as any frame
// that fails after the travel update does.
TEST(FrameRenderHostile, RefusedWalkStoresTravel) {
    FakeHost host;
    opaqueLayer(host, 16, 16, false);
    host.newSequenceState();
    host.in.current_time = 300;
    host.defs[4].u.sd.value = 0;
    EXPECT_EQ(render(host), 512);
    EXPECT_EQ(host.state().lastTime, 300);
    EXPECT_EQ(host.state().travel, 3.0 * 65536.0);
    EXPECT_EQ(host.count(HostCall::NewWorld), 0);
    expectEverythingGivenBack(host);
}

// The tallest frame allowed walks every row and reports rows and total exactly.
TEST(FrameRenderHostile, ProgressValuesAtTheLimit) {
    FakeHost host;
    opaqueLayer(host, 16, 16, false);
    host.newSequenceState();
    host.in.downsample_y = {1, 65536};  // fullHeight 1048576
    ASSERT_EQ(render(host), 0);
    const std::vector<RecordedCall> progress = host.callsOf(HostCall::Progress);
    ASSERT_EQ(progress.size(), 1048576u / 8u);
    EXPECT_EQ(progress.front().a, 4);
    EXPECT_EQ(progress.front().b, 1048576);
    EXPECT_EQ(progress.back().a, 1048576 - 4);
    expectEverythingGivenBack(host);
}

// The host's depth buffer must cover the output with aligned 32-bit entries;
// any other is refused before a single star is drawn.
PF_Err (*gOriginalNewWorld)(PF_ProgPtr, int32_t, int32_t, PF_Boolean, PF_PixelFormat, PF_EffectWorld*) = nullptr;
int32_t gShrinkWidth = 0, gShrinkHeight = 0, gRowbytesDelta = 0;
PF_Err shrinkingNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, PF_Boolean clear, PF_PixelFormat format,
                         PF_EffectWorld* world) {
    PF_Err err = gOriginalNewWorld(ref, width, height, clear, format, world);
    world->width -= gShrinkWidth;
    world->height -= gShrinkHeight;
    world->rowbytes += gRowbytesDelta;
    return err;
}

TEST(FrameRenderHostile, DepthBufferSmallerThanOutputRefused) {
    struct Row {
        const char* name;
        int32_t shrinkWidth, shrinkHeight, rowbytesDelta;
        bool nullData;
        PF_Err code;
    };
    const Row rows[] = {
        {"narrower", 1, 0, 0, false, 512},
        {"lower", 0, 1, 0, false, 512},
        {"no pixels", 0, 0, 0, true, 4},
        {"rows not aligned to depths", 0, 0, -2, false, 512},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost host;
        opaqueLayer(host, 16, 16, false);
        host.newSequenceState();
        gOriginalNewWorld = host.worldSuite.PF_NewWorld;
        gShrinkWidth = row.shrinkWidth;
        gShrinkHeight = row.shrinkHeight;
        gRowbytesDelta = row.rowbytesDelta;
        host.worldSuite.PF_NewWorld = shrinkingNewWorld;
        if (row.nullData) {
            host.worldSuite.PF_NewWorld = [](PF_ProgPtr ref, int32_t w, int32_t h, PF_Boolean c, PF_PixelFormat f,
                                             PF_EffectWorld* world) {
                PF_Err err = gOriginalNewWorld(ref, w, h, c, f, world);
                world->data = nullptr;
                return err;
            };
        }
        EXPECT_EQ(render(host), row.code);
        EXPECT_EQ(host.count(HostCall::Progress), 0);
        expectEverythingGivenBack(host);
    }
}

// Stars whose size makes the alpha scaling overflow are left out; in range the
// alpha scaling is untouched, so a negative size still makes the stars the
// formula gives (their alpha wraps in the pixel's width).
TEST(FrameRenderHostile, NegativeSizeStarsAsFormulaWithinRange) {
    struct Row {
        const char* name;
        std::function<void(FakeHost&)> setup;
        bool drawn;
        int64_t progressCalls;
    };
    const Row rows[] = {
        {"Size -1.0, radius about -0.02", [](FakeHost& h) { h.defs[5].u.fd.value = -(1 << 16); }, true, 2},
        {"alpha scaling beyond 32 bits", hugeNegativeStars, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost host;  // one at a time: the fake host is reached through a global
        opaqueLayer(host, 16, 16, false);
        host.newSequenceState();
        host.defs[1].u.fd.value = 0;  // no scatter: every star at its grid point
        row.setup(host);
        ASSERT_EQ(render(host), 0);
        EXPECT_EQ(!host.output.allPixelBytes(0), row.drawn);
        EXPECT_EQ(host.count(HostCall::Progress), row.progressCalls);
        expectEverythingGivenBack(host);
    }
}

// The pass on its own, with a canvas whose scales put every source position
// beyond the 32-bit range: such positions lie outside the layer, so no star,
// but every row still reports.
TEST(StarFieldHostile, SourcePositionsBeyond32BitsYieldNoStar) {
    struct Row {
        const char* name;
        double scaleX, scaleY;
    };
    const Row rows[] = {
        {"columns far right", 1e10, 1},
        {"rows far below", 1, 1e10},
        {"columns far left", -1e10, 1},
        {"rows not a number", 1, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost host;
        opaqueLayer(host, 16, 16, false);
        std::fill(host.output.bytes.begin(), host.output.bytes.end(), 0);
        TestWorld depth(16, 16, false, 20);
        const StarCanvas canvas = {16, 16, 1, 1 / row.scaleX, 1 / row.scaleY, row.scaleX, row.scaleY};
        const StarFieldConstants constants = {8, 8, 8, 0, 0, 21845.333333333332, 4};
        EXPECT_EQ(drawStarField<PF_Pixel>(&host.in, &host.input.world, &host.output.world, &depth.world, canvas,
                                          constants),
                  0);
        EXPECT_TRUE(host.output.allPixelBytes(0));
        EXPECT_EQ(host.count(HostCall::Progress), 2);
    }
}

// The 16-bit over operation with alphas above full, as a host may hand them
// in: a top above full covers the bottom completely (no zero divisor), and the
// result's alpha follows the formula in unsigned 32-bit arithmetic.
TEST(CompositeOverHostile, SixteenBitAlphasAboveFull) {
    struct Row {
        const char* name;
        PF_Pixel16 top, bottom, result;
    };
    const Row rows[] = {
        {"top at most, bottom thin", {65535, 1000, 2000, 3000}, {100, 5, 6, 7}, {65436, 1000, 2000, 3000}},
        {"top just above full", {32769, 10, 20, 30}, {32768, 1, 2, 3}, {32768, 10, 20, 30}},
        {"both at most", {65535, 7, 8, 9}, {65535, 1, 2, 3}, {2, 7, 8, 9}},
        {"bottom above full under a half top", {16384, 32768, 0, 0}, {65535, 0, 0, 32768}, {49152, 10922, 0, 21845}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PF_Pixel16 result = row.bottom;
        compositeOver(&row.top, &result, &result);
        EXPECT_EQ(result.alpha, row.result.alpha);
        EXPECT_EQ(result.red, row.result.red);
        EXPECT_EQ(result.green, row.result.green);
        EXPECT_EQ(result.blue, row.result.blue);
    }
}

// The splat on its own: a centre or scale that makes every distance not a
// number draws nothing instead of converting it, and box bounds beyond the
// 32-bit range are pinned to it before the clipping to the output.
TEST(StarSplatHostile, ExtremeCentresAndScales) {
    struct Row {
        const char* name;
        StarCanvas canvas;
        double centreX, centreY;
        double radius = 2.0;
        bool draws = false;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"zero horizontal scale", StarCanvas{20, 20, 1, inf, 1, 0, 1}, 10, 10},
        {"zero vertical scale", StarCanvas{20, 20, 1, 1, inf, 1, 0}, 10, 10},
        {"centre not a number", StarCanvas{20, 20, 1, 1, 1, 1, 1}, nan, 10},
        {"centre infinite", StarCanvas{20, 20, 1, 1, 1, 1, 1}, 10, -inf},
        {"box wholly beyond 32 bits", StarCanvas{20, 20, 1, 1e-6, 1, 1e6, 1}, 1e4, 10},
        {"box both ways beyond 32 bits, row drawn", StarCanvas{20, 20, 1, 1e-6, 1, 1e6, 1}, 0, 10, 3000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld out(20, 20, false);
        TestWorld depth(20, 20, false, 20);
        std::fill(out.bytes.begin(), out.bytes.end(), 0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) depth.depth(x, y) = kDepthNothing;
        const std::vector<uint8_t> depthBefore = depth.bytes;
        splatStar(row.canvas, row.radius, row.centreX, row.centreY, 100, PF_Pixel{255, 200, 100, 50}, &depth.world,
                  &out.world);
        EXPECT_EQ(!out.allPixelBytes(0), row.draws);
        if (!row.draws) {
            EXPECT_EQ(depth.bytes, depthBefore);
        } else {
            EXPECT_EQ(out.px8(0, 10).alpha, 255);
            EXPECT_EQ(out.px8(19, 10).alpha, 255);
        }
    }
}

}  // namespace
