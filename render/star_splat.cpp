// The star splat: a dot shaded like a small sphere, tested against and partly
// written into the depth buffer, composited with straight alpha.
#include "render/star_splat.h"

#include <cmath>
#include <cstring>

#include "render/pixel_ops.h"
#include "render/splat_lanes.h"

namespace {

// Box bounds truncate toward zero; values beyond the 32-bit range are pinned to
// its ends, which the clipping to the output turns into the same box.
bool boxBound(double v, int32_t* out) {
    if (!(v == v)) {
        return false;
    }
    if (v >= 2147483647.0) {
        *out = 2147483647;
    } else if (v <= -2147483648.0) {
        *out = INT32_MIN;
    } else {
        *out = static_cast<int32_t>(v);
    }
    return true;
}

// Asks for the cache line at p ahead of a write; nothing where the compiler has no way.
inline void prefetchForWrite(const char* p) {
#if defined(__wasm__)
    // WebAssembly has no prefetch (the compiler drops the builtin), so the
    // line is read now instead.
    (void)*static_cast<const volatile char*>(p);
#elif defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// The pixel's work is taken into the loops that call it, as GCC does anyway;
// a call for every covered pixel cost WebAssembly some 5 % of a Size 400 frame.
#if defined(__GNUC__)
#define GLIMMERFLIGHT_INLINE inline __attribute__((always_inline))
#else
#define GLIMMERFLIGHT_INLINE inline
#endif

// Truncation toward zero of a value known to lie far inside 32 bits (each
// caller states why). In WebAssembly a plain conversion is a range test
// around a trapping instruction that V8 guards once more; rounding toward
// zero and reading the integer from the mantissa after adding 1.5 x 2^23
// (float, inside +-2^22) or 1.5 x 2^52 (double) gives the same value
// without a branch.
inline int32_t truncatedInRange(float v) {
#if defined(__wasm__)
    const float shifted = __builtin_truncf(v) + 12582912.0f;
    int32_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return bits - 0x4B400000;
#else
    return static_cast<int32_t>(v);
#endif
}
inline int32_t truncatedInRange(double v) {
#if defined(__wasm__)
    const double shifted = __builtin_trunc(v) + 6755399441055744.0;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
#else
    return static_cast<int32_t>(v);
#endif
}

// The per-star values and the work for one covered pixel.
template <class Pixel>
struct StarDot {
    using Traits = PixelTraits<Pixel>;
    using Channel = typename Traits::Channel;

    double radiusSq;
    double invRadius;
    double innerSq;
    double falloffScale;
    double edgeFactor;
    double depth;
    Pixel colour;
    float behindScale;

    float red, green, blue;  // the colour's channels as floating values

    int32_t starDepth(double distSq) const {
        // The splat draws only stars whose depths fit inside +-2147483000 steps.
        return truncatedInRange(((distSq - radiusSq) * invRadius + depth) * kDepthStepsPerUnit);
    }
    float falloff(double distSq) const {
        const float scaled = static_cast<float>(distSq * falloffScale);
        return 1.0f - scaled;
    }

    // The colour shaded by the falloff: full at the centre, half at the rim
    // (channel values, so the products are too).
    Pixel shaded(float falloff) const {
        Pixel starPixel = colour;
        starPixel.red = static_cast<Channel>(truncatedInRange(red * falloff));
        starPixel.green = static_cast<Channel>(truncatedInRange(green * falloff));
        starPixel.blue = static_cast<Channel>(truncatedInRange(blue * falloff));
        return starPixel;
    }

    // Taken in the rim only, where it lies from 0 to the colour's alpha.
    Channel rimAlpha(double distSq) const {
        return static_cast<Channel>(truncatedInRange((radiusSq - distSq) * edgeFactor));
    }

    GLIMMERFLIGHT_INLINE void paintAt(double distSq, Pixel* p, int32_t* z) const {
        paint(distSq, starDepth(distSq), falloff(distSq), p, z);
    }

    // One pixel with distSq < radiusSq, given its starDepth and falloff; p and
    // z are its output and depth entries.
    GLIMMERFLIGHT_INLINE void paint(double distSq, int32_t starDepth, float falloff, Pixel* p, int32_t* z) const {
        // Recorded depths may be anything the buffer holds, so the gap is
        // taken in 64 bits where the 32-bit difference could overflow.
        const int64_t depthGap = static_cast<int64_t>(*z) - starDepth;
        const bool rimBand = distSq > innerSq;

        if (depthGap >= 0) {
            Pixel starPixel = shaded(falloff);
            if (rimBand) {
                starPixel.alpha = rimAlpha(distSq);
            } else {
                *z = starDepth;
            }
            if (depthGap < 256) {
                const float frontWeight = static_cast<float>(256 - static_cast<int32_t>(depthGap)) * 0.00390625f;
                const Pixel under = *p;
                // A weight from 1/256 to 1 between two channel values.
                auto mixFront = [frontWeight](int32_t below, int32_t c) {
                    const float product = static_cast<float>(below - c) * frontWeight;
                    const float sum = product + static_cast<float>(c);
                    return static_cast<Channel>(truncatedInRange(sum));
                };
                starPixel.red = mixFront(under.red, starPixel.red);
                starPixel.green = mixFront(under.green, starPixel.green);
                starPixel.blue = mixFront(under.blue, starPixel.blue);
            }
            if (starPixel.alpha == Traits::kFull) {
                *p = starPixel;  // a full top covers the bottom whatever it holds
            } else {
                compositeOver(&starPixel, p, p);
            }
        } else {
            if (Traits::isOpaque(p->alpha)) {
                return;
            }
            Pixel starPixel = shaded(falloff);
            if (depthGap >= -255) {
                const float behindWeight =
                    static_cast<float>(-static_cast<int32_t>(depthGap) * static_cast<int32_t>(colour.alpha)) *
                    behindScale;
                const Pixel above = *p;
                // The weight is at most 2 (a 16-bit alpha above full), the
                // channels below 65536.
                auto mixBehind = [behindWeight](int32_t c, int32_t above) {
                    const float product = static_cast<float>(c - above) * behindWeight;
                    const float sum = product + static_cast<float>(above);
                    return static_cast<Channel>(truncatedInRange(sum));
                };
                starPixel.red = mixBehind(starPixel.red, above.red);
                starPixel.green = mixBehind(starPixel.green, above.green);
                starPixel.blue = mixBehind(starPixel.blue, above.blue);
            }
            if (rimBand) {
                starPixel.alpha = rimAlpha(distSq);
            }
            compositeOver(p, &starPixel, p);
        }
    }
};

#if GLIMMERFLIGHT_SPLAT_VECTOR

// Four neighbouring covered pixels as lanes: the alpha and the three channels.
struct Quad {
    lanes::I32 alpha, red, green, blue;
};

inline Quad selectQuad(lanes::I32 mask, const Quad& a, const Quad& b) {
    return {lanes::select(mask, a.alpha, b.alpha), lanes::select(mask, a.red, b.red),
            lanes::select(mask, a.green, b.green), lanes::select(mask, a.blue, b.blue)};
}

// The over operation and the pixel layout in lanes, one record per pixel type
// like PixelTraits. Each integer quotient of the over operation comes from
// IEEE division and truncation, which give it exactly while the numerator and
// the quotient times the divisor stay below 2^24 in float (8 bit: at most
// 255 x 65025) or 2^53 in double (16 bit: below 2^32).
template <class Pixel>
struct QuadOps;

template <>
struct QuadOps<PF_Pixel> {
    static constexpr int32_t kChannelBits = 0xFF;

    // Memory order alpha, red, green, blue: the alpha is the low byte.
    static Quad load(const PF_Pixel* p) {
        using namespace lanes;
        const I32 v = lanes::load(p);
        const I32 byte = splat(0xFF);
        return {bitAnd(v, byte), bitAnd(shiftRight<8>(v), byte), bitAnd(shiftRight<16>(v), byte), shiftRight<24>(v)};
    }
    static void store(PF_Pixel* p, const Quad& q) {
        using namespace lanes;
        lanes::store(p, bitOr(bitOr(q.alpha, shiftLeft<8>(q.red)), bitOr(shiftLeft<16>(q.green), shiftLeft<24>(q.blue))));
    }
    static lanes::I32 opaque(lanes::I32 alpha) { return lanes::equal(alpha, lanes::splat(255)); }

    static Quad over(const Quad& top, const Quad& bottom) {
        using namespace lanes;
        const F32 ta = toFloat(top.alpha);
        const F32 ba = toFloat(bottom.alpha);
        const F32 wT = mulF(splatF(255.0f), ta);
        const F32 wB = mulF(ba, subF(splatF(255.0f), ta));
        const F32 sum = addF(wT, wB);
        auto mix = [&](I32 t, I32 b) { return truncated(divF(addF(mulF(toFloat(t), wT), mulF(toFloat(b), wB)), sum)); };
        const Quad mixed{sub(add(top.alpha, bottom.alpha), truncated(divF(mulF(ta, ba), splatF(255.0f)))),
                         mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue)};
        // Over a transparent bottom the top is kept (the weights would be 0 / 0).
        return selectQuad(equal(bottom.alpha, splat(0)), top, mixed);
    }
};

template <>
struct QuadOps<PF_Pixel16> {
    static constexpr int32_t kChannelBits = 0xFFFF;

