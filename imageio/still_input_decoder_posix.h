// Decoding a still in the decoder child (imageio/still_input_decoder.h),
// for still_input_posix.cpp.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_DECODER_POSIX_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_DECODER_POSIX_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/png_io.h"
#include "imageio/still_input.h"

namespace gf {

// readStill's contract for the open regular file fd, with the library's
// reader of that name; interrupted when a stop request ended the wait, in
// which case the child is ended too. With moreOfTheSameSize (a sequence's
// frames) the shared memory keeps its pages for the next frame; otherwise
// it is emptied.
HostError decodeInChild(int fd, const std::string& reader, const std::string& path, PngImage& image,
                        int64_t maxPixels, const PngHeaderCheck& check, bool moreOfTheSameSize,
                        const StillFloatColour& floats = {});

// The picture's size from its header, as the child reads it.
HostError sizeInChild(int fd, const std::string& reader, const std::string& path, int32_t& width,
                      int32_t& height);

}  // namespace gf

#endif
