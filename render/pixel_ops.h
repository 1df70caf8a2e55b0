// Pixel types of the two bit depths and the straight-alpha over operation.
#ifndef GLIMMERFLIGHT_PIXEL_OPS_H
#define GLIMMERFLIGHT_PIXEL_OPS_H

#include <cstdint>
#include <cstring>

#include "host/host_api.h"

// Everything in which the 8-bit and 16-bit twins differ.
template <class Pixel>
struct PixelTraits;

template <>
struct PixelTraits<PF_Pixel> {
    using Channel = uint8_t;
    static constexpr int32_t kFull = 255;
    // 1 / (255 * 256) rounded to single precision: (-gap / 256) * (alpha / full).
    static float behindScale() {
        const uint32_t bits = 0x37808081u;
        float k;
        std::memcpy(&k, &bits, sizeof k);
        return k;
    }
    static bool isOpaque(uint32_t alpha) { return alpha >= 255; }
};

template <>
struct PixelTraits<PF_Pixel16> {
    using Channel = uint16_t;
    static constexpr int32_t kFull = 32768;
    static float behindScale() { return 1.0f / 8388608.0f; }  // 2^-23 = 1 / (32768 * 256)
    static bool isOpaque(uint32_t alpha) { return alpha >= 32768; }
};

// result = top over bottom; result may alias either input.
inline void compositeOver(const PF_Pixel* top, const PF_Pixel* bottom, PF_Pixel* result) {
    const int32_t ta = top->alpha;
    const int32_t ba = bottom->alpha;
    if (ba == 0 || ta == 255) {
        *result = *top;
        return;
    }
    if (ta == 0) {
        *result = *bottom;
        return;
    }
    const int32_t wT = 255 * ta;
    const int32_t wB = ba * (255 - ta);
    const int32_t sum = wT + wB;
    const PF_Pixel t = *top;
    const PF_Pixel b = *bottom;
    result->alpha = static_cast<uint8_t>(ta + ba - (ta * ba) / 255);
    result->red = static_cast<uint8_t>((t.red * wT + b.red * wB) / sum);
    result->green = static_cast<uint8_t>((t.green * wT + b.green * wB) / sum);
    result->blue = static_cast<uint8_t>((t.blue * wT + b.blue * wB) / sum);
}

inline void compositeOver(const PF_Pixel16* top, const PF_Pixel16* bottom, PF_Pixel16* result) {
    const uint32_t ta = top->alpha;
    const uint32_t ba = bottom->alpha;
    if (ba == 0) {
        *result = *top;
        return;
    }
    if (ta == 0) {
        *result = *bottom;
        return;
    }
    // A top alpha above full counts as full for the bottom's weight, so the
    // weights never wrap to a zero divisor; in range this is the plain formula.
    const uint32_t topCover = ta < 32768u ? ta : 32768u;
    const uint32_t wT = ta;
    const uint32_t wB = ((32768u - topCover) * ba) >> 15;
    const uint32_t sum = wT + wB;
    const PF_Pixel16 t = *top;
    const PF_Pixel16 b = *bottom;
    result->alpha = static_cast<uint16_t>(ta + ba - ((ta * ba) >> 15));
    result->red = static_cast<uint16_t>((t.red * wT + b.red * wB) / sum);
    result->green = static_cast<uint16_t>((t.green * wT + b.green * wB) / sum);
    result->blue = static_cast<uint16_t>((t.blue * wT + b.blue * wB) / sum);
}

template <class Pixel>
inline Pixel* pixelAt(const PF_EffectWorld* world, int32_t x, int32_t y) {
    return reinterpret_cast<Pixel*>(static_cast<char*>(world->data) + static_cast<ptrdiff_t>(y) * world->rowbytes) +
           x;
}

#endif
