// The star field pass driven directly: grid walk, sampling, generator draws,
// wrap and fade of the depth phase, minimum size, culling and progress.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/band_pool.h"
#include "render/pixel_ops.h"
#include "render/star_field.h"
#include "render/star_splat.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// The depth phase at which the perspective factor is exactly 1 (depth 0), and
// the one where it is exactly 2.
const double kUnitPhase = 21845.11488;
const double kDoublePhase = 21845.11488 - 16384.0;

// The generator as published: 32-bit state, multiplier 1103515245, increment
// 12345, bits 16 to 30 of the state.
struct Lcg {
    uint32_t state = 1024;
    int32_t next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
    void skip(int n) {
        for (int i = 0; i < n; ++i) next();
    }
};

template <class Pixel>
constexpr bool kDeep = sizeof(Pixel) == 8;

template <class Pixel>
Pixel sourceColour(int column, int row);

template <>
PF_Pixel sourceColour<PF_Pixel>(int column, int row) {
    return PF_Pixel{255, static_cast<uint8_t>(10 * column + 1), static_cast<uint8_t>(10 * row + 2), 77};
}

template <>
PF_Pixel16 sourceColour<PF_Pixel16>(int column, int row) {
    return PF_Pixel16{32768, static_cast<uint16_t>(1000 * column + 1), static_cast<uint16_t>(1000 * row + 2), 7777};
}

template <class Pixel>
bool samePixel(const Pixel& a, const Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

template <class Pixel>
std::string describe(const Pixel& p) {
    return "(" + std::to_string(p.alpha) + ", " + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " +
           std::to_string(p.blue) + ")";
}

// A layer of width x height buffer pixels at the given scale, a transparent output
// and an empty depth buffer, all with padded rows. By default: no scatter,
// perspective factor 1, radius 0.5 and a rim band of half a pixel, so every
// star is one output pixel of its full colour with depth entry -128.
template <class Pixel>
struct Field {
    FakeHost host;
    TestWorld input, output, depth;
    StarCanvas canvas;
    StarFieldConstants constants;

    Field(int32_t width, int32_t height, double scale = 1.0)
        : input(width, height, kDeep<Pixel>), output(width, height, kDeep<Pixel>, 20), depth(width, height, false, 28) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                input.at<Pixel>(x, y) = Pixel{0, 0, 0, 0};
                output.at<Pixel>(x, y) = Pixel{0, 0, 0, 0};
                depth.depth(x, y) = kDepthNothing;
            }
        const double inv = 1.0 / scale;
        canvas = StarCanvas{width * inv, height * inv, 0.5, inv, inv, scale, scale};
        constants = StarFieldConstants{canvas.fullWidth * 0.5, canvas.fullHeight * 0.5, 8.0, 0.0, 0.0, kUnitPhase,
                                       0.5};
    }
    void fillSource() {
        for (int32_t y = 0; y < input.world.height; ++y)
            for (int32_t x = 0; x < input.world.width; ++x) input.at<Pixel>(x, y) = sourceColour<Pixel>(x, y);
    }
    uint32_t generatorState = 0;  // where the pass left its generator
    PF_Err run(BandPool* pool = nullptr) {
        return drawStarField<Pixel>(&host.in, &input.world, &output.world, &depth.world, canvas, constants, pool,
                                    &generatorState);
    }
    std::vector<int64_t> progressRows() const {
        std::vector<int64_t> rows;
        for (const RecordedCall& c : host.callsOf(HostCall::Progress)) rows.push_back(c.a);
        return rows;
    }
};

struct Spot {
    int x, y;
};

// The listed output pixels hold one single-pixel star each, of the colour of
// the listed source pixel; everything else is untouched.
template <class Pixel>
void expectSpots(Field<Pixel>& f, const std::vector<Spot>& at, const std::vector<Spot>& sampled) {
    for (int32_t y = 0; y < f.output.world.height; ++y) {
        for (int32_t x = 0; x < f.output.world.width; ++x) {
            Pixel want{0, 0, 0, 0};
            int32_t wantDepth = kDepthNothing;
            for (size_t i = 0; i < at.size(); ++i) {
                if (at[i].x == x && at[i].y == y) {
                    want = sourceColour<Pixel>(sampled[i].x, sampled[i].y);
                    wantDepth = -128;
                }
            }
            const Pixel& got = f.output.template at<Pixel>(x, y);
            EXPECT_TRUE(samePixel(got, want))
                << "pixel (" << x << ", " << y << ") is " << describe(got) << ", expected " << describe(want);
            EXPECT_EQ(f.depth.depth(x, y), wantDepth) << "depth at (" << x << ", " << y << ")";
        }
    }
}

