// The frei0r filter API around the effect: one kit host and one effect
// instance per frei0r instance, RGBA8888 frames in and out. Instances share
// nothing but the registered controls (made once, read-only after), so hosts
// may update several at once on different threads.
#include <dlfcn.h>

// The frei0r header declares a C API without saying so.
extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frei0r/control_map.h"
#include "frei0r/frame_clock.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_world.h"
#include "shell/effect_identity.h"
#include "shell/main_entry.h"

namespace gf {

#define F0R_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are converted as little-endian words");

namespace {

// The controls as the effect registers them, learnt once from its parameter
// setup, and what frei0r hosts are told about them.
struct Registered {
    std::vector<PF_ParamDef> defs;
    std::vector<ControlScale> scales;
    std::vector<std::string> explanations;
    int32_t speedControl = -1;  // its index among the controls
};

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

const Registered& registered() {
    static const Registered r = [] {
        Registered reg;
        EffectHost host(MainEntry);
        if (host.send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE || host.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE)
            return reg;
        for (const PF_ParamDef& def : host.addedParams) {
            ControlScale scale;
            if (!ControlScale::fromDefinition(def, scale)) break;  // no frei0r double for it
            reg.defs.push_back(def);
            reg.scales.push_back(scale);
            const double unitDefault = scale.unitFromRaw(scale.rawDefault);
            std::string text;
            if (scale.kind == ControlKind::Angle)
                text = "turns: degrees / 360, beyond 0..1 for more turns; default " + numberText(unitDefault);
            else
                text = numberText(scale.low) + ".." + numberText(scale.high) + " as 0..1" +
                       (scale.kind == ControlKind::Integer ? ", rounded" : "") + "; default " +
                       numberText(unitDefault) + " (" + numberText(scale.nativeFromRaw(scale.rawDefault)) + ")";
            reg.explanations.push_back(text);
            if (std::strcmp(def.name, "Speed") == 0) reg.speedControl = static_cast<int32_t>(reg.defs.size()) - 1;
        }
        return reg;
    }();
    return r;
}

// Which library a call came from decides the unit of its time.
TimeUnit unitOfCaller(const void* returnAddress) {
    Dl_info info;
    if (returnAddress && dladdr(returnAddress, &info) != 0) return timeUnitOfCaller(info.dli_fname);
    return TimeUnit::Seconds;
}

struct Instance {
    int32_t width = 0, height = 0;
    std::vector<int32_t> raw;  // current control values
    bool unitKnown = false;
    TimeUnit unit = TimeUnit::Seconds;

    // Made at the first frame, so that construction stays cheap.
    std::unique_ptr<EffectHost> host;
    bool sequenceReady = false;
    HostWorld layer, output;
    FrameClock clock;
    SpeedRecord speeds;

    // The records of the last frame rendered, and the effect's sequence
    // block as it was before that frame, for a frame asked for again.
    bool renderedAny = false;
    double lastSeconds = -1.0;
    TimeRecords lastRecords;
    std::vector<uint8_t> stateBeforeLast;

    Instance(int32_t w, int32_t h) : width(w), height(h) {
        for (const ControlScale& s : registered().scales) raw.push_back(s.rawDefault);
    }

