// The star splat and the over operation on small worlds with exact values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/pixel_ops.h"
#include "render/star_splat.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// A 20 x 20 pixel output at either scale: the full-resolution size grows by as much as the scale
// shrinks. At scale 0.5, inv is 2 and the frame is 40 x 40 full-resolution units.
StarCanvas unitCanvas(double scale = 1.0) {
    const double inv = 1.0 / scale;
    // The third value is the width of the rim band in full-resolution units. Setting it to inv
    // keeps the band one output pixel wide, which is why the half-resolution case, with its radius
    // doubled to 4, gives the same colours and alphas as the radius-2 dot at unit scale.
    return StarCanvas{20 * inv, 20 * inv, inv, inv, inv, scale, scale};
}

struct Scene8 {
    TestWorld out{20, 20, false};
    // Depth entries are 32-bit integers, the size of an 8-bit pixel, so the depth world is never
    // made deep, whatever the output is.
    TestWorld depth{20, 20, false, 20};
    Scene8() {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                out.px8(x, y) = PF_Pixel{0, 0, 0, 0};
                // Each entry has to start as kDepthNothing, because any other value counts as a
                // recorded surface that the first star would be mixed with or hidden behind.
                depth.depth(x, y) = kDepthNothing;
            }
    }
};

// A transparent 20 x 20 output of either depth over an empty depth buffer; both
// worlds have padded rows.
template <class Pixel>
struct Scene {
    // Four 16-bit channels take 8 bytes and four 8-bit channels take 4, so the pixel size alone
    // tells the world which depth to allocate.
    static constexpr bool kDeep = sizeof(Pixel) == 8;
    TestWorld out{20, 20, kDeep};
    TestWorld depth{20, 20, false, 20};
    Scene() {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                out.at<Pixel>(x, y) = Pixel{0, 0, 0, 0};
                depth.depth(x, y) = kDepthNothing;
            }
    }
};

// One pixel that a test sets up beforehand or expects afterwards, with its depth entry. A depth of
// kDepthNothing means the pixel may hold colour but records no surface, as in the rim band.
template <class Pixel>
struct Touched {
    int x, y;
    Pixel px;
    int32_t depth;
};

// Compares channel by channel, because the SDK pixel types are plain structs without an equality
// operator.
template <class Pixel>
bool samePixel(const Pixel& a, const Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// std::to_string promotes the 8-bit channels to int; streamed directly they would print as
// characters.
template <class Pixel>
std::string describe(const Pixel& p) {
    return "(" + std::to_string(p.alpha) + ", " + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " +
           std::to_string(p.blue) + ")";
}

// Every pixel and depth entry of the scene: the listed ones as given, all others
// still transparent and empty.
template <class Pixel>
void expectScene(Scene<Pixel>& s, const std::vector<Touched<Pixel>>& expected) {
    // Walks the whole output rather than just the listed pixels, so a splat that strays outside
    // its dot fails too.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            Pixel px{0, 0, 0, 0};
            int32_t depth = kDepthNothing;
            // There is no early exit, so if a pixel is listed twice the later entry wins.
            for (const Touched<Pixel>& t : expected) {
                if (t.x == x && t.y == y) {
                    px = t.px;
                    depth = t.depth;
                }
            }
            const Pixel& got = s.out.template at<Pixel>(x, y);
            EXPECT_TRUE(samePixel(got, px))
                << "pixel (" << x << ", " << y << ") is " << describe(got) << ", expected " << describe(px);
            EXPECT_EQ(s.depth.depth(x, y), depth) << "depth at (" << x << ", " << y << ")";
        }
    }
}

