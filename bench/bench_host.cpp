// The benchmarks' in-process host.
#include "bench/bench_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shell/main_entry.h"

BenchHost* BenchHost::current = nullptr;

void BenchWorld::allocate(int32_t width, int32_t height, bool deep) {
    const int32_t pixel = deep ? 8 : 4;
    const size_t rowbytes = static_cast<size_t>(width) * pixel;
    const size_t bytes = rowbytes * height + 64;
    storage.reset(new uint8_t[bytes]);
    uint8_t* base = storage.get();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    std::memset(base, 0, rowbytes * height);  // touch every page now, not inside a timed frame
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    world.data = base;
    world.rowbytes = static_cast<int32_t>(rowbytes);
    world.width = width;
    world.height = height;
}

namespace {

BenchHost* hostOf(PF_ProgPtr ref) { return static_cast<BenchHost*>(ref); }

size_t rowLength(const PF_EffectWorld* w) {
    return static_cast<size_t>(w->width) * ((w->world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
}
uint8_t* rowOf(const PF_EffectWorld* w, int32_t y) {
    return static_cast<uint8_t*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowbytes;
}

PF_Err benchFill(PF_ProgPtr, const PF_Pixel* colour, const PF_Rect*, PF_EffectWorld* world) {
    const size_t length = rowLength(world);
    if (colour == nullptr) {
        if (static_cast<size_t>(world->rowbytes) == length) {
            std::memset(world->data, 0, length * world->height);
        } else {
            for (int32_t y = 0; y < world->height; ++y) std::memset(rowOf(world, y), 0, length);
        }
        return PF_Err_NONE;
    }
    uint32_t word;
    std::memcpy(&word, colour, 4);
    for (int32_t y = 0; y < world->height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(rowOf(world, y));
        for (size_t i = 0; i < length / 4; ++i) row[i] = word;
    }
    return PF_Err_NONE;
}

PF_Err benchCopy(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
    const size_t length = rowLength(dst);
    for (int32_t y = 0; y < dst->height; ++y) std::memcpy(rowOf(dst, y), rowOf(src, y), length);
    return PF_Err_NONE;
}

// Rounded fixed-point mix, (a * (65536 - r) + b * r + 32768) >> 16; the sum fits
// 32 bits for every 16-bit channel value. Built also for AVX2, whose 32-bit
// lane multiply SSE2 lacks.
template <class Channel>
__attribute__((target_clones("avx2", "default"))) void blendRows(const PF_EffectWorld* a, const PF_EffectWorld* b,
                                                                 uint32_t ratio, PF_EffectWorld* d) {
    const uint32_t keep = 65536u - ratio;
    const size_t channels = static_cast<size_t>(d->width) * 4;
    for (int32_t y = 0; y < d->height; ++y) {
        const Channel* pa = reinterpret_cast<const Channel*>(rowOf(a, y));
        const Channel* pb = reinterpret_cast<const Channel*>(rowOf(b, y));
        Channel* pd = reinterpret_cast<Channel*>(rowOf(d, y));
        for (size_t i = 0; i < channels; ++i) {
            pd[i] = static_cast<Channel>((pa[i] * keep + pb[i] * ratio + 32768u) >> 16);
        }
    }
}

PF_Err benchBlend(PF_ProgPtr, const PF_EffectWorld* a, const PF_EffectWorld* b, PF_Fixed ratio, PF_EffectWorld* d) {
    if (ratio == 0 && a->data == d->data) {
        return PF_Err_NONE;  // the identity: the destination already holds the result
    }
    const uint32_t r = static_cast<uint32_t>(ratio < 0 ? 0 : (ratio > 65536 ? 65536 : ratio));
    if (d->world_flags & PF_WorldFlag_DEEP) {
        blendRows<uint16_t>(a, b, r, d);
    } else {
        blendRows<uint8_t>(a, b, r, d);
    }
    return PF_Err_NONE;
}

int benchSprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, 1280, format, args);
    va_end(args);
    return n;
}

char* benchStrcpy(char* dst, const char* src) { return std::strcpy(dst, src); }

PF_Handle benchNewHandle(uint64_t size) {
    BenchHost* host = BenchHost::current;
    if (size > sizeof host->sequenceBlock || host->sequencePointer != nullptr) return nullptr;
    host->sequencePointer = host->sequenceBlock;
    return &host->sequencePointer;
}
void* benchLockHandle(PF_Handle handle) { return handle ? *handle : nullptr; }
void benchUnlockHandle(PF_Handle) {}
void benchDisposeHandle(PF_Handle handle) {
    if (handle != nullptr) *handle = nullptr;
}

PF_Err benchCheckout(PF_ProgPtr ref, int32_t index, int32_t, int32_t, uint32_t, PF_ParamDef* def) {
    if (index < 0 || index >= 7) return PF_Err_BAD_CALLBACK_PARAM;
    *def = hostOf(ref)->defs[index];
    return PF_Err_NONE;
}
PF_Err benchCheckin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }
// The controls arrive as the effect registers them, after the input layer.
PF_Err benchAddParam(PF_ProgPtr ref, int32_t, PF_ParamDef* def) {
    BenchHost* host = hostOf(ref);
    if (host->addedParams + 1 >= 7) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    host->defs[1 + host->addedParams++] = *def;
    return PF_Err_NONE;
}
PF_Err benchProgress(PF_ProgPtr, int32_t, int32_t) { return PF_Err_NONE; }

