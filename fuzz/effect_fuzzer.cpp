// Fuzz target: the effect through MainEntry, driven by a host whose every
// record and callback result comes from the input: any selector sequence,
// layers of 0 to 64 pixels either way with padded rows, any rationals, times
// and parameter values, 16-bit alphas above full, callbacks that fail, worlds
// of different sizes. After every command the host checks that every suite
// and world the effect took was given back.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/host_api.h"
#include "shell/main_entry.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "effect fuzzer: %s\n", what);
    std::abort();
}

// A world with exactly the bytes its records describe (the last row without
// its padding), so that any access past them is caught.
struct OwnedWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};

    void make(int32_t width, int32_t height, bool deep, int32_t pad) {
        const int32_t pixel = deep ? 8 : 4;
        world = PF_EffectWorld{};
        world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        world.width = width;
        world.height = height;
        world.rowbytes = width * pixel + pad;
        const size_t size = (width > 0 && height > 0)
                                ? static_cast<size_t>(height - 1) * world.rowbytes + static_cast<size_t>(width) * pixel
                                : 0;
        bytes.assign(size, 0);
        world.data = size ? bytes.data() : nullptr;
    }
};

enum Call { kFill, kCopy, kBlend, kCheckout, kCheckin, kAddParam, kProgress, kNewWorld, kDisposeWorld, kAcquire,
            kNewHandle, kCallKinds };

struct FuzzHost {
    PF_InData in = {};
    PF_OutData out = {};
    PF_UtilCallbacks utils = {};
    SPBasicSuite basic = {};
    PF_WorldSuite2 worldSuite = {};
    PF_ParamDef defs[7] = {};
    PF_ParamDef* params[7] = {};
    OwnedWorld input, output;

    // Failure plan: call number failAt[k] of kind k fails with failCode[k].
    int32_t failAt[kCallKinds] = {};
    PF_Err failCode[kCallKinds] = {};
    int64_t calls[kCallKinds] = {};
    bool speedVaries = false;
    int32_t speedSlope = 0;
    // Scratch worlds handed out: smaller than asked, padded, or without pixels.
    int32_t newWorldShrink = 0;
    int32_t newWorldPad = 0;
    bool newWorldNoPixels = false;
    // Bounds on the effect's work, as a host that lets the user cancel has:
    // parameter reads and grid points per command.
    int64_t checkoutsLeft = 0;
    int64_t workLeft = 0;
    int64_t workPerRow = 1;

    std::map<const void*, std::unique_ptr<std::vector<uint8_t>>> worlds;
    int64_t worldsWithoutPixels = 0;
    int64_t liveSuites = 0;
    struct Block {
        void* block;
        std::vector<uint8_t> bytes;
    };
    std::map<PF_Handle, std::unique_ptr<Block>> handles;

    PF_Err hit(Call kind) {
        const int64_t n = calls[kind]++;
        return (failAt[kind] >= 0 && n == failAt[kind]) ? failCode[kind] : PF_Err_NONE;
    }
};

FuzzHost* gHost = nullptr;
FuzzHost& hostOf(PF_ProgPtr ref) {
    if (ref != gHost) fault("callback with a foreign effect_ref");
    return *gHost;
}

int32_t pixelSizeOf(const PF_EffectWorld* w) { return (w->world_flags & PF_WorldFlag_DEEP) ? 8 : 4; }

// The host's callbacks work on the worlds as their records describe them and
// never beyond: the host too must be sound whatever the effect hands it.
uint8_t* rowOf(const PF_EffectWorld* w, int32_t y) {
    return static_cast<uint8_t*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowbytes;
}