// The nine pixels of a radius-2 dot around (cx, cy) at unit scale: centre, four
// edge neighbours, four diagonal neighbours.
template <class Pixel>
std::vector<Touched<Pixel>> ninePixels(int cx, int cy, Pixel centre, int32_t centreDepth, Pixel edge,
                                       int32_t edgeDepth, Pixel diagonal, int32_t diagonalDepth) {
    std::vector<Touched<Pixel>> t;
    // The centre has to stay the first entry, because withCentre replaces element 0.
    t.push_back({cx, cy, centre, centreDepth});
    // Each pass adds two edge neighbours and two diagonals: d = -1 gives left, above and the two
    // corners on the left, d = 1 gives right, below and the two corners on the right.
    for (int d : {-1, 1}) {
        t.push_back({cx + d, cy, edge, edgeDepth});
        t.push_back({cx, cy + d, edge, edgeDepth});
        t.push_back({cx + d, cy - 1, diagonal, diagonalDepth});
        t.push_back({cx + d, cy + 1, diagonal, diagonalDepth});
    }
    return t;
}

// The arguments of one splatStar call. Radius, centre and depth are in full-resolution units, so
// at scale 0.5 a centre of (20, 20) lands on output pixel (10, 10).
template <class Pixel>
struct SplatCall {
    double radius, centreX, centreY, depth;
    Pixel colour;
};

// One scene: what is already there, the splats in the order they are drawn, and every pixel that
// differs from an empty scene at the end.
template <class Pixel>
struct SplatCase {
    const char* name;
    double scale;
    std::vector<Touched<Pixel>> before;  // written into the scene first
    std::vector<SplatCall<Pixel>> calls;
    std::vector<Touched<Pixel>> expected;
};

template <class Pixel>
void runSplatCases(const std::vector<SplatCase<Pixel>>& cases) {
    for (const SplatCase<Pixel>& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scene for each case, so nothing drawn by one case is there for the next.
        Scene<Pixel> s;
        for (const Touched<Pixel>& t : c.before) {
            // Written straight into the worlds, so a case can pair any colour with any depth entry
            // without relying on an earlier splat.
            s.out.template at<Pixel>(t.x, t.y) = t.px;
            s.depth.depth(t.x, t.y) = t.depth;
        }
        // The order matters: each call is mixed with or composited over what the calls before it
        // left in both worlds.
        for (const SplatCall<Pixel>& call : c.calls) {
            splatStar(unitCanvas(c.scale), call.radius, call.centreX, call.centreY, call.depth, call.colour,
                      &s.depth.world, &s.out.world);
        }
        expectScene(s, c.expected);
    }
}

constexpr PF_Pixel kColour{255, 200, 100, 50};
constexpr PF_Pixel kBlack{255, 0, 0, 0};
constexpr int32_t kNone = kDepthNothing;

// The dot's surface bulges towards the viewer: its centre lies a whole radius in front of the
// star's depth (100 - 2 = 98), its edge neighbours 2 x (1 - 1/4) = 1.5 in front. Colour falls off
// by 1/8 and then 2/8, rounded down: 100 x 0.875 = 87.5 gives 87. The diagonals lie in the rim
// band, with alpha 2 x 255 / 3 = 170, and rim pixels record no depth.
const std::vector<Touched<PF_Pixel>> kFirstDot = ninePixels<PF_Pixel>(
    10, 10, {255, 200, 100, 50}, 98 * 256, {255, 175, 87, 43}, 25216 /* 98.5 x 256 */, {170, 150, 75, 37}, kNone);

// Takes the list by value, so the shared kFirstDot is not changed.
std::vector<Touched<PF_Pixel>> withCentre(std::vector<Touched<PF_Pixel>> t, Touched<PF_Pixel> centre) {
    t[0] = centre;
    return t;
}

