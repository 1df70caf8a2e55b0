// OpenEXR frames written with the OpenEXR library itself, so that a run
// writing them never loads the imaging library and its ~250 libraries.
#ifndef GLIMMERFLIGHT_IMAGEIO_EXR_OUTPUT_H
#define GLIMMERFLIGHT_IMAGEIO_EXR_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "imageio/png_io.h"
#include "parallel/work_pool.h"

struct libdeflate_compressor;

namespace gf {

struct StillSettings;

// What one thread keeps to compress zip blocks: a block's bytes split and
// predicted as the format has them before deflate, one row of a world's
// samples and of its half floats, libdeflate's compressor, and the blocks it made this frame, one
// after another (their bytes are only touched as they are written, so a
// single frame does not fault in room it never uses).
struct ExrZipLane {
    struct FreeCompressor {
        void operator()(libdeflate_compressor* c) const;
    };
    std::vector<unsigned char> predicted;
    std::vector<uint16_t> row, halves;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
    std::unique_ptr<unsigned char[]> out;
    size_t outCapacity = 0, outUsed = 0;
};

// Where a zip block ended up: in which lane's output, at what offset, how long.
struct ExrZipChunk {
    uint32_t lane = 0;
    size_t at = 0, size = 0;
};

// What a writer keeps from one frame to the next, so that a run of frames
// allocates (and faults in) its samples and the encoded file once.
struct ExrBuffers {
    // RGBA half floats, the bits of each, for the compressions the library
    // does itself (zip blocks are made from the rows as they are deflated).
    std::vector<uint16_t> halves;
    // Each sample value's single-precision level in the file's encoding,
    // for colour and for alpha, made for one encoding and depth at a time.
    std::vector<float> colourLevels, alphaLevels;
    int levelsFor = -1;
    // For 8-bit samples, each colour and alpha value's half float: the
    // product of the two levels at colour + 256 * alpha, alpha's own at 65536 + alpha.
    std::vector<uint16_t> halves8;
    std::vector<uint16_t> row;  // one row of a world's samples
    std::vector<char> bytes;       // the file as encoded, before it is written
    std::vector<ExrZipLane> zipLanes;  // one per thread compressing zip blocks
    std::vector<ExrZipChunk> zipChunks;  // one per block of this frame
    // Threads one frame's blocks are compressed on: the writer's own, and
    // when above 1 its zip workers (for zip) or the library's shared pool
    // (for the compressions the library does).
    int threads = 1;
    // This writer's own threads for its zip lanes, started as a frame first
    // needs them: the library's pool, shared by every writer, would make one
    // writer's frame wait for another's blocks.
    WorkPool zipWorkers{kMostWorkThreads - 1};
};

// The zip blocks of a picture height lines high: the most threads one
// frame's blocks keep busy.
int32_t exrZipBlockCount(int32_t height);

// Writes image (straight-colour RGBA, 8 or 16 bits, sRGB-encoded as the effect
// makes it), re-encoded as settings.colour names (at 16 bits, as
// convertColour does it), as half-float RGBA with colour multiplied by alpha,
// one part of scan lines in increasing order, compressed as
// settings.exrCompression says (zip by default). The header carries the
// Rec. 709 / D65 chromaticities, the pixel aspect ratio, "Software" and
// "comments" (the description) when given, and an empty "capDate" so that
// the same frame always gives the same file.
// Into fd when it is open (left open; path then only names the file in
// messages), otherwise to path; a write that fails is a Failure naming the
// reason.
HostError writeExr(intptr_t fd, const std::string& path, const PngImage& image, const StillSettings& settings,
                   ExrBuffers& buffers);
// The same straight from a frame's world, each pixel as imageFromWorld
// gives it, without a copy of the frame.
HostError writeExr(intptr_t fd, const std::string& path, const PF_EffectWorld& world,
                   const StillSettings& settings, ExrBuffers& buffers);

}  // namespace gf

#endif
