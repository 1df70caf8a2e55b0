// The tests' in-process host.
#include "tests/fake_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

thread_local FakeHost* FakeHost::current = nullptr;

TestWorld::TestWorld(int32_t width, int32_t height, bool deep, int32_t padBytes) {
    const int32_t pixel = deep ? 8 : 4;
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    world.width = width;
    world.height = height;
    world.rowbytes = width * pixel + padBytes;
    bytes.assign(static_cast<size_t>(world.rowbytes) * (height > 0 ? height : 0) + 1, 0xA5);
    world.data = bytes.data();
}

TestWorld& TestWorld::operator=(const TestWorld& other) {
    bytes = other.bytes;
    world = other.world;
    world.data = bytes.data();
    return *this;
}

bool TestWorld::allPixelBytes(uint8_t v) const {
    for (uint8_t b : pixelBytes()) {
        if (b != v) return false;
    }
    return true;
}

std::vector<uint8_t> TestWorld::pixelBytes() const {
    std::vector<uint8_t> result;
    const size_t rowLength = static_cast<size_t>(world.width) * pixelSize();
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* row = bytes.data() + static_cast<size_t>(y) * world.rowbytes;
        result.insert(result.end(), row, row + rowLength);
    }
    return result;
}

namespace {

FakeHost* hostOf(PF_ProgPtr ref) { return static_cast<FakeHost*>(ref); }

size_t pixelSizeOf(const PF_EffectWorld* w) { return (w->world_flags & PF_WorldFlag_DEEP) ? 8 : 4; }

PF_Err fakeFill(PF_ProgPtr ref, const PF_Pixel* colour, const PF_Rect*, PF_EffectWorld* world) {
    PF_Err err = hostOf(ref)->hit(HostCall::Fill, colour != nullptr);
    if (err) return err;
    const size_t rowLength = world->width * pixelSizeOf(world);
    for (int32_t y = 0; y < world->height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(world->data) + static_cast<size_t>(y) * world->rowbytes;
        if (colour == nullptr) {
            std::memset(row, 0, rowLength);
        } else {
            for (size_t x = 0; x + 4 <= rowLength; x += 4) std::memcpy(row + x, colour, 4);
        }
    }
    return 0;
}

PF_Err fakeCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
    PF_Err err = hostOf(ref)->hit(HostCall::Copy);
    if (err) return err;
    const size_t rowLength = dst->width * pixelSizeOf(dst);
    for (int32_t y = 0; y < dst->height; ++y) {
        std::memcpy(static_cast<uint8_t*>(dst->data) + static_cast<size_t>(y) * dst->rowbytes,
                    static_cast<const uint8_t*>(src->data) + static_cast<size_t>(y) * src->rowbytes, rowLength);
    }
    return 0;
}

template <class Channel>
void blendRows(const PF_EffectWorld* a, const PF_EffectWorld* b, int64_t ratio, PF_EffectWorld* d) {
    for (int32_t y = 0; y < d->height; ++y) {
        const Channel* pa = reinterpret_cast<const Channel*>(static_cast<const uint8_t*>(a->data) + static_cast<size_t>(y) * a->rowbytes);
        const Channel* pb = reinterpret_cast<const Channel*>(static_cast<const uint8_t*>(b->data) + static_cast<size_t>(y) * b->rowbytes);
        Channel* pd = reinterpret_cast<Channel*>(static_cast<uint8_t*>(d->data) + static_cast<size_t>(y) * d->rowbytes);
        for (int32_t i = 0; i < d->width * 4; ++i) {
            pd[i] = static_cast<Channel>((pa[i] * (65536 - ratio) + pb[i] * ratio + 32768) >> 16);
        }
    }
}

PF_Err fakeBlend(PF_ProgPtr ref, const PF_EffectWorld* a, const PF_EffectWorld* b, PF_Fixed ratio, PF_EffectWorld* d) {
    PF_Err err = hostOf(ref)->hit(HostCall::Blend, ratio);
    if (err) return err;
    if (d->world_flags & PF_WorldFlag_DEEP) {
        blendRows<uint16_t>(a, b, ratio, d);
    } else {
        blendRows<uint8_t>(a, b, ratio, d);
    }
    return 0;
}

int fakeSprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

char* fakeStrcpy(char* dst, const char* src) { return std::strcpy(dst, src); }

PF_Handle fakeNewHandle(uint64_t size) {
    FakeHost* host = FakeHost::current;
    if (host->hit(HostCall::NewHandle, static_cast<int64_t>(size)) != 0) return nullptr;
    auto h = std::make_unique<FakeHost::HandleBlock>();
    h->bytes.assign(size, 0xCD);
    h->block = h->bytes.data();
    PF_Handle handle = &h->block;
    host->handles[handle] = std::move(h);
    ++host->liveHandles;
    return handle;
}

void* fakeLockHandle(PF_Handle handle) { return handle ? *handle : nullptr; }
void fakeUnlockHandle(PF_Handle) {}
void fakeDisposeHandle(PF_Handle handle) {
    FakeHost* host = FakeHost::current;
    host->hit(HostCall::DisposeHandle);
    if (handle == nullptr) return;
    if (host->handles.erase(handle) == 1) {
        --host->liveHandles;
    } else {
        ++host->foreignHandleDisposals;  // not ours, or disposed twice
    }
}

PF_Err fakeCheckout(PF_ProgPtr ref, int32_t index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef* def) {
    FakeHost* host = hostOf(ref);
    host->checkoutTimeScales.push_back(scale);
    PF_Err err = host->hit(HostCall::Checkout, time, step, index);
    if (err) return err;
    *def = host->defs[index];
    if (index == 2 && host->speedAtTime) def->u.fd.value = host->speedAtTime(time);
    return 0;
}

PF_Err fakeCheckin(PF_ProgPtr ref, PF_ParamDef*) { return hostOf(ref)->hit(HostCall::Checkin); }

PF_Err fakeAddParam(PF_ProgPtr ref, int32_t index, PF_ParamDef* def) {
    FakeHost* host = hostOf(ref);
    PF_Err err = host->hit(HostCall::AddParam, index);
    if (err) return err;
    host->addedDefs.push_back(*def);
    host->addedParams.push_back(def->name);
    return 0;
}

PF_Err fakeProgress(PF_ProgPtr ref, int32_t current, int32_t total) {
    FakeHost* host = hostOf(ref);
    PF_Err err = host->hit(HostCall::Progress, current, total);
    if (err) return err;
    if (host->stopAtRow >= 0 && current == host->stopAtRow) return host->stopCode;
    return 0;
}

PF_Err fakeNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, PF_Boolean clear, PF_PixelFormat format,
                    PF_EffectWorld* world) {
    FakeHost* host = hostOf(ref);
    host->newWorldClearFlags.push_back(clear);
    PF_Err err = host->hit(HostCall::NewWorld, width, height, format);
    if (err) return err;
    const int32_t rowbytes = width * 4 + 20;  // padded on purpose
    host->worldStore.emplace_back(static_cast<size_t>(rowbytes) * height + 1, clear ? 0 : 0x5A);
    world->world_flags = 0;
    world->data = host->worldStore.back().data();
    world->rowbytes = rowbytes;
    world->width = width;
    world->height = height;
    ++host->liveWorlds;
    return 0;
}

PF_Err fakeDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
    FakeHost* host = hostOf(ref);
    PF_Err err = host->hit(HostCall::DisposeWorld);
    host->lastDisposedWorlds.push_back(*world);
    --host->liveWorlds;
    return err;
}

SPErr fakeAcquire(const char* name, int32_t version, const void** suite) {
    FakeHost* host = FakeHost::current;
    PF_Err err = host->hit(HostCall::Acquire, version);
    if (err) return err;
    if (host->worldSuiteMissing || std::strcmp(name, kPFWorldSuite) != 0 || version != kPFWorldSuiteVersion2) {
        *suite = nullptr;
        return 1;
    }
    *suite = &host->worldSuite;
    ++host->liveSuites;
    return 0;
}