std::vector<SplatCase<PF_Pixel>> splatCases() {
    const SplatCall<PF_Pixel> first{2.0, 10, 10, 100, kColour};
    // Depth is counted in steps of 1/256 unit. A full 256 steps apart, the nearer opaque surface
    // wins outright; at 128 steps the colours mix half and half, 200 and 0 giving 100, and the
    // nearer depth is kept. The diagonals take no part in this, since they have no depth entry: a
    // later rim goes over an earlier one even when its star is behind. Alpha becomes 170 + 170 -
    // 113 = 227, and black leaves a quarter of the colour, 150 to 37.
    return {
        {"nine-pixel dot", 1.0, {}, {first}, kFirstDot},
        {"same dot drawn twice", 1.0, {}, {first, first},
         ninePixels<PF_Pixel>(10, 10, {255, 200, 100, 50}, 98 * 256, {255, 175, 87, 43}, 25216, {227, 150, 75, 37},
                              kNone)},
        {"black dot 256 steps in front", 1.0, {}, {first, {2.0, 10, 10, 99, kBlack}},
         ninePixels<PF_Pixel>(10, 10, {255, 0, 0, 0}, 97 * 256, {255, 0, 0, 0}, 24960 /* 97.5 x 256 */,
                              {227, 37, 18, 9}, kNone)},
        {"black dot 128 steps in front", 1.0, {}, {first, {2.0, 10, 10, 99.5, kBlack}},
         ninePixels<PF_Pixel>(10, 10, {255, 100, 50, 25}, 24960, {255, 87, 43, 21}, 98 * 256, {227, 37, 18, 9},
                              kNone)},
        {"black dot 256 steps behind", 1.0, {}, {first, {2.0, 10, 10, 101, kBlack}},
         ninePixels<PF_Pixel>(10, 10, {255, 200, 100, 50}, 98 * 256, {255, 175, 87, 43}, 25216, {227, 37, 18, 9},
                              kNone)},
        {"radius 0.5 is all rim band", 1.0, {}, {{0.5, 10, 10, 100, kColour}}, {{10, 10, {127, 200, 100, 50}, kNone}}},
        {"radius 0.09 draws nothing", 1.0, {}, {{0.09, 10, 10, 100, kColour}}, {}},
        {"radius 0.1 is drawn", 1.0, {}, {{0.1, 10, 10, 100, kColour}}, {{10, 10, {3, 200, 100, 50}, kNone}}},
        {"clipped at column 0", 1.0, {}, {{2.0, -1, 10, 100, kColour}},
         {{0, 10, {255, 175, 87, 43}, 25216}, {0, 9, {170, 150, 75, 37}, kNone}, {0, 11, {170, 150, 75, 37}, kNone}}},
        {"clipped at the last row", 1.0, {}, {{2.0, 10, 20, 100, kColour}},
         {{10, 19, {255, 175, 87, 43}, 25216}, {9, 19, {170, 150, 75, 37}, kNone}, {11, 19, {170, 150, 75, 37}, kNone}}},
        {"box wholly right of the output", 1.0, {}, {{2.0, 25, 10, 100, kColour}}, {}},
        {"box wholly above the output", 1.0, {}, {{2.0, 10, -4, 100, kColour}}, {}},
        {"half resolution", 0.5, {}, {{4.0, 20, 20, 100, kColour}},
         ninePixels<PF_Pixel>(10, 10, {255, 200, 100, 50}, 96 * 256, {255, 175, 87, 43}, 97 * 256, {170, 150, 75, 37},
                              kNone)},
        {"behind an opaque pixel", 1.0, {{10, 10, {255, 1, 2, 3}, 0}}, {first},
         withCentre(kFirstDot, {10, 10, {255, 1, 2, 3}, 0})},
    };
}

}  // namespace

// Only the centre pixel and its depth, without the table helpers, so a failure here points at the
// splat and not at the expectation code.
TEST(StarSplat8, NinePixelDot) {
    Scene8 s;
    splatStar(unitCanvas(), 2.0, 10, 10, 100, PF_Pixel{255, 200, 100, 50}, &s.depth.world, &s.out.world);
    EXPECT_EQ(s.out.px8(10, 10).alpha, 255);
    EXPECT_EQ(s.depth.depth(10, 10), 98 * 256);
}

TEST(StarSplat8, WorkedExamples) { runSplatCases(splatCases()); }