PF_Err hostFill(PF_ProgPtr ref, const PF_Pixel* colour, const PF_Rect*, PF_EffectWorld* world) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kFill)) return err;
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return PF_Err_NONE;
    const size_t rowLength = static_cast<size_t>(world->width) * pixelSizeOf(world);
    for (int32_t y = 0; y < world->height; ++y) {
        uint8_t* row = rowOf(world, y);
        if (colour == nullptr) {
            std::memset(row, 0, rowLength);
        } else {
            for (size_t x = 0; x + 4 <= rowLength; x += 4) std::memcpy(row + x, colour, 4);
        }
    }
    return PF_Err_NONE;
}

PF_Err hostCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kCopy)) return err;
    if (!src || !dst || !src->data || !dst->data) return PF_Err_NONE;
    const int32_t width = src->width < dst->width ? src->width : dst->width;
    const int32_t height = src->height < dst->height ? src->height : dst->height;
    const int32_t pixel = pixelSizeOf(src) < pixelSizeOf(dst) ? pixelSizeOf(src) : pixelSizeOf(dst);
    for (int32_t y = 0; y < height; ++y) {
        if (width > 0) std::memcpy(rowOf(dst, y), rowOf(src, y), static_cast<size_t>(width) * pixel);
    }
    return PF_Err_NONE;
}

PF_Err hostBlend(PF_ProgPtr ref, const PF_EffectWorld* a, const PF_EffectWorld* b, PF_Fixed ratio,
                 PF_EffectWorld* d) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kBlend)) return err;
    if (!a || !b || !d || !a->data || !b->data || !d->data) return PF_Err_NONE;
    if (pixelSizeOf(a) != pixelSizeOf(d) || pixelSizeOf(b) != pixelSizeOf(d)) return PF_Err_NONE;
    int32_t width = d->width, height = d->height;
    for (const PF_EffectWorld* w : {a, b}) {
        if (w->width < width) width = w->width;
        if (w->height < height) height = w->height;
    }
    const int64_t r = ratio;
    // Channel by channel through memcpy: the effect may be handed rows at any
    // byte offset, and the host must not trip over them itself.
    const size_t channel = pixelSizeOf(d) / 4;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t i = 0; i < width * 4; ++i) {
            uint32_t va = 0, vb = 0;
            std::memcpy(&va, rowOf(a, y) + i * channel, channel);
            std::memcpy(&vb, rowOf(b, y) + i * channel, channel);
            const uint32_t v = static_cast<uint32_t>((va * (65536 - r) + vb * r + 32768) >> 16);
            std::memcpy(rowOf(d, y) + i * channel, &v, channel);
        }
    }
    return PF_Err_NONE;
}

int hostSprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

char* hostStrcpy(char* dst, const char* src) { return std::strcpy(dst, src); }

PF_Handle hostNewHandle(uint64_t size) {
    FuzzHost& host = *gHost;
    if (host.hit(kNewHandle) != PF_Err_NONE || size > (1u << 20)) return nullptr;
    auto block = std::make_unique<FuzzHost::Block>();
    block->bytes.assign(size, 0xCD);
    block->block = block->bytes.data();
    PF_Handle handle = &block->block;
    host.handles[handle] = std::move(block);
    return handle;
}

void* hostLockHandle(PF_Handle handle) {
    if (handle == nullptr) return nullptr;
    if (gHost->handles.count(handle) == 0) fault("lock of a handle the host never gave");
    return *handle;
}

void hostUnlockHandle(PF_Handle handle) {
    if (handle != nullptr && gHost->handles.count(handle) == 0) fault("unlock of a handle the host never gave");
}

void hostDisposeHandle(PF_Handle handle) {
    if (handle == nullptr) return;
    if (gHost->handles.erase(handle) != 1) fault("dispose of a handle the host never gave, or twice");
}

