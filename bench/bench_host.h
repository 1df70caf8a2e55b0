// A lean in-process host for the benchmarks: the kit's callbacks with nothing
// recorded, scratch worlds pooled and handed out uncleared as they were last
// left, the layer and output in tightly packed 64-byte aligned rows.
#ifndef GLIMMERFLIGHT_BENCH_BENCH_HOST_H
#define GLIMMERFLIGHT_BENCH_BENCH_HOST_H

#include <cstdint>
#include <memory>

#include "host/host_api.h"
#include "hostkit/effect_host.h"

namespace gf {

// A world whose rows are 64-byte aligned and tightly packed.
struct BenchWorld {
    std::unique_ptr<uint8_t[]> storage;
    PF_EffectWorld world = {};

    void allocate(int32_t width, int32_t height, bool deep);
    bool deep() const { return (world.world_flags & PF_WorldFlag_DEEP) != 0; }
};

enum class LayerPattern {
    Opaque,       // every pixel opaque, colours varying smoothly with a fine texture
    Transparent,  // every pixel fully transparent
};

struct BenchHost {
    EffectHost kit;
    PF_InData& in = kit.in;
    PF_UtilCallbacks& utils = kit.utils;
    PF_ParamDef* const defs = kit.paramDefs;
    BenchWorld input;
    BenchWorld output;

    // Registers the controls at their defaults and sets the sequence up, as
    // for a new instance.
    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    void setLayer(int32_t width, int32_t height, bool deep, LayerPattern pattern);
    // The sequence state as a host restores a stored one: lastTime and travel.
    void setSequence(int32_t lastTime, double travel);
    void setFrame(int32_t frame) { in.current_time = frame * in.local_time_step; }
    // One render command for the current frame through MainEntry; returns the effect's code.
    PF_Err render();

    // A scratch world of the depth buffer's kind, from the kit's pool.
    PF_EffectWorld* scratch(int32_t width, int32_t height);
    void releaseScratch(PF_EffectWorld* world);

private:
    PF_EffectWorld scratchWorld = {};
};

}  // namespace gf

#endif
