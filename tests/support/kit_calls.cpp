// Calls a test makes of the host kit as the effect makes them.
#include "tests/support/kit_calls.h"

namespace gf {

std::optional<int32_t> checkedOutValue(EffectHost& host, int32_t index, int32_t time, int32_t step, uint32_t scale) {
    PF_ParamDef def = {};
    if (host.in.inter.checkout_param(host.in.effect_ref, index, time, step, scale, &def) != PF_Err_NONE)
        return std::nullopt;
    const int32_t value = def.u.fd.value;
    if (host.in.inter.checkin_param(host.in.effect_ref, &def) != PF_Err_NONE) return std::nullopt;
    return value;
}

}  // namespace gf
