// PNG chunks built in memory: the builder and the colour chunks.
#include "imageio/png_chunks.h"

#include <cstring>

#include "imageio/icc_profile.h"

namespace gf {

// Appends PNG chunks to a byte vector, with numbers most significant byte first. A builder's
// constructor writes a placeholder length and the type, the caller appends data to the same
// vector, and the destructor fills in the length and adds the CRC. One builder must end before the
// next begins on that vector, so each colour chunk has its own block.
void pngPutBig32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// start is an offset, not a pointer, since appending may move the vector's storage.
PngChunkBuilder::PngChunkBuilder(std::vector<uint8_t>& o, const char type[4]) : out(o), start(o.size()) {
    pngPutBig32(out, 0);
    out.insert(out.end(), type, type + 4);
}

PngChunkBuilder::~PngChunkBuilder() {
    // Length field and type take 8 bytes: gAMA has grown by 12 here, giving 4.
    const size_t length = out.size() - start - 8;
    const uint32_t n = static_cast<uint32_t>(length);
    const uint8_t b[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n)};
    std::memcpy(out.data() + start, b, 4);
    // The CRC covers type and data but not the length field.
    pngPutBig32(out, pngChunkCrc(out.data() + start + 4, length + 4));
}

void appendPngColourChunks(std::vector<uint8_t>& out, PngColourChunks colour) {
    if (colour == PngColourChunks::none) return;
    if (colour != PngColourChunks::rec709) {
        PngChunkBuilder gama(out, "gAMA");
        pngPutBig32(out, colour == PngColourChunks::linear ? 100000u : 45455u);
    }
    {
        // White point, then red, green and blue, as x and y times 100000.
        static const uint32_t kRec709D65[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        PngChunkBuilder chrm(out, "cHRM");
        for (uint32_t v : kRec709D65) pngPutBig32(out, v);
    }
    // linear matches neither branch and ends with gAMA and cHRM.
    if (colour == PngColourChunks::srgb) {
        PngChunkBuilder srgb(out, "sRGB");
        out.push_back(0);  // perceptual
    } else if (colour == PngColourChunks::rec709) {
        PngChunkBuilder iccp(out, "iCCP");
        const char name[] = "Rec. 709";
        out.insert(out.end(), name, name + sizeof name);  // with its terminating zero
        out.push_back(0);                                 // zlib
        pngAppendZlib(out, iccProfileFor(ColourSpace::rec709));
    }
}

}  // namespace gf
