// The PNG writer's row filters: world rows as the file's samples, each row
// filtered as asked or by the adaptive choice of None, Sub and Up.
#include "imageio/png_writer_parts.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageio/world_image.h"

namespace gf {

namespace {

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// One world row as the file's samples: R, G, B, A; 16-bit ones big-endian.
void rawRow(const PF_EffectWorld& world, int32_t y, uint8_t* out) {
    const uint8_t* row = static_cast<const uint8_t*>(world.data) + static_cast<ptrdiff_t>(y) * world.rowbytes;
    if (world.world_flags & PF_WorldFlag_DEEP) {
        for (int32_t x = 0; x < world.width; ++x) {
            PF_Pixel16 p;
            std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
            const uint16_t s[4] = {world16ToPng16(p.red), world16ToPng16(p.green), world16ToPng16(p.blue),
                                   world16ToPng16(p.alpha)};
            for (int i = 0; i < 4; ++i) {
                out[8 * x + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
                out[8 * x + 2 * i + 1] = static_cast<uint8_t>(s[i]);
            }
        }
    } else {
        // Memory order alpha, red, green, blue: one rotation of the 32-bit word.
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= world.width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)),
                             _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
        }
#endif
        for (; x < world.width; ++x) {
            uint32_t v;
            std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
            const uint8_t rgba[4] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                     static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v)};
            std::memcpy(out + 4 * static_cast<size_t>(x), rgba, 4);
        }
    }
}

// A byte's cost to the adaptive filter: its distance from zero read as a
// signed value, 128 for 0x80.
inline uint32_t byteCost(uint8_t v) { return v < 128 ? v : 256u - v; }

// The adaptive filter's scores of one row: the sums of the costs of its bytes
// as they are, less the pixel to the left, and less the row above.
struct RowScores {
    uint64_t none = 0, sub = 0, up = 0;
};

RowScores scoreRow(const uint8_t* raw, const uint8_t* above, size_t rowBytes, size_t bpp) {
    RowScores s;
    size_t i = 0;
    for (; i < bpp; ++i) {
        const uint32_t c = byteCost(raw[i]);
        s.none += c;
        s.sub += c;
        s.up += byteCost(static_cast<uint8_t>(raw[i] - above[i]));
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time: the cost is the smaller of v and -v as
    // unsigned bytes (0x80 stays 128), and a sum of absolute differences
    // against zero adds eight of them into each 64-bit half, so no byte is
    // ever widened on its own. The sums are exact: the choice cannot change.
    const __m128i zero = _mm_setzero_si128();
    __m128i none = zero, sub = zero, up = zero;
    auto cost = [zero](__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(zero, v)); };
    for (; i + 16 <= rowBytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        none = _mm_add_epi64(none, _mm_sad_epu8(cost(v), zero));
        sub = _mm_add_epi64(sub, _mm_sad_epu8(cost(_mm_sub_epi8(v, left)), zero));
        up = _mm_add_epi64(up, _mm_sad_epu8(cost(_mm_sub_epi8(v, top)), zero));
    }
    auto total = [](__m128i v) {
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), v);
        return halves[0] + halves[1];
    };
    s.none += total(none);
    s.sub += total(sub);
    s.up += total(up);
#endif
    for (; i < rowBytes; ++i) {
        s.none += byteCost(raw[i]);
        s.sub += byteCost(static_cast<uint8_t>(raw[i] - raw[i - bpp]));
        s.up += byteCost(static_cast<uint8_t>(raw[i] - above[i]));
    }
    return s;
}

// out[i] = a[i] - b[i] for n bytes, modulo 256; out never overlaps a or b.
void differences(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, y));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

}  // namespace

void pngFilterRows(const PF_EffectWorld& world, PngRowFilter filter, int32_t firstRow, int32_t rows,
                   uint8_t* rowBuffers, uint8_t* out) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const size_t bpp = deep ? 8 : 4;
    const size_t rowBytes = static_cast<size_t>(world.width) * bpp;
    uint8_t* current = rowBuffers;
    uint8_t* above = rowBuffers + rowBytes;
    const bool needsAbove = filter != PngRowFilter::None && filter != PngRowFilter::Sub;
    if (needsAbove) {
        if (firstRow > 0) {
            rawRow(world, firstRow - 1, above);
        } else {
            std::memset(above, 0, rowBytes);
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* f = out + static_cast<size_t>(r) * (rowBytes + 1);
        f[0] = static_cast<uint8_t>(filter);
        uint8_t* dst = f + 1;
        uint8_t* raw = filter == PngRowFilter::None ? dst : current;
        rawRow(world, firstRow + r, raw);
        PngRowFilter rowFilter = filter;
        if (filter == PngRowFilter::Adaptive) {
            const RowScores s = scoreRow(raw, above, rowBytes, bpp);
            rowFilter = s.none <= s.sub && s.none <= s.up ? PngRowFilter::None
                                                          : (s.up <= s.sub ? PngRowFilter::Up : PngRowFilter::Sub);
            f[0] = static_cast<uint8_t>(rowFilter);
        }
        switch (rowFilter) {
        case PngRowFilter::Adaptive:
        case PngRowFilter::None:
            if (raw != dst) std::memcpy(dst, raw, rowBytes);
            break;
        case PngRowFilter::Sub:
            std::memcpy(dst, raw, bpp);
            differences(raw + bpp, raw, dst + bpp, rowBytes - bpp);
            break;
        case PngRowFilter::Up:
            differences(raw, above, dst, rowBytes);
            break;
        case PngRowFilter::Average:
            for (size_t i = 0; i < bpp; ++i) dst[i] = static_cast<uint8_t>(raw[i] - (above[i] >> 1));
            for (size_t i = bpp; i < rowBytes; ++i)
                dst[i] = static_cast<uint8_t>(raw[i] - ((raw[i - bpp] + above[i]) >> 1));
            break;
        case PngRowFilter::Paeth:
            for (size_t i = 0; i < bpp; ++i) dst[i] = static_cast<uint8_t>(raw[i] - paeth(0, above[i], 0));
            for (size_t i = bpp; i < rowBytes; ++i)
                dst[i] = static_cast<uint8_t>(raw[i] - paeth(raw[i - bpp], above[i], above[i - bpp]));
            break;
        }
        if (needsAbove) {
            uint8_t* t = above;
            above = current;
            current = t;
        }
    }
}

}  // namespace gf
