// A layer of made-up pixels for tests that drive the effect through the
// host kit: the same picture for the same seed, opaque, with red and green
// from a linear congruential sequence.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_SEEDED_LAYER_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_SEEDED_LAYER_H

#include <cstdint>

#include "hostkit/host_world.h"

namespace gf {

// Allocates layer at width x height of the depth asked for and fills it.
void fillSeededLayer(HostWorld& layer, int32_t width, int32_t height, bool deep, uint32_t seed);

}  // namespace gf

#endif
