// The PNG reader of our own for whole, plain files (inflated by libdeflate),
// and libpng's reader it hands everything else to. POSIX only.
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_IO_READER_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_IO_READER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/png_io.h"

namespace gf {

enum class PngOwnRead {
    Done,      // image holds the picture
    Refused,   // too large, or check said no: refusal says why
    HandOver,  // not a form this reader takes, or damaged: libpng reads it from the signature on
};

// Reads the PNG whose signature was just read from file, a regular file of
// fileSize bytes, as readPng does: the same samples and depth libpng gives,
// for every colour type and bit depth, palette and transparency. It takes
// only files it can read exactly as libpng does: not interlaced, chunks in
// their usual order and sound (CRCs of the chunks it reads, one zlib stream
// of exactly the rows), every palette index in the palette. Anything else is
// handed over, with nothing kept (checked tells whether check was already
// asked). The whole rest of the file is read into the picture's own samples,
// and inflated there: a file that would not fit beside its rows (in the room
// libpng's reading takes beside the samples) is handed over, so the reader
// never holds more than libpng's would.
PngOwnRead readPngOwn(std::FILE* file, int64_t fileSize, PngImage& image, int64_t maxPixels,
                      const PngHeaderCheck& check, std::string& refusal, bool& checked);

// readPng through libpng alone, for comparing the two readers.
HostError readPngThroughLibpng(const std::string& path, PngImage& image, int64_t maxPixels = kPngMaxPixels,
                               const PngHeaderCheck& check = {});

}  // namespace gf

#endif
