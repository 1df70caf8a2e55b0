// The layer the farm tests render: opaque colour and a ramp of alpha, so
// that every grid cell makes a star and a shifted star moves pixels.
#ifndef GLIMMERFLIGHT_TESTS_FARM_FARM_LAYER_H
#define GLIMMERFLIGHT_TESTS_FARM_FARM_LAYER_H

#include <string>
#include <vector>

#include "tests/cli_test_util.h"

namespace gf {

inline void writeLayer(const std::string& path, int width, int height) {
    std::vector<uint16_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<uint16_t>(x * 255 / width), static_cast<uint16_t>(y * 255 / height),
                                     static_cast<uint16_t>((x * y) % 256), static_cast<uint16_t>(128 + (x + y) % 128)});
    writeRgbaPng(path, width, height, 8, rgba);
}

}  // namespace gf

#endif
