// Writes the end-to-end benchmark's input: the demo's sample picture scaled
// (nearest pixel) to the size asked for, as an 8-bit RGBA PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/png_io.h"

using namespace gf;

// Reads the sample PNG, picks for each target pixel the source pixel at the same relative
// position, and writes the result. Text that is not a number becomes 0 through atoi and is refused
// with the other bad sizes. Wrong usage or a bad size exits with 2, a failed read or write with 1.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_bench_input SAMPLE.png WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    PngImage sample;
    std::string error = readPng(argv[1], sample).message;
    if (!error.empty()) {
        std::fprintf(stderr, "make_bench_input: %s\n", error.c_str());
        return 1;
    }
    const int32_t width = std::atoi(argv[2]);
    const int32_t height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || width > kPngMaxSide || height > kPngMaxSide) {
        std::fprintf(stderr, "make_bench_input: bad size\n");
        return 2;
    }
    PngImage image;
    image.width = width;
    image.height = height;
    // The samples are copied below without rescaling, so the output has to keep the sample's
    // depth.
    image.bitDepth = sample.bitDepth;
    image.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The product is formed in 64 bits before the division, and x < width keeps the result
            // below sample.width: scaling 640 to 1920 columns, x = 1919 reads column 1919 * 640 /
            // 1920 = 639.
            const uint16_t* s = sample.pixel(static_cast<int32_t>(int64_t(x) * sample.width / width),
                                             static_cast<int32_t>(int64_t(y) * sample.height / height));
            uint16_t* d = image.pixel(x, y);
            for (int c = 0; c < 4; ++c) d[c] = s[c];
        }
    }
    error = writePng(argv[4], image).message;
    if (!error.empty()) {
        std::fprintf(stderr, "make_bench_input: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
