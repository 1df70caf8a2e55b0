// The effect's controls as the command line reads them, from the effect
// linked into the test and its own parameter setup.
#ifndef GLIMMERFLIGHT_TESTS_EFFECT_CONTROLS_H
#define GLIMMERFLIGHT_TESTS_EFFECT_CONTROLS_H

#include <vector>

#include "controls/controls.h"

namespace gf {

const std::vector<ControlInfo>& effectControls();

}  // namespace gf

#endif