struct GridCase {
    const char* name;
    double scale;
    int32_t width, height;      // buffer pixels
    std::vector<Spot> stars;    // output pixels with a star, in walk order
    std::vector<Spot> sampled;  // the source pixel each one carries
    std::vector<int64_t> rows;  // progress reports
};

// Grid Spacing 4: points at 4, 12, 20 full-resolution units. At half resolution
// the point x = 12 samples column 6 and lands on output column 6.
const std::vector<GridCase> kGridCases = {
    {"full resolution", 1.0, 24, 20,
     {{4, 4}, {12, 4}, {20, 4}, {4, 12}, {12, 12}, {20, 12}},
     {{4, 4}, {12, 4}, {20, 4}, {4, 12}, {12, 12}, {20, 12}},
     {4, 12}},
    {"half resolution", 0.5, 12, 10,
     {{2, 2}, {6, 2}, {10, 2}, {2, 6}, {6, 6}, {10, 6}},
     {{2, 2}, {6, 2}, {10, 2}, {2, 6}, {6, 6}, {10, 6}},
     {4, 12}},
};

template <class Pixel>
void runGridCases() {
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(c.name);
        Field<Pixel> f(c.width, c.height, c.scale);
        f.fillSource();
        EXPECT_EQ(f.run(), PF_Err_NONE);
        expectSpots(f, c.stars, c.sampled);
        EXPECT_EQ(f.progressRows(), c.rows);
        for (const RecordedCall& call : f.host.callsOf(HostCall::Progress)) EXPECT_EQ(call.b, 20) << "total";
    }
}

}  // namespace

TEST(StarField, GridPositionsAndSampling8) { runGridCases<PF_Pixel>(); }
TEST(StarField, GridPositionsAndSampling16) { runGridCases<PF_Pixel16>(); }

TEST(StarField, StopAfterRow) {
    struct Case {
        const char* name;
        int32_t stopAtRow;
        PF_Err expected;
        std::vector<int64_t> rows;
        int starRows;  // rows of stars splatted
    };
    const Case cases[] = {
        {"never stopped", -1, PF_Err_NONE, {4, 12, 20}, 3},
        {"stopped after the first row", 4, 77, {4}, 1},
        {"stopped after the second row", 12, 77, {4, 12}, 2},
        {"stopped after the last row", 20, 77, {4, 12, 20}, 3},
    };
    // Also with the splats on band threads (one, two or three rows of stars
    // per band): a stop still leaves exactly the rows walked, all drawn.
    BandPool bands(3, 0, 1);
    for (BandPool* pool : {static_cast<BandPool*>(nullptr), &bands}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pool ? " on band threads" : ""));
            Field<PF_Pixel> f(24, 24);
            f.fillSource();
            f.host.stopAtRow = c.stopAtRow;
            f.host.stopCode = 77;
            EXPECT_EQ(f.run(pool), c.expected);
            EXPECT_EQ(f.progressRows(), c.rows);
            std::vector<Spot> stars;
            for (int row = 0; row < c.starRows; ++row)
                for (int x : {4, 12, 20}) stars.push_back({x, 4 + 8 * row});
            expectSpots(f, stars, stars);
        }
    }
}

// A host call that throws while the band threads splat: the throw reaches the
// caller, the rows walked before it are drawn, and the pool is free for the
// next pass (which would otherwise wait for it forever or draw nothing).
TEST(StarField, ThrowFromProgressGivesThePoolBack) {
    BandPool bands(3, 0, 1);
    Field<PF_Pixel> f(24, 24);
    f.fillSource();
    f.host.onCall = [](const RecordedCall& call) {
        if (call.call == HostCall::Progress && call.a == 12) throw 5;
    };
    EXPECT_THROW(f.run(&bands), int);
    std::vector<Spot> stars;
    for (int row = 0; row < 2; ++row)
        for (int x : {4, 12, 20}) stars.push_back({x, 4 + 8 * row});
    expectSpots(f, stars, stars);
    ASSERT_TRUE(bands.acquire()) << "the pool was given back";
    bands.finish();

    Field<PF_Pixel> again(24, 24);
    again.fillSource();
    EXPECT_EQ(again.run(&bands), PF_Err_NONE);
    std::vector<Spot> all;
    for (int row = 0; row < 3; ++row)
        for (int x : {4, 12, 20}) all.push_back({x, 4 + 8 * row});
    expectSpots(again, all, all);
}