    // The first 32 bits of each pixel hold alpha (low half) and red, the next green and blue.
    static Quad load(const PF_Pixel16* p) {
        using namespace lanes;
        const I32 p01 = lanes::load(p);
        const I32 p23 = lanes::load(p + 2);
        const I32 alphaRed = evens(p01, p23);
        const I32 greenBlue = odds(p01, p23);
        const I32 half = splat(0xFFFF);
        return {bitAnd(alphaRed, half), shiftRight<16>(alphaRed), bitAnd(greenBlue, half), shiftRight<16>(greenBlue)};
    }
    static void store(PF_Pixel16* p, const Quad& q) {
        using namespace lanes;
        const I32 lo = bitOr(q.alpha, shiftLeft<16>(q.red));
        const I32 hi = bitOr(q.green, shiftLeft<16>(q.blue));
        lanes::store(p, interleaveLow(lo, hi));
        lanes::store(p + 2, interleaveHigh(lo, hi));
    }
    // A 16-bit alpha of 32768 or more.
    static lanes::I32 opaque(lanes::I32 alpha) { return lanes::greater(alpha, lanes::splat(32767)); }

    // For a top alpha up to full and any bottom alpha: the weights and the
    // alpha product fit 31 bits and the weighted sums stay below 65535 x 65536,
    // so these unsigned lanes hold what the integer form holds.
    static Quad over(const Quad& top, const Quad& bottom) {
        using namespace lanes;
        const I32 ta = top.alpha;
        const I32 wB = shiftRight<15>(mulSmall(sub(splat(32768), ta), bottom.alpha));
        const F64 sum = toDouble(add(ta, wB));
        auto mix = [&](I32 t, I32 b) {
            return truncated(div(toDoubleUnsigned(add(mulSmall(t, ta), mulSmall(b, wB))), sum));
        };
        const Quad mixed{sub(add(ta, bottom.alpha), shiftRight<15>(mulSmall(ta, bottom.alpha))),
                         mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue)};
        return selectQuad(equal(bottom.alpha, splat(0)), top, mixed);
    }
};

