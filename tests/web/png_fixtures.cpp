// PNG files of every colour type and bit depth for the page's own decoder,
// and the command line's reading of them. "write DIR" writes the files and
// prints "FILE BITS HASH" per file; "hash FILE..." prints the same for files
// made elsewhere. HASH is the SHA-256 of the samples as the page host hashes
// frames (bytes for 8 bits, big-endian pairs for 16).
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "tests/support/png_files.h"
#include "web/sha256.h"
#include "web/web_host.h"

using namespace gf;

namespace {

std::string hashOf(const PngImage& image) {
    std::vector<uint8_t> bytes;
    for (uint16_t s : image.samples) {
        if (image.bitDepth == 16) bytes.push_back(static_cast<uint8_t>(s >> 8));
        bytes.push_back(static_cast<uint8_t>(s));
    }
    return sha256Hex(bytes.data(), bytes.size());
}

int printHash(const std::string& path) {
    PngImage image;
    const std::string error = readPng(path, image).message;
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s %d %s\n", path.c_str(), image.bitDepth, hashOf(image).c_str());
    return 0;
}

struct Fixture {
    const char* name;
    int colourType, bitDepth, width, height;
    bool interlaced;
    bool transparentColour;  // a tRNS colour that the first pixel has
    int paletteAlphas;       // tRNS entries for a palette
    int filters = -1;        // row filters the writer may use; -1: its own choice
};

uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

RawPng make(const Fixture& f, uint32_t seed) {
    RawPng p;
    p.width = f.width;
    p.height = f.height;
    p.colourType = f.colourType;
    p.bitDepth = f.bitDepth;
    p.interlaced = f.interlaced;
    p.filters = f.filters;
    const int channels = f.colourType == PNG_COLOR_TYPE_RGB ? 3 : f.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : f.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const size_t rowBytes = (static_cast<size_t>(f.width) * channels * f.bitDepth + 7) / 8;
    for (int y = 0; y < f.height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        // Smooth rows where y is even, noise where odd: the writer then picks
        // different filters from row to row.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(y % 2 ? nextRandom(seed) : (i * 3 + static_cast<size_t>(y) * 5));
        p.rows.push_back(row);
    }
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << f.bitDepth) * 3; ++i) p.palette.push_back(static_cast<uint8_t>(nextRandom(seed)));
        for (int i = 0; i < f.paletteAlphas; ++i) p.paletteAlpha.push_back(static_cast<uint8_t>(i * 37));
    }
    if (f.transparentColour) {
        p.hasTrnsColour = true;
        const std::vector<uint8_t>& r = p.rows[0];
        auto sample = [&](int i) -> uint16_t {
            if (f.bitDepth == 16) return static_cast<uint16_t>(r[2 * i] << 8 | r[2 * i + 1]);
            if (f.bitDepth == 8) return r[i];
            return static_cast<uint16_t>(r[0] >> (8 - f.bitDepth));
        };
        p.trnsGray = p.trnsRed = sample(0);
        if (f.colourType == PNG_COLOR_TYPE_RGB) {
            p.trnsGreen = sample(1);
            p.trnsBlue = sample(2);
        }
    }
    return p;
}

const Fixture kFixtures[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, 19, 5, false, false, 0},
    {"gray2", PNG_COLOR_TYPE_GRAY, 2, 13, 4, false, false, 0},
    {"gray4_trns", PNG_COLOR_TYPE_GRAY, 4, 11, 6, false, true, 0},
    {"gray8_trns", PNG_COLOR_TYPE_GRAY, 8, 17, 7, false, true, 0},
    {"gray16_trns_interlaced", PNG_COLOR_TYPE_GRAY, 16, 13, 11, true, true, 0},
    {"gray_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 9, 8, false, false, 0},
    {"gray_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 7, 5, false, false, 0},
    {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, 21, 9, false, true, 0},
    {"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, 10, 6, false, true, 0},
    {"palette1_interlaced", PNG_COLOR_TYPE_PALETTE, 1, 15, 10, true, false, 0},
    {"palette2_alpha", PNG_COLOR_TYPE_PALETTE, 2, 14, 3, false, false, 2},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, 9, 9, false, false, 0},
    {"palette8_alpha", PNG_COLOR_TYPE_PALETTE, 8, 33, 12, false, false, 200},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 40, 20, false, false, 0},
    {"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, 9, 9, true, false, 0},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 12, 8, false, false, 0},
    {"rgba16_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, true, false, 0},
    // Every row filter on its own, at one and at two bytes per sample.
    {"rgb8_sub", PNG_COLOR_TYPE_RGB, 8, 31, 9, false, false, 0, PNG_FILTER_SUB},
    {"rgb8_up", PNG_COLOR_TYPE_RGB, 8, 31, 9, false, false, 0, PNG_FILTER_UP},
    {"rgb8_average", PNG_COLOR_TYPE_RGB, 8, 31, 9, false, false, 0, PNG_FILTER_AVG},
    {"rgb8_paeth", PNG_COLOR_TYPE_RGB, 8, 31, 9, false, false, 0, PNG_FILTER_PAETH},
    {"gray_alpha16_average", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 23, 7, false, false, 0, PNG_FILTER_AVG},
    {"rgba16_paeth_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, 17, 13, true, false, 0, PNG_FILTER_PAETH},
    {"gray4_paeth", PNG_COLOR_TYPE_GRAY, 4, 29, 8, false, false, 0, PNG_FILTER_PAETH},
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) {
        uint32_t seed = 12345;
        for (const Fixture& f : kFixtures) {
            const std::string path = std::string(argv[2]) + "/" + f.name + ".png";
            writeRawPng(path, make(f, seed++));
            if (printHash(path)) return 1;
        }
        return 0;
    }
    if (mode == "hash") {
        for (int i = 2; i < argc; ++i)
            if (printHash(argv[i])) return 1;
        return 0;
    }
    std::fprintf(stderr, "usage: web_png_fixtures write DIR | hash FILE...\n");
    return 2;
}