PF_Err benchNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, PF_Boolean clear, PF_PixelFormat,
                     PF_EffectWorld* world) {
    PF_EffectWorld* w = hostOf(ref)->scratch(width, height);
    if (w == nullptr) return PF_Err_OUT_OF_MEMORY;
    if (clear) std::memset(w->data, 0, static_cast<size_t>(w->rowbytes) * height);
    *world = *w;
    return PF_Err_NONE;
}

PF_Err benchDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
    hostOf(ref)->releaseScratch(world);
    return PF_Err_NONE;
}

SPErr benchAcquire(const char* name, int32_t version, const void** suite) {
    if (std::strcmp(name, kPFWorldSuite) != 0 || version != kPFWorldSuiteVersion2) {
        *suite = nullptr;
        return 1;
    }
    *suite = &BenchHost::current->worldSuite;
    return 0;
}
SPErr benchRelease(const char*, int32_t) { return 0; }

}  // namespace

BenchHost::BenchHost() {
    current = this;
    utils.fill = benchFill;
    utils.copy = benchCopy;
    utils.blend = benchBlend;
    utils.sprintf = benchSprintf;
    utils.strcpy = benchStrcpy;
    utils.host_new_handle = benchNewHandle;
    utils.host_lock_handle = benchLockHandle;
    utils.host_unlock_handle = benchUnlockHandle;
    utils.host_dispose_handle = benchDisposeHandle;
    basic.AcquireSuite = benchAcquire;
    basic.ReleaseSuite = benchRelease;
    worldSuite.PF_NewWorld = benchNewWorld;
    worldSuite.PF_DisposeWorld = benchDisposeWorld;

    in.inter.checkout_param = benchCheckout;
    in.inter.checkin_param = benchCheckin;
    in.inter.add_param = benchAddParam;
    in.inter.progress = benchProgress;
    in.utils = &utils;
    in.effect_ref = this;
    in.time_step = 100;
    in.local_time_step = 100;
    in.time_scale = 2400;
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.pica_basicP = &basic;

    for (int i = 0; i < 7; ++i) {
        params[i] = &defs[i];
    }
    defs[0].param_type = PF_Param_LAYER;
    // The controls at their defaults, as the effect registers them.
    if (MainEntry(PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr, nullptr) != PF_Err_NONE || out.num_params != 7) {
        std::fprintf(stderr, "bench host: the effect did not register its six controls\n");
        std::abort();
    }

    // The effect creates its sequence state as for a new instance.
    if (MainEntry(PF_Cmd_SEQUENCE_SETUP, &in, &out, params, nullptr, nullptr) == PF_Err_NONE) {
        in.sequence_data = out.sequence_data;
    }
}

BenchHost::~BenchHost() {
    current = this;
    MainEntry(PF_Cmd_SEQUENCE_SETDOWN, &in, &out, params, nullptr, nullptr);
    current = nullptr;
}

void BenchHost::setLayer(int32_t width, int32_t height, bool deep, LayerPattern pattern) {
    input.allocate(width, height, deep);
    output.allocate(width, height, deep);
    defs[0].param_type = PF_Param_LAYER;
    defs[0].u.ld = input.world;
    if (pattern == LayerPattern::Transparent) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t r = static_cast<uint32_t>(x) * 255u / static_cast<uint32_t>(width);
            const uint32_t g = static_cast<uint32_t>(y) * 255u / static_cast<uint32_t>(height);
            const uint32_t b = (static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)) & 255u;
            if (deep) {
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

void BenchHost::setSequence(int32_t lastTime, double travel) {
    std::memcpy(sequenceBlock, &lastTime, 4);
    std::memset(sequenceBlock + 4, 0, 4);
    std::memcpy(sequenceBlock + 8, &travel, 8);
}

PF_Err BenchHost::render() {
    current = this;
    return MainEntry(PF_Cmd_RENDER, &in, &out, params, &output.world, nullptr);
}

PF_EffectWorld* BenchHost::scratch(int32_t width, int32_t height) {
    for (size_t i = 0; i < pool.size(); ++i) {
        if (!poolBusy[i] && pool[i]->world.width == width && pool[i]->world.height == height) {
            poolBusy[i] = true;
            return &pool[i]->world;
        }
    }
    try {
        pool.push_back(std::make_unique<BenchWorld>());
        pool.back()->allocate(width, height, false);
    } catch (const std::bad_alloc&) {
        pool.pop_back();
        return nullptr;
    }
    poolBusy.push_back(true);
    return &pool.back()->world;
}

void BenchHost::releaseScratch(PF_EffectWorld* world) {
    for (size_t i = 0; i < pool.size(); ++i) {
        if (pool[i]->world.data == world->data) poolBusy[i] = false;
    }
}
