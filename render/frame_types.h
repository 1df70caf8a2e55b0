// The per-frame records of the starfield renderer.
#ifndef GLIMMERFLIGHT_FRAME_TYPES_H
#define GLIMMERFLIGHT_FRAME_TYPES_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

// Parameter indices; 0 is the input layer that the host adds itself.
enum ParamIndex : int32_t {
    kParamInput = 0,
    kParamScatter = 1,
    kParamSpeed = 2,
    kParamPhase = 3,
    kParamGridSpacing = 4,
    kParamSize = 5,
    kParamBlend = 6,
    kParamCount = 7,
};

// The only place that knows about downsampling and the pixel aspect ratio:
// everything else works in square full-resolution pixels.
struct PixelScale {
    double meanPixelSize;
    double invScaleX;
    double invScaleY;
    double scaleX;  // buffer pixels per full-resolution unit
    double scaleY;

    static PixelScale fromInData(const PF_InData& in);
};

struct TimeBase {
    int32_t currentTime;
    uint32_t timeScale;
    int32_t localTimeStep;

    static TimeBase fromInData(const PF_InData& in) {
        return TimeBase{in.current_time, in.time_scale, in.local_time_step};
    }
};

// The host keeps this block per effect instance and may copy it byte for byte.
struct SequenceState {
    int32_t lastTime;  // currentTime of the frame whose travel is stored
    int32_t unused;
    double travel;  // raw 16.16 Speed summed over the frames up to lastTime
};
static_assert(sizeof(SequenceState) == 16, "the host stores the sequence state as 16 bytes");
static_assert(offsetof(SequenceState, lastTime) == 0, "lastTime lives at offset 0");
static_assert(offsetof(SequenceState, travel) == 8, "travel lives at offset 8");

struct StarCanvas {
    double fullWidth;
    double fullHeight;
    double meanPixelSize;
    double invScaleX;
    double invScaleY;
    double scaleX;
    double scaleY;
};

struct StarFieldConstants {
    double frameCentreX;
    double frameCentreY;
    double gridStep;
    double lateralScatter;
    double depthScatter;
    double depthOffset;
    double sizeFactor;
};

// Depth buffer: one signed 32-bit depth per pixel, smaller is nearer.
constexpr int32_t kDepthNothing = 1000000000;
constexpr double kDepthStepsPerUnit = 256.0;

#endif
