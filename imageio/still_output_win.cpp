// Still output on Windows: PNG only, the other formats need the imaging library.
#include "imageio/still_output.h"

namespace gf {

HostError writeStillWithLibrary(intptr_t, const std::string& path, const PngImage&, const StillSettings& settings) {
    return HostError::failure("cannot write " + path + ": " + stillFormatName(settings.format) +
                              " output is not available in the Windows build (write .png frames)");
}

// The Windows build refuses the other formats when a frame is written.
HostError stillOutputReady(StillFormat, const std::string&) { return HostError::none(); }

}  // namespace gf
