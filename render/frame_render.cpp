// The frame render: guards, geometry, travel, depth buffer, the star field and
// the final blend with the source layer.
#include "render/frame_render.h"

#include <cstdint>
#include <cstring>

#include "host/temp_world.h"
#include "render/band_pool.h"
#include "render/frame_types.h"
#include "render/star_field.h"

namespace {

constexpr double kFixedToUnit = 1.0 / 65536.0;  // 2^-16
constexpr double kDepthPhaseThird = 21845.333333333332;  // 65536 / 3
constexpr PF_Fixed kCopyThreshold = 0xFFFE;
// The most frames summed again from time zero for one render: every checkout
// is a host call and nothing lets the user stop them, so a time far beyond any
// real composition (over six days at 60 frames per second) is refused rather
// than read for hours. Frames rendered in order never sum again.
constexpr int32_t kMaxReintegratedFrames = 1 << 25;
constexpr const char* kTooLateMessage =
    "Glimmerflight cannot render this frame: it lies more than 33554432 frames after time zero.";

// 32-bit two's-complement arithmetic as the time base is defined, without
// undefined behaviour when a host's times sit at the ends of the range.
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

PF_Err speedAt(const PF_InData& in, const TimeBase& tb, int32_t time, double* speed) {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    PF_Err err = in.inter.checkout_param(in.effect_ref, kParamSpeed, time, tb.localTimeStep, tb.timeScale, &def);
    if (err != PF_Err_NONE) {
        return err;
    }
    *speed = static_cast<double>(def.u.fd.value);
    return in.inter.checkin_param(in.effect_ref, &def);
}

// Brings the travel up to date for tb.currentTime and stores it; the state is
// left untouched when the host fails a parameter read, and when the frame lies
// too far from time zero to sum again (then *tooLate is set).
PF_Err updateTravel(RenderContext& ctx, const TimeBase& tb, SequenceState* state, double* travelOut,
                    bool* tooLate) {
    const PF_InData& in = *ctx.in_data;
    double travel;
    if (state->lastTime == wrapSub(tb.currentTime, tb.localTimeStep)) {
        travel = static_cast<double>(ctx.params[kParamSpeed]->u.fd.value) + state->travel;
    } else {
        const double u = static_cast<double>(tb.currentTime) / static_cast<double>(tb.localTimeStep);
        int32_t n = static_cast<int32_t>(u);
        if (u < 0 && static_cast<double>(n) != u) {
            n -= 1;
        }
        if (n > kMaxReintegratedFrames) {
            *tooLate = true;
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        const double frac = u - n;
        travel = 0.0;
        int32_t t = 0;
        for (int32_t i = 0; i < n; ++i) {
            double speed;
            PF_Err err = speedAt(in, tb, t, &speed);
            if (err != PF_Err_NONE) {
                return err;
            }
            travel += speed;
            t = wrapAdd(t, tb.localTimeStep);
        }
        if (frac > 0) {
            double speed;
            PF_Err err = speedAt(in, tb, wrapAdd(t, tb.localTimeStep), &speed);
            if (err != PF_Err_NONE) {
                return err;
            }
            travel += speed * frac;
        }
    }
    state->lastTime = tb.currentTime;
    state->travel = travel;
    *travelOut = travel;
    return PF_Err_NONE;
}

StarFieldConstants starFieldConstants(PF_ParamDef** params, double fullWidth, double fullHeight, double distance) {
    const double scatter = static_cast<double>(params[kParamScatter]->u.fd.value);
    const double phase = static_cast<double>(params[kParamPhase]->u.ad.value);
    const double size = static_cast<double>(params[kParamSize]->u.fd.value);
    // Doubled in 32 bits as the grid is defined, wrapping rather than overflowing.
    const int32_t gridStepInt =
        static_cast<int32_t>(static_cast<uint32_t>(params[kParamGridSpacing]->u.sd.value) * 2u);

    StarFieldConstants c;
    const double scatterBase = scatter * kFixedToUnit * 0.02;
    c.gridStep = static_cast<double>(gridStepInt);
    c.sizeFactor = size * kFixedToUnit * 0.01 * c.gridStep * 0.5;
    c.depthOffset = -(phase / 360.0) - distance + kDepthPhaseThird;
    c.lateralScatter = scatterBase * 2.0 * fullWidth * kFixedToUnit;
    c.depthScatter = scatterBase;
    c.frameCentreX = fullWidth * 0.5;
    c.frameCentreY = fullHeight * 0.5;
    return c;
}

// True when every row of the world holds its width of pixels and the pixels
// are there; an empty world needs neither.
bool holdsPixels(const PF_EffectWorld& world, int64_t pixelSize) {
    if (world.width == 0 || world.height == 0) {
        return true;
    }
    const int64_t rowLength = static_cast<int64_t>(world.width) * pixelSize;
    const int64_t pitch = world.rowbytes < 0 ? -static_cast<int64_t>(world.rowbytes) : world.rowbytes;
    return world.data != nullptr && (world.height == 1 || pitch >= rowLength);
}

// True when every pixel of the world starts on a boundary of its unit (a
// channel, or a 32-bit depth), as the pixels are read and written in place.
bool alignedTo(const PF_EffectWorld& world, int32_t unit) {
    return reinterpret_cast<uintptr_t>(world.data) % unit == 0 && world.rowbytes % unit == 0;
}

// Why the star field cannot be drawn into these worlds, for the user; null when
// it can. The depth buffer has the layer's size and the splat is bounded only
// by the output's, so both must be the layer's size, of one pixel type.
template <class Pixel>
const char* worldsRefusal(const PF_EffectWorld& input, const PF_EffectWorld& output) {
    if (input.width < 0 || input.height < 0 || output.width != input.width || output.height != input.height) {
        return "Glimmerflight needs an output of the layer's size.";
    }
    if ((input.world_flags & PF_WorldFlag_DEEP) != (output.world_flags & PF_WorldFlag_DEEP)) {
        return "Glimmerflight needs the layer and the output at the same bit depth.";
    }
    if (!holdsPixels(input, sizeof(Pixel)) || !holdsPixels(output, sizeof(Pixel))) {
        return (input.data == nullptr || output.data == nullptr)
                   ? "Glimmerflight was handed a world without pixels."
                   : "Glimmerflight was handed a world whose rows are shorter than its width.";
    }
    const int32_t channel = sizeof(Pixel) / 4;
    if (!alignedTo(input, channel) || !alignedTo(output, channel)) {
        return "Glimmerflight was handed a world whose rows are not aligned to its pixels.";
    }
    return nullptr;
}

PF_Err refuse(PF_InData& in, PF_OutData& out, const char* message) {
    in.utils->strcpy(out.return_msg, message);
    out.out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

template <class Pixel>
PF_Err renderFrame(RenderContext& ctx, BandPool* pool, uint32_t* generatorState) {
    PF_InData& in = *ctx.in_data;
    PF_OutData& out = *ctx.out_data;
    PF_EffectWorld* input = &ctx.params[kParamInput]->u.ld;
    PF_EffectWorld* output = ctx.output;

    const PixelScale scale = PixelScale::fromInData(in);
    const double fullWidth = static_cast<double>(input->width) * scale.invScaleX;
    const double fullHeight = static_cast<double>(input->height) * scale.invScaleY;

    if (out.sequence_data == nullptr || *out.sequence_data == nullptr) {
        in.utils->strcpy(out.return_msg, "Glimmerflight cache allocation damaged.");
        out.out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    if (const char* refusal = worldsRefusal<Pixel>(*input, *output)) {
        return refuse(in, out, refusal);
    }

    PF_Err err = in.utils->fill(in.effect_ref, nullptr, nullptr, output);
    if (err != PF_Err_NONE) {
        return err;
    }

    const PF_Fixed blend = ctx.params[kParamBlend]->u.fd.value;
    if (blend > kCopyThreshold) {
        return in.utils->copy(in.effect_ref, input, output, nullptr, nullptr);
    }

    const TimeBase tb = TimeBase::fromInData(in);
    if (tb.timeScale == 0 || tb.localTimeStep == 0 || tb.currentTime < 0) {
        return PF_Err_NONE;
    }

    SequenceState* state = static_cast<SequenceState*>(*out.sequence_data);
    double travel = 0.0;
    bool tooLate = false;
    err = updateTravel(ctx, tb, state, &travel, &tooLate);
    if (tooLate) {
        return refuse(in, out, kTooLateMessage);
    }
    if (err != PF_Err_NONE) {
        return err;
    }
    const double distance =
        travel * ((static_cast<double>(tb.localTimeStep) * 0.5) / static_cast<double>(tb.timeScale));

    const StarFieldConstants constants = starFieldConstants(ctx.params, fullWidth, fullHeight, distance);
    const StarCanvas canvas = {fullWidth,       fullHeight,      scale.meanPixelSize, scale.invScaleX,
                               scale.invScaleY, scale.scaleX,    scale.scaleY};
    if (const char* refusal = gridWalkRefusal(canvas, constants.gridStep)) {
        return refuse(in, out, refusal);
    }

    TempWorld depth(ctx);
    err = depth.allocate(input->width, input->height, PF_PixelFormat_ARGB32, false);
    if (err != PF_Err_NONE) {
        return err;
    }
    PF_EffectWorld* depthBuffer = depth.world();
    if (depthBuffer == nullptr) {
        return PF_Err_OUT_OF_MEMORY;  // the host said yes but gave no pixels
    }
    if (depthBuffer->width < output->width || depthBuffer->height < output->height ||
        !holdsPixels(*depthBuffer, sizeof(int32_t)) || !alignedTo(*depthBuffer, sizeof(int32_t))) {
        return refuse(in, out, "Glimmerflight was handed a depth buffer that does not fit the layer.");
    }
    // Bytes 00 CA 9A 3B read as a little-endian 32-bit integer: nothing recorded.
    const PF_Pixel nothingRecorded = {0x00, 0xCA, 0x9A, 0x3B};
    err = in.utils->fill(in.effect_ref, &nothingRecorded, nullptr, depthBuffer);
    if (err != PF_Err_NONE) {
        return err;
    }

    err = drawStarField<Pixel>(&in, input, output, depthBuffer, canvas, constants, pool, generatorState);
    if (err != PF_Err_NONE) {
        return err;
    }

    err = in.utils->blend(in.effect_ref, output, input, blend, output);
    depth.dispose();
    return err;
}

}  // namespace

PixelScale PixelScale::fromInData(const PF_InData& in) {
    const double aspect = static_cast<double>(in.pixel_aspect_ratio.den) / static_cast<double>(in.pixel_aspect_ratio.num);
    PixelScale s;
    s.scaleX = (static_cast<double>(in.downsample_x.num) * aspect) / static_cast<double>(in.downsample_x.den);
    s.scaleY = static_cast<double>(in.downsample_y.num) / static_cast<double>(in.downsample_y.den);
    s.invScaleX = 1 / s.scaleX;
    s.invScaleY = 1 / s.scaleY;
    s.meanPixelSize = (s.invScaleY + s.invScaleX) * 0.5;
    return s;
}

PF_Err renderFrame8(RenderContext& ctx) { return renderFrame<PF_Pixel>(ctx, &BandPool::forModule(), nullptr); }
PF_Err renderFrame16(RenderContext& ctx) { return renderFrame<PF_Pixel16>(ctx, &BandPool::forModule(), nullptr); }
PF_Err renderFrame8(RenderContext& ctx, BandPool* pool, uint32_t* generatorState) {
    return renderFrame<PF_Pixel>(ctx, pool, generatorState);
}
PF_Err renderFrame16(RenderContext& ctx, BandPool* pool, uint32_t* generatorState) {
    return renderFrame<PF_Pixel16>(ctx, pool, generatorState);
}
