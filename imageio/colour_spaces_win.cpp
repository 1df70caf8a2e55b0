// Windows builds have no still-format module and so no OpenColorIO spaces.
#include "imageio/colour_spaces.h"

namespace gf {

namespace {

// Refuses each request for a named colour space with the same usage error, so callers need no
// Windows case of their own. The conversions leave their pictures and the clipped count untouched,
// and name the option themselves because they receive only the space.
HostError unavailable(const std::string& option, const std::string& name) {
    return HostError::usage(option + ": '" + name +
                            "': not srgb, linear or rec709, and OpenColorIO colour spaces are not available in "
                            "Windows builds");
}

}  // namespace

HostError checkColourSpaceName(const std::string& option, const std::string& name) { return unavailable(option, name); }

HostError toEffectFromColourSpace(PngImage&, const std::string& name, int64_t&) {
    return unavailable("--input-colorspace", name);
}

HostError toColourSpaceFromEffect(const PngImage&, const std::string& name, int, PngImage&) {
    return unavailable("--output-colorspace", name);
}

}  // namespace gf
