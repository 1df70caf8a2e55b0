// Mapping frei0r doubles to the effect's raw control values and back.
#include "frei0r/control_map.h"

#include <cmath>
#include <limits>

namespace gf {

namespace {
constexpr double kOne = 65536.0;
}  // namespace

bool ControlScale::fromDefinition(const PF_ParamDef& def, ControlScale& scale) {
    switch (def.param_type) {
        case PF_Param_FIX_SLIDER:
            scale.kind = ControlKind::Fixed;
            scale.low = def.u.fd.valid_min / kOne;
            scale.high = def.u.fd.valid_max / kOne;
            scale.rawDefault = def.u.fd.dephault;
            return true;
        case PF_Param_SLIDER:
            scale.kind = ControlKind::Integer;
            scale.low = def.u.sd.valid_min;
            scale.high = def.u.sd.valid_max;
            scale.rawDefault = def.u.sd.dephault;
            return true;
        case PF_Param_ANGLE:
            scale.kind = ControlKind::Angle;
            scale.low = 0.0;
            scale.high = 360.0;
            scale.rawDefault = def.u.ad.dephault;
            return true;
        default:
            return false;
    }
}

int32_t ControlScale::rawFromUnit(double unit) const {
    if (std::isnan(unit)) return rawDefault;
    if (kind == ControlKind::Angle) {
        // Turns beyond the first are kept; only the 16.16 range bounds them.
        const double raw = std::round(unit * 360.0 * kOne);
        constexpr double lowest = std::numeric_limits<int32_t>::min();
        constexpr double highest = std::numeric_limits<int32_t>::max();
        if (!(raw > lowest)) return std::numeric_limits<int32_t>::min();
        if (!(raw < highest)) return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(raw);
    }
    const double u = unit < 0.0 ? 0.0 : (unit > 1.0 ? 1.0 : unit);
    // 0 and 1 give the ends exactly; between them the command-line host's
    // rounding of the native number: halves away from zero.
    const double native = u == 1.0 ? high : low + u * (high - low);
    if (kind == ControlKind::Integer) return static_cast<int32_t>(std::round(native));
    return static_cast<int32_t>(std::round(native * kOne));
}

double ControlScale::nativeFromRaw(int32_t raw) const {
    return kind == ControlKind::Integer ? static_cast<double>(raw) : raw / kOne;
}

double ControlScale::unitFromRaw(int32_t raw) const {
    return (nativeFromRaw(raw) - low) / (high - low);
}

}  // namespace gf