PF_Err hostCheckout(PF_ProgPtr ref, int32_t index, int32_t time, int32_t, uint32_t, PF_ParamDef* def) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kCheckout)) return err;
    if (--host.checkoutsLeft < 0) return 7;  // the user ran out of patience
    if (index < 0 || index >= 7 || def == nullptr) fault("checkout of a parameter that does not exist");
    *def = host.defs[index];
    if (index == 2 && host.speedVaries) {
        def->u.fd.value = static_cast<int32_t>(static_cast<uint32_t>(def->u.fd.value) +
                                               static_cast<uint32_t>(time) * static_cast<uint32_t>(host.speedSlope));
    }
    return PF_Err_NONE;
}

PF_Err hostCheckin(PF_ProgPtr ref, PF_ParamDef*) { return hostOf(ref).hit(kCheckin); }

PF_Err hostAddParam(PF_ProgPtr ref, int32_t, PF_ParamDef* def) {
    if (def == nullptr) fault("add_param without a definition");
    return hostOf(ref).hit(kAddParam);
}

PF_Err hostProgress(PF_ProgPtr ref, int32_t, int32_t) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kProgress)) return err;
    host.workLeft -= host.workPerRow;
    return host.workLeft < 0 ? 9 : PF_Err_NONE;
}

PF_Err hostNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, PF_Boolean, PF_PixelFormat format,
                    PF_EffectWorld* world) {
    FuzzHost& host = hostOf(ref);
    if (PF_Err err = host.hit(kNewWorld)) return err;
    if (world == nullptr || format != PF_PixelFormat_ARGB32) fault("scratch world of another format, or into nowhere");
    if (width < 0 || height < 0 || width > 4096 || height > 4096) return PF_Err_OUT_OF_MEMORY;
    OwnedWorld made;
    const int32_t w = width > host.newWorldShrink ? width - host.newWorldShrink : 0;
    const int32_t h = height > host.newWorldShrink ? height - host.newWorldShrink : 0;
    made.make(w, h, false, host.newWorldPad);
    *world = made.world;
    if (host.newWorldNoPixels || world->data == nullptr) {
        world->data = nullptr;
        ++host.worldsWithoutPixels;
    } else {
        auto bytes = std::make_unique<std::vector<uint8_t>>(std::move(made.bytes));
        world->data = bytes->data();
        host.worlds[world->data] = std::move(bytes);
    }
    return PF_Err_NONE;
}

PF_Err hostDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
    FuzzHost& host = hostOf(ref);
    const PF_Err err = host.hit(kDisposeWorld);
    if (world == nullptr) fault("dispose of no world");
    if (world->data == nullptr) {
        if (host.worldsWithoutPixels-- <= 0) fault("dispose of a world the host never gave");
    } else if (host.worlds.erase(world->data) != 1) {
        fault("dispose of a world the host never gave, or twice");
    }
    return err;
}

SPErr hostAcquire(const char* name, int32_t version, const void** suite) {
    FuzzHost& host = *gHost;
    if (suite == nullptr) fault("suite acquired into nowhere");
    if (PF_Err err = host.hit(kAcquire)) return err;
    if (std::strcmp(name, kPFWorldSuite) != 0 || version != kPFWorldSuiteVersion2) return 1;
    *suite = &host.worldSuite;
    ++host.liveSuites;
    return 0;
}

SPErr hostRelease(const char* name, int32_t version) {
    if (std::strcmp(name, kPFWorldSuite) != 0 || version != kPFWorldSuiteVersion2) fault("release of a foreign suite");
    if (--gHost->liveSuites < 0) fault("suite released more often than acquired");
    return 0;
}

const int32_t kFixedValues[] = {0,       65536,  -65536,      1,          -1,        100 << 16, 5 << 16,
                                -(5 << 16), 65535, 65534,       0x7FFFFFFF, INT32_MIN, 20 << 16,  400 << 16,
                                1 << 30,  -(1 << 30), 32768, 0x00010001};
const int32_t kSpacingValues[] = {4, 1, 32, 2, 0, -1, -4, INT32_MIN, INT32_MAX, 0x40000000, 0x3FFFFFFF, 1 << 18, 64,
                                  3};
