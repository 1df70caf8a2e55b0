// Fuzz target: the effect through MainEntry, driven by a host whose every
// record and callback result comes from the input: any selector sequence,
// layers of 0 to 64 pixels either way with padded rows, any rationals, times
// and parameter values, 16-bit alphas above full, callbacks that fail, worlds
// of different sizes. After every command the host checks that every suite
// and world the effect took was given back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/host_api.h"
#include "hostkit/effect_host.h"
#include "shell/main_entry.h"

using namespace gf;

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
    EffectHost kit{MainEntry};
    PF_InData& in = kit.in;
    PF_OutData& out = kit.out;
    PF_ParamDef* const defs = kit.paramDefs;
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

    PF_Err hit(Call kind) {
        const int64_t n = calls[kind]++;
        return (failAt[kind] >= 0 && n == failAt[kind]) ? failCode[kind] : PF_Err_NONE;
    }
    // The kit's hook: the failure plan and the bounds on work.
    PF_Err observe(const HostCallInfo& info);
};

FuzzHost& hostOf(PF_ProgPtr ref) {
    auto* kit = static_cast<EffectHost*>(ref);
    if (kit == nullptr || kit != EffectHost::served()) fault("callback with a foreign effect_ref");
    return *static_cast<FuzzHost*>(kit->frontEnd);
}

PF_Err FuzzHost::observe(const HostCallInfo& info) {
    switch (info.call) {
        case HostCall::Fill: return hit(kFill);
        case HostCall::Copy: return hit(kCopy);
        case HostCall::Blend: return hit(kBlend);
        case HostCall::Checkin: return hit(kCheckin);
        case HostCall::AddParam: return hit(kAddParam);
        case HostCall::Acquire: return hit(kAcquire);
        case HostCall::NewHandle: return hit(kNewHandle);
        case HostCall::Checkout: {
            if (PF_Err err = hit(kCheckout)) return err;
            if (--checkoutsLeft < 0) return 7;  // the user ran out of patience
            if (info.c < 0 || info.c >= 7) fault("checkout of a parameter that does not exist");
            return PF_Err_NONE;
        }
        case HostCall::Progress: {
            if (PF_Err err = hit(kProgress)) return err;
            workLeft -= workPerRow;
            return workLeft < 0 ? 9 : PF_Err_NONE;
        }
        default: return PF_Err_NONE;
    }
}

uint8_t* rowOf(const PF_EffectWorld* w, int32_t y) {
    return static_cast<uint8_t*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowbytes;
}

// Scratch worlds are this host's own: hostile sizes, padding and missing pixels.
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

const int32_t kFixedValues[] = {0,       65536,  -65536,      1,          -1,        100 << 16, 5 << 16,
                                -(5 << 16), 65535, 65534,       0x7FFFFFFF, INT32_MIN, 20 << 16,  400 << 16,
                                1 << 30,  -(1 << 30), 32768, 0x00010001};
const int32_t kSpacingValues[] = {4, 1, 32, 2, 0, -1, -4, INT32_MIN, INT32_MAX, 0x40000000, 0x3FFFFFFF, 1 << 18, 64,
                                  3};
const int32_t kTimeValues[] = {0, 100, 1, -1, 200, 250, 300, 2400, INT32_MAX, INT32_MIN, 0x40000000, -100, 1000, 50};
const int32_t kNumerators[] = {1, 2, 0, -1, 3, 10, INT32_MAX, INT32_MIN, 65536, 1000, 7, 16};
const int32_t kDenominators[] = {1, 2, 0, 3, 4, 16, -1 /* 2^32 - 1 */, 65536, 65537, 1 << 20, 1000, 10};

void setupParams(FuzzHost& host, FuzzInput& fin) {
    for (int i = 0; i < 7; ++i) host.defs[i].uu.id = i;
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
    if (host.kit.suitesAcquired != host.kit.suitesReleased) fault("suites acquired and released differ after a command");
    if (!host.worlds.empty() || host.worldsWithoutPixels != 0) fault("worlds created and disposed differ after a command");
    if (std::memchr(host.out.return_msg, '\0', sizeof host.out.return_msg) == nullptr)
        fault("return message not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput fin(data, size);
    FuzzHost host;
    host.kit.frontEnd = &host;
    host.kit.onCall = [&host](const HostCallInfo& info) { return host.observe(info); };
    host.kit.onMisuse = [](const char* what) { fault(what); };
    host.kit.maxControls = 6;
    host.kit.handles.fillByte = 0xCD;
    host.kit.handles.maxBytes = 1u << 20;
    host.kit.worldSuite.PF_NewWorld = hostNewWorld;
    host.kit.worldSuite.PF_DisposeWorld = hostDisposeWorld;
    host.kit.controlValue = [&host](const ControlQuery& q, int32_t& raw) {
        if (q.control != 1 || !host.speedVaries) return false;
        raw = static_cast<int32_t>(static_cast<uint32_t>(host.defs[2].u.fd.value) +
                                   static_cast<uint32_t>(q.time) * static_cast<uint32_t>(host.speedSlope));
        return true;
    };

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
            if (host.out.sequence_data != nullptr && host.kit.handles.owns(host.out.sequence_data)) {
                uint8_t* block = host.kit.handles.blockOf(host.out.sequence_data);
                const size_t size = host.kit.handles.sizeOf(host.out.sequence_data);
                for (size_t i = 0; i < size; ++i) block[i] = fin.byte();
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
        const PF_Err rc = host.kit.call(selector, &host.output.world);
        if (std::getenv("GLIMMER_FUZZ_TRACE")) std::fprintf(stderr, "cmd %d -> %d %s\n", selector, rc, host.out.return_msg);
        if (hideSequence) host.out.sequence_data = kept;
        checkAfterCommand(host);
        // Every refusal of a frame comes with a message the host is told to show.
        if (selector == PF_Cmd_RENDER && rc == PF_Err_INTERNAL_STRUCT_DAMAGED &&
            (host.out.return_msg[0] == '\0' || !(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)))
            fault("a refused frame without a message");
    }

    // The host's end of the session: it gives back what it holds.
    if (host.out.sequence_data != nullptr) {
        EffectHost::Serving serving(host.kit);
        host.kit.utils.host_dispose_handle(host.out.sequence_data);
    }
    if (host.kit.handles.size() != 0) fault("a sequence handle was left behind");
    return 0;
}
