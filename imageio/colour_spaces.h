// Colour spaces of the active OpenColorIO configuration ($OCIO) at the edges
// of a run, beside the program's own srgb, linear and rec709. The
// configuration's scene_linear role is taken as the program's linear light
// (Rec. 709 primaries, D65): a named space reaches the effect's sRGB
// samples through it, and the effect's result leaves through it.
#ifndef GLIMMERFLIGHT_IMAGEIO_COLOUR_SPACES_H
#define GLIMMERFLIGHT_IMAGEIO_COLOUR_SPACES_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/png_io.h"

namespace gf {

// None when name is a space (or role) of the active configuration; else a
// usage error naming option and name, the configuration in use (or "no
// OpenColorIO configuration: set OCIO") and some of its spaces. Without
// $OCIO set it answers without loading the imaging library.
HostError checkColourSpaceName(const std::string& option, const std::string& name);

// The colour samples of image (8 or 16 bits), holding the named space,
// as the effect's sRGB-encoded samples at 16 bits (effectSampleOf's
// rounding); clipped is set to the pixels whose light reached 1.0 or more.
HostError toEffectFromColourSpace(PngImage& image, const std::string& name, int64_t& clipped);

// The effect's sRGB-encoded image re-encoded to the named space into out, at
// bitDepth (8 or 16), each sample rounded to the nearest and held to 0..1.
HostError toColourSpaceFromEffect(const PngImage& image, const std::string& name, int bitDepth, PngImage& out);

}  // namespace gf

#endif