// Four neighbouring covered pixels at once, for the cases that make up most
// of a large dot: a pixel at least 256 depth steps in front of the recorded
// surface (the shaded colour over the output; the inner disc records its
// depth), a pixel behind a full output pixel (left alone), and one at least
// 256 steps behind a partly transparent output pixel (the output over the
// shaded colour). The lanes do the scalar steps with the same IEEE and
// integer operations. Returns the bits of the lanes painted; the others,
// within 255 steps of the surface, where the colours mix by depth, are left
// as they were for the one-by-one path.
template <class Pixel>
inline int paintFour(const StarDot<Pixel>& dot, const double* dxSq, double dySq, Pixel* p, int32_t* z) {
    using namespace lanes;
    using Ops = QuadOps<Pixel>;
    // The pixel's values as StarDot works them out, step by step.
    const F64 distSq = add(loadD(dxSq), splatD(dySq));
    const I32 sd = truncated(mul(add(mul(sub(distSq, splatD(dot.radiusSq)), splatD(dot.invRadius)), splatD(dot.depth)),
                                 splatD(kDepthStepsPerUnit)));
    const F32 f = subF(splatF(1.0f), toFloat(mul(distSq, splatD(dot.falloffScale))));
    const I32 zs = load(z);
    const Quad under = Ops::load(p);
    // starDepth +- 255 cannot overflow: the splat only draws depths inside +-2147483000 steps.
    const I32 front = greater(zs, add(sd, splat(255)));
    const I32 behind = greater(sd, zs);
    const I32 farBehind = greater(sub(sd, splat(255)), zs);
    const I32 opaque = Ops::opaque(under.alpha);
    const I32 leave = bitAnd(behind, opaque);
    const I32 behindOver = andNot(farBehind, opaque);  // behind a partly transparent pixel
    const I32 inner = atMost(distSq, dot.innerSq);

    auto shadedChannel = [&](float c) { return bitAnd(truncatedProduct(c, f), splat(Ops::kChannelBits)); };
    // The rim's alpha, only taken in rim lanes, where it lies from 0 to the colour's.
    const F64 rimAlpha = mul(sub(splatD(dot.radiusSq), distSq), splatD(dot.edgeFactor));
    const I32 starAlpha = select(inner, splat(dot.colour.alpha), bitAnd(truncated(rimAlpha), splat(Ops::kChannelBits)));
    const Quad star{starAlpha, shadedChannel(dot.red), shadedChannel(dot.green), shadedChannel(dot.blue)};

    // A full star replaces what it covers; the rest is composited over it.
    const I32 overStar = andNot(front, equal(starAlpha, splat(PixelTraits<Pixel>::kFull)));

    // Over a transparent output pixel the over operation gives the star; a
    // fresh output is mostly that, so the arithmetic is skipped where no lane needs it.
    Quad result = selectQuad(front, star, under);
    if (laneBits(andNot(overStar, equal(under.alpha, splat(0)))) != 0)
        result = selectQuad(overStar, Ops::over(star, under), result);
    if (laneBits(behindOver) != 0) result = selectQuad(behindOver, Ops::over(under, star), result);
    Ops::store(p, result);
    store(z, select(bitAnd(front, inner), sd, zs));
    return laneBits(bitOr(bitOr(front, leave), behindOver));
}
#endif

}  // namespace

