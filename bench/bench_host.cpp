// The benchmarks' in-process host over the kit.
#include "bench/bench_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/main_entry.h"

namespace gf {

// Points world into storage, so the pixels live until the next allocate, and a copy of the struct
// shares them.
void BenchWorld::allocate(int32_t width, int32_t height, bool deep) {
    const int32_t pixel = deep ? 8 : 4;
    const size_t rowbytes = static_cast<size_t>(width) * pixel;
    // The 64 spare bytes leave room to move base up by 0 to 63 bytes without the last row running
    // past the block.
    const size_t bytes = rowbytes * height + 64;
    storage.reset(new uint8_t[bytes]);
    uint8_t* base = storage.get();
    // An address 16 past a boundary moves by 48. An aligned one gives 64, which the outer
    // remainder turns into 0.
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    std::memset(base, 0, rowbytes * height);  // touch every page now, not inside a timed frame
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    world.data = base;
    world.rowbytes = static_cast<int32_t>(rowbytes);
    world.width = width;
    world.height = height;
}

namespace {
uint8_t* rowOf(const PF_EffectWorld* w, int32_t y) {
    // The row number is widened before multiplying, so the offset is computed in pointer width,
    // not in 32 bits.
    return static_cast<uint8_t*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowbytes;
}
}  // namespace

BenchHost::BenchHost() : kit(MainEntry) {
    kit.worlds.uncleared = UnclearedWorld::Keep;
    kit.maxControls = 6;
    // The controls at their defaults, as the effect registers them.
    if (kit.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE || kit.out.num_params != 7) {
        // Seven parameters are expected for six controls, because the input layer counts as
        // parameter 0.
        std::fprintf(stderr, "bench host: the effect did not register its six controls\n");
        std::abort();
    }
    kit.useRegisteredControls();
    if (kit.send(PF_Cmd_SEQUENCE_SETUP) != PF_Err_NONE) {
        std::fprintf(stderr, "bench host: the effect did not set its sequence up\n");
        std::abort();
    }
}

// Pairs the setup sent by the constructor. Copying is deleted, so one instance sends it once.
BenchHost::~BenchHost() { kit.send(PF_Cmd_SEQUENCE_SETDOWN); }

void BenchHost::setLayer(int32_t width, int32_t height, bool deep, LayerPattern pattern) {
    input.allocate(width, height, deep);
    output.allocate(width, height, deep);
    defs[0].param_type = PF_Param_LAYER;
    // This copies the world struct, so it must follow allocate, or the parameter would keep the
    // old pixel pointer.
    defs[0].u.ld = input.world;
    // allocate has already zeroed the pixels, which is the transparent pattern.
    if (pattern == LayerPattern::Transparent) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t r = static_cast<uint32_t>(x) * 255u / static_cast<uint32_t>(width);
            const uint32_t g = static_cast<uint32_t>(y) * 255u / static_cast<uint32_t>(height);
            const uint32_t b = (static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)) & 255u;
            if (deep) {
                // Opaque alpha is 32768 at this depth. Colours are scaled by 128, so the highest,
                // 255, becomes 32640 and stays within range.
                PF_Pixel16* p = reinterpret_cast<PF_Pixel16*>(rowOf(&input.world, y)) + x;
                *p = PF_Pixel16{32768, static_cast<uint16_t>(r * 128u), static_cast<uint16_t>(g * 128u),
                                static_cast<uint16_t>(b * 128u)};
            } else {
                PF_Pixel* p = reinterpret_cast<PF_Pixel*>(rowOf(&input.world, y)) + x;
                *p = PF_Pixel{255, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
            }
        }
    }
}

// Writes 16 bytes in place: lastTime at 0, four zero bytes, travel at 8. The sequence handle must
// already exist, which the constructor sees to.
void BenchHost::setSequence(int32_t lastTime, double travel) {
    auto* block = static_cast<uint8_t*>(*kit.in.sequence_data);
    std::memcpy(block, &lastTime, 4);
    std::memset(block + 4, 0, 4);
    std::memcpy(block + 8, &travel, 8);
}

PF_Err BenchHost::render() { return kit.call(PF_Cmd_RENDER, &output.world); }

// The struct is a single member, so a second call overwrites what the first returned pointer
// refers to. Null means the pool gave no world.
PF_EffectWorld* BenchHost::scratch(int32_t width, int32_t height) {
    if (kit.worlds.make(width, height, true, scratchWorld) != PF_Err_NONE) return nullptr;
    return &scratchWorld;
}

void BenchHost::releaseScratch(PF_EffectWorld* world) { kit.worlds.giveBack(world->data); }

}  // namespace gf