const int32_t kTimeValues[] = {0, 100, 1, -1, 200, 250, 300, 2400, INT32_MAX, INT32_MIN, 0x40000000, -100, 1000, 50};
const int32_t kNumerators[] = {1, 2, 0, -1, 3, 10, INT32_MAX, INT32_MIN, 65536, 1000, 7, 16};
const int32_t kDenominators[] = {1, 2, 0, 3, 4, 16, -1 /* 2^32 - 1 */, 65536, 65537, 1 << 20, 1000, 10};

void setupParams(FuzzHost& host, FuzzInput& fin) {
    for (int i = 0; i < 7; ++i) {
        host.params[i] = &host.defs[i];
        host.defs[i].uu.id = i;
    }
    host.defs[1].param_type = PF_Param_FIX_SLIDER;
    host.defs[1].u.fd.value = fin.pick(kFixedValues);
    host.defs[2].param_type = PF_Param_FIX_SLIDER;
    host.defs[2].u.fd.value = fin.pick(kFixedValues);
    host.defs[3].param_type = PF_Param_ANGLE;
    host.defs[3].u.ad.value = fin.pick(kFixedValues);
    host.defs[4].param_type = PF_Param_SLIDER;
    host.defs[4].u.sd.value = fin.pick(kSpacingValues);
    host.defs[5].param_type = PF_Param_FIX_SLIDER;
    host.defs[5].u.fd.value = fin.pick(kFixedValues);
    host.defs[6].param_type = PF_Param_FIX_SLIDER;
    host.defs[6].u.fd.value = fin.pick(kFixedValues);
}

PF_RationalScale rational(FuzzInput& fin) {
    return PF_RationalScale{fin.pick(kNumerators), static_cast<uint32_t>(fin.pick(kDenominators))};
}

// Pixels from a small generator seeded by the input; alphas include 0, full and,
// at 16 bits, values above full.
void paint(OwnedWorld& w, uint32_t seed) {
    if (w.world.data == nullptr) return;
    const bool deep = w.world.world_flags & PF_WorldFlag_DEEP;
    for (int32_t y = 0; y < w.world.height; ++y) {
        uint8_t* row = rowOf(&w.world, y);
        for (int32_t x = 0; x < w.world.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t v = seed >> 8;
            if (deep) {
                static const uint16_t alphas[] = {0, 32768, 65535, 32769, 1, 16384, 40000, 0};
                PF_Pixel16 p = {alphas[v & 7], static_cast<uint16_t>(v >> 3), static_cast<uint16_t>(v >> 5),
                                static_cast<uint16_t>(v)};
                if ((v & 0x18) == 0x18) p.alpha = static_cast<uint16_t>(v >> 7);
                std::memcpy(row + x * 8, &p, 8);
            } else {
                static const uint8_t alphas[] = {0, 255, 128, 1, 254, 64, 255, 0};
                PF_Pixel p = {alphas[v & 7], static_cast<uint8_t>(v >> 3), static_cast<uint8_t>(v >> 11),
                              static_cast<uint8_t>(v >> 17)};
                std::memcpy(row + x * 4, &p, 4);
            }
        }
    }
}

// A rough count of grid points per row, as a host that knows its own records
// could estimate it, to keep each command's work bounded.
int64_t estimatedColumns(const FuzzHost& host) {
    const double aspect = static_cast<double>(host.in.pixel_aspect_ratio.den) / host.in.pixel_aspect_ratio.num;
    const double scaleX = host.in.downsample_x.num * aspect / host.in.downsample_x.den;
    const double fullWidth = host.input.world.width / scaleX;
    const double step = 2.0 * host.defs[4].u.sd.value;
    const double columns = fullWidth / step;
    if (!(columns >= 1.0)) return 1;
    return columns > 1e12 ? int64_t(1e12) : static_cast<int64_t>(columns);
}

