// The layer made from a decoded image: which image pixel lands in each layer
// pixel when downsampling, the world's alpha-first order, row padding left
// alone, and the sample scaling between 8-bit, 16-bit and deep worlds.
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/world_image.h"

using namespace gf;

namespace {

// A 5 x 4 image whose pixel (x, y) holds red = x, green = y, blue = a fixed
// value and alpha = another, each scaled by unit.
PngImage positions(int bitDepth, uint16_t blue, uint16_t alpha) {
    PngImage image;
    image.width = 5;
    image.height = 4;
    image.bitDepth = bitDepth;
    const uint16_t unit = bitDepth == 16 ? 257 : 1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.samples.insert(image.samples.end(), {uint16_t(x * 10 * unit), uint16_t(y * 10 * unit), blue, alpha});
    return image;
}

// Layer pixel (x, y) as alpha, red, green, blue.
void layerPixel(const HostWorld& layer, int32_t x, int32_t y, uint32_t argb[4]) {
    const auto* row = static_cast<const uint8_t*>(layer.world.data) + size_t(y) * size_t(layer.world.rowbytes);
    if (layer.deep()) {
        PF_Pixel16 p;
        std::memcpy(&p, row + size_t(x) * sizeof p, sizeof p);
        const uint32_t v[4] = {p.alpha, p.red, p.green, p.blue};
        std::memcpy(argb, v, sizeof v);
    } else {
        PF_Pixel p;
        std::memcpy(&p, row + size_t(x) * sizeof p, sizeof p);
        const uint32_t v[4] = {p.alpha, p.red, p.green, p.blue};
        std::memcpy(argb, v, sizeof v);
    }
}

TEST(LayerFromImage, PixelsSamplesAndOrderForEveryDepth) {
    const struct {
        const char* name;
        int bitDepth;
        bool deep;
        int32_t downX, downY;
        uint16_t blue, alpha;  // in the image
        uint32_t (*scale)(uint32_t);  // an image sample to the layer's
        uint32_t blueOut, alphaOut;
    } rows[] = {
        {"8 bits into 8", 8, false, 1, 1, 128, 255, [](uint32_t v) { return v; }, 128, 255},
        {"8 bits into deep", 8, true, 1, 1, 128, 255, [](uint32_t v) { return uint32_t(png8ToWorld16(v)); }, 16448,
         32768},
        {"16 bits into 8", 16, false, 1, 1, 32896, 65535, [](uint32_t v) { return uint32_t(png16ToWorld8(v)); }, 128,
         255},
        {"16 bits into deep", 16, true, 1, 1, 32896, 65535, [](uint32_t v) { return uint32_t(png16ToWorld16(v)); },
         16448, 32768},
        {"8 bits downsampled 2 x 3", 8, false, 2, 3, 7, 200, [](uint32_t v) { return v; }, 7, 200},
        {"16 bits into deep downsampled 3 x 2", 16, true, 3, 2, 0, 1,
         [](uint32_t v) { return uint32_t(png16ToWorld16(v)); }, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PngImage image = positions(row.bitDepth, row.blue, row.alpha);
        HostWorld layer;
        layerFromImage(image, row.downX, row.downY, row.deep, layer);
        ASSERT_EQ(layer.world.width, (5 + row.downX - 1) / row.downX);
        ASSERT_EQ(layer.world.height, (4 + row.downY - 1) / row.downY);
        ASSERT_EQ(layer.deep(), row.deep);
        for (int32_t y = 0; y < layer.world.height; ++y) {
            for (int32_t x = 0; x < layer.world.width; ++x) {
                uint32_t argb[4];
                layerPixel(layer, x, y, argb);
                // The image pixel at (x * downX, y * downY): its red and green
                // tell its place.
                const uint32_t unit = row.bitDepth == 16 ? 257 : 1;
                const uint32_t red = uint32_t(x * row.downX) * 10 * unit, green = uint32_t(y * row.downY) * 10 * unit;
                EXPECT_EQ(argb[0], row.alphaOut) << x << "," << y;
                EXPECT_EQ(argb[1], row.scale(red)) << x << "," << y;
                EXPECT_EQ(argb[2], row.scale(green)) << x << "," << y;
                EXPECT_EQ(argb[3], row.blueOut) << x << "," << y;
            }
            // The padding after each row stays as the world was made.
            const auto* rowStart =
                static_cast<const uint8_t*>(layer.world.data) + size_t(y) * size_t(layer.world.rowbytes);
            const size_t used = size_t(layer.world.width) * (row.deep ? 8 : 4);
            for (size_t i = used; i < size_t(layer.world.rowbytes); ++i) EXPECT_EQ(rowStart[i], 0) << y;
        }
    }
}

}  // namespace
