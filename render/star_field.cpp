// The star field pass.
#include "render/star_field.h"

#include <cmath>

#include "render/pixel_ops.h"
#include "render/star_splat.h"

uint32_t starSeed = 0;

namespace {

constexpr double kCycle = 65536.0;
constexpr double kFadeWidth = 4369.066666666667;       // 65536 / 15
constexpr double kFadeSlope = 0.0002288818359375;      // 15 / 65536
constexpr double kPerspectiveCentre = 21845.11488;     // 65536 * 0.33333

inline int32_t truncToInt(double v) { return static_cast<int32_t>(v); }

// k steps of the generator in one: the state after them is mul * state + add
// (mod 2^32), the same value as k single steps.
struct GeneratorSteps {
    uint32_t mul;
    uint32_t add;
};
constexpr GeneratorSteps generatorSteps(int k) {
    GeneratorSteps s{1u, 0u};
    for (int i = 0; i < k; ++i) {
        s.mul = s.mul * 1103515245u;
        s.add = s.add * 1103515245u + 12345u;
    }
    return s;
}
constexpr GeneratorSteps kSteps[7] = {generatorSteps(0), generatorSteps(1), generatorSteps(2), generatorSteps(3),
                                      generatorSteps(4), generatorSteps(5), generatorSteps(6)};

// A draw's value from the state the step left.
inline int32_t drawValue(uint32_t state) { return static_cast<int32_t>((state >> 16) & 0x7FFF); }

// A row number for the host: truncated, and pinned to the 32-bit range (a
// bounded walk never reaches its ends).
inline int32_t progressValue(double v) {
    if (!(v > -2147483648.0)) return v == v ? INT32_MIN : 0;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Source column or row of a grid position. Positions at or below -1, beyond
// the 32-bit range or not a number lie outside every layer and map to -1.
inline int32_t sourceIndex(double v) { return (v > -1.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : -1; }

}  // namespace

const char* gridWalkRefusal(const StarCanvas& canvas, double gridStep) {
    const double halfStep = gridStep * 0.5;
    if (!(canvas.fullHeight > halfStep)) {
        return nullptr;  // no rows: nothing is walked
    }
    if (!(gridStep > 0)) {
        return "Glimmerflight cannot render this frame: Grid Spacing must be 1 or more.";
    }
    const bool hasColumns = canvas.fullWidth > halfStep;
    if (!(canvas.fullHeight <= kMaxFrameExtent) || (hasColumns && !(canvas.fullWidth <= kMaxFrameExtent))) {
        return "Glimmerflight cannot render this frame: it is too large at full resolution "
               "(1048576 pixels either way at most).";
    }
    if (hasColumns) {
        const double rows = std::floor((canvas.fullHeight - halfStep) / gridStep) + 1.0;
        const double columns = std::floor((canvas.fullWidth - halfStep) / gridStep) + 1.0;
        if (rows * columns > kMaxGridPoints) {
            return "Glimmerflight cannot render this frame: it has more than 268435456 grid points.";
        }
    }
    return nullptr;
}

bool starInFrame(double fullWidth, double fullHeight, double radius, double centreX, double centreY) {
    return radius + centreX >= 0 && radius + centreY >= 0 && centreX - radius <= fullWidth &&
           centreY - radius <= fullHeight;
}

template <class Pixel>
PF_Err drawStarField(const PF_InData* in_data, const PF_EffectWorld* input, PF_EffectWorld* output,
                     PF_EffectWorld* depthBuffer, const StarCanvas& canvas, const StarFieldConstants& constants) {
    const double halfStep = constants.gridStep * 0.5;
    starSeed = 1024;
    uint32_t seed = starSeed;  // kept in a register during a row, stored after it
    const int32_t total = progressValue(canvas.fullHeight);

    for (double y = halfStep; y < canvas.fullHeight; y += constants.gridStep) {
        const int32_t row = sourceIndex(y * canvas.scaleY);
        const bool rowInside = row >= 0 && row < input->height;
        for (double x = halfStep; x < canvas.fullWidth; x += constants.gridStep) {
            // The six draws of drawStar(), each state taken straight from the
            // point's first one so that the six multiplications overlap.
            const int32_t r1 = drawValue(kSteps[1].mul * seed + kSteps[1].add);
            const int32_t r2 = drawValue(kSteps[2].mul * seed + kSteps[2].add);
            const int32_t r3 = drawValue(kSteps[3].mul * seed + kSteps[3].add);
            const int32_t r4 = drawValue(kSteps[4].mul * seed + kSteps[4].add);
            const int32_t r5 = drawValue(kSteps[5].mul * seed + kSteps[5].add);
            seed = kSteps[6].mul * seed + kSteps[6].add;
            const int32_t r6 = drawValue(seed);

            const int32_t column = sourceIndex(x * canvas.scaleX);
            if (!rowInside || column < 0 || column >= input->width) {
                continue;
            }
            Pixel colour = *pixelAt<const Pixel>(input, column, row);
            if (colour.alpha == 0) {
                continue;
            }
            int32_t a = colour.alpha;

            const double X = (r1 - r2) * constants.lateralScatter + x - constants.frameCentreX;
            const double Y = (r3 - r4) * constants.lateralScatter + y - constants.frameCentreY;
            double W = (r5 - r6) * constants.depthScatter + constants.depthOffset;

            // Whole cycles are taken off in floating point: the same as a 32-bit
            // count of cycles wherever that count fits, and still sound where not.
            const double cycles = std::trunc(W * (1.0 / kCycle));
            W = W - cycles * kCycle;
            if (W < 0) {
                W = W + kCycle;
            }

            const double D = (W - kPerspectiveCentre) * 2.0;
            const double k = kCycle / (D + kCycle);
            const double centreX = k * X + constants.frameCentreX;
            const double centreY = k * Y + constants.frameCentreY;
            const double projected = k * constants.sizeFactor;
            const double radius = projected < 0.5 ? 0.5 : projected;
            // The cull needs only the place and the size, so most stars, which
            // fall outside the frame, are dropped before their alpha is worked out.
            if (!starInFrame(canvas.fullWidth, canvas.fullHeight, radius, centreX, centreY)) {
                continue;
            }

            if (W < kFadeWidth) {
                a = truncToInt((a * W) * kFadeSlope);
            } else if (W + kFadeWidth > kCycle) {
                a = truncToInt(((kCycle - W) * a) * kFadeSlope);
            }
            if (projected < 0.5) {
                // Only a size far outside its range (negative) takes this out of
                // the 32-bit range; such a star is left out.
                const double scaled = (a * projected) * 2.0;
                if (!(scaled > -2147483648.0)) {
                    continue;
                }
                a = truncToInt(scaled);
            }
            colour.alpha = static_cast<decltype(colour.alpha)>(a);

            splatStar(canvas, radius, centreX, centreY, D * 0.1, colour, depthBuffer, output);
        }
        starSeed = seed;
        const PF_Err err = in_data->inter.progress(in_data->effect_ref, progressValue(y), total);
        if (err != PF_Err_NONE) {
            return err;
        }
    }
    return PF_Err_NONE;
}

template PF_Err drawStarField<PF_Pixel>(const PF_InData*, const PF_EffectWorld*, PF_EffectWorld*, PF_EffectWorld*,
                                         const StarCanvas&, const StarFieldConstants&);
template PF_Err drawStarField<PF_Pixel16>(const PF_InData*, const PF_EffectWorld*, PF_EffectWorld*, PF_EffectWorld*,
                                           const StarCanvas&, const StarFieldConstants&);