// Large, scattered, overlapping stars in front of and behind each other, so
// that a pixel's result depends on the order its stars arrive in: on band
// threads every thread count gives the single-threaded frame to the bit, on
// heights where the stripes and tiles fall differently, and a stop after a
// row leaves exactly what the single-threaded pass leaves for the same stop.
template <class Pixel>
void expectBandsAsOneThread() {
    struct Case {
        const char* name;
        int32_t width, height;
        int32_t stopAtRow;  // -1: never
        double size = 9.0;
    };
    const Case cases[] = {
        {"two stripes", 96, 20, -1},
        {"fewer stripes than bands", 96, 44, -1},
        {"a part stripe at the foot", 96, 130, -1},
        {"more stripes than tiles", 128, 520, -1},
        {"stopped near the top", 128, 520, 36},
        {"stopped in the middle", 128, 520, 252},
        {"small stars", 128, 520, -1, 1.5},
        {"stars across many tiles", 64, 700, -1, 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = [&c](Field<Pixel>& f) {
            f.fillSource();
            f.constants.lateralScatter = 1.0 / 1024;
            f.constants.depthScatter = 1.0;
            f.constants.sizeFactor = c.size;
            f.host.stopAtRow = c.stopAtRow;
            f.host.stopCode = 77;
        };
        Field<Pixel> one(c.width, c.height);
        scene(one);
        const PF_Err want = one.run();
        ASSERT_EQ(want, c.stopAtRow < 0 ? PF_Err_NONE : 77);
        size_t drawn = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) drawn += one.depth.depth(x, y) != kDepthNothing;
        const size_t area = static_cast<size_t>(c.width) * c.height;
        ASSERT_GT(drawn, area / 50) << "an empty frame shows nothing";
        for (int threads = 1; threads <= 15; ++threads) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            BandPool pool(threads, 0, 1);
            Field<Pixel> banded(c.width, c.height);
            scene(banded);
            EXPECT_EQ(banded.run(&pool), want);
            EXPECT_EQ(banded.progressRows(), one.progressRows());
            EXPECT_EQ(banded.generatorState, one.generatorState);
            ASSERT_TRUE(banded.output.pixelBytes() == one.output.pixelBytes());
            ASSERT_TRUE(banded.depth.pixelBytes() == one.depth.pixelBytes());
        }
    }
}

TEST(BandThreads, EveryThreadCountDrawsTheOneThreadFrame8) { expectBandsAsOneThread<PF_Pixel>(); }
TEST(BandThreads, EveryThreadCountDrawsTheOneThreadFrame16) { expectBandsAsOneThread<PF_Pixel16>(); }

// The module's thread count: the usable processors, lowered (never raised) by
// a whole number in the environment; anything else there is no limit.
TEST(BandThreads, EnvironmentLimit) {
    const int all = effectProcessors();
    struct Case {
        const char* limit;
        int expected;
    };
    const Case cases[] = {
        {nullptr, all}, {"", all},          {"1", 1},         {"2", all < 2 ? all : 2},
        {"0", all},     {"-3", all},        {"4x", all},      {" 2", all},
        {"100000000000000000000", all},     {"02", all < 2 ? all : 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "(unset)");
        EXPECT_EQ(moduleBandThreads(c.limit), c.expected);
    }
    EXPECT_GE(all, 1);
}

