// The host side of the effect protocol, written once for every front end:
// the records handed to MainEntry and every callback behind them (utilities,
// parameters, progress, handles, the suite broker and the world suite).
//
// A front end (the command line, a frei0r module, a web page, a test or
// benchmark host) makes one EffectHost per effect instance, hands it the
// effect's entry point (from a loaded module or linked in), supplies control
// values through controlValue, and drives the instance with send(). Each
// EffectHost is independent: several may live in one process, each used on
// its own thread at a time.
#ifndef GLIMMERFLIGHT_HOSTKIT_EFFECT_HOST_H
#define GLIMMERFLIGHT_HOSTKIT_EFFECT_HOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostkit/handle_store.h"
#include "hostkit/world_pool.h"

namespace gf {

// The code progress() returns once the front end asked to stop.
constexpr PF_Err kHostInterrupted = 1;

// The callbacks an effect can make, as the front end's onCall hook sees them.
enum class HostCall {
    Fill,
    Copy,
    Blend,
    Checkout,
    Checkin,
    AddParam,
    Progress,
    NewWorld,
    DisposeWorld,
    Acquire,
    Release,
    NewHandle,
    DisposeHandle,
    Count
};

// One callback as the effect made it. The numbers by call:
//   Fill a = 1 with a colour; Blend a = ratio; Checkout a = time, b = time step,
//   c = index, d = time scale; AddParam a = index; Progress a = current,
//   b = total; NewWorld a = width, b = height, c = pixel format, d = clear flag;
//   Acquire and Release a = version; NewHandle a = size.
struct HostCallInfo {
    HostCall call;
    int64_t a = 0, b = 0, c = 0, d = 0;
    const char* name = nullptr;             // Acquire, Release: the suite's name
    const PF_EffectWorld* world = nullptr;  // DisposeWorld: the record handed back
    const PF_ParamDef* param = nullptr;     // AddParam: the definition
    PF_Handle handle = nullptr;             // DisposeHandle
};

// The question behind a control value: control k (0 = the first the effect
// registered) at host time t, which is the frame number given (t over the
// local time step for a checkout, the frame being rendered for its own
// parameters).
struct ControlQuery {
    int32_t control;
    int32_t time;
    double frame;
};

// One effect instance and the host state around it.
struct EffectHost {
    static constexpr int kMaxParams = 16;  // the layer and up to 15 controls

    PF_MainEntryFunc entry = nullptr;
    PF_InData in = {};
    PF_OutData out = {};
    PF_UtilCallbacks utils = {};
    SPBasicSuite broker = {};
    PF_WorldSuite2 worldSuite = {};

    // The definitions the effect added during parameter setup, in order.
    std::vector<PF_ParamDef> addedParams;
    // Parameter setup may add at most this many controls.
    int32_t maxControls = kMaxParams - 1;
    // The parameter array of a render: index 0 the layer, then the controls.
    PF_ParamDef paramDefs[kMaxParams] = {};
    PF_ParamDef* params[kMaxParams] = {};

    // The front end's side; every one may be left empty.
    // The raw value (16.16 for fixed sliders and angles) of a control; false
    // keeps the value in paramDefs.
    std::function<bool(const ControlQuery& query, int32_t& raw)> controlValue;
    // Every progress report; true when the effect should stop.
    std::function<bool(int32_t current, int32_t total)> onProgress;
    // Called at every callback before it does its work. A non-zero code
    // refuses a call that makes something (the call returns it, or nullptr);
    // a call that gives something back still does so and then returns it.
    std::function<PF_Err(const HostCallInfo& info)> onCall;
    // The effect broke the protocol (a handle or world the host never gave,
    // a suite released more often than acquired, a foreign effect_ref).
    std::function<void(const char* what)> onMisuse;
    // Free for the front end: reached from callbacks it installs itself.
    void* frontEnd = nullptr;

    // The threads the kit may use for this instance's work on large worlds
    // (fills), the calling thread one of them; 1 keeps every callback on the
    // calling thread. 0 until first used, then as the effect limits its own
    // (GLIMMERFLIGHT_RENDER_THREADS, else every processor).
    int workThreadCount = 0;
    int workThreads();

    HandleStore handles;
    WorldPool worlds;
    int64_t suitesAcquired = 0, suitesReleased = 0;
    int64_t checkouts = 0, checkins = 0;

    explicit EffectHost(PF_MainEntryFunc mainEntry);
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Sends one command. The sequence-data handle the effect leaves in the
    // output record is kept and handed to later commands in both records.
    PF_Err send(int32_t selector, PF_EffectWorld* output = nullptr);
    // Calls the entry point with the records exactly as they are.
    PF_Err call(int32_t selector, PF_EffectWorld* output = nullptr);

    // Time base: the time scale and the time step, in the units of TimeUnits.
    void setTimeBase(uint32_t timeScale, int32_t timeStep);
    void setScales(int32_t downsampleX, int32_t downsampleY, int32_t parNum, uint32_t parDen);
    // The controls as the effect registered them, defaults included.
    void useRegisteredControls();
    // Fills the parameter array for a render of the frame at in.current_time
    // with the given layer: registered controls, values from controlValue.
    void prepareRender(double frame, const PF_EffectWorld& layer);
    // The effect's return message, or a description of the code when it left none.
    std::string describeFailure(PF_Err code) const;
    // The frame number of a host time.
    double frameAt(int32_t time) const { return static_cast<double>(time) / static_cast<double>(in.local_time_step); }

    void misuse(const char* what) const {
        if (onMisuse) onMisuse(what);
    }

    // The instance the callbacks without an effect_ref (handles, the suite
    // broker) serve on this thread: set by send() and call() around the
    // entry point, or by a Serving for code that reaches the callbacks
    // without them.
    static EffectHost* served();
    struct Serving {
        explicit Serving(EffectHost& host);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

    private:
        EffectHost* previous;
    };
};

// Sets a parameter's value from its raw form, by its kind.
void setParamValue(PF_ParamDef& def, int32_t raw);

}  // namespace gf

#endif
