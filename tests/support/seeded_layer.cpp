// A layer of made-up pixels for tests.
#include "tests/support/seeded_layer.h"

#include <cstring>

namespace gf {

// Allocates the layer, then draws its pixels from one running 32-bit sequence in row order, so the
// picture depends on the width and depth as well as the seed.
void fillSeededLayer(HostWorld& layer, int32_t width, int32_t height, bool deep, uint32_t seed) {
    layer.allocate(width, height, deep);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            if (deep) {
                // The mask keeps red and green within 0 to 32767, just under the 32768 used for
                // alpha.
                const PF_Pixel16 p = {32768, static_cast<uint16_t>((seed >> 9) & 0x7FFF),
                                      static_cast<uint16_t>((seed >> 3) & 0x7FFF), 9000};
                std::memcpy(layer.row(y) + x * 8, &p, 8);
            } else {
                const PF_Pixel p = {255, static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
                                    static_cast<uint8_t>(x * 9)};
                std::memcpy(layer.row(y) + x * 4, &p, 4);
            }
        }
}

}  // namespace gf
