// Control values and keyframes from their command-line text.
#include "cli/controls.h"

#include "hostkit/effect_host.h"

#include <limits>

#include "cli/numbers.h"

namespace {
// Option text becomes raw integers through parseControlValue, parseControlTrack gathers these into
// keyframes, and bindControls lets the effect host read them back through ControlTrack::valueAt.
// Everything is driven by the kControls table, whose ranges decide what is accepted. Except for
// the integer control, raw values are 16.16 fixed point, in which 65536 is 1.0.
// checkRegisteredParams compares the same table with what the effect registered, so it is of use
// only after parameter setup.
constexpr int64_t kOne = 65536;
}  // namespace

// Row order is part of the contract: the functions below pair row i with the effect's control i by
// position alone. The Grid Spacing limits are plain integers, unlike the scaled ones around them.
const ControlInfo kControls[kControlCount] = {
    {"--scatter", "Scatter", PF_Param_FIX_SLIDER, ControlForm::Number, -10000 * kOne, 10000 * kOne,
     100 * kOne, false, "-10000..10000"},
    {"--speed", "Speed", PF_Param_FIX_SLIDER, ControlForm::Number, -5 * kOne, 5 * kOne, 1 * kOne, false,
     "-5..5"},
    {"--phase", "Phase", PF_Param_ANGLE, ControlForm::Angle, std::numeric_limits<int32_t>::min(),
     std::numeric_limits<int32_t>::max(), 0, false, "-32768..32767.99998 degrees (a 16.16 value that fits 32 bits)"},
    {"--grid", "Grid Spacing", PF_Param_SLIDER, ControlForm::Integer, 1, 32, 4, false, "integer 1..32"},
    {"--size", "Size", PF_Param_FIX_SLIDER, ControlForm::Number, 20 * kOne, 400 * kOne, 100 * kOne, false,
     "20..400"},
    {"--blend", "Blend w. Original", PF_Param_FIX_SLIDER, ControlForm::Number, 0, kOne, 0, true,
     "0..1 or 0%..100%"},
};

// Interpolates raw values, so the result is rounded to a raw step. With raw 6553600 (100.0) at
// frame 0 and 13107200 (200.0) at frame 10, frame 2.5 gives 8192000, which is 125.0. A track
// without keys gives 0, not the control's default.
int32_t ControlTrack::valueAt(double frame) const {
    if (keys.empty()) return 0;
    if (frame <= static_cast<double>(keys.front().frame)) return keys.front().raw;
    if (frame >= static_cast<double>(keys.back().frame)) return keys.back().raw;
    // The checks above leave a frame strictly between the first and last key, so there are at
    // least two keys and the scan stops at the last one at the latest.
    size_t next = 1;
    while (static_cast<double>(keys[next].frame) < frame) ++next;
    const Keyframe& a = keys[next - 1];
    const Keyframe& b = keys[next];
    if (frame == static_cast<double>(b.frame)) return b.raw;
    const double r0 = a.raw, r1 = b.raw;
    const double f0 = static_cast<double>(a.frame), f1 = static_cast<double>(b.frame);
    // Lies between r0 and r1, so it fits the raw type.
    return static_cast<int32_t>(roundHalfAway(r0 + (r1 - r0) * (frame - f0) / (f1 - f0)));
}

// Writes raw only on success. Integer controls are parsed and compared as they stand; the others
// are scaled by 65536 first, so "25%" becomes 0.25 and then 16384.
std::string parseControlValue(const ControlInfo& control, std::string_view text, int32_t& raw) {
    if (text.empty()) return "empty value";
    const std::string outOfRange = std::string(control.name) + " must lie within " + control.rangeText;
    if (control.form == ControlForm::Integer) {
        int64_t v = 0;
        if (!parseInteger(text, v)) return "'" + std::string(text) + "' is not an integer";
        if (v < control.rawMin || v > control.rawMax) return "'" + std::string(text) + "': " + outOfRange;
        raw = static_cast<int32_t>(v);
        return {};
    }
    std::string_view number = text;
    const bool percent = !number.empty() && number.back() == '%';
    if (percent) {
        if (!control.percentAllowed) return "'" + std::string(text) + "': percentages are not accepted here";
        number.remove_suffix(1);
    }
    double v = 0.0;
    if (!parseDecimal(number, v)) return "'" + std::string(text) + "' is not a number";
    if (percent) v = v / 100.0;
    const double scaled = roundHalfAway(v * 65536.0);
    // Written as a negated "within range" so that a NaN, for which both comparisons are false, is
    // refused too. Testing the double before the cast matters, as converting a value that does not
    // fit int32_t is undefined.
    if (!(scaled >= static_cast<double>(control.rawMin) && scaled <= static_cast<double>(control.rawMax)))
        return "'" + std::string(text) + "': " + outOfRange;
    raw = static_cast<int32_t>(scaled);
    return {};
}

