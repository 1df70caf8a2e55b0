// Control values and keyframes from their command-line text.
#include "controls/controls.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "hostkit/effect_host.h"

#include "controls/numbers.h"
#include "hostkit/effect_host.h"

namespace gf {

// Turns command-line text into raw control values and supplies them to the effect frame by frame.
// controlsFromParams describes each control from the effect's own definitions, parseControlTrack
// uses that description to check the text and build keyframes, and bindControls has the host ask
// those tracks for values through valueAt. Everything is matched by position: row i here belongs
// to definition i, track i and host parameter i + 1, so rows must stay in the order in which the
// effect registers its controls.
const ControlOption kControlOptions[kControlCount] = {
    {"--scatter", PF_Param_FIX_SLIDER,
     "how far the stars are thrown out of the picture, sideways and in depth; 0 keeps it a flat grid of dots"},
    {"--speed", PF_Param_FIX_SLIDER,
     "how fast the stars fly at the viewer (negative: away); the distance adds up frame by frame from frame 0"},
    {"--phase", PF_Param_ANGLE,
     "moves every star along its flight by a fixed amount on top of the distance travelled"},
    {"--grid", PF_Param_SLIDER,
     "pixels between the grid points that become stars: small gives many fine stars, large few big ones"},
    {"--size", PF_Param_FIX_SLIDER,
     "size of the dots in percent; at 100 neighbouring dots of the flat grid just touch"},
    {"--blend", PF_Param_FIX_SLIDER,
     "mixes the original picture back in: 0% stars only, 100% the picture unchanged"},
};

// Integer controls keep the plain number as their raw value; the other forms keep 16.16 fixed
// point, where raw 32768 is 0.5, and so need formatFixed.
std::string ControlInfo::help() const {
    const std::string dflt = form == ControlForm::Integer ? std::to_string(rawDefault) : formatFixed(rawDefault);
    if (form == ControlForm::Angle) return name + " in degrees (default " + dflt + ")";
    return name + ", " + rangeText + " (default " + dflt + ")";
}

// defs must begin with the first control, without a slot for the input layer. A shorter list gives
// a shorter result, and definitions beyond kControlCount are ignored.
std::vector<ControlInfo> controlsFromParams(const std::vector<PF_ParamDef>& defs) {
    std::vector<ControlInfo> controls;
    for (size_t i = 0; i < defs.size() && i < static_cast<size_t>(kControlCount); ++i) {
        const PF_ParamDef& def = defs[i];
        ControlInfo c;
        c.option = kControlOptions[i].option;
        // The name may fill its array without a terminating zero, so the length is bounded by the
        // array.
        c.name = std::string(def.name, strnlen(def.name, sizeof def.name));
        c.paramType = def.param_type;
        if (def.param_type == PF_Param_SLIDER) {
            c.form = ControlForm::Integer;
            c.rawMin = def.u.sd.valid_min;
            c.rawMax = def.u.sd.valid_max;
            c.rawDefault = def.u.sd.dephault;
            c.rangeText = "integer " + std::to_string(c.rawMin) + ".." + std::to_string(c.rawMax);
        } else if (def.param_type == PF_Param_ANGLE) {
            // Angles have no range of their own: any 16.16 value the record holds.
            c.form = ControlForm::Angle;
            c.rawMin = std::numeric_limits<int32_t>::min();
            c.rawMax = std::numeric_limits<int32_t>::max();
            c.rawDefault = def.u.ad.dephault;
            c.rangeText = "-32768..32767.99998 degrees (a 16.16 value that fits 32 bits)";
        } else {
            // Every remaining type is read through the fixed slider fields, so the definition must
            // really be of that kind.
            c.form = ControlForm::Number;
            c.rawMin = def.u.fd.valid_min;
            c.rawMax = def.u.fd.valid_max;
            c.rawDefault = def.u.fd.dephault;
            c.percentAllowed = (def.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            c.rangeText = formatFixed(c.rawMin) + ".." + formatFixed(c.rawMax);
            // The percent range is the same range times 100: raw 65536 is 1, and 6553600 is
            // printed as 100.
            if (c.percentAllowed)
                c.rangeText += " or " + formatFixed(c.rawMin * 100) + "%.." + formatFixed(c.rawMax * 100) + "%";
        }
        controls.push_back(std::move(c));
    }
    return controls;
}

// Needs keys in strictly ascending frame order, as parseControlTrack builds them. Outside the keys
// the nearest end value is held, so a single key gives a constant; with no keys the value is 0.
int32_t ControlTrack::valueAt(double frame) const {
    if (keys.empty()) return 0;
    if (frame <= static_cast<double>(keys.front().frame)) return keys.front().raw;
    if (frame >= static_cast<double>(keys.back().frame)) return keys.back().raw;
    // The first key at or after frame, found by bisection: late frames of
    // long key lists cost no more than early ones.
    const auto after = std::lower_bound(keys.begin() + 1, keys.end(), frame, [](const Keyframe& key, double f) {
        return static_cast<double>(key.frame) < f;
    });
    // frame lies strictly between the first and last key here, so the search finds a real key and
    // there is always one before it.
    const Keyframe& a = *(after - 1);
    const Keyframe& b = *after;
    if (frame == static_cast<double>(b.frame)) return b.raw;
    // Doubles hold every 32-bit value exactly, and r1 - r0 cannot overflow as it could in int32_t.
    // With raw 0 at frame 0 and 65536 at frame 10, frame 5 gives 32768.
    const double r0 = a.raw, r1 = b.raw;
    const double f0 = static_cast<double>(a.frame), f1 = static_cast<double>(b.frame);
    // Lies between r0 and r1, so it fits the raw type.
    return static_cast<int32_t>(roundHalfAway(r0 + (r1 - r0) * (frame - f0) / (f1 - f0)));
}

// raw is written only on success, so the caller's value survives an error.
HostError parseControlValue(const ControlInfo& control, std::string_view text, int32_t& raw) {
    if (text.empty()) return HostError::usage("empty value");
    const std::string outOfRange = control.name + " must lie within " + control.rangeText;
    if (control.form == ControlForm::Integer) {
        // Parsed in 64 bits so that a number too large for the raw type can still be compared with
        // the range before it is narrowed.
        int64_t v = 0;
        if (!parseInteger(text, v)) return HostError::usage("'" + std::string(text) + "' is not an integer");
        if (v < control.rawMin || v > control.rawMax)
            return HostError::usage("'" + std::string(text) + "': " + outOfRange);
        raw = static_cast<int32_t>(v);
        return HostError::none();
    }
    std::string_view number = text;
    const bool percent = !number.empty() && number.back() == '%';
    if (percent) {
        if (!control.percentAllowed)
            return HostError::usage("'" + std::string(text) + "': percentages are not accepted here");
        number.remove_suffix(1);
    }
    double v = 0.0;
    if (!parseDecimal(number, v)) return HostError::usage("'" + std::string(text) + "' is not a number");
    if (percent) v = v / 100.0;
    // Percent is already divided out, so 50% and 0.5 both become 32768 and share one range check.
    // Rounding comes first, so text a tiny fraction beyond a limit is accepted if it rounds onto
    // it.
    const double scaled = roundHalfAway(v * 65536.0);
    // Written as a negated "inside" test so that NaN is refused too. It must precede the cast,
    // which is undefined for a double outside int32_t.
    if (!(scaled >= static_cast<double>(control.rawMin) && scaled <= static_cast<double>(control.rawMax)))
        return HostError::usage("'" + std::string(text) + "': " + outOfRange);
    raw = static_cast<int32_t>(scaled);
    return HostError::none();
}

// Accepts either one plain value or a comma-separated keyframe list. Keys are collected in a local
// track and moved out at the end, so a failure leaves track unchanged.
HostError parseControlTrack(const ControlInfo& control, std::string_view text, ControlTrack& track) {
    const std::string prefix = control.option + ": ";
    ControlTrack result;
    if (text.find('=') == std::string_view::npos) {
        int32_t raw = 0;
        const HostError error = parseControlValue(control, text, raw);
        if (error.failed()) return error.within(prefix);
        // The frame number hardly matters here: valueAt holds a lone key in both directions.
        result.keys.push_back({0, raw});
        track = std::move(result);
        return HostError::none();
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view key = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const size_t eq = key.find('=');
        // An empty piece also ends up here, so a trailing comma as in "0=1," is an error.
        if (eq == std::string_view::npos)
            return HostError::usage(prefix + "keyframe '" + std::string(key) + "' is not FRAME=VALUE");
        uint64_t frame = 0;
        if (!parseUnsigned(key.substr(0, eq), uint64_t(std::numeric_limits<int32_t>::max()), frame))
            return HostError::usage(prefix + "keyframe '" + std::string(key) +
                                    "': the frame must be an integer 0..2147483647");
        int32_t raw = 0;
        const HostError error = parseControlValue(control, key.substr(eq + 1), raw);
        if (error.failed()) return error.within(prefix + "keyframe '" + std::string(key) + "': ");
        // Equal frames are refused as well: valueAt divides by the distance between neighbouring
        // keys and searches them by bisection.
        if (!result.keys.empty() && static_cast<int64_t>(frame) <= result.keys.back().frame)
            return HostError::usage(prefix + "keyframe frames must be strictly ascending");
        result.keys.push_back({static_cast<int64_t>(frame), raw});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    track = std::move(result);
    return HostError::none();
}

// paramDefs must already have kControlCount + 1 entries; slot 0 is not a control and is left
// alone. The callback keeps only the pointer, so the array of kControlCount tracks must outlive
// the host's use of it.
void bindControls(EffectHost& host, const ControlTrack* tracks) {
    host.maxControls = kControlCount;
    for (int i = 0; i < kControlCount; ++i) host.paramDefs[i + 1].param_type = kControlOptions[i].paramType;
    // Cleared first, so that passing null tracks also removes an earlier binding.
    host.controlValue = nullptr;
    if (tracks)
        host.controlValue = [tracks](const ControlQuery& query, int32_t& raw) {
            raw = tracks[query.control].valueAt(query.frame);
            return true;
        };
}

// Meaningful only after the effect has registered its parameters with this host. The count is
// compared first because the loop then indexes addedParams without a further check.
HostError checkRegisteredParams(const EffectHost& host) {
    if (host.addedParams.size() != kControlCount)
        return HostError::failure("the effect registered " + std::to_string(host.addedParams.size()) +
                                  " controls, not " + std::to_string(kControlCount));
    for (int i = 0; i < kControlCount; ++i)
        if (host.addedParams[i].param_type != kControlOptions[i].paramType)
            return HostError::failure(std::string("the effect's control ") + std::to_string(i + 1) +
                                      " is not of the kind " + kControlOptions[i].option + " takes");
    // The effect's own total includes one parameter besides the controls, so six controls must be
    // reported as 7.
    if (host.out.num_params != kControlCount + 1)
        return HostError::failure("the effect reported " + std::to_string(host.out.num_params) + " parameters, not " +
                                  std::to_string(kControlCount + 1));
    return HostError::none();
}

}  // namespace gf
