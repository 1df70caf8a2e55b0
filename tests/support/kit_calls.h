// Calls a test makes of the host kit as the effect makes them.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_KIT_CALLS_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_KIT_CALLS_H

#include <cstdint>
#include <optional>

#include "hostkit/effect_host.h"

namespace gf {

// A slider's value at a host time, checked out as the effect checks it out
// (time, step and scale in the host's units) and checked in again; none
// when the kit refuses either call.
std::optional<int32_t> checkedOutValue(EffectHost& host, int32_t index, int32_t time, int32_t step = 200,
                                       uint32_t scale = 4800);

}  // namespace gf

#endif
