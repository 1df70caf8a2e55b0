// PNG files for tests, through libpng.
#include "tests/support/png_files.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/files.h"

namespace gf {

// Writes PNG files of chosen formats through libpng and reads back their header, chunk names or
// pixels. writeRgbaPng packs samples into rows and passes them to writeRawPng, which takes rows
// already in file layout and so can produce palette, transparency and interlaced variants.
// pngHeader and pngChunks parse the bytes themselves, without libpng, so a test can check the
// file's structure apart from its decoding.
void writeRawPng(const std::string& path, const RawPng& p) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width, p.height, p.bitDepth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // Takes whole triples only: seven palette bytes give two colours and the last byte is dropped.
    for (size_t i = 0; i + 2 < p.palette.size(); i += 3)
        colours.push_back(png_color{p.palette[i], p.palette[i + 1], p.palette[i + 2]});
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_color_16 trnsColour = {};
    trnsColour.gray = p.trnsGray;
    trnsColour.red = p.trnsRed;
    trnsColour.green = p.trnsGreen;
    trnsColour.blue = p.trnsBlue;
    // Palette alpha takes precedence over a single transparent colour, as a tRNS chunk holds one
    // form or the other.
    if (!p.paletteAlpha.empty())
        png_set_tRNS(png, info, p.paletteAlpha.data(), static_cast<int>(p.paletteAlpha.size()), nullptr);
    else if (p.hasTrnsColour)
        png_set_tRNS(png, info, nullptr, 0, &trnsColour);
    if (p.withGamma) png_set_gAMA(png, info, 0.2);
    // A negative value leaves libpng's own choice of filters in place.
    if (p.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, p.filters);
    png_write_info(png, info);
    // Adam7 takes seven passes, and libpng wants every full row in each of them; it picks out the
    // pixels that belong to the pass.
    const int passes = p.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& row : p.rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writeRgbaPng(const std::string& path, int width, int height, int bitDepth, const std::vector<uint16_t>& rgba) {
    RawPng p;
    p.width = width;
    p.height = height;
    p.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    p.bitDepth = bitDepth;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row;
        for (int i = 0; i < width * 4; ++i) {
            // Four samples per pixel, row after row: with width 2, y = 1 and i = 3 the index is
            // 11, the alpha of the second row's first pixel.
            const uint16_t v = rgba[static_cast<size_t>(y) * width * 4 + i];
            // PNG stores 16-bit samples high byte first, so 0x1234 is written as 0x12, 0x34. At
            // depth 8 only the low byte is kept, so samples should lie within 0 to 255.
            if (bitDepth == 16) row.push_back(static_cast<uint8_t>(v >> 8));
            row.push_back(static_cast<uint8_t>(v & 0xFF));
        }
        p.rows.push_back(row);
    }
    writeRawPng(path, p);
}

PngHeader pngHeader(const std::string& path) {
    const std::vector<uint8_t> b = fileBytes(path);
    PngHeader h;
    // The fields read below end at byte 25: 8 bytes of signature, 8 of chunk length and type, then
    // width, height, depth and colour type. A shorter file gives the default header.
    if (b.size() < 26) return h;
    // Widened before the shift, because a byte of 0x80 or more shifted by 24 does not fit a signed
    // int.
    h.width = (uint32_t(b[16]) << 24) | (uint32_t(b[17]) << 16) | (uint32_t(b[18]) << 8) | b[19];
    h.height = (uint32_t(b[20]) << 24) | (uint32_t(b[21]) << 16) | (uint32_t(b[22]) << 8) | b[23];
    h.bitDepth = b[24];
    h.colourType = b[25];
    return h;
}

std::vector<std::string> pngChunks(const std::string& path) {
    const std::vector<uint8_t> b = fileBytes(path);
    std::vector<std::string> chunks;
    // The first chunk follows the 8-byte signature.
    size_t at = 8;
    while (at + 8 <= b.size()) {
        const uint32_t length = (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
                                b[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        // Length, type and checksum take 12 bytes besides the data: the 13-byte IHDR at 8 leads to
        // the next chunk at 33. Since the loop needs just the 8 bytes of length and type, a last
        // chunk with cut-off data is still listed.
        at += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

PngImage loadPng(const std::string& path) {
    PngImage image;
    const std::string error = readPng(path, image).message;
    // An empty message means success; any other text becomes the exception, so callers never
    // receive a partly read image.
    if (!error.empty()) throw std::runtime_error(error);
    return image;
}

}  // namespace gf
