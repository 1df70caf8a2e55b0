// The tests' in-process host.
#include "tests/fake_host.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace gf {

// Builds padded pixel worlds and a host that counts, records and can fail the kit's callbacks. The
// constructor hooks observe into the kit; observe passes each reported call to hit, which counts
// it, records it, runs the test's own hook and looks up a planned failure. Around that, observe
// keeps the live counters and lists that tests read afterwards. setLayer and newSequenceState
// prepare the pixels and the sequence data, which the kit sees through the records it shares with
// this host.
TestWorld::TestWorld(int32_t width, int32_t height, bool deep, int32_t padBytes) {
    const int32_t pixel = deep ? 8 : 4;
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    world.width = width;
    world.height = height;
    world.rowbytes = width * pixel + padBytes;
    // The extra byte keeps the buffer non-empty at zero height, so data has memory to point at. A
    // 16 by 16 world of 8-bit pixels with 12 padding bytes has 16 * 4 + 12 = 76 bytes a row and 76
    // * 16 + 1 = 1217 in all.
    bytes.assign(static_cast<size_t>(world.rowbytes) * (height > 0 ? height : 0) + 1, 0xA5);
    world.data = bytes.data();
}

TestWorld& TestWorld::operator=(const TestWorld& other) {
    bytes = other.bytes;
    world = other.world;
    // The copied record still points into the other world's buffer and would dangle once that is
    // gone.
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
        // Rows start rowbytes apart, but only the pixels' own length is copied from each.
        const uint8_t* row = bytes.data() + static_cast<size_t>(y) * world.rowbytes;
        result.insert(result.end(), row, row + rowLength);
    }
    return result;
}

FakeHost::FakeHost() {
    kit.onCall = [this](const HostCallInfo& info) { return observe(info); };
    // Any number of parameter setups, as the tests run them.
    kit.maxControls = INT32_MAX;
    kit.worlds.rowPadding = 20;  // padded on purpose
    kit.worlds.uncleared = UnclearedWorld::Fill;
    kit.worlds.fillByte = 0x5A;
    kit.handles.fillByte = 0xCD;

    in.current_time = 0;
    in.time_step = 100;
    in.local_time_step = 100;
    in.time_scale = 2400;

    for (int i = 0; i < 7; ++i) defs[i].uu.id = i;
    defs[0].param_type = 0;
    defs[1].param_type = PF_Param_FIX_SLIDER;
    // Fixed-point values carry 16 fraction bits: 100 << 16 is 100.0 and 1 << 16 is 1.0.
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
    // Speed may vary with the host time; the other controls hold.
    kit.controlValue = [this](const ControlQuery& query, int32_t& raw) {
        // Controls are counted without the layer, so control 1 is defs[2].
        if (query.control != 1 || !speedAtTime) return false;
        raw = speedAtTime(query.time);
        return true;
    };
    setLayer(16, 16, false);
}

FakeHost::~FakeHost() {
    // This runs before the members are destroyed, so the kit behind utils still works.
    if (out.sequence_data != nullptr) {
        utils.host_dispose_handle(out.sequence_data);
        out.sequence_data = nullptr;
    }
}

void FakeHost::setLayer(int32_t width, int32_t height, bool deep, int32_t padBytes) {
    input = TestWorld(width, height, deep, padBytes);
    // With 8 more padding bytes than the input, the rows differ in length (84 against 76 bytes at
    // 16 by 16, 8-bit), so code that uses one world's rowbytes for the other goes wrong.
    output = TestWorld(width, height, deep, padBytes + 8);
    std::fill(input.bytes.begin(), input.bytes.end(), 0);
    std::fill(output.bytes.begin(), output.bytes.end(), 0xEE);
    // Only the record is copied; it points into input.bytes, so input must not be replaced without
    // setting this again.
    defs[0].u.ld = input.world;
}

void FakeHost::newSequenceState() {
    if (out.sequence_data != nullptr) utils.host_dispose_handle(out.sequence_data);
    // 16 bytes hold exactly the two 32-bit integers and the double of SequenceBlock.
    out.sequence_data = utils.host_new_handle(16);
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
    // The number before the increment is the 0-based one that failOn uses: with nth 1 the first
    // call passes and the second fails.
    const int64_t nth = counts[index]++;
    calls.push_back(RecordedCall{call, a, b, c});
    if (onCall) {
        const RecordedCall recorded = calls.back();  // the hook may make further calls
        onCall(recorded);
    }
    // Looked up after the hook, so a hook can still plan a failure for the very call it is seeing.
    auto it = failures.find(call);
    if (it != failures.end() && (it->second.nth < 0 || it->second.nth == nth)) {
        return it->second.code;
    }
    return 0;
}

// The kit's hook: what the tests count and record, and the planned failures.
PF_Err FakeHost::observe(const HostCallInfo& info) {
    switch (info.call) {
        case HostCall::Checkout: {
            checkoutTimeScales.push_back(static_cast<uint32_t>(info.d));
            return hit(info.call, info.a, info.b, info.c);
        }
        case HostCall::AddParam: {
            const PF_Err err = hit(info.call, info.a);
            // A refused definition is left out of both lists.
            if (err == 0 && info.param) {
                addedDefs.push_back(*info.param);
                addedParams.push_back(info.param->name);
            }
            return err;
        }
        case HostCall::Progress: {
            const PF_Err err = hit(info.call, info.a, info.b);
            // A planned failure wins over the stop row.
            if (err) return err;
            if (stopAtRow >= 0 && info.a == stopAtRow) return stopCode;
            return 0;
        }
        case HostCall::NewWorld: {
            newWorldClearFlags.push_back(static_cast<PF_Boolean>(info.d));
            const PF_Err err = hit(info.call, info.a, info.b, info.c);
            if (err == 0) ++liveWorlds;
            return err;
        }
        case HostCall::DisposeWorld: {
            const PF_Err err = hit(info.call);
            if (info.world) lastDisposedWorlds.push_back(*info.world);
            // Lowered even when a failure is planned, so an injected error does not look like a
            // leaked world.
            --liveWorlds;
            return err;
        }
        case HostCall::Acquire: {
            const PF_Err err = hit(info.call, info.a);
            if (err) return err;
            if (worldSuiteMissing) return 1;
            if (info.name && std::strcmp(info.name, kPFWorldSuite) == 0 && info.a == kPFWorldSuiteVersion2)
                ++liveSuites;
            return 0;
        }
        case HostCall::Release: {
            releasedSuites.push_back(std::string(info.name ? info.name : "(null)") + " " + std::to_string(info.a));
            // The planned code is dropped here: a release is counted and recorded but reports
            // success.
            hit(info.call);
            --liveSuites;
            return 0;
        }
        case HostCall::NewHandle: {
            const PF_Err err = hit(info.call, info.a);
            if (err == 0) ++liveHandles;
            return err;
        }
        case HostCall::DisposeHandle: {
            hit(info.call);
            // Disposing of null is counted as a call but changes no balance.
            if (info.handle == nullptr) return 0;
            if (handles.owns(info.handle)) {
                --liveHandles;
            } else {
                ++foreignHandleDisposals;  // not ours, or disposed twice
            }
            return 0;
        }
        case HostCall::Fill: return hit(info.call, info.a);
        case HostCall::Blend: return hit(info.call, info.a);
        default: return hit(info.call);
    }
}

}  // namespace gf
