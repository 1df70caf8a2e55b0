// The sample conversions between host worlds and PNG images.
#include "imageio/world_image.h"

#include <cstring>

void layerFromImage(const PngImage& image, int32_t downsampleX, int32_t downsampleY, bool deep, HostWorld& layer) {
    const int32_t width = (image.width + downsampleX - 1) / downsampleX;
    const int32_t height = (image.height + downsampleY - 1) / downsampleY;
    layer.allocate(width, height, deep);
    auto* base = static_cast<uint8_t*>(layer.world.data);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(layer.world.rowbytes);
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t* s = image.pixel(x * downsampleX, y * downsampleY);
            // RGBA in the file, ARGB in the world.
            const uint16_t argb[4] = {s[3], s[0], s[1], s[2]};
            if (deep) {
                PF_Pixel16 p;
                uint16_t* c = &p.alpha;
                for (int i = 0; i < 4; ++i)
                    c[i] = image.bitDepth == 16 ? png16ToWorld16(argb[i]) : png8ToWorld16(argb[i]);
                std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
            } else {
                PF_Pixel p;
                uint8_t* c = &p.alpha;
                for (int i = 0; i < 4; ++i)
                    c[i] = image.bitDepth == 16 ? png16ToWorld8(argb[i]) : static_cast<uint8_t>(argb[i]);
                std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
            }
        }
    }
}

void imageFromWorld(const PF_EffectWorld& world, PngImage& image) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    image.width = world.width;
    image.height = world.height;
    image.bitDepth = deep ? 16 : 8;
    image.samples.resize(static_cast<size_t>(world.width) * static_cast<size_t>(world.height) * 4);
    const auto* base = static_cast<const uint8_t*>(world.data);
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x) {
            worldPixelSamples(row, x, deep, image.pixel(x, y));
        }
    }
}
