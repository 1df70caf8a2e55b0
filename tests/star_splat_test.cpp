// The star splat and the over operation on small worlds with exact values.
#include <gtest/gtest.h>

#include "render/pixel_ops.h"
#include "render/star_splat.h"
#include "tests/fake_host.h"

namespace {

// Scale divides the first five fields and fills the last two: scale 2 gives inv 0.5, so the first
// two fields become 10.
StarCanvas unitCanvas(double scale = 1.0) {
    const double inv = 1.0 / scale;
    return StarCanvas{20 * inv, 20 * inv, inv, inv, inv, scale, scale};
}

struct Scene8 {
    TestWorld out{20, 20, false};
    TestWorld depth{20, 20, false, 20};
    Scene8() {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                out.px8(x, y) = PF_Pixel{0, 0, 0, 0};
                // With no depth recorded at the start, both expectations can only be met by the
                // splat.
                depth.depth(x, y) = kDepthNothing;
            }
    }
};

}  // namespace

TEST(StarSplat8, NinePixelDot) {
    Scene8 s;
    splatStar(unitCanvas(), 2.0, 10, 10, 100, PF_Pixel{255, 200, 100, 50}, &s.depth.world, &s.out.world);
    EXPECT_EQ(s.out.px8(10, 10).alpha, 255);
    // The call's 100 less its 2.0 is 98, stored as 98 x 256 = 25088.
    EXPECT_EQ(s.depth.depth(10, 10), 98 * 256);
}
