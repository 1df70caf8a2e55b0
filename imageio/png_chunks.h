// PNG chunks built in memory, for every PNG writer of the program: a chunk
// around data appended in place, and the chunks that say which encoding the
// samples hold.
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_CHUNKS_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/png_io.h"

namespace gf {

void pngPutBig32(std::vector<uint8_t>& out, uint32_t v);

// The CRC of a chunk's type and data, as the format computes it.
uint32_t pngChunkCrc(const uint8_t* typeAndData, size_t length);

// bytes as one zlib stream, appended to out (the compressed text of iCCP).
void pngAppendZlib(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes);

// A chunk written in place at the end of out: its length and type now, its
// data by the caller, its CRC when the builder goes.
struct PngChunkBuilder {
    std::vector<uint8_t>& out;
    size_t start;
    PngChunkBuilder(std::vector<uint8_t>& o, const char type[4]);
    ~PngChunkBuilder();
    PngChunkBuilder(const PngChunkBuilder&) = delete;
    PngChunkBuilder& operator=(const PngChunkBuilder&) = delete;
};

// The colour chunks of an encoding (gAMA, cHRM, then sRGB or iCCP), each
// whole with its length and CRC, appended to out; nothing for none.
void appendPngColourChunks(std::vector<uint8_t>& out, PngColourChunks colour);

}  // namespace gf

#endif