void checkAfterCommand(FuzzHost& host) {
    if (host.liveSuites != 0) fault("suites acquired and released differ after a command");
    if (!host.worlds.empty() || host.worldsWithoutPixels != 0) fault("worlds created and disposed differ after a command");
    if (std::memchr(host.out.return_msg, '\0', sizeof host.out.return_msg) == nullptr)
        fault("return message not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput fin(data, size);
    FuzzHost host;
    gHost = &host;

    host.utils.fill = hostFill;
    host.utils.copy = hostCopy;
    host.utils.blend = hostBlend;
    host.utils.sprintf = hostSprintf;
    host.utils.strcpy = hostStrcpy;
    host.utils.host_new_handle = hostNewHandle;
    host.utils.host_lock_handle = hostLockHandle;
    host.utils.host_unlock_handle = hostUnlockHandle;
    host.utils.host_dispose_handle = hostDisposeHandle;
    host.basic.AcquireSuite = hostAcquire;
    host.basic.ReleaseSuite = hostRelease;
    host.worldSuite.PF_NewWorld = hostNewWorld;
    host.worldSuite.PF_DisposeWorld = hostDisposeWorld;
    host.in.inter.checkout_param = hostCheckout;
    host.in.inter.checkin_param = hostCheckin;
    host.in.inter.add_param = hostAddParam;
    host.in.inter.progress = hostProgress;
    host.in.utils = &host.utils;
    host.in.effect_ref = &host;
    host.in.pica_basicP = &host.basic;

    // The layer and the output.
    const int32_t width = static_cast<int32_t>(fin.below(65));
    const int32_t height = static_cast<int32_t>(fin.below(65));
    const uint8_t worldBits = fin.byte();
    const bool deep = worldBits & 1;
    // Row padding in whole channels, and now and then by an odd number of bytes.
    const int32_t channel = (deep && !(worldBits & 4)) ? 2 : 1;
    host.input.make(width, height, deep, static_cast<int32_t>(fin.below(20)) / channel * channel);
    if ((worldBits & 0xE0) == 0xE0) {  // an output of another size, or depth
        host.output.make(static_cast<int32_t>(fin.below(65)), static_cast<int32_t>(fin.below(65)),
                         (worldBits & 2) ? !deep : deep, static_cast<int32_t>(fin.below(20)));
    } else {
        host.output.make(width, height, deep, static_cast<int32_t>(fin.below(20)) / channel * channel);
    }
    paint(host.input, fin.u32());
    paint(host.output, 0xEEEEEEEEu);

    // Times, rationals and parameters.
    host.in.current_time = fin.pick(kTimeValues);
    host.in.local_time_step = fin.pick(kTimeValues);
    host.in.time_step = host.in.local_time_step;
    host.in.time_scale = static_cast<uint32_t>(fin.pick(kTimeValues));
    host.in.downsample_x = rational(fin);
    host.in.downsample_y = rational(fin);
    host.in.pixel_aspect_ratio = rational(fin);
    setupParams(host, fin);
    host.defs[0].u.ld = host.input.world;
    host.speedVaries = fin.byte() & 1;
    host.speedSlope = fin.pick(kFixedValues);

    // Callback failures: one numbered call of each kind may fail.
    // No 512 among them: that code comes only from the effect, with its message.
    static const PF_Err kCodes[] = {1, 4, 513, 516, -1, 7, INT32_MIN, 0x7FFFFFFF};
    for (int k = 0; k < kCallKinds; ++k) {
        const uint8_t plan = fin.byte();
        host.failAt[k] = plan < 0xC0 ? -1 : (plan & 0x1F);
        host.failCode[k] = kCodes[fin.below(8)];
    }
    const uint8_t worldPlan = fin.byte();
    host.newWorldShrink = (worldPlan & 0xC0) == 0xC0 ? static_cast<int32_t>(worldPlan & 3) : 0;
    host.newWorldNoPixels = worldPlan == 0xBF;
    // Mostly whole 32-bit steps of padding; sometimes any number of bytes.
    host.newWorldPad = static_cast<int32_t>((worldPlan & 0x20) ? fin.below(24) : 4 * fin.below(6));

    // The command sequence.
    static const int32_t kSelectors[] = {PF_Cmd_ABOUT,          PF_Cmd_GLOBAL_SETUP,    PF_Cmd_UNUSED_0,
                                         PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_PARAMS_SETUP,    PF_Cmd_SEQUENCE_SETUP,
                                         PF_Cmd_SEQUENCE_RESETUP, PF_Cmd_SEQUENCE_FLATTEN, PF_Cmd_SEQUENCE_SETDOWN,
                                         PF_Cmd_DO_DIALOG,      PF_Cmd_FRAME_SETUP,     PF_Cmd_RENDER};
    for (int step = 0; step < 16 && !fin.empty(); ++step) {
        const uint8_t op = fin.byte();
        int32_t selector;
        bool hideSequence = false;
        switch (op % 24) {
        case 12: case 13: case 14: case 15:
            selector = PF_Cmd_RENDER;
            break;
        case 16:  // the next frame
            host.in.current_time = static_cast<int32_t>(static_cast<uint32_t>(host.in.current_time) +
                                                        static_cast<uint32_t>(host.in.local_time_step));
            selector = PF_Cmd_RENDER;
            break;
        case 17:
            host.in.current_time = fin.pick(kTimeValues);
            host.in.local_time_step = fin.pick(kTimeValues);
            host.in.time_scale = static_cast<uint32_t>(fin.pick(kTimeValues));
            continue;
        case 18:
            setupParams(host, fin);
            host.defs[0].u.ld = host.input.world;
            continue;
        case 19:
            host.in.downsample_x = rational(fin);
            host.in.downsample_y = rational(fin);
            host.in.pixel_aspect_ratio = rational(fin);
            continue;
        case 20:  // a host that scribbles over the stored state
            if (host.out.sequence_data != nullptr && host.handles.count(host.out.sequence_data)) {
                auto& block = host.handles[host.out.sequence_data]->bytes;
                for (uint8_t& b : block) b = fin.byte();
            }
            continue;
        case 21:
            selector = PF_Cmd_RENDER;
            hideSequence = true;
            break;
        case 22:
            selector = fin.i32();
            break;
        case 23:
            selector = 12 + static_cast<int32_t>(fin.below(4));
            break;
        default:
            selector = kSelectors[op % 24];
            break;
        }

        host.out.out_flags = 0;
        std::memset(host.out.return_msg, 0, sizeof host.out.return_msg);
        host.in.sequence_data = host.out.sequence_data;
        const PF_Handle kept = host.out.sequence_data;
        if (hideSequence) host.out.sequence_data = nullptr;
        host.checkoutsLeft = 4096;
        host.workPerRow = estimatedColumns(host);
        host.workLeft = int64_t(1) << 13;
        const PF_Err rc = MainEntry(selector, &host.in, &host.out, host.params, &host.output.world, nullptr);
        if (std::getenv("GLIMMER_FUZZ_TRACE")) std::fprintf(stderr, "cmd %d -> %d %s\n", selector, rc, host.out.return_msg);
        if (hideSequence) host.out.sequence_data = kept;
        checkAfterCommand(host);
        // Every refusal of a frame comes with a message the host is told to show.
        if (selector == PF_Cmd_RENDER && rc == PF_Err_INTERNAL_STRUCT_DAMAGED &&
            (host.out.return_msg[0] == '\0' || !(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)))
            fault("a refused frame without a message");
    }

    // The host's end of the session: it gives back what it holds.
    if (host.out.sequence_data != nullptr) hostDisposeHandle(host.out.sequence_data);
    if (!host.handles.empty()) fault("a sequence handle was left behind");
    gHost = nullptr;
    return 0;
}