TEST(StarSplat16, NinePixelDot) {
    // Falloff 1 at the centre, 1 - 1/8 at the edge neighbours, 1 - 2/8 at the
    // diagonals; the diagonals lie in the rim band, alpha 2 x 32768 / 3.
    Scene<PF_Pixel16> s;
    // The odd channel values show the rounding: 30001 x 0.875 = 26250.875 has to come out as
    // 26250, and 30001 x 0.75 = 22500.75 as 22500.
    splatStar(unitCanvas(), 2.0, 10, 10, 100, PF_Pixel16{32768, 30001, 20001, 10001}, &s.depth.world, &s.out.world);
    expectScene(s, ninePixels<PF_Pixel16>(10, 10, {32768, 30001, 20001, 10001}, 98 * 256, {32768, 26250, 17500, 8750},
                                          25216, {21845, 22500, 15000, 7500}, kNone));
}

// The second draw and the black dots again in 16 bit: rim over rim gives
// 21845 + 21845 - (21845 x 21845 >> 15) = 29127; half a mix at 128 steps.
TEST(StarSplat16, RedrawnAndCovered) {
    const PF_Pixel16 colour{32768, 30001, 20001, 10001};
    const PF_Pixel16 black{32768, 0, 0, 0};
    const SplatCall<PF_Pixel16> first{2.0, 10, 10, 100, colour};
    const PF_Pixel16 edge{32768, 26250, 17500, 8750};
    const PF_Pixel16 rimOverRim{29127, 22500, 15000, 7500};
    // The black rim lets slightly less than a quarter of the colour through once the weights are
    // rounded down, so 22500 becomes 5624 and not 5625.
    const PF_Pixel16 blackOverRim{29127, 5624, 3749, 1874};
    runSplatCases<PF_Pixel16>({
        {"same dot drawn twice", 1.0, {}, {first, first},
         ninePixels<PF_Pixel16>(10, 10, colour, 98 * 256, edge, 25216, rimOverRim, kNone)},
        {"black dot 256 steps in front", 1.0, {}, {first, {2.0, 10, 10, 99, black}},
         ninePixels<PF_Pixel16>(10, 10, black, 97 * 256, black, 24960, blackOverRim, kNone)},
        {"black dot 128 steps in front", 1.0, {}, {first, {2.0, 10, 10, 99.5, black}},
         ninePixels<PF_Pixel16>(10, 10, {32768, 15000, 10000, 5000}, 24960, {32768, 13125, 8750, 4375}, 98 * 256,
                                blackOverRim, kNone)},
        {"black dot 256 steps behind", 1.0, {}, {first, {2.0, 10, 10, 101, black}},
         ninePixels<PF_Pixel16>(10, 10, colour, 98 * 256, edge, 25216, blackOverRim, kNone)},
    });
}

// The dot's centre (depth entry 98 x 256 once drawn) lands behind a recorded,
// partly transparent surface; the mix weight is (gap / 256) x (alpha / full).
template <class Pixel>
struct BehindCase {
    const char* name;
    Pixel colour;
    Pixel under;
    int32_t gap;  // recorded depth minus the dot's
    Pixel expected;
};

// Places the surface under the dot's centre pixel only and checks only that pixel; the dot's other
// eight pixels fall on empty output.
template <class Pixel>
void runBehindCases(const std::vector<BehindCase<Pixel>>& cases) {
    for (const BehindCase<Pixel>& c : cases) {
        SCOPED_TRACE(c.name);
        Scene<Pixel> s;
        s.out.template at<Pixel>(10, 10) = c.under;
        // A negative gap puts the recorded surface in front, as smaller entries are nearer. The
        // base 98 x 256 is the dot's own centre entry, radius 2 in front of depth 100.
        s.depth.depth(10, 10) = 98 * 256 + c.gap;
        splatStar(unitCanvas(), 2.0, 10, 10, 100, c.colour, &s.depth.world, &s.out.world);
        const Pixel& got = s.out.template at<Pixel>(10, 10);
        EXPECT_TRUE(samePixel(got, c.expected)) << describe(got) << ", expected " << describe(c.expected);
        EXPECT_EQ(s.depth.depth(10, 10), 98 * 256 + c.gap) << "a dot behind a surface records no depth";
    }
}

