// PNG files written straight from host worlds: the container (signature,
// IHDR, optional colour chunks, pHYs and tEXt, IDAT, IEND, their CRCs) is ours, the image
// data one zlib stream deflated by libdeflate.
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostkit/host_error.h"
#include "imageio/png_chunks.h"
#include "imageio/png_io.h"
#include "parallel/work_pool.h"

struct libdeflate_compressor;

namespace gf {

// The row filters the writer can apply to every row of an image; Adaptive
// takes for each row whichever of None, Sub and Up leaves the smallest sum of
// the filtered bytes read as signed values.
enum class PngRowFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

// The compression level when none is given, and the row filter, both chosen
// by measurement on rendered frames (README, Speed): files no larger than
// zlib's level 6 makes them, in a fraction of its time.
constexpr int kPngWriterDefaultCompression = 4;
constexpr PngRowFilter kPngWriterDefaultFilter = PngRowFilter::Adaptive;

// Every frame is filtered and deflated in bands of whole rows, each of at
// least this many bytes of filtered rows (one band for a small frame), on
// several threads when given; each band ends on a byte boundary and the bands
// join into one stream. The bytes of a file never depend on the thread count.
constexpr size_t kPngBandBytes = size_t(256) << 10;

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
    PngColourChunks colour = PngColourChunks::none;  // the encoding the samples hold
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
    // Returns none, or a failure saying why the world cannot be written.
    HostError encode(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file);
    // The same, written to the open descriptor fd (left open) without a copy
    // of the whole file; name is the file's in messages. A failed write may
    // leave a partial file (callers write to a temporary). POSIX only.
    HostError write(intptr_t fd, const std::string& name, const PF_EffectWorld& world,
                    const PngWriteOptions& options);

private:
    // One band thread's working buffers and compressor, kept from frame to frame.
    struct BandThread {
        std::vector<uint8_t> rows;        // filter byte and filtered samples of the band's rows
        std::vector<uint8_t> rowBuffers;  // the raw samples of a row and the one above it
        libdeflate_compressor* compressor = nullptr;
    };
    // A deflated band waiting for the bands before it to be handed on.
    struct BandSlot {
        std::vector<uint8_t> packed;  // the deflated band, with room for the stream's header and sum
        size_t begin = 0, size = 0;   // the band's part of the stream in packed
        uint32_t adler = 1;           // Adler-32 of the band's filtered rows
        size_t length = 0;            // and their length
        bool done = false, ok = false;
    };
    // Hands one piece of the stream on; false stops the frame.
    using EmitPiece = bool (*)(void* context, const uint8_t* bytes, size_t size);
    // The frame whose bands are being deflated. Each band thread takes the
    // next band as soon as it is free, into the slot of that band; whichever
    // thread finishes the band next in order hands on the bands ready.
    struct Frame {
        const PF_EffectWorld* world = nullptr;
        PngRowFilter filter = PngRowFilter::None;
        int level = 0;
        int32_t bandRows = 1, bandCount = 0;
        int32_t slots = 1;
        int32_t nextBand = 0;  // the next band to be taken
        int32_t nextEmit = 0;  // the next band to be handed on
        bool emitting = false;
        bool failed = false;
        uint32_t adler = 1;  // of the bands handed on
        EmitPiece emit = nullptr;
        void* emitContext = nullptr;
    };
    bool prepare(int level, int threads, int slots, size_t rowBytes, size_t bandBytes);
    void releaseBands();
    void deflateBand(int t, int32_t b);
    void bandLoop(int t);
    // Hands on, in order, the bands finished; lock holds bandMutex.
    void emitReady(std::unique_lock<std::mutex>& lock);
    static void deflatePart(void* writer, int t, int);
    // The image data: the world's rows deflated band by band, each band's part
    // of the one zlib stream handed to emit in order as it is made; false when a band
    // cannot be deflated or emit refuses it.
    template <class Emit>
    bool deflateFrame(const PngWriteOptions& options, size_t rowBytes, const PF_EffectWorld& world, Emit& emit);

    std::vector<BandThread> bands;
    std::vector<BandSlot> slots;
    std::mutex bandMutex;
    std::condition_variable bandFreed;  // a slot was handed on, or the frame failed
    int bandLevel = -1;
    Frame frame;
    // Band threads beyond the caller's, started when a frame first needs them.
    WorkPool bandWorkers{kMostWorkThreads - 1};
    std::vector<uint8_t> head;     // signature and chunks before the image data
    std::vector<uint8_t> gathered;  // small pieces of the file gathered into one write
    // The file in pieces: everything before the image data (in out), then the
    // image data chunks and IEND handed to emit.
    template <class Emit>
    HostError build(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& out,
                    Emit emit);
};

// Bytes a writer holds while it writes a frame of this size, beside the
// world: for each band thread its row buffers, a band of filtered rows, a
// compressor's tables and (but the caller's) its stack; the deflated bands
// waiting to be handed on; and
// the chunks before the image data. A writer keeps them from frame to frame.
int64_t pngWriterHeldBytes(int32_t width, int32_t height, int bitDepth, int compression, int bandThreads);

// The rows of each band of a frame of this size (the last band may have
// fewer), and the bands.
int32_t pngBandRows(int32_t width, int32_t height, int bitDepth);
int32_t pngBandCount(int32_t width, int32_t height, int bitDepth);

// The deflated bands a writer on threads band threads keeps waiting to be
// handed on in order: one for a single thread, otherwise two a thread, so
// that a thread rarely waits for a slow band before it.
inline int pngBandSlots(int threads) { return threads <= 1 ? 1 : threads + 2; }

// The libdeflate level that stands for a command-line level 0..9.
int pngDeflateLevel(int compression);

// Turns the whole raw deflate stream in bytes[0, size) into one that goes on,
// as the writer ends every band but the last: the final block's flag cleared
// and an empty stored block up to a byte boundary, as a full flush leaves it.
// There must be room for five more bytes. Returns the new size, or 0 when the
// bytes are not one whole stream. With whole (the writer's own streams), a
// stream of one block is not read through: only its end code is looked for.
size_t pngContinueDeflateStream(uint8_t* bytes, size_t size, bool whole = false);

}  // namespace gf

#endif
