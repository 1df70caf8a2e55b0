// The star splat: a dot shaded like a small sphere, tested against and partly
// written into the depth buffer, composited with straight alpha.
#include "render/star_splat.h"

#include <cmath>

#include "render/pixel_ops.h"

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

template <class Pixel>
void splat(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth, Pixel colour,
           PF_EffectWorld* depthBuffer, PF_EffectWorld* output) {
    using Traits = PixelTraits<Pixel>;
    using Channel = typename Traits::Channel;

    if (0.1 > radius) {
        return;
    }
    // The depth of every covered pixel lies between (depth - radius) and depth;
    // a star whose depths do not fit the buffer's 32-bit entries is not drawn.
    const double nearSteps = (depth - radius) * kDepthStepsPerUnit;
    const double farSteps = depth * kDepthStepsPerUnit;
    if (!(nearSteps > -2147483000.0 && farSteps < 2147483000.0)) {
        return;
    }
    const int32_t W = output->width;
    const int32_t H = output->height;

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

    const double syCentre = canvas.scaleY * centreY;
    const double syRadius = canvas.scaleY * radius;
    int32_t top, bottom;
    if (!boxBound(syCentre - syRadius, &top) || !boxBound(syCentre + syRadius + 1, &bottom)) {
        return;
    }
    if (top > H - 1 || bottom < 0) {
        return;
    }
    if (top < 0) top = 0;
    if (bottom > H - 1) bottom = H - 1;

    const double radiusSq = radius * radius;
    const double invRadius = 1 / radius;
    const double inner = radius - canvas.meanPixelSize;
    const double innerSq = inner < 0 ? -(inner * inner) : inner * inner;
    const double falloffScale = 0.5 / radiusSq;
    const double edgeFactor = (1 / (radiusSq - innerSq)) * colour.alpha;
    const float behindScale = Traits::behindScale();
    const int32_t colourAlpha = colour.alpha;

    const double dxStart = (sxCentre - left) * canvas.invScaleX;
    const double invScaleX = canvas.invScaleX;

    for (int32_t y = top; y <= bottom; ++y) {
        const double dy = (syCentre - y) * canvas.invScaleY;
        const double dySq = dy * dy;
        double dx = dxStart;
        Pixel* p = pixelAt<Pixel>(output, left, y);
        int32_t* z = pixelAt<int32_t>(depthBuffer, left, y);
        for (int32_t x = left; x <= right; ++x, ++p, ++z, dx -= invScaleX) {
            const double distSq = dx * dx + dySq;
            // Written as "not inside" so that a distance that is not a number
            // (a zero or infinite scale) leaves the pixel alone too.
            if (!(distSq < radiusSq)) {
                continue;
            }
            const int32_t starDepth =
                static_cast<int32_t>(((distSq - radiusSq) * invRadius + depth) * kDepthStepsPerUnit);
            // Recorded depths may be anything the buffer holds, so the gap is
            // taken in 64 bits where the 32-bit difference could overflow.
            const int64_t depthGap = static_cast<int64_t>(*z) - starDepth;
            const float scaled = static_cast<float>(distSq * falloffScale);
            const float falloff = 1.0f - scaled;

            Pixel starPixel = colour;
            starPixel.red = static_cast<Channel>(static_cast<int32_t>(static_cast<float>(colour.red) * falloff));
            starPixel.green = static_cast<Channel>(static_cast<int32_t>(static_cast<float>(colour.green) * falloff));
            starPixel.blue = static_cast<Channel>(static_cast<int32_t>(static_cast<float>(colour.blue) * falloff));
            const bool rimBand = distSq > innerSq;

            if (depthGap >= 0) {
                if (rimBand) {
                    starPixel.alpha = static_cast<Channel>(static_cast<int32_t>((radiusSq - distSq) * edgeFactor));
                } else {
                    *z = starDepth;
                }
                if (depthGap < 256) {
                    const float frontWeight = static_cast<float>(256 - static_cast<int32_t>(depthGap)) * 0.00390625f;
                    const Pixel under = *p;
                    auto mixFront = [frontWeight](int32_t below, int32_t c) {
                        const float product = static_cast<float>(below - c) * frontWeight;
                        const float sum = product + static_cast<float>(c);
                        return static_cast<Channel>(static_cast<int32_t>(sum));
                    };
                    starPixel.red = mixFront(under.red, starPixel.red);
                    starPixel.green = mixFront(under.green, starPixel.green);
                    starPixel.blue = mixFront(under.blue, starPixel.blue);
                }
                compositeOver(&starPixel, p, p);
            } else {
                if (Traits::isOpaque(p->alpha)) {
                    continue;
                }
                if (depthGap >= -255) {
                    const float behindWeight =
                        static_cast<float>(-static_cast<int32_t>(depthGap) * colourAlpha) * behindScale;
                    const Pixel above = *p;
                    auto mixBehind = [behindWeight](int32_t c, int32_t above) {
                        const float product = static_cast<float>(c - above) * behindWeight;
                        const float sum = product + static_cast<float>(above);
                        return static_cast<Channel>(static_cast<int32_t>(sum));
                    };
                    starPixel.red = mixBehind(starPixel.red, above.red);
                    starPixel.green = mixBehind(starPixel.green, above.green);
                    starPixel.blue = mixBehind(starPixel.blue, above.blue);
                }
                if (rimBand) {
                    starPixel.alpha = static_cast<Channel>(static_cast<int32_t>((radiusSq - distSq) * edgeFactor));
                }
                compositeOver(p, &starPixel, p);
            }
        }
    }
}

}  // namespace

void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth, PF_Pixel colour,
               PF_EffectWorld* depthBuffer, PF_EffectWorld* output) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output);
}

void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
               PF_Pixel16 colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output) {
    splat(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output);
}
