// Reading and writing PNG files as RGBA sample buffers; one implementation per
// platform (libpng here, the Windows imaging component there).
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_IO_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_IO_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// An RGBA image, rows top to bottom, four samples per pixel in the order red,
// green, blue, alpha, straight colour. bitDepth is 8 (samples 0..255) or 16
// (samples 0..65535); both are held in 16-bit storage.
struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int bitDepth = 8;
    std::vector<uint16_t> samples;  // width * height * 4
    // The encoding of the colours as the file itself declares it, by its
    // sample type or its tags (a ColourSpace value); -1 when it declares
    // none and its format's convention holds.
    int32_t declaredColour = -1;
    // Pixels with a colour sample at or above 1.0 in a file of half or float
    // samples, counted before the samples held them at full scale; -1 for a
    // file of integer samples, where full scale is all there is.
    int64_t clippedPixels = -1;
    // The colours are already the effect's sRGB encoding, made from a float
    // file's own values (StillFloatColour), and need no further conversion.
    bool effectEncoded = false;

    uint16_t* pixel(int32_t x, int32_t y) {
        return samples.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
    const uint16_t* pixel(int32_t x, int32_t y) const {
        return samples.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
};

// The largest image accepted: every row of a 16-bit world stays far inside
// 32 bits. The pixel limit is checked against the file's header before
// anything is allocated; a caller may raise it up to kPngMaxPixelsCeiling,
// the most pixels a world of the host may have (16384 x 16384), so that an
// accepted input can always render.
constexpr int32_t kPngMaxSide = 32768;
constexpr int64_t kPngMaxPixels = int64_t(1) << 26;
constexpr int64_t kPngMaxPixelsCeiling = int64_t(1) << 28;

// Called with the size and sample depth from the header, before the pixels
// are read; a failure stops the read with its message as the reason.
using PngHeaderCheck = std::function<HostError(int32_t width, int32_t height, int bitDepth)>;

// Reads any PNG colour type and bit depth, expanded to RGBA: gray to equal
// red, green and blue, palette and transparency chunks expanded, no alpha to
// opaque. Gamma and colour-space chunks are ignored. Samples keep the file's
// depth (16 for 16-bit files, 8 for everything else). Returns none on
// success, otherwise an input error naming the file and what went wrong.
// The file is read once from its start, so a pipe will do. At most the
// finished samples are held, 8 bytes a pixel, whatever the file's depth.
HostError readPng(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels,
                  const PngHeaderCheck& check = {});

// The compression level of writePng when none is given: zlib's level 1. On
// rendered frames it encodes in about half the time of level 6 for files a
// few per cent larger; level 0 is faster still but stores the pixels
// uncompressed, several times larger.
constexpr int kPngDefaultCompression = 1;

// The chunks that say which encoding a PNG's samples hold, written before
// the image data; each names the Rec. 709 primaries and D65 white (cHRM):
// - srgb: the sRGB chunk (perceptual rendering intent), beside it the gAMA
//   of 1/2.2 (45455) that readers without sRGB support take instead;
// - linear: gAMA 1.0 (100000), samples proportional to light;
// - rec709: the BT.709 camera curve, which no single gAMA describes: an
//   iCCP chunk holding the profile of that curve (iccProfileFor).
enum class PngColourChunks : uint8_t { none, srgb, linear, rec709 };

// What a PNG carries besides its pixels: tEXt chunks (keywords of 1..79
// Latin-1 characters) and, when the pixel aspect ratio is not 1/1, a pHYs
// chunk with the unit unknown: aspectDen pixels per unit across, aspectNum
// down, so a pixel is aspectNum / aspectDen as wide as it is high; and the
// colour chunks of its encoding.
struct PngMetadata {
    std::vector<std::pair<std::string, std::string>> text;
    uint32_t aspectNum = 1, aspectDen = 1;
    PngColourChunks colour = PngColourChunks::none;
};

// Writes the image as an RGBA PNG of its bit depth. The same image, level and
// metadata always give the same bytes: fixed settings otherwise, no time
// chunk. compression is zlib's level, 0 (none, fastest) to 9 (smallest); the
// Windows imaging component has no such setting and ignores it, and of the
// metadata writes the colour chunks alone. Returns none on success,
// otherwise a failure; a failed write may leave a partial file at path
// (callers write to a temporary name).
HostError writePng(const std::string& path, const PngImage& image, int compression = kPngDefaultCompression,
                   const PngMetadata* metadata = nullptr);

// Fills row y with its samples as the file stores them: red, green, blue,
// alpha, 16-bit samples big-endian.
using PngRowSource = std::function<void(int32_t y, uint8_t* row)>;

// Writes an RGBA PNG to the open descriptor fd (left open), one row at a
// time from rows, so no copy of the whole picture is made; the bytes equal
// writePng's for the same samples. name is the file's name in messages, and
// a failed write says the system's reason. POSIX only (the Windows build
// writes by name). metadata as for writePng.
HostError writePngRows(intptr_t fd, const std::string& name, int32_t width, int32_t height, int bitDepth,
                       int compression, const PngRowSource& rows, const PngMetadata* metadata = nullptr);

// Bytes the PNG writer holds while it writes one such picture, beside the
// caller's own: row buffers and the compressor's state.
int64_t pngWriterBytes(int32_t width, int32_t height, int bitDepth);

}  // namespace gf

#endif
