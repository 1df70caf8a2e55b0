// The tests' in-process host: the kit's callbacks with failures injectable
// per callback and every call recorded.
#ifndef GLIMMERFLIGHT_TESTS_FAKE_HOST_H
#define GLIMMERFLIGHT_TESTS_FAKE_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostkit/effect_host.h"

namespace gf {

// A world with its own pixels; rows are padded so that code which ignores
// rowbytes reads the wrong pixels.
struct TestWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};

    TestWorld() = default;
    TestWorld(int32_t width, int32_t height, bool deep, int32_t padBytes = 12);
    TestWorld(const TestWorld& other) { *this = other; }
    TestWorld& operator=(const TestWorld& other);

    template <class Pixel>
    Pixel& at(int32_t x, int32_t y) {
        return *reinterpret_cast<Pixel*>(bytes.data() + static_cast<size_t>(y) * world.rowbytes + x * sizeof(Pixel));
    }
    PF_Pixel& px8(int32_t x, int32_t y) { return at<PF_Pixel>(x, y); }
    PF_Pixel16& px16(int32_t x, int32_t y) { return at<PF_Pixel16>(x, y); }
    int32_t& depth(int32_t x, int32_t y) { return at<int32_t>(x, y); }
    // Every pixel byte (not the padding) equals v.
    bool allPixelBytes(uint8_t v) const;
    // Pixel bytes only, row by row, padding left out.
    std::vector<uint8_t> pixelBytes() const;
    size_t pixelSize() const { return (world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4; }
};

struct RecordedCall {
    HostCall call;
    int64_t a = 0, b = 0, c = 0;  // the call's numbers: times, rows, ratio, index
};

// A thin wrapper over the host kit: the kit's callbacks, with every call
// recorded and failures injected through its onCall hook, scratch worlds
// padded and uncleared ones filled with 0x5A, handle blocks filled with 0xCD.
// The fake serves the kit's callbacks on this thread for its whole life, since
// the tests reach the renderer without MainEntry too: one at a time per thread.
struct FakeHost {
    EffectHost kit{nullptr};
    EffectHost::Serving serving{kit};

    PF_InData& in = kit.in;
    PF_OutData& out = kit.out;
    PF_UtilCallbacks& utils = kit.utils;
    SPBasicSuite& basic = kit.broker;
    PF_WorldSuite2& worldSuite = kit.worldSuite;
    HandleStore& handles = kit.handles;

    // The seven parameters: the layer and the six controls, at their defaults.
    PF_ParamDef* const defs = kit.paramDefs;
    PF_ParamDef** const params = kit.params;
    TestWorld input;
    TestWorld output;

    // Speed checked out at a host time; by default the value in defs[2].
    std::function<PF_Fixed(int32_t time)> speedAtTime;
    // progress() returns stopCode once it is called with current == stopAtRow.
    int32_t stopAtRow = -1;
    PF_Err stopCode = 0;
    // Fail the nth call (0-based; -1 every call) of a callback with a code.
    struct Failure {
        int64_t nth;
        PF_Err code;
    };
    std::map<HostCall, Failure> failures;
    bool worldSuiteMissing = false;
    // Runs at every recorded call, after it is counted; it may throw to stand
    // for a host that fails by exception (not from a call made while an
    // exception unwinds, such as DisposeWorld or Release).
    std::function<void(const RecordedCall&)> onCall;

    std::vector<RecordedCall> calls;
    int64_t counts[static_cast<int>(HostCall::Count)] = {};
    int64_t liveWorlds = 0;
    int64_t liveHandles = 0;
    int64_t liveSuites = 0;
    int64_t foreignHandleDisposals = 0;
    std::vector<PF_EffectWorld> lastDisposedWorlds;
    std::vector<PF_Boolean> newWorldClearFlags;  // the clear flag of every new-world request
    std::vector<uint32_t> checkoutTimeScales;    // the time scale of every checkout
    std::vector<std::string> releasedSuites;     // "name version" of every release
    std::vector<std::string> addedParams;  // copies of every definition added
    std::vector<PF_ParamDef> addedDefs;

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Layer and output of the given size and depth; the output is filled with
    // 0xEE so that a missing clear shows.
    void setLayer(int32_t width, int32_t height, bool deep, int32_t padBytes = 12);
    // A fresh 16-byte sequence state with lastTime -1 and travel 0, handed in both records.
    void newSequenceState();
    struct SequenceBlock {
        int32_t lastTime;
        int32_t unused;
        double travel;
    };
    SequenceBlock& state();

    void failOn(HostCall call, PF_Err code, int64_t nth = -1) { failures[call] = Failure{nth, code}; }
    int64_t count(HostCall call) const { return counts[static_cast<int>(call)]; }
    std::vector<RecordedCall> callsOf(HostCall call) const;

    // Records one call and returns the failure planned for it, if any.
    PF_Err hit(HostCall call, int64_t a = 0, int64_t b = 0, int64_t c = 0);

private:
    PF_Err observe(const HostCallInfo& info);
};

}  // namespace gf

#endif
