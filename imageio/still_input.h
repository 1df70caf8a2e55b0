// Still pictures of the common formats read as the RGBA samples the host
// turns into a layer.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/colour_transfer.h"
#include "imageio/png_io.h"

namespace gf {

// How a picture of half or float samples is taken: as the samples below say,
// or (forEffect) encoded to sRGB for the effect straight from the file's
// values, from the given encoding, else the one the file declares, else the
// convention; such a picture comes back effectEncoded, with its clipped
// pixels counted.
struct StillFloatColour {
    bool forEffect = false;
    bool given = false;
    ColourSpace colour = ColourSpace::linear;      // when given
    ColourSpace convention = ColourSpace::linear;  // when neither given nor declared
    // When not empty, the OpenColorIO space the values hold, over all of the
    // above: converted to its configuration's scene-linear light first.
    std::string colourName;
};

// Reads the first picture of a file in PNG, JPEG, TIFF, OpenEXR, DPX, TGA,
// BMP or WebP, told by its signature (TGA, which has none, also by its
// ending), as straight-colour RGBA. Other formats are refused by name (PSD,
// HEIC, IFF, movies ...). Every format but PNG is decoded by a child process,
// the still decoder, within the memory limit set below and a CPU-time
// limit, so that a damaged file that crashes the imaging library fails
// with "cannot read FILE: the decoder failed (signal N)":
// - 8-bit files keep their samples (bitDepth 8); every other integer depth
//   (10/12-bit DPX, 16-bit TIFF or PNG, 32-bit) is scaled to 16 bits
//   (bitDepth 16), as the library converts: 10-bit v becomes v * 65535 / 1023;
// - half and float samples (OpenEXR, float TIFF) are clamped to 0..1, NaN
//   taken as 0, and become round(v * 65535) with halves rounded up (bitDepth
//   16), or with floats.forEffect their colours effectSampleOf's samples;
//   OpenEXR colour is stored multiplied by alpha and is divided by it first
//   (where alpha is above 0);
// - one channel is gray, two are gray and alpha, three RGB; with four or more
//   the first three are RGB and the file's alpha channel (if it names one) is
//   alpha; a picture without alpha is opaque.
// The pixel count is checked against maxPixels before any pixel is read.
// check, when given, is asked with the size and depth from the header before
// the pixels are read (as readPng asks it). A pipe or device is read as PNG.
// Returns none on success, interrupted when a stop request ended the wait
// for the decoder, otherwise an input error naming the file.
HostError readStill(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels,
                    const PngHeaderCheck& check = {}, const StillFloatColour& floats = {});

// The same for a frame of a sequence, which must be a regular file: a FIFO,
// a device or a link to one is refused naming the file, without waiting on it.
HostError readStillFile(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels,
                        const PngHeaderCheck& check = {}, const StillFloatColour& floats = {});

// What the still decoder may hold: a picture whose decode (the file's
// samples and the layer's) needs more is refused from its header, and the
// decoder's address space is limited to its own code and this much. A
// decoder already running is restarted with the new limit. Until set, a
// quarter of the machine's memory.
void setStillDecoderMemoryLimit(int64_t bytes);

// The memory the imaging library keeps resident once this process has loaded
// it (its code, the libraries it brings in and their start-up allocations):
// 0 for a run that reads and writes PNG alone, which never loads it. A run
// writing another format loads it before it plans its buffers.
int64_t stillLibraryBytes();

// The size of the first picture of a regular file (a sequence's frame), from
// its header only; PNG headers are read here, without the imaging library.
// Returns none on success, otherwise an input error naming the file.
HostError readStillSize(const std::string& path, int32_t& width, int32_t& height);

// The same through the imaging library (in the decoder) even for PNG files,
// which readStill hands to the project's own PNG reader.
HostError readStillWithLibrary(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels);

}  // namespace gf

#endif