TEST(StarSplat8, BehindARecordedSurface) {
    // Under (128, 10, 20, 30) composited over the mixed dot of alpha 200: alpha
    // 128 + 200 - 100 = 228, weights 32640 and 25400.
    const PF_Pixel colour{200, 200, 100, 50};
    const PF_Pixel under{128, 10, 20, 30};
    // The mixed dot colour then goes under the surface. At 128 steps red is (10 x 32640 + 84 x
    // 25400) / 58040 = 42. The mix does not run smoothly into the last case: at 255 steps the
    // dot's red is still pulled to 158, giving 74, while from 256 steps on it stays 200 and gives
    // 93.
    runBehindCases<PF_Pixel>({
        {"just behind takes the surface's colour", colour, under, -1, {228, 10, 20, 30}},
        // behindWeight 128 x 200 / 65280: red 10 + 190 x 0.392 = 84.
        {"128 steps behind", colour, under, -128, {228, 42, 33, 33}},
        {"255 steps behind", colour, under, -255, {228, 74, 47, 36}},
        {"256 steps behind keeps its own colour", colour, under, -256, {228, 93, 55, 38}},
        {"opaque surface is left alone", colour, {255, 10, 20, 30}, -1, {255, 10, 20, 30}},
    });
}

TEST(StarSplat16, BehindARecordedSurface) {
    // Under (16384, ...) over the mixed dot of alpha 20000: alpha 16384 + 20000
    // - 10000 = 26384, weights 16384 and 10000.
    const PF_Pixel16 colour{20000, 30001, 20001, 10001};
    const PF_Pixel16 under{16384, 1001, 2001, 3001};
    // The same composite in 16 bit: at 128 steps red is (1001 x 16384 + 9851 x 10000) / 26384 =
    // 4355. Full alpha is 32768 although the channel can hold more, hence the case with alpha
    // 40000, which has to be left as it is instead of giving a negative remainder.
    runBehindCases<PF_Pixel16>({
        {"just behind takes the surface's colour", colour, under, -1, {26384, 1027, 2016, 3007}},
        // behindWeight 128 x 20000 x 2^-23 = 0.30517578125: red 1001 + 29000 x w = 9851.
        {"128 steps behind", colour, under, -128, {26384, 4355, 4082, 3810}},
        {"255 steps behind", colour, under, -255, {26384, 7683, 6148, 4613}},
        {"256 steps behind keeps its own colour", colour, under, -256, {26384, 11992, 8823, 5654}},
        {"opaque surface is left alone", colour, {32768, 1001, 2001, 3001}, -1, {32768, 1001, 2001, 3001}},
        {"alpha above full counts as opaque", colour, {40000, 1001, 2001, 3001}, -1, {40000, 1001, 2001, 3001}},
    });
}

template <class Pixel>
struct OverCase {
    const char* name;
    Pixel top, bottom, expected;
};

// Each case also with the result in the top's and in the bottom's storage, as
// the splat passes the output pixel as result.
template <class Pixel>
void runOverCases(const std::vector<OverCase<Pixel>>& cases) {
    for (const OverCase<Pixel>& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-zero, so a channel expected to be 0 has to be written by the call.
        Pixel result{1, 1, 1, 1};
        compositeOver(&c.top, &c.bottom, &result);
        EXPECT_TRUE(samePixel(result, c.expected)) << describe(result) << ", expected " << describe(c.expected);
        // The call overwrites its operand, so each in-place check works on its own copy and the
        // case stays intact for the next one.
        Pixel top = c.top;
        compositeOver(&top, &c.bottom, &top);
        EXPECT_TRUE(samePixel(top, c.expected)) << "into the top: " << describe(top);
        Pixel bottom = c.bottom;
        compositeOver(&c.top, &bottom, &bottom);
        EXPECT_TRUE(samePixel(bottom, c.expected)) << "into the bottom: " << describe(bottom);
    }
}