bool splatRowSpan(const StarCanvas& canvas, double radius, double centreY, double depth, int32_t height,
                  int32_t* top, int32_t* bottom) {
    if (0.1 > radius) {
        return false;
    }
    // The depth of every covered pixel lies between (depth - radius) and depth;
    // a star whose depths do not fit the buffer's 32-bit entries is not drawn.
    const double nearSteps = (depth - radius) * kDepthStepsPerUnit;
    const double farSteps = depth * kDepthStepsPerUnit;
    if (!(nearSteps > -2147483000.0 && farSteps < 2147483000.0)) {
        return false;
    }
    const double syCentre = canvas.scaleY * centreY;
    const double syRadius = canvas.scaleY * radius;
    if (!boxBound(syCentre - syRadius, top) || !boxBound(syCentre + syRadius + 1, bottom)) {
        return false;
    }
    if (*top > height - 1 || *bottom < 0) {
        return false;
    }
    if (*top < 0) *top = 0;
    if (*bottom > height - 1) *bottom = height - 1;
    return true;
}

namespace {

template <class Pixel>
void splat(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth, Pixel colour,
           PF_EffectWorld* depthBuffer, PF_EffectWorld* output, const SplatRows& rows) {
    using Traits = PixelTraits<Pixel>;

    const int32_t W = output->width;
    int32_t top, bottom;
    if (!splatRowSpan(canvas, radius, centreY, depth, output->height, &top, &bottom)) {
        return;
    }
    const double syCentre = canvas.scaleY * centreY;
    // A band draws only its own rows; every pixel's update reads nothing but
    // its own entries, so the bands together draw what one pass would.
    const int64_t firstRow = rows.from(top);
    if (firstRow > bottom) {
        return;
    }
    top = static_cast<int32_t>(firstRow);

    const double sxCentre = canvas.scaleX * centreX;
    const double sxRadius = canvas.scaleX * radius;
    int32_t left, right;
    if (!boxBound(sxCentre - sxRadius, &left) || !boxBound(sxCentre + sxRadius + 1, &right)) {
        return;
    }
    if (left > W - 1 || right < 0) {
        return;
    }
    if (left < 0) left = 0;
    if (right > W - 1) right = W - 1;

    StarDot<Pixel> dot;
    dot.radiusSq = radius * radius;
    dot.invRadius = 1 / radius;
    const double inner = radius - canvas.meanPixelSize;
    dot.innerSq = inner < 0 ? -(inner * inner) : inner * inner;
    dot.falloffScale = 0.5 / dot.radiusSq;
    dot.edgeFactor = (1 / (dot.radiusSq - dot.innerSq)) * colour.alpha;
    dot.depth = depth;
    dot.colour = colour;
    dot.behindScale = Traits::behindScale();
    dot.red = static_cast<float>(colour.red);
    dot.green = static_cast<float>(colour.green);
    dot.blue = static_cast<float>(colour.blue);

    const double dxStart = (sxCentre - left) * canvas.invScaleX;
    const double invScaleX = canvas.invScaleX;
    // With a finite, positive step the horizontal offsets fall column by
    // column, so in every row the covered columns form one run: it is found by
    // trimming the uncovered ends instead of testing every pixel.
    const bool oneRunPerRow = std::isfinite(dxStart) && std::isfinite(invScaleX) && invScaleX > 0;

    // The box is walked in column chunks whose horizontal terms fit on the
    // stack. A pixel's update reads nothing but its own output and depth
    // entries, so taking a chunk's rows before the next chunk's gives the same
    // result as whole rows; each column's offset is still built up by
    // repeated subtraction from the box's left edge.
    constexpr int32_t kChunk = 256;
    constexpr int32_t kAhead = 2;
    double dxSq[kChunk];
    double dx = dxStart;
    for (int32_t chunkLeft = left; chunkLeft <= right; chunkLeft += kChunk) {
        const int32_t n = right - chunkLeft + 1 < kChunk ? right - chunkLeft + 1 : kChunk;
        int32_t nearest = 0;  // the column nearest the centre, with the smallest square
        for (int32_t i = 0; i < n; ++i, dx -= invScaleX) {
            dxSq[i] = dx * dx;
            if (dxSq[i] < dxSq[nearest]) nearest = i;
        }
        for (int32_t y = top; y <= bottom; y = static_cast<int32_t>(rows.from(static_cast<int64_t>(y) + 1))) {
            const double dy = (syCentre - y) * canvas.invScaleY;
            const double dySq = dy * dy;
            Pixel* p = pixelAt<Pixel>(output, chunkLeft, y);
            int32_t* z = pixelAt<int32_t>(depthBuffer, chunkLeft, y);
            if (y + kAhead <= bottom && rows.contains(static_cast<int64_t>(y) + kAhead)) {
                // The rows of a dot are far apart in memory; asking for a later
                // row now overlaps its fetch with this row's work.
                const char* pa = reinterpret_cast<const char*>(pixelAt<Pixel>(output, chunkLeft, y + kAhead));
                const char* za = reinterpret_cast<const char*>(pixelAt<int32_t>(depthBuffer, chunkLeft, y + kAhead));
                for (int32_t b = 0; b < n * static_cast<int32_t>(sizeof(Pixel)); b += 64) prefetchForWrite(pa + b);
                for (int32_t b = 0; b < n * 4; b += 64) prefetchForWrite(za + b);
            }
            if (oneRunPerRow) {
                auto covered = [&](int32_t i) { return dxSq[i] + dySq < dot.radiusSq; };
                if (!covered(nearest)) continue;
                // Left of the nearest column the coverage only grows towards
                // it and right of it only shrinks, so both ends are bisected.
                int32_t first = 0;
                for (int32_t hi = nearest; first < hi;) {
                    const int32_t mid = first + (hi - first) / 2;
                    if (covered(mid)) {
                        hi = mid;
                    } else {
                        first = mid + 1;
                    }
                }
                int32_t last = n - 1;
                for (int32_t lo = nearest; lo < last;) {
                    const int32_t mid = last - (last - lo) / 2;
                    if (covered(mid)) {
                        lo = mid;
                    } else {
                        last = mid - 1;
                    }
                }
                int32_t i = first;
#if GLIMMERFLIGHT_SPLAT_VECTOR
                // Four pixels at a time; the lanes the vector step leaves are
                // painted one by one, which is the same as every pixel reads
                // and writes only its own entries. A colour alpha above full
                // is left to the one-by-one path.
                if (dot.colour.alpha <= Traits::kFull) {
                    for (; i + 3 <= last; i += 4) {
                        const int done = paintFour(dot, dxSq + i, dySq, p + i, z + i);
                        if (done == 0xF) continue;
                        for (int32_t k = i; k < i + 4; ++k) {
                            if (!(done & (1 << (k - i)))) dot.paintAt(dxSq[k] + dySq, p + k, z + k);
                        }
                    }
                }
#endif
                for (; i <= last; ++i) dot.paintAt(dxSq[i] + dySq, p + i, z + i);
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    const double distSq = dxSq[i] + dySq;
                    // Written as "not inside" so that a distance that is not a number
                    // leaves the pixel alone too.
                    if (!(distSq < dot.radiusSq)) continue;
                    dot.paintAt(distSq, p + i, z + i);
                }
            }
        }
    }
}

}  // namespace

void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth, PF_Pixel colour,
               PF_EffectWorld* depthBuffer, PF_EffectWorld* output) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output, SplatRows{0, 0, 0});
}

void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
               PF_Pixel16 colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output, SplatRows{0, 0, 0});
}

void splatStarRows(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
                   PF_Pixel colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output, const SplatRows& rows) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output, rows);
}

void splatStarRows(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
                   PF_Pixel16 colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output, const SplatRows& rows) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output, rows);
}