    bool start();
    void update(double time, const uint32_t* in, uint32_t* out);
    bool render(const TimeRecords& records, int64_t frame, double seconds);
    uint8_t* sequenceBlock(size_t& size);
};

void copyFrame(const Instance& inst, const uint32_t* in, uint32_t* out) {
    if (in != out) std::memcpy(out, in, static_cast<size_t>(inst.width) * static_cast<size_t>(inst.height) * 4);
}

bool Instance::start() {
    host = std::make_unique<EffectHost>(MainEntry);
    host->frontEnd = this;
    host->controlValue = [this](const ControlQuery& q, int32_t& value) {
        if (q.control < 0 || q.control >= static_cast<int32_t>(raw.size())) return false;
        value = raw[static_cast<size_t>(q.control)];
        // Speed at an earlier frame: the value seen at that frame.
        if (q.control == registered().speedControl && host->in.time_scale != 0)
            value = speeds.at(static_cast<double>(q.time) / host->in.time_scale, value);
        return true;
    };
    if (host->send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE || host->send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE ||
        host->send(PF_Cmd_SEQUENCE_SETUP) != PF_Err_NONE)
        return false;
    host->useRegisteredControls();
    layer.allocate(width, height, false);
    output.allocate(width, height, false);
    sequenceReady = true;
    return true;
}

uint8_t* Instance::sequenceBlock(size_t& size) {
    PF_Handle h = host->in.sequence_data;
    size = h ? host->handles.sizeOf(h) : 0;
    return size ? static_cast<uint8_t*>(*h) : nullptr;
}

bool Instance::render(const TimeRecords& records, int64_t frame, double seconds) {
    const bool sameBase = renderedAny && records.timeScale == lastRecords.timeScale &&
                          records.timeStep == lastRecords.timeStep;
    if (renderedAny && !sameBase && lastRecords.currentTime != 0) {
        // A new frame grid: the stored travel belongs to the old one, so the
        // effect starts again and sums the Speed record.
        if (host->send(PF_Cmd_SEQUENCE_RESETUP) != PF_Err_NONE) return false;
    }
    size_t size = 0;
    uint8_t* block = sequenceBlock(size);
    if (renderedAny && sameBase && seconds == lastSeconds && records.currentTime == lastRecords.currentTime &&
        block && stateBeforeLast.size() == size) {
        // The same frame again (melt repeats its last one): the effect sees the
        // state it had before it, as when it was rendered first.
        std::memcpy(block, stateBeforeLast.data(), size);
    } else if (block) {
        stateBeforeLast.assign(block, block + size);
    }
    host->setTimeBase(records.timeScale, records.timeStep);
    host->in.current_time = records.currentTime;
    host->prepareRender(static_cast<double>(frame), layer.world);
    const PF_Err err = host->send(PF_Cmd_RENDER, &output.world);
    renderedAny = true;
    lastSeconds = seconds;
    lastRecords = records;
    if (err != PF_Err_NONE) {
        std::fprintf(stderr, "glimmerflight: %s\n", host->describeFailure(err).c_str());
        return false;
    }
    return true;
}

void Instance::update(double time, const uint32_t* in, uint32_t* out) {
    const double seconds = secondsFrom(time, unit);
    // Before time zero (and for no time at all) the layer shows unchanged.
    if (!(seconds >= 0.0) || seconds > 1e12 || width <= 0 || height <= 0 || !in || !out) {
        if (in && out) copyFrame(*this, in, out);
        return;
    }
    if (!sequenceReady && !start()) {
        copyFrame(*this, in, out);
        return;
    }
    const FrameClock::Placed placed = clock.place(seconds);
    const TimeRecords records = timeRecordsOf(placed.rate, placed.frame);
    if (!records.valid) {
        copyFrame(*this, in, out);
        return;
    }
    if (registered().speedControl >= 0) speeds.note(seconds, raw[static_cast<size_t>(registered().speedControl)]);

    // RGBA bytes in, the effect's alpha, red, green, blue out: as little-endian
    // words, a rotation by one byte.
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(layer.row(y));
        const uint32_t* s = in + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) row[x] = (s[x] << 8) | (s[x] >> 24);
    }
    if (!render(records, placed.frame, seconds)) {
        copyFrame(*this, in, out);
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(output.row(y));
        uint32_t* d = out + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) d[x] = (row[x] >> 8) | (row[x] << 24);
    }
}

}  // namespace

F0R_EXPORT int f0r_init() { return registered().defs.empty() ? 0 : 1; }

F0R_EXPORT void f0r_deinit() {}

F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    info->name = kEffectName;
    info->author = kEffectVendor;
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = static_cast<int>(kVersionMajor);
    info->minor_version = static_cast<int>(kVersionMinor);
    info->num_params = static_cast<int>(registered().defs.size());
    info->explanation = kEffectDescription;
}

F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const Registered& r = registered();
    if (!info || index < 0 || index >= static_cast<int>(r.defs.size())) return;
    info->name = r.defs[static_cast<size_t>(index)].name;
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = r.explanations[static_cast<size_t>(index)].c_str();
}

F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16) ||
        static_cast<uint64_t>(width) * height > (uint64_t(1) << 28))
        return nullptr;
    return new (std::nothrow) Instance(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    auto* inst = static_cast<Instance*>(instance);
    if (!inst) return;
    if (inst->sequenceReady) inst->host->send(PF_Cmd_SEQUENCE_SETDOWN);
    delete inst;
}

F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    auto* inst = static_cast<Instance*>(instance);
    const Registered& r = registered();
    if (!inst || !param || index < 0 || index >= static_cast<int>(r.scales.size())) return;
    inst->raw[static_cast<size_t>(index)] =
        r.scales[static_cast<size_t>(index)].rawFromUnit(*static_cast<const double*>(param));
}

F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    auto* inst = static_cast<Instance*>(instance);
    const Registered& r = registered();
    if (!inst || !param || index < 0 || index >= static_cast<int>(r.scales.size())) return;
    *static_cast<double*>(param) = r.scales[static_cast<size_t>(index)].unitFromRaw(inst->raw[static_cast<size_t>(index)]);
}

F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    auto* inst = static_cast<Instance*>(instance);
    if (!inst) return;
    if (!inst->unitKnown) {
        inst->unit = unitOfCaller(__builtin_return_address(0));
        inst->unitKnown = true;
    }
    inst->update(time, inframe, outframe);
}

F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                            const uint32_t*, uint32_t* outframe) {
    auto* inst = static_cast<Instance*>(instance);
    if (!inst) return;
    if (!inst->unitKnown) {
        inst->unit = unitOfCaller(__builtin_return_address(0));
        inst->unitKnown = true;
    }
    inst->update(time, inframe1, outframe);
}

}  // namespace gf
