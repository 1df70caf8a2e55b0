// Still pictures written in the formats of the field, each with the
// program's version, the frame's control values and the pixel aspect ratio.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_OUTPUT_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_OUTPUT_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/colour_transfer.h"
#if GLIMMERFLIGHT_OPENEXR
#include "imageio/exr_output.h"
#endif
#include "imageio/png_io.h"

namespace gf {

enum class StillFormat { png, tiff, exr, dpx, jpeg };

// How OpenEXR frames are compressed, each lossless: zip (16 scan lines a
// block) by default.
enum class ExrCompression { none, rle, zip, zips, piz };
// Their names in the enumeration's order, then a null.
extern const char* const kExrCompressionNames[];

// The still format an output path names by its ending (any letter case):
// .png, .tif, .tiff, .exr, .dpx, .jpg, .jpeg. False for every other path.
bool stillFormatFor(const std::string& path, StillFormat& format);
const char* stillFormatName(StillFormat format);

struct StillSettings {
    StillFormat format = StillFormat::png;
    int pngCompression = kPngDefaultCompression;
    // Laid under the picture where the format keeps no alpha: always for
    // JPEG, and for DPX when given (which then is 10-bit RGB, not 16-bit RGBA).
    bool backgroundGiven = false;
    uint8_t background[3] = {0, 0, 0};
    // Pixel width / pixel height, in lowest terms.
    uint32_t parNum = 1, parDen = 1;
    // Text kept in the file: the program and its version, and the control
    // values the frame was rendered with.
    std::string software;
    std::string description;
    // The file's own name, for the formats that keep it in their header
    // (DPX), when it is written under a temporary one; empty: the path.
    std::string fileName;
    // The encoding the file holds; the picture handed over is sRGB-encoded
    // (the effect's), converted on the way out when this is another.
    ColourSpace colour = ColourSpace::srgb;
    // When not empty, a colour space of the active OpenColorIO configuration
    // the file holds instead (colour is then ignored): the effect's samples
    // are converted to it through the still-format module, at 16 bits for
    // OpenEXR, and the file is tagged with its name alone.
    std::string colourName;
    ExrCompression exrCompression = ExrCompression::zip;
};

// Writes image (straight-colour RGBA, 8 or 16 bits) to path:
// - png: RGBA of the image's depth through the project's PNG writer, tEXt
//   "Software" and "Description", pHYs when the aspect is not 1/1, the
//   colour chunks of its encoding (PngColourChunks);
// - tiff: RGBA of the image's depth, unassociated alpha, deflate;
// - exr: RGBA half float, colour multiplied by alpha as the format wants, zip
//   (or settings.exrCompression), through the OpenEXR library when the
//   program is built with it (exr_output.h), else the still-format module;
// - dpx: 16-bit RGBA, or 10-bit RGB over the background when one is given;
// - jpeg: 8-bit RGB over the background (black by default), quality 95.
// TIFF, OpenEXR, DPX and JPEG carry "Software", "ImageDescription" (in DPX
// "DocumentName", the project name) and "PixelAspectRatio" as the imaging
// library writes them for the format.
// Returns none on success, otherwise a failure with the reason; a failed
// write may leave a partial file at path (callers write to a temporary name).
HostError writeStill(const std::string& path, const PngImage& image, const StillSettings& settings);

// The same for TIFF, OpenEXR, DPX and JPEG into the open descriptor fd (left
// open), the file encoded in memory first; name is the file's in messages.
// POSIX only; PNG frames go row by row through writePngRows.
HostError writeStillTo(intptr_t fd, const std::string& name, const PngImage& image, const StillSettings& settings);

// What a writer thread keeps between frames so that writing one does not
// allocate: the picture re-encoded for the file, and OpenEXR's own buffers.
struct StillOutputBuffers {
    PngImage converted;
#if GLIMMERFLIGHT_OPENEXR
    ExrBuffers exr;
#endif
};
// writeStillTo with the buffers of the calling writer.
HostError writeStillTo(intptr_t fd, const std::string& name, const PngImage& image, const StillSettings& settings,
                       StillOutputBuffers& buffers);

// writeStill always through the still-format module, even for the formats
// the program writes itself: the reference those writers are checked against.
HostError writeStillThroughModule(const std::string& path, const PngImage& image, const StillSettings& settings);

// None when frames of format can be written to path (named in the
// message), otherwise a failure saying why not: the formats other than PNG and OpenEXR need
// the still-format module (OpenEXR too when the program is built without the
// OpenEXR library), which this loads, so that a run learns it before any frame.
HostError stillOutputReady(StillFormat format, const std::string& path);

// The PNG chunks of settings: Software, Description and the pixel aspect.
PngMetadata pngMetadataOf(const StillSettings& settings);

// Straight colour over an opaque background sample, rounded to nearest:
// (c a + b (full - a) + full / 2) / full.
inline uint32_t overBackground(uint32_t colour, uint32_t alpha, uint32_t background, uint32_t full) {
    return (colour * alpha + background * (full - alpha) + full / 2) / full;
}

}  // namespace gf

#endif