// Small frames stay on the calling thread; bands never get fewer rows than asked.
TEST(BandThreads, BandsPerFrame) {
    struct Case {
        int threads;
        int32_t width, height;
        int expected;
    };
    const Case cases[] = {
        {1, 1920, 1080, 1},  {8, 1920, 1080, 8}, {8, 255, 256, 1},  {8, 256, 256, 8},
        {8, 8192, 40, 2},    {8, 8192, 31, 1},   {64, 4096, 512, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        BandPool pool(c.threads);
        EXPECT_EQ(pool.bandsFor(c.width, c.height), c.expected);
    }
}

// Six draws per grid point whether or not it yields a star: the generator ends
// where 6 x points draws from 1024 lead, and the picture stays empty.
TEST(StarField, TransparentLayerStillDrawsAndReports) {
    struct Case {
        const char* name;
        double fullWidth, fullHeight;
        std::vector<int64_t> rows;
        int64_t total;
        int points;
    };
    const Case cases[] = {
        {"every row reports", 24, 20, {4, 12}, 20, 6},
        {"height not whole", 24, 19.5, {4, 12}, 19, 6},
        {"height not above half a step: no rows", 24, 4, {}, 4, 0},
        {"width not above half a step: rows without draws", 4, 20, {4, 12}, 20, 0},
    };
    // Also with the rows made on band threads, where each row's state is a jump.
    BandPool bands(3, 0, 1);
    for (BandPool* pool : {static_cast<BandPool*>(nullptr), &bands}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pool ? " on band threads" : ""));
            Field<PF_Pixel> f(24, 20);
            f.canvas.fullWidth = c.fullWidth;
            f.canvas.fullHeight = c.fullHeight;
            const std::vector<uint8_t> before = f.output.pixelBytes();
            f.generatorState = 99;  // the pass starts afresh whatever is there
            EXPECT_EQ(f.run(pool), PF_Err_NONE);
            Lcg expected;
            expected.skip(6 * c.points);
            EXPECT_EQ(f.generatorState, expected.state);
            EXPECT_EQ(f.progressRows(), c.rows);
            for (const RecordedCall& call : f.host.callsOf(HostCall::Progress)) EXPECT_EQ(call.b, c.total) << "total";
            EXPECT_EQ(f.output.pixelBytes(), before);
        }
    }
}

// Only the first and the last of six grid points are visible; the last one's
// lateral offset comes from draws 31 to 34, so skipping the draws of the
// transparent points moves it. Offsets of (r1 - r2) / 4096 keep every position exact.
TEST(StarField, DrawsDependOnlyOnThePlaceInTheWalk) {
    Field<PF_Pixel> f(24, 16);
    f.input.px8(4, 4) = PF_Pixel{255, 200, 100, 50};
    f.input.px8(20, 12) = PF_Pixel{255, 40, 80, 120};
    f.constants.lateralScatter = 1.0 / 4096;
    f.constants.sizeFactor = 2.0;

    TestWorld wantOutput = f.output;
    TestWorld wantDepth = f.depth;
    Lcg draws;
    const int32_t a1 = draws.next(), a2 = draws.next(), a3 = draws.next(), a4 = draws.next();
    draws.skip(2 + 6 * 4);
    const int32_t b1 = draws.next(), b2 = draws.next(), b3 = draws.next(), b4 = draws.next();
    splatStar(f.canvas, 2.0, 4 + (a1 - a2) / 4096.0, 4 + (a3 - a4) / 4096.0, 0.0, PF_Pixel{255, 200, 100, 50},
              &wantDepth.world, &wantOutput.world);
    splatStar(f.canvas, 2.0, 20 + (b1 - b2) / 4096.0, 12 + (b3 - b4) / 4096.0, 0.0, PF_Pixel{255, 40, 80, 120},
              &wantDepth.world, &wantOutput.world);

    EXPECT_EQ(f.run(), PF_Err_NONE);
    EXPECT_EQ(f.output.pixelBytes(), wantOutput.pixelBytes());
    EXPECT_EQ(f.depth.pixelBytes(), wantDepth.pixelBytes());
    EXPECT_EQ(f.input.px8(20, 12).alpha, 255) << "the source is never changed";
}

