// The six controls the effect registers after the input layer, as data: the
// parameter setup walks this table, and a host front end can list it.
#ifndef GLIMMERFLIGHT_PARAM_TABLE_H
#define GLIMMERFLIGHT_PARAM_TABLE_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

// One control. Fixed sliders hold 16.16 values, the integer slider plain
// integers; an angle uses only its default and flags.
struct EffectControl {
    int32_t id;  // also its index in the parameter array
    const char* name;
    int32_t paramType;  // PF_Param_SLIDER, PF_Param_FIX_SLIDER or PF_Param_ANGLE
    int32_t validMin, validMax;
    int32_t sliderMin, sliderMax;
    int32_t dephault;       // also the initial value
    int16_t precision;      // digits shown after the point; fixed sliders only
    int16_t displayFlags;   // PF_ValueDisplayFlag_*; fixed sliders only
    int32_t paramFlags;     // PF_ParamFlag_*
};

constexpr int32_t fixedFromInt(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }

inline constexpr EffectControl kEffectControls[] = {
    {1, "Scatter", PF_Param_FIX_SLIDER, fixedFromInt(-10000), fixedFromInt(10000), fixedFromInt(0),
     fixedFromInt(100), fixedFromInt(100), 1, PF_ValueDisplayFlag_NONE, 0},
    {2, "Speed", PF_Param_FIX_SLIDER, fixedFromInt(-5), fixedFromInt(5), fixedFromInt(-2), fixedFromInt(2),
     fixedFromInt(1), 2, PF_ValueDisplayFlag_NONE, 0},
    {3, "Phase", PF_Param_ANGLE, 0, 0, 0, 0, 0, 0, 0, PF_ParamFlag_START_COLLAPSED},
    {4, "Grid Spacing", PF_Param_SLIDER, 1, 32, 2, 6, 4, 0, 0, 0},
    {5, "Size", PF_Param_FIX_SLIDER, fixedFromInt(20), fixedFromInt(400), fixedFromInt(50), fixedFromInt(200),
     fixedFromInt(100), 1, PF_ValueDisplayFlag_NONE, 0},
    {6, "Blend w. Original", PF_Param_FIX_SLIDER, fixedFromInt(0), fixedFromInt(1), fixedFromInt(0),
     fixedFromInt(1), fixedFromInt(0), 1, PF_ValueDisplayFlag_PERCENT, 0},
};
inline constexpr size_t kEffectControlCount = sizeof kEffectControls / sizeof kEffectControls[0];
// The input layer that the host adds itself, then the controls.
inline constexpr int32_t kParamTotal = static_cast<int32_t>(kEffectControlCount) + 1;

namespace param_table_checks {
constexpr size_t length(const char* s) { return *s ? 1 + length(s + 1) : 0; }
constexpr bool wellFormed() {
    for (size_t i = 0; i < kEffectControlCount; ++i) {
        const EffectControl& c = kEffectControls[i];
        if (c.id != static_cast<int32_t>(i) + 1) return false;
        if (length(c.name) == 0 || length(c.name) > PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
        if (c.paramType != PF_Param_ANGLE &&
            !(c.validMin <= c.sliderMin && c.sliderMin <= c.dephault && c.dephault <= c.sliderMax &&
              c.sliderMax <= c.validMax)) {
            return false;
        }
    }
    return true;
}
}  // namespace param_table_checks
static_assert(param_table_checks::wellFormed(),
              "ids follow the indices, names fit the host's field, defaults lie inside the ranges");

#endif