SPErr fakeRelease(const char* name, int32_t version) {
    FakeHost* host = FakeHost::current;
    host->releasedSuites.push_back(std::string(name ? name : "(null)") + " " + std::to_string(version));
    host->hit(HostCall::Release);
    --host->liveSuites;
    return 0;
}

}  // namespace

FakeHost::FakeHost() {
    current = this;
    utils.fill = fakeFill;
    utils.copy = fakeCopy;
    utils.blend = fakeBlend;
    utils.sprintf = fakeSprintf;
    utils.strcpy = fakeStrcpy;
    utils.host_new_handle = fakeNewHandle;
    utils.host_lock_handle = fakeLockHandle;
    utils.host_unlock_handle = fakeUnlockHandle;
    utils.host_dispose_handle = fakeDisposeHandle;
    basic.AcquireSuite = fakeAcquire;
    basic.ReleaseSuite = fakeRelease;
    worldSuite.PF_NewWorld = fakeNewWorld;
    worldSuite.PF_DisposeWorld = fakeDisposeWorld;

    in.inter.checkout_param = fakeCheckout;
    in.inter.checkin_param = fakeCheckin;
    in.inter.add_param = fakeAddParam;
    in.inter.progress = fakeProgress;
    in.utils = &utils;
    in.effect_ref = this;
    in.current_time = 0;
    in.time_step = 100;
    in.local_time_step = 100;
    in.time_scale = 2400;
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.pica_basicP = &basic;

    for (int i = 0; i < 7; ++i) {
        params[i] = &defs[i];
        defs[i].uu.id = i;
    }
    defs[1].param_type = PF_Param_FIX_SLIDER;
    defs[1].u.fd.value = 100 << 16;
    defs[2].param_type = PF_Param_FIX_SLIDER;
    defs[2].u.fd.value = 1 << 16;
    defs[3].param_type = PF_Param_ANGLE;
    defs[3].u.ad.value = 0;
    defs[4].param_type = PF_Param_SLIDER;
    defs[4].u.sd.value = 4;
    defs[5].param_type = PF_Param_FIX_SLIDER;
    defs[5].u.fd.value = 100 << 16;
    defs[6].param_type = PF_Param_FIX_SLIDER;
    defs[6].u.fd.value = 0;
    setLayer(16, 16, false);
}

FakeHost::~FakeHost() {
    if (out.sequence_data != nullptr) {
        fakeDisposeHandle(out.sequence_data);
        out.sequence_data = nullptr;
    }
    if (current == this) current = nullptr;
}

void FakeHost::setLayer(int32_t width, int32_t height, bool deep, int32_t padBytes) {
    input = TestWorld(width, height, deep, padBytes);
    output = TestWorld(width, height, deep, padBytes + 8);
    std::fill(input.bytes.begin(), input.bytes.end(), 0);
    std::fill(output.bytes.begin(), output.bytes.end(), 0xEE);
    defs[0].u.ld = input.world;
}

void FakeHost::newSequenceState() {
    if (out.sequence_data != nullptr) fakeDisposeHandle(out.sequence_data);
    out.sequence_data = fakeNewHandle(16);
    state() = SequenceBlock{-1, 0, 0.0};
    in.sequence_data = out.sequence_data;
}

FakeHost::SequenceBlock& FakeHost::state() { return *static_cast<SequenceBlock*>(*out.sequence_data); }

std::vector<RecordedCall> FakeHost::callsOf(HostCall call) const {
    std::vector<RecordedCall> result;
    for (const RecordedCall& c : calls) {
        if (c.call == call) result.push_back(c);
    }
    return result;
}

PF_Err FakeHost::hit(HostCall call, int64_t a, int64_t b, int64_t c) {
    const int index = static_cast<int>(call);
    const int64_t nth = counts[index]++;
    calls.push_back(RecordedCall{call, a, b, c});
    if (onCall) {
        const RecordedCall recorded = calls.back();  // the hook may make further calls
        onCall(recorded);
    }
    auto it = failures.find(call);
    if (it != failures.end() && (it->second.nth < 0 || it->second.nth == nth)) {
        return it->second.code;
    }
    return 0;
}