// One grid point at the frame centre, so its position does not depend on the
// perspective factor; the centre output pixel carries the star's alpha (inner
// disc), also when the fade took it to 0. Near the front of the cycle the
// perspective factor is about 3 and the dot reaches the next pixel; at radius 1
// or less it does not.
TEST(StarField, WrapFadeAndMinimumSize) {
    struct Case {
        const char* name;
        double depthPhase;
        double sizeFactor;
        uint8_t alpha8;
        uint16_t alpha16;
        bool reachesNeighbour;
    };
    const Case cases[] = {
        {"phase exactly 0", 0.0, 1.0, 0, 0, true},
        {"three whole cycles wrap to 0", 196608.0, 1.0, 0, 0, true},
        {"just below 0 wraps to exactly 65536", -1.0 / 1099511627776.0, 1.0, 0, 0, false},
        // 255 x 1000 x 15 / 65536 = 58.4; 32768 x 1000 x 15 / 65536 = 7500.
        {"inside the near ramp, two cycles up", 132072.0, 1.0, 58, 7500, true},
        {"two cycles down into the near ramp", -130072.0, 1.0, 58, 7500, true},
        {"at the ramp's width", 4369.066666666667, 1.0, 255, 32768, true},
        {"middle of the cycle", kUnitPhase, 1.0, 255, 32768, false},
        // Faded to 58 (7500) at 64536, then radius 0.434 < 0.5 scales it by 0.868.
        {"far ramp, then the minimum size", -1000.0, 1.0, 50, 6513, false},
        {"radius 0.25 halves the alpha", kUnitPhase, 0.25, 127, 16384, false},
        {"radius 0.3", kUnitPhase, 0.3, 153, 19660, false},
        {"radius 0.5 is left alone", kUnitPhase, 0.5, 255, 32768, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Field<PF_Pixel> f(8, 8);
            f.input.px8(4, 4) = PF_Pixel{255, 90, 60, 30};
            f.constants.depthOffset = c.depthPhase;
            f.constants.sizeFactor = c.sizeFactor;
            EXPECT_EQ(f.run(), PF_Err_NONE);
            const PF_Pixel got = f.output.px8(4, 4);
            EXPECT_TRUE(samePixel(got, PF_Pixel{c.alpha8, 90, 60, 30})) << "8 bit: " << describe(got);
            EXPECT_EQ(!samePixel(f.output.px8(5, 4), PF_Pixel{0, 0, 0, 0}), c.reachesNeighbour);
        }
        {
            Field<PF_Pixel16> f(8, 8);
            f.input.px16(4, 4) = PF_Pixel16{32768, 9000, 6000, 3000};
            f.constants.depthOffset = c.depthPhase;
            f.constants.sizeFactor = c.sizeFactor;
            EXPECT_EQ(f.run(), PF_Err_NONE);
            const PF_Pixel16 got = f.output.px16(4, 4);
            EXPECT_TRUE(samePixel(got, PF_Pixel16{c.alpha16, 9000, 6000, 3000})) << "16 bit: " << describe(got);
            EXPECT_EQ(!samePixel(f.output.px16(5, 4), PF_Pixel16{0, 0, 0, 0}), c.reachesNeighbour);
        }
    }
}

TEST(StarField, StarInFrameTouchesTheClosedRectangle) {
    struct Case {
        const char* name;
        double centreX, centreY;
        bool inside;
    };
    // Frame 20 x 10, radius 2.
    const Case cases[] = {
        {"inside", 10, 5, true},
        {"touches the left edge", -2, 5, true},
        {"left of the left edge", -2.0000000000000004, 5, false},
        {"touches the top edge", 10, -2, true},
        {"above the top edge", 10, -2.0000000000000004, false},
        {"touches the right edge", 22, 5, true},
        {"right of the right edge", 22.000000000000004, 5, false},
        {"touches the bottom edge", 10, 12, true},
        {"below the bottom edge", 10, 12.000000000000002, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(starInFrame(20, 10, 2, c.centreX, c.centreY), c.inside);
    }
}

// The frame is 8 x 8 full-resolution units inside a 16 x 16 output, so a culled
// star would still have room to be drawn. Perspective factor 2 and radius 1:
// the one grid point (4, 4) lands at 8 - frameCentre on each axis.
TEST(StarField, CullAtTheFrameEdge) {
    struct Case {
        const char* name;
        double frameCentreX, frameCentreY;
        std::vector<Spot> stars;
    };
    const Case cases[] = {
        {"touches the right edge", -1, 4, {{9, 4}}},
        {"beyond the right edge", -2, 4, {}},
        {"touches the bottom edge", 4, -1, {{4, 9}}},
        {"beyond the bottom edge", 4, -2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field<PF_Pixel> f(16, 16);
        f.canvas.fullWidth = 8;
        f.canvas.fullHeight = 8;
        f.input.px8(4, 4) = PF_Pixel{255, 90, 60, 30};
        f.constants.frameCentreX = c.frameCentreX;
        f.constants.frameCentreY = c.frameCentreY;
        f.constants.depthOffset = kDoublePhase;
        EXPECT_EQ(f.run(), PF_Err_NONE);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                PF_Pixel want{0, 0, 0, 0};
                for (const Spot& s : c.stars)
                    if (s.x == x && s.y == y) want = PF_Pixel{255, 90, 60, 30};
                EXPECT_TRUE(samePixel(f.output.px8(x, y), want)) << "pixel (" << x << ", " << y << ")";
            }
    }
}
