// The module's three operations in C++ terms, behind the table's wrappers
// (still_module.cpp), which turn their strings and exceptions into replies.
#ifndef GLIMMERFLIGHT_STILLS_STILL_MODULE_H
#define GLIMMERFLIGHT_STILLS_STILL_MODULE_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/still_library.h"
#include "imageio/still_output.h"

namespace gf {

// Each returns none on success, otherwise an error whose message names the file.

// What decoding a picture allocates: the file's samples as the library
// hands them over (only the channels the layer takes, 4 bytes a float
// sample), with storedBytes a sample more where the library first reads
// them as stored, and the layer's samples they become.
struct StillDecodeCost {
    int64_t fileSamples = 0;
    int64_t layerSamples = 0;
    int64_t total() const { return fileSamples + layerSamples; }
};
StillDecodeCost stillDecodeCost(int64_t pixels, int channels, bool isFloat, bool eight, int storedBytes);

// Reads the first picture of path with the library's reader of that name
// ("tiff", "openexr" ...) into the buffer reply.samples gives; stopped is
// set (and nothing returned) when it gives none. A picture whose decode
// costs more than memoryLimit bytes (when above 0) is refused from its header.
HostError readStillWithImagingLibrary(const std::string& reader, const std::string& path, int64_t maxPixels,
                                      int64_t memoryLimit, const StillReply& reply, bool& stopped);

HostError readStillSizeWithImagingLibrary(const std::string& reader, const std::string& path, int32_t& width,
                                          int32_t& height);

HostError writeStillWithImagingLibrary(intptr_t fd, const std::string& path, const StillPicture& image,
                                       const StillSettings& settings);

}  // namespace gf

#endif
