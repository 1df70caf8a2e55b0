// A zlib stream for bytes that are mostly runs, as predicted zip blocks of
// flat frames are: each run a match one byte back, everything else a
// literal, in one dynamic Huffman block. Far cheaper than a general deflate
// on such bytes, which hashes every byte of every run.
#ifndef GLIMMERFLIGHT_IMAGEIO_EXR_RUN_DEFLATE_H
#define GLIMMERFLIGHT_IMAGEIO_EXR_RUN_DEFLATE_H

#include <cstddef>
#include <cstdint>

namespace gf {

// What a first look at the bytes finds: how many lie in runs the encoder
// would make matches of, and each deflate symbol's count.
struct RunCounts {
    size_t inRuns = 0;
    uint32_t literals[286] = {};
};

// The symbols of in[0, n) counted.
void countRuns(const unsigned char* in, size_t n, RunCounts& counts);

// in[0, n) as a zlib stream into out, from counts made of the same bytes;
// 0 when it does not fit in capacity bytes.
size_t runDeflateZlib(const unsigned char* in, size_t n, const RunCounts& counts, unsigned char* out,
                      size_t capacity);

}  // namespace gf

#endif
