// A lean in-process host for the benchmarks: plain, fast callbacks, no call
// records, scratch worlds kept between frames as a real host pools them.
#ifndef GLIMMERFLIGHT_BENCH_BENCH_HOST_H
#define GLIMMERFLIGHT_BENCH_BENCH_HOST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_api.h"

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
    PF_InData in = {};
    PF_OutData out = {};
    PF_UtilCallbacks utils = {};
    SPBasicSuite basic = {};
    PF_WorldSuite2 worldSuite = {};

    PF_ParamDef defs[7] = {};
    PF_ParamDef* params[7] = {};
    int32_t addedParams = 0;  // controls registered by the effect so far
    BenchWorld input;
    BenchWorld output;
    // Scratch worlds handed out by the world suite, reused by size.
    std::vector<std::unique_ptr<BenchWorld>> pool;
    std::vector<bool> poolBusy;
    // The 16-byte sequence block and the handle that points at it.
    alignas(16) uint8_t sequenceBlock[16] = {};
    void* sequencePointer = nullptr;

    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    void setLayer(int32_t width, int32_t height, bool deep, LayerPattern pattern);
    // The sequence state as a host restores a stored one: lastTime and travel.
    // The handle the effect asked for points at sequenceBlock.
    void setSequence(int32_t lastTime, double travel);
    void setFrame(int32_t frame) { in.current_time = frame * in.local_time_step; }
    // One render command for the current frame through MainEntry; returns the effect's code.
    PF_Err render();

    // A scratch world of the depth buffer's kind, taken from the pool.
    PF_EffectWorld* scratch(int32_t width, int32_t height);
    void releaseScratch(PF_EffectWorld* world);

    static BenchHost* current;  // for the broker callbacks, which carry no effect_ref
};

#endif
