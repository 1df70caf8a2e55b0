// PNG files written straight from host worlds: the container (signature,
// IHDR, optional pHYs and tEXt, IDAT, IEND, their CRCs) is ours, the image
// data one zlib stream deflated by libdeflate.
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"

struct libdeflate_compressor;

// The row filters the writer can apply to every row of an image; Adaptive
// takes for each row whichever of None, Sub and Up leaves the smallest sum of
// the filtered bytes read as signed values.
enum class PngRowFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

// The compression level when none is given, and the row filter, both chosen
// by measurement on rendered frames (README, Speed): files no larger than
// zlib's level 6 makes them, in a fraction of its time.
constexpr int kPngWriterDefaultCompression = 4;
constexpr PngRowFilter kPngWriterDefaultFilter = PngRowFilter::Adaptive;

// Frames of more than 32 MB of filtered rows are deflated in bands of about
// this many bytes (on several threads when given), each band ending on a byte
// boundary; the bands join into one stream. The same frame and options give
// the same bytes whatever the thread count.
constexpr size_t kPngBandBytes = size_t(8) << 20;

struct PngTextEntry {
    std::string keyword;  // 1 to 79 Latin-1 characters, no leading, trailing or double spaces
    std::string text;
};

struct PngWriteOptions {
    int compression = kPngWriterDefaultCompression;  // 0 (stored) .. 9 (smallest)
    PngRowFilter filter = kPngWriterDefaultFilter;
    uint32_t pixelsPerMetre = 0;  // a pHYs chunk with square pixels when not 0
    // Pixel width / pixel height, in lowest terms (each 1 .. 2^31 - 1); when
    // unequal and no pixelsPerMetre is given, a pHYs chunk of unknown unit
    // with aspectDen pixels per unit across and aspectNum down.
    uint32_t aspectNum = 1, aspectDen = 1;
    std::vector<PngTextEntry> text;
    int bandThreads = 1;  // threads for the bands of a large frame (the bytes stay the same)
};

// One writer per thread; its buffers and compressors are kept from frame to
// frame, so a run of equal frames allocates nothing after the first.
struct PngWriter {
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The world (8-bit: samples as they are; 16-bit: 0..32768 scaled to
    // 0..65535) as a whole RGBA PNG file in file, colour kept where alpha is 0.
    // Returns an empty string, or why the world cannot be written.
    std::string encode(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file);
    // The same, written to the open descriptor fd (left open) without a copy
    // of the whole file; name is the file's in messages. A failed write may
    // leave a partial file (callers write to a temporary). POSIX only.
    std::string write(intptr_t fd, const std::string& name, const PF_EffectWorld& world,
                      const PngWriteOptions& options);

private:
    libdeflate_compressor* compressorFor(int level, size_t band);
    void releaseCompressors();
    void filterRows(const PF_EffectWorld& world, PngRowFilter filter, int32_t firstRow, int32_t rows, uint8_t* out);
    // Takes the next bytes of the zlib stream; false when they cannot be written.
    using StreamSink = std::function<bool(const uint8_t*, size_t)>;
    bool deflateBands(const PngWriteOptions& options, size_t rowBytes, int32_t height, const PF_EffectWorld& world,
                      const StreamSink& stream);

    std::vector<uint8_t> filtered;  // filter byte and filtered samples of every row of a band
    std::vector<uint8_t> rowBuffers;  // the raw samples of this row and the one above it
    // The zlib stream; its memory is left untouched beyond what is written.
    struct Stream {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t size = 0;
        uint8_t* room(size_t n) {
            if (capacity < n) {
                bytes.reset(new uint8_t[n]);
                capacity = n;
            }
            return bytes.get();
        }
    } packed;
    std::vector<uint8_t> idat;  // the image data chunk being filled
    std::vector<uint8_t> head;  // signature and chunks before the image data, for write()
    // The file in pieces: everything before the image data (in out), then the
    // image data chunks and IEND handed to emit.
    template <class Emit>
    std::string build(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& out,
                      Emit emit);
    std::vector<libdeflate_compressor*> compressors;  // by band, at compressorLevel
    int compressorLevel = -1;
};

// Bytes a writer holds while it writes a frame of this size, beside the
// world: its row buffers, filtered rows (4 or 8 bytes a pixel and a filter
// byte a row) and compressed stream for a frame deflated whole; for a banded
// frame each band thread's rows, band and deflated band; the compressors'
// tables and the image data chunk being filled.
int64_t pngWriterHeldBytes(int32_t width, int32_t height, int bitDepth, int compression, int bandThreads);

// The libdeflate level that stands for a command-line level 0..9.
int pngDeflateLevel(int compression);

// The CRC of a chunk's type and data, as the format computes it.
uint32_t pngChunkCrc(const uint8_t* typeAndData, size_t length);

#endif
