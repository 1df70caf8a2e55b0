// The module's three operations in C++ terms, behind the table's wrappers
// (still_module.cpp), which turn their strings and exceptions into replies.
#ifndef GLIMMERFLIGHT_STILLS_STILL_MODULE_H
#define GLIMMERFLIGHT_STILLS_STILL_MODULE_H

#include <cstdint>
#include <string>

#include "imageio/still_library.h"
#include "imageio/still_output.h"

// Each returns an empty string on success, otherwise a message naming the file.

// Reads the first picture of path into the buffer reply.samples gives;
// stopped is set (and nothing returned) when it gives none.
std::string readStillWithImagingLibrary(const std::string& path, int64_t maxPixels, const StillReply& reply,
                                        bool& stopped);

std::string readStillSizeWithImagingLibrary(const std::string& path, int32_t& width, int32_t& height);

std::string writeStillWithImagingLibrary(intptr_t fd, const std::string& path, const StillPicture& image,
                                         const StillSettings& settings);

#endif
