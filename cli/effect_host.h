// The host side of the effect protocol: the records handed to MainEntry and
// every callback behind them (utilities, parameters, progress, handles, the
// suite broker and the world suite).
#ifndef GLIMMERFLIGHT_CLI_EFFECT_HOST_H
#define GLIMMERFLIGHT_CLI_EFFECT_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/controls.h"
#include "host/host_api.h"

// The code progress() and parameter reads return once the user asked to stop.
constexpr PF_Err kHostInterrupted = 1;

// The most pixels a world the effect asks for may have (16384 x 16384 at
// 4 bytes): the inputs the command line accepts never need a larger one.
constexpr int64_t kMaxWorldPixels = int64_t(1) << 28;

// One effect instance and the host state around it. Only one may exist at a
// time in the process, since some callbacks carry no instance reference.
struct EffectHost {
    PF_MainEntryFunc entry = nullptr;
    PF_InData in = {};
    PF_OutData out = {};
    PF_UtilCallbacks utils = {};
    SPBasicSuite broker = {};
    PF_WorldSuite2 worldSuite = {};

    // The definitions the effect added during parameter setup, in order.
    std::vector<PF_ParamDef> addedParams;
    // The parameter array of a render: index 0 the layer, then the controls.
    PF_ParamDef paramDefs[kControlCount + 1] = {};
    PF_ParamDef* params[kControlCount + 1] = {};
    // The control values over time, for the render and for checkout_param.
    const ControlTrack* tracks = nullptr;

    // Called with every progress report; returns true when the effect should stop.
    std::function<bool(int32_t current, int32_t total)> onProgress;
    // Asked before every parameter read; true refuses it, so that an effect
    // summing a long history of values stops at once when the user asks.
    std::function<bool()> stopRequested;

    // Bookkeeping, so that everything the effect leaves behind is released.
    struct HandleBlock {
        void* block = nullptr;  // what the handle points at
        std::unique_ptr<uint8_t[]> bytes;
    };
    std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles;
    std::map<void*, std::unique_ptr<uint8_t[]>> worlds;
    // The memory of the last scratch world disposed of, reused by the next
    // one of the same size: a frame's depth buffer then costs a clear, not
    // fresh pages.
    std::map<void*, size_t> worldSizes;  // bytes of each world in worlds
    std::unique_ptr<uint8_t[]> spareWorld;
    size_t spareWorldSize = 0;
    int64_t handlesMade = 0, handlesDisposed = 0;
    int64_t suitesAcquired = 0, suitesReleased = 0;
    int64_t checkouts = 0, checkins = 0;

    explicit EffectHost(PF_MainEntryFunc mainEntry);
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Sends one command. The sequence-data handle the effect leaves in the
    // output record is kept and handed to later commands in both records.
    PF_Err send(int32_t selector, PF_EffectWorld* output = nullptr);

    // Time base: time_scale = 100 x fps numerator, time step = 100 x denominator.
    void setTimeBase(uint32_t timeScale, int32_t timeStep);
    void setScales(int32_t downsampleX, int32_t downsampleY, int32_t parNum, uint32_t parDen);
    // Checks that parameter setup registered the six known controls; returns
    // an empty string when it did, otherwise what is wrong.
    std::string checkRegisteredParams() const;
    // Fills the parameter array for a render at a frame with the given layer.
    void prepareRender(int64_t frame, PF_EffectWorld& layer);
    // The effect's return message, or a description of the code when it left none.
    std::string describeFailure(PF_Err code) const;

    // The frame number of a host time.
    double frameAt(int32_t time) const { return static_cast<double>(time) / static_cast<double>(in.local_time_step); }

    static EffectHost* active;
};

#endif
