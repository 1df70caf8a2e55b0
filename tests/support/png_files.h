// PNG files for tests: written with exactly the colour type and bit depth
// asked for (through libpng, not the program's writer), their headers and
// chunks, and read back with the program's reader.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_PNG_FILES_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_PNG_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/png_io.h"

namespace gf {

// A PNG with exactly the given colour type and bit depth; rows are the raw
// packed samples as the format stores them (16-bit samples big-endian).
struct RawPng {
    int width = 0, height = 0;
    int colourType = 6;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;  // RGB triples
    std::vector<uint8_t> paletteAlpha;
    bool hasTrnsColour = false;
    uint16_t trnsGray = 0, trnsRed = 0, trnsGreen = 0, trnsBlue = 0;
    bool withGamma = false;  // adds a gAMA chunk, which must be ignored
    bool interlaced = false;
    int filters = -1;  // PNG_FILTER_* mask the writer may choose from; -1: libpng's choice
};
void writeRawPng(const std::string& path, const RawPng& png);

// An RGBA PNG from samples (8 or 16 bit).
void writeRgbaPng(const std::string& path, int width, int height, int bitDepth, const std::vector<uint16_t>& rgba);

// The bit depth and colour type stored in a PNG's header.
struct PngHeader {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
};
PngHeader pngHeader(const std::string& path);
// The chunk types of a PNG in order.
std::vector<std::string> pngChunks(const std::string& path);
PngImage loadPng(const std::string& path);

}  // namespace gf

#endif