// Splats of overlapping stars into row sets that together cover the output
// leave what whole splats leave, for stripes of several heights and periods,
// and rowSpan names every row a splat may draw.
TEST(StarSplatRows, RowSetsCoveringTheOutputGiveTheWholeSplat) {
    struct Star {
        double radius, x, y, depth;
        PF_Pixel colour;
    };
    // Chosen to overlap at different depths, some with partial alpha, so the arrival order shows
    // in the result. The star at y = 30 with radius 12 reaches in over the foot, the one at y = -2
    // with radius 4 over the top.
    const Star stars[] = {
        {6.5, 9.3, 8.7, 0.0, {255, 200, 100, 50}},  {3.2, 4.0, 15.5, -2.0, {255, 10, 220, 90}},
        {9.0, 15.2, 11.0, 3.0, {128, 90, 40, 250}}, {0.7, 2.2, 2.9, 1.0, {255, 255, 255, 255}},
        {12.0, 10.0, 30.0, 5.0, {200, 1, 2, 3}},    {4.0, 18.0, -2.0, -1.0, {255, 70, 80, 90}},
    };
    struct Sets {
        const char* name;
        int32_t height, count;  // count stripes of height rows each, taking turns
    };
    // Each set owns every count-th stripe: with stripes of 2 and three sets, set 1 has rows 2, 3,
    // 8, 9, 14 and 15. With seven stripes of 3 the last set has just rows 18 and 19, and with a
    // stripe of 32 the second set has no row at all and must draw nothing.
    const Sets cases[] = {
        {"single rows, two sets", 1, 2}, {"stripes of 2, three sets", 2, 3}, {"stripes of 8, two sets", 8, 2},
        {"stripes of 3, seven sets", 3, 7}, {"one stripe taller than the output", 32, 2},
    };
    const StarCanvas canvas = unitCanvas();
    Scene8 whole;
    // The reference: all stars drawn whole, in list order, into one scene.
    for (const Star& s : stars) splatStar(canvas, s.radius, s.x, s.y, s.depth, s.colour, &whole.depth.world, &whole.out.world);
    for (const Star& s : stars) {
        // Starts as an empty span, last row before first.
        int32_t top = 0, bottom = -1;
        const bool any = splatRowSpan(canvas, s.radius, s.y, s.depth, 20, &top, &bottom);
        // Each star gets an empty scene to itself, so every entry found there is its own and can
        // be held against its own span.
        Scene8 alone;
        splatStar(canvas, s.radius, s.x, s.y, s.depth, s.colour, &alone.depth.world, &alone.out.world);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (alone.depth.depth(x, y) != kDepthNothing) {
                    EXPECT_TRUE(any && y >= top && y <= bottom) << "row " << y << " drawn outside the span";
                }
    }
    for (const Sets& c : cases) {
        SCOPED_TRACE(c.name);
        Scene8 parts;
        for (int32_t set = 0; set < c.count; ++set) {
            // Stripe height, period and first row. The period is the height of all the sets'
            // stripes together, so each output row belongs to exactly one set.
            const SplatRows rows{c.height, c.height * c.count, c.height * set};
            // Every set goes through all the stars in the same order. A pixel is drawn by one set
            // only, so it meets its stars in the order of the whole splat, although the sets run
            // one after another.
            for (const Star& s : stars)
                splatStarRows(canvas, s.radius, s.x, s.y, s.depth, s.colour, &parts.depth.world, &parts.out.world, rows);
        }
        EXPECT_TRUE(parts.out.pixelBytes() == whole.out.pixelBytes());
        EXPECT_TRUE(parts.depth.pixelBytes() == whole.depth.pixelBytes());
    }
}

