// Reading and writing PNG files as RGBA sample buffers; one implementation per
// platform (libpng here, the Windows imaging component there).
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_IO_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_IO_H

#include <cstdint>
#include <string>
#include <vector>

// An RGBA image, rows top to bottom, four samples per pixel in the order red,
// green, blue, alpha, straight colour. bitDepth is 8 (samples 0..255) or 16
// (samples 0..65535); both are held in 16-bit storage.
struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int bitDepth = 8;
    std::vector<uint16_t> samples;  // width * height * 4

    uint16_t* pixel(int32_t x, int32_t y) {
        return samples.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
    const uint16_t* pixel(int32_t x, int32_t y) const {
        return samples.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
};

// The largest image accepted: every row of a 16-bit world stays far inside
// 32 bits, and the buffers of a whole run inside a few gigabytes. The pixel
// limit is checked against the file's header before anything is allocated;
// a caller may raise it up to kPngMaxPixelsCeiling (32768 x 32768).
constexpr int32_t kPngMaxSide = 32768;
constexpr int64_t kPngMaxPixels = int64_t(1) << 26;
constexpr int64_t kPngMaxPixelsCeiling = int64_t(1) << 30;

// Reads any PNG colour type and bit depth, expanded to RGBA: gray to equal
// red, green and blue, palette and transparency chunks expanded, no alpha to
// opaque. Gamma and colour-space chunks are ignored. Samples keep the file's
// depth (16 for 16-bit files, 8 for everything else). Returns an empty string
// on success, otherwise a message naming the file and what went wrong.
std::string readPng(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels);

// The compression level of writePng when none is given: zlib's level 1. On
// rendered frames it encodes in about half the time of level 6 for files a
// few per cent larger; level 0 is faster still but stores the pixels
// uncompressed, several times larger.
constexpr int kPngDefaultCompression = 1;

// Writes the image as an RGBA PNG of its bit depth. The same image and level
// always give the same bytes: fixed settings otherwise, no time or text
// chunks. compression is zlib's level, 0 (none, fastest) to 9 (smallest); the
// Windows imaging component has no such setting and ignores it. Returns an
// empty string on success, otherwise a message; a failed write may leave a
// partial file at path (callers write to a temporary name).
std::string writePng(const std::string& path, const PngImage& image, int compression = kPngDefaultCompression);

#endif
