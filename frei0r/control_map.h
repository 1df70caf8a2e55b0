// The effect's controls as frei0r doubles: each control's native range, taken
// from the definition the effect registers, and the mapping between a double
// in [0, 1] and the control's raw host value.
#ifndef GLIMMERFLIGHT_FREI0R_CONTROL_MAP_H
#define GLIMMERFLIGHT_FREI0R_CONTROL_MAP_H

#include <cstdint>

#include "host/host_api.h"

namespace gf {

enum class ControlKind {
    Fixed,    // 16.16 slider: 0..1 spans valid_min..valid_max
    Integer,  // integer slider: 0..1 spans valid_min..valid_max, rounded
    Angle,    // 16.16 degrees: 1.0 is one turn, any number of turns
};

struct ControlScale {
    ControlKind kind = ControlKind::Fixed;
    double low = 0.0, high = 1.0;  // native values at 0 and 1 (degrees for an angle: 0 and 360)
    int32_t rawDefault = 0;

    // The scale of a control as the effect defined it during parameter setup;
    // false for a kind that has no frei0r double.
    static bool fromDefinition(const PF_ParamDef& def, ControlScale& scale);

    // The raw host value of a frei0r double: clamped to the range (an angle to
    // the 16.16 range), quantised as the command-line host quantises the same
    // native number; NaN gives the default.
    int32_t rawFromUnit(double unit) const;
    // The frei0r double that stands for a raw value.
    double unitFromRaw(int32_t raw) const;
    // The native value of a raw one (16.16 as a number, integers as they are).
    double nativeFromRaw(int32_t raw) const;
};

}  // namespace gf

#endif
