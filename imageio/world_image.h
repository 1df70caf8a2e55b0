// Conversions between PNG images and host worlds.
#ifndef GLIMMERFLIGHT_IMAGEIO_WORLD_IMAGE_H
#define GLIMMERFLIGHT_IMAGEIO_WORLD_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/png_io.h"
#include "hostkit/host_world.h"
#include "host/host_api.h"

namespace gf {

// Sample conversions between PNG files and worlds (16-bit worlds have full = 32768).
inline uint8_t png16ToWorld8(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }
inline uint16_t png8ToWorld16(uint32_t v) { return static_cast<uint16_t>((v * 32768 + 127) / 255); }
inline uint16_t png16ToWorld16(uint32_t v) { return static_cast<uint16_t>((v * 32768 + 32767) / 65535); }
inline uint16_t world16ToPng16(uint32_t v) {
    return static_cast<uint16_t>(((v < 32768 ? v : 32768) * 65535 + 16384) / 32768);
}

// Pixel x of a world row as red, green, blue and alpha in output sample units:
// as they are for an 8-bit world, converted to 16-bit PNG samples for a deep one.
template <class Sample>
inline void worldPixelSamples(const uint8_t* row, int32_t x, bool deep, Sample rgba[4]) {
    if (deep) {
        PF_Pixel16 p;
        std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
        rgba[0] = world16ToPng16(p.red);
        rgba[1] = world16ToPng16(p.green);
        rgba[2] = world16ToPng16(p.blue);
        rgba[3] = world16ToPng16(p.alpha);
    } else {
        PF_Pixel p;
        std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
        rgba[0] = p.red;
        rgba[1] = p.green;
        rgba[2] = p.blue;
        rgba[3] = p.alpha;
    }
}

// The layer handed to the effect: ceil(W / N) x ceil(H / M) pixels, pixel
// (x, y) taken unfiltered from source pixel (x * N, y * M), converted to the
// world's depth.
void layerFromImage(const PngImage& image, int32_t downsampleX, int32_t downsampleY, bool deep, HostWorld& layer);

// An RGBA image of the world: 8-bit samples for an 8-bit world, 16-bit ones
// for a 16-bit world; colour is kept even where alpha is 0.
void imageFromWorld(const PF_EffectWorld& world, PngImage& image);

}  // namespace gf

#endif