TEST(CompositeOver8, Examples) {
    // Half over opaque: red 200 x 128 / 255 = 100 and blue 200 x 127 / 255 = 99, both rounded
    // down. Quarter over quarter: alpha 64 + 64 - 16 = 112, and white keeps 255 / 446 of the
    // weight, 145. With both transparent the weights add up to 0 and there is nothing to divide
    // by, so the top is handed back with its colour.
    runOverCases<PF_Pixel>({
        {"half over opaque", {128, 200, 0, 0}, {255, 0, 0, 200}, {255, 100, 0, 99}},
        {"quarter over quarter", {64, 255, 255, 255}, {64, 0, 0, 0}, {112, 145, 145, 145}},
        {"both transparent gives the top", {0, 10, 20, 30}, {0, 1, 2, 3}, {0, 10, 20, 30}},
        {"transparent top gives the bottom", {0, 10, 20, 30}, {100, 1, 2, 3}, {100, 1, 2, 3}},
        {"opaque top gives the top", {255, 7, 8, 9}, {100, 1, 2, 3}, {255, 7, 8, 9}},
    });
}

TEST(CompositeOver16, Examples) {
    // Full is 32768 here, so a half top gives exactly 16384 in both channels. Under a full top the
    // bottom's weight is 0, and even a faint bottom must not shift the colour by one.
    runOverCases<PF_Pixel16>({
        {"half over full", {16384, 32768, 0, 0}, {32768, 0, 0, 32768}, {32768, 16384, 0, 16384}},
        {"full top over a faint bottom", {32768, 10, 20, 30}, {100, 0, 0, 0}, {32768, 10, 20, 30}},
        {"both transparent gives the top", {0, 10, 20, 30}, {0, 1, 2, 3}, {0, 10, 20, 30}},
        {"transparent top gives the bottom", {0, 10, 20, 30}, {100, 1, 2, 3}, {100, 1, 2, 3}},
    });
}

