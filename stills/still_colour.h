// The module's colour spaces of the active OpenColorIO configuration.
#ifndef GLIMMERFLIGHT_STILLS_STILL_COLOUR_H
#define GLIMMERFLIGHT_STILLS_STILL_COLOUR_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"

namespace gf {

// Sets space to the configuration's name for name (a space, in any letter
// case, or a role); otherwise a usage error saying which configuration is
// in use (or that none is) and some of the spaces it has.
HostError findColourSpace(const std::string& name, std::string& space);

// The colours (not alpha) of pixels RGBA floats, converted in place from one
// space of the configuration to another; an empty name is its scene_linear role.
HostError convertColourSpace(const std::string& from, const std::string& to, float* rgba, int64_t pixels);

}  // namespace gf

#endif