// Collects the keys in a local track and moves it out at the end, so a text with an error in a
// later key leaves the caller's track unchanged.
std::string parseControlTrack(const ControlInfo& control, std::string_view text, ControlTrack& track) {
    const std::string prefix = std::string(control.option) + ": ";
    ControlTrack result;
    if (text.find('=') == std::string_view::npos) {
        int32_t raw = 0;
        const std::string error = parseControlValue(control, text, raw);
        if (!error.empty()) return prefix + error;
        // A value without a frame becomes one key at frame 0, which valueAt returns for every
        // frame, earlier or later.
        result.keys.push_back({0, raw});
        track = std::move(result);
        return {};
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view key = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const size_t eq = key.find('=');
        // This also catches empty pieces: "0=1," leaves an empty key after the comma and is
        // refused.
        if (eq == std::string_view::npos) return prefix + "keyframe '" + std::string(key) + "' is not FRAME=VALUE";
        uint64_t frame = 0;
        if (!parseUnsigned(key.substr(0, eq), uint64_t(std::numeric_limits<int32_t>::max()), frame))
            return prefix + "keyframe '" + std::string(key) + "': the frame must be an integer 0..2147483647";
        int32_t raw = 0;
        const std::string error = parseControlValue(control, key.substr(eq + 1), raw);
        if (!error.empty()) return prefix + "keyframe '" + std::string(key) + "': " + error;
        // Equal frames are refused along with falling ones, because valueAt searches in order and
        // divides by the distance between neighbouring keys.
        if (!result.keys.empty() && static_cast<int64_t>(frame) <= result.keys.back().frame)
            return prefix + "keyframe frames must be strictly ascending";
        result.keys.push_back({static_cast<int64_t>(frame), raw});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    track = std::move(result);
    return {};
}

// Entry 0 of paramDefs is the layer, hence i + 1 there, whereas query.control indexes tracks
// directly. The callback keeps the pointer, not a copy: the array needs kControlCount entries and
// must outlive the host's use of it.
void bindControls(EffectHost& host, const ControlTrack* tracks) {
    host.maxControls = kControlCount;
    for (int i = 0; i < kControlCount; ++i) host.paramDefs[i + 1].param_type = kControls[i].paramType;
    // Cleared first, so that binding without tracks also removes a callback left from an earlier
    // call.
    host.controlValue = nullptr;
    if (tracks)
        host.controlValue = [tracks](const ControlQuery& query, int32_t& raw) {
            raw = tracks[query.control].valueAt(query.frame);
            return true;
        };
}

// The count is compared first, which keeps the indexing of addedParams in the loop within bounds.
std::string checkRegisteredParams(const EffectHost& host) {
    if (host.addedParams.size() != kControlCount)
        return "the effect registered " + std::to_string(host.addedParams.size()) + " controls, not " +
               std::to_string(kControlCount);
    for (int i = 0; i < kControlCount; ++i)
        if (host.addedParams[i].param_type != kControls[i].paramType)
            return std::string("the effect's control ") + std::to_string(i + 1) + " is not of the type of " +
                   kControls[i].name;
    // The reported number includes the layer, so six controls have to be reported as 7.
    if (host.out.num_params != kControlCount + 1)
        return "the effect reported " + std::to_string(host.out.num_params) + " parameters, not " +
               std::to_string(kControlCount + 1);
    return {};
}