namespace {

// A small generator for the backgrounds below, so that a failing row can be
// drawn again exactly.
struct Lcg {
    uint32_t state;
    uint32_t next(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

enum class Background { Fresh, Mixed, Opaque, AlphaAboveFull };

// Output and depth entries for the lanes' cases: transparent, partly and fully
// covered pixels, alphas above full in 16 bit, and recorded depths from well in
// front of the dot through its depths to well behind it.
template <class Pixel>
void fillBackground(TestWorld& out, TestWorld& depth, Background kind, uint32_t seed) {
    constexpr bool kDeep = sizeof(Pixel) == 8;
    const uint32_t full = kDeep ? 32768 : 255;
    const uint32_t top = kDeep ? 65536 : 256;
    Lcg rng{seed};
    for (int y = 0; y < out.world.height; ++y)
        for (int x = 0; x < out.world.width; ++x) {
            Pixel px{0, 0, 0, 0};
            int32_t z = kDepthNothing;
            if (kind != Background::Fresh) {
                const uint32_t pick = rng.next(8);
                uint32_t alpha = pick == 0 ? 0 : pick == 1 ? full : rng.next(full);
                if (kind == Background::Opaque) alpha = full;
                // 8-bit alphas cannot lie above full.
                if (kDeep && kind == Background::AlphaAboveFull && pick < 4) alpha = full + 1 + rng.next(top - full - 1);
                px.alpha = static_cast<decltype(px.alpha)>(alpha);
                px.red = static_cast<decltype(px.red)>(rng.next(top));
                px.green = static_cast<decltype(px.green)>(rng.next(top));
                px.blue = static_cast<decltype(px.blue)>(rng.next(top));
                // The dot's depths run from (100 - 9.5) x 256 to 100 x 256.
                z = rng.next(6) == 0 ? kDepthNothing : static_cast<int32_t>(22400 + rng.next(3800));
            }
            out.at<Pixel>(x, y) = px;
            depth.depth(x, y) = z;
        }
}

// The world's column x alone, as a world one pixel wide over the same rows.
PF_EffectWorld column(const PF_EffectWorld& w, int32_t x, size_t pixelSize) {
    PF_EffectWorld c = w;
    c.width = 1;
    c.data = static_cast<char*>(w.data) + static_cast<size_t>(x) * pixelSize;
    return c;
}

}  // namespace

// A dot drawn over whole rows (four pixels at a time where it can) leaves
// exactly what it leaves drawn into each column on its own, where every pixel
// takes the one-by-one path. At unit scale and with a centre of few binary
// digits the two see the same distances to the bit.
template <class Pixel>
void expectLanesMatchOneByOne() {
    constexpr bool kDeep = sizeof(Pixel) == 8;
    constexpr int32_t kFull = kDeep ? 32768 : 255;
    struct Row {
        const char* name;
        int32_t alpha;
        Background background;
    };
    const Row rows[] = {
        {"full dot on a fresh output", kFull, Background::Fresh},
        {"full dot over mixed surfaces", kFull, Background::Mixed},
        {"partly transparent dot on a fresh output", kFull / 2, Background::Fresh},
        {"partly transparent dot over mixed surfaces", kFull / 2, Background::Mixed},
        {"partly transparent dot over opaque surfaces", kFull * 3 / 4, Background::Opaque},
        {"faint dot over mixed surfaces", 1, Background::Mixed},
        {"transparent dot over mixed surfaces", 0, Background::Mixed},
        {"partly transparent dot over alphas above full", kFull / 3, Background::AlphaAboveFull},
        {"full dot over alphas above full", kFull, Background::AlphaAboveFull},
    };
    // A rim band three pixels wide, so that rim runs reach four pixels.
    const StarCanvas canvas{40, 30, 3.0, 1, 1, 1, 1};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            TestWorld out(40, 30, kDeep), depth(40, 30, false, 20);
            fillBackground<Pixel>(out, depth, row.background, seed);
            TestWorld outColumns = out, depthColumns = depth;
            using Channel = decltype(Pixel{}.alpha);
            const int32_t unit = kDeep ? 128 : 1;  // channel values as fractions of 255
            auto make = [&](int32_t r, int32_t g, int32_t b) {
                return Pixel{static_cast<Channel>(row.alpha), static_cast<Channel>(r * unit),
                             static_cast<Channel>(g * unit), static_cast<Channel>(b * unit)};
            };
            const Pixel colour = make(210, 130, 70);
            const Pixel colourB = make(90, 45, 250);
            // A second, overlapping dot lands partly on the first.
            struct Dot {
                double radius, x, y, depth;
                Pixel colour;
            };
            const Dot dots[] = {{9.5, 19.25, 14.5, 100, colour}, {7.0, 24.5, 17.75, 99.5, colourB}};
            for (const Dot& d : dots) {
                splatStar(canvas, d.radius, d.x, d.y, d.depth, d.colour, &depth.world, &out.world);
                for (int32_t x = 0; x < 40; ++x) {
                    PF_EffectWorld o = column(outColumns.world, x, sizeof(Pixel));
                    PF_EffectWorld z = column(depthColumns.world, x, 4);
                    splatStar(canvas, d.radius, d.x - x, d.y, d.depth, d.colour, &z, &o);
                }
            }
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const Pixel& got = out.at<Pixel>(x, y);
                    const Pixel& want = outColumns.at<Pixel>(x, y);
                    ASSERT_TRUE(samePixel(got, want))
                        << "pixel (" << x << ", " << y << ") is " << describe(got) << ", one by one " << describe(want);
                    ASSERT_EQ(depth.depth(x, y), depthColumns.depth(x, y)) << "depth at (" << x << ", " << y << ")";
                }
        }
    }
}

TEST(StarSplat8, FourLanesMatchOneByOne) { expectLanesMatchOneByOne<PF_Pixel>(); }
TEST(StarSplat16, FourLanesMatchOneByOne) { expectLanesMatchOneByOne<PF_Pixel16>(); }
