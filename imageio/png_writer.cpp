// The PNG writer: rows filtered straight from the world, deflated by
// libdeflate, wrapped in chunks of our own.
#include "imageio/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "imageio/png_chunks.h"
#include "imageio/png_writer_parts.h"

namespace gf {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// IDAT chunks are cut at this size: readers hold a chunk at a time.
constexpr size_t kIdatChunk = size_t(1) << 20;

// A chunk's length, type and CRC around data that stays where it is.
struct ChunkFrame {
    uint8_t before[8];
    uint8_t after[4];
    ChunkFrame(const char type[4], const uint8_t* data, size_t length) {
        const uint32_t n = static_cast<uint32_t>(length);
        const uint8_t b[8] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n), static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]),
                              static_cast<uint8_t>(type[2]), static_cast<uint8_t>(type[3])};
        std::memcpy(before, b, 8);
        uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, b + 4, 4));
        if (length != 0) crc = static_cast<uint32_t>(libdeflate_crc32(crc, data, length));  // a null buffer restarts it
        const uint8_t a[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                              static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        std::memcpy(after, a, 4);
    }
};

}  // namespace

int pngDeflateLevel(int compression) {
    static const int kLevels[10] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12};
    return kLevels[compression < 0 ? 0 : (compression > 9 ? 9 : compression)];
}

void pngAppendZlib(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (c == nullptr) return;
    const size_t at = out.size();
    out.resize(at + libdeflate_zlib_compress_bound(c, bytes.size()));
    const size_t n = libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data() + at, out.size() - at);
    out.resize(at + n);
    libdeflate_free_compressor(c);
}

uint32_t pngChunkCrc(const uint8_t* typeAndData, size_t length) {
    return static_cast<uint32_t>(libdeflate_crc32(0, typeAndData, length));
}

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() { releaseBands(); }

void PngWriter::releaseBands() {
    for (Band& b : bands) libdeflate_free_compressor(b.compressor);
    bands.clear();
    bandLevel = -1;
}

bool PngWriter::prepare(int level, int threads, size_t rowBytes, size_t bandBytes) {
    if (level != bandLevel) {
        releaseBands();
        bandLevel = level;
    }
    if (bands.size() < static_cast<size_t>(threads)) bands.resize(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        Band& b = bands[static_cast<size_t>(t)];
        if (b.compressor == nullptr) b.compressor = libdeflate_alloc_compressor(level);
        if (b.compressor == nullptr) return false;
        // Buffers only grow, so a run of equal frames allocates nothing after the first.
        if (b.rows.size() < bandBytes) b.rows.resize(bandBytes);
        if (b.rowBuffers.size() < 2 * rowBytes) b.rowBuffers.resize(2 * rowBytes);
        // The zlib header before the first band, five bytes of a stored block
        // and the stream's sum after any band.
        const size_t room = 2 + libdeflate_deflate_compress_bound(b.compressor, bandBytes) + 5 + 4;
        if (b.packed.size() < room) b.packed.resize(room);
    }
    return true;
}

void PngWriter::deflateBand(int t) {
    Band& band = bands[static_cast<size_t>(t)];
    const PF_EffectWorld& world = *frame.world;
    const int32_t b = frame.round + t;
    const int32_t first = b * frame.bandRows;
    const int32_t count = std::min(frame.bandRows, world.height - first);
    const size_t rowBytes = static_cast<size_t>(world.width) * ((world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
    band.length = (rowBytes + 1) * static_cast<size_t>(count);
    pngFilterRows(world, frame.filter, first, count, band.rowBuffers.data(), band.rows.data());
    band.adler = static_cast<uint32_t>(libdeflate_adler32(1, band.rows.data(), band.length));
    uint8_t* out = band.packed.data() + 2;
    const size_t n = libdeflate_deflate_compress(band.compressor, band.rows.data(), band.length, out,
                                                 band.packed.size() - 2 - 5 - 4);
    band.begin = 2;
    band.size = b == frame.bandCount - 1 || n == 0 ? n : pngContinueDeflateStream(out, n, true);
    band.ok = band.size != 0;
}

void PngWriter::deflatePart(void* writer, int t, int) { static_cast<PngWriter*>(writer)->deflateBand(t); }

// The round's bands: the first on the calling thread, the others on the band
// threads, each into its own buffers.
void PngWriter::runRound() { bandWorkers.run(&PngWriter::deflatePart, this, frame.inRound); }

template <class Emit>
bool PngWriter::deflateFrame(const PngWriteOptions& options, size_t rowBytes, const PF_EffectWorld& world,
                             Emit& emit) {
    const int level = pngDeflateLevel(options.compression);
    const size_t lineBytes = rowBytes + 1;
    // Bands of whole rows of a fixed size, so that the bytes of a frame never
    // depend on the thread count. The threads deflate one round of bands at a
    // time, which is handed on in order before the next: a writer holds a
    // round's bands, never the whole frame's filtered rows or stream.
    const int32_t bandRows = static_cast<int32_t>(
        std::min<size_t>((kPngBandBytes + lineBytes - 1) / lineBytes, static_cast<size_t>(world.height)));
    const int32_t bandCount = (world.height + bandRows - 1) / bandRows;
    const int threads = std::max(1, std::min(options.bandThreads, bandCount));
    if (!prepare(level, threads, rowBytes, lineBytes * static_cast<size_t>(bandRows))) return false;
    frame.world = &world;
    frame.filter = options.filter;
    frame.bandRows = bandRows;
    frame.bandCount = bandCount;
    uint32_t adler = 1;
    for (int32_t round = 0; round < bandCount; round += threads) {
        frame.round = round;
        frame.inRound = std::min(threads, bandCount - round);
        runRound();
        for (int t = 0; t < frame.inRound; ++t) {
            Band& band = bands[static_cast<size_t>(t)];
            if (!band.ok) return false;
            if (round + t == 0) {
                // The zlib header: 32K window, and the level it names.
                const uint8_t flags = level < 2 ? 0x01 : (level < 6 ? 0x5E : (level == 6 ? 0x9C : 0xDA));
                band.packed[0] = 0x78;
                band.packed[1] = flags;
                band.begin = 0;
                band.size += 2;
            }
            adler = pngAdlerJoin(adler, band.adler, band.length);
            if (round + t == bandCount - 1) {
                uint8_t* tail = band.packed.data() + band.begin + band.size;
                tail[0] = static_cast<uint8_t>(adler >> 24);
                tail[1] = static_cast<uint8_t>(adler >> 16);
                tail[2] = static_cast<uint8_t>(adler >> 8);
                tail[3] = static_cast<uint8_t>(adler);
                band.size += 4;
            }
            if (!emit(band.packed.data() + band.begin, band.size)) return false;
        }
    }
    return true;
}

template <class Emit>
HostError PngWriter::build(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file,
                           Emit emit) {
    file.clear();
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const int64_t pitch = world.rowbytes < 0 ? -static_cast<int64_t>(world.rowbytes) : world.rowbytes;
    if (world.width <= 0 || world.height <= 0 || world.data == nullptr ||
        (world.height > 1 && pitch < static_cast<int64_t>(world.width) * (deep ? 8 : 4)) ||
        world.width > 0x7FFFFFFF / 8) {
        return HostError::failure("invalid image");
    }
    const size_t rowBytes = static_cast<size_t>(world.width) * (deep ? 8 : 4);

    file.insert(file.end(), kSignature, kSignature + 8);
    {
        PngChunkBuilder ihdr(file, "IHDR");
        pngPutBig32(file, static_cast<uint32_t>(world.width));
        pngPutBig32(file, static_cast<uint32_t>(world.height));
        const uint8_t rest[5] = {static_cast<uint8_t>(deep ? 16 : 8), 6, 0, 0, 0};  // RGBA, deflate, filter set 0, no interlace
        file.insert(file.end(), rest, rest + 5);
    }
    appendPngColourChunks(file, options.colour);
    if (options.pixelsPerMetre != 0) {
        PngChunkBuilder phys(file, "pHYs");
        pngPutBig32(file, options.pixelsPerMetre);
        pngPutBig32(file, options.pixelsPerMetre);
        file.push_back(1);  // the unit is the metre
    } else if (options.aspectNum != options.aspectDen) {
        // Only the ratio is known: wide pixels are fewer per unit across.
        if (options.aspectNum == 0 || options.aspectDen == 0 || options.aspectNum > 0x7FFFFFFFu ||
            options.aspectDen > 0x7FFFFFFFu)
            return HostError::failure("pixel aspect ratio out of range");
        PngChunkBuilder phys(file, "pHYs");
        pngPutBig32(file, options.aspectDen);
        pngPutBig32(file, options.aspectNum);
        file.push_back(0);  // the unit is unknown
    }
    for (const PngTextEntry& t : options.text) {
        const std::string& k = t.keyword;
        if (k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ' || k.find("  ") != std::string::npos)
            return HostError::failure("invalid text keyword");
        for (unsigned char ch : k) {
            if (ch < 32 || (ch > 126 && ch < 161)) return HostError::failure("invalid text keyword");
        }
        PngChunkBuilder text(file, "tEXt");
        file.insert(file.end(), k.begin(), k.end());
        file.push_back(0);
        file.insert(file.end(), t.text.begin(), t.text.end());
    }

    // Each band's part of the stream in image data chunks of at most
    // kIdatChunk bytes, straight from where it was deflated.
    bool writeFailed = false;
    auto chunks = [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, kIdatChunk);
            const ChunkFrame frame("IDAT", p, take);
            if (!emit(frame.before, 8) || !emit(p, take) || !emit(frame.after, 4)) {
                writeFailed = true;
                return false;
            }
            p += take;
            n -= take;
        }
        return true;
    };
    if (!deflateFrame(options, rowBytes, world, chunks)) return HostError::failure(writeFailed ? "write failed" : "cannot compress the image");
    const ChunkFrame end("IEND", nullptr, 0);
    if (!emit(end.before, 8) || !emit(end.after, 4)) return HostError::failure("write failed");
    return HostError::none();
}

HostError PngWriter::encode(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file) {
    const HostError error = build(world, options, file, [&file](const uint8_t* p, size_t n) {
        file.insert(file.end(), p, p + n);
        return true;
    });
    if (error.failed()) file.clear();
    return error;
}

HostError PngWriter::write(intptr_t fd, const std::string& name, const PF_EffectWorld& world,
                           const PngWriteOptions& options) {
    int savedErrno = 0;
    auto writeAll = [fd, &savedErrno](const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t done = ::write(static_cast<int>(fd), p, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                savedErrno = done < 0 ? errno : EIO;
                return false;
            }
            p += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    };
    // Small pieces (chunk frames, the chunks before the image data, bands of
    // an empty sky) are gathered so that a frame takes a few writes.
    constexpr size_t kGather = size_t(64) << 10;
    if (gathered.capacity() < kGather) gathered.reserve(kGather);
    gathered.clear();
    bool headTaken = false;
    auto flushGathered = [&]() {
        const bool ok = writeAll(gathered.data(), gathered.size());
        gathered.clear();
        return ok;
    };
    const HostError error = build(world, options, head, [&](const uint8_t* p, size_t n) {
        if (!headTaken) {
            headTaken = true;
            if (!writeAll(head.data(), head.size())) return false;
        }
        if (gathered.size() + n > kGather && !flushGathered()) return false;
        if (n >= kGather) return writeAll(p, n);
        gathered.insert(gathered.end(), p, p + n);
        return true;
    });
    if (!error.failed() && flushGathered()) return HostError::none();
    // A write that failed says the system's reason; anything else, what was wrong.
    if (error.failed() && savedErrno == 0) return error.within("cannot write " + name + ": ");
    return HostError::failure("cannot write " + name + ": " + std::strerror(savedErrno ? savedErrno : EIO));
}

int64_t pngWriterHeldBytes(int32_t width, int32_t height, int bitDepth, int compression, int bandThreads) {
    const int64_t rowBytes = int64_t(width) * 4 * (bitDepth / 8);
    const int64_t lineBytes = rowBytes + 1;
    const int64_t bandRows =
        std::min<int64_t>((static_cast<int64_t>(kPngBandBytes) + lineBytes - 1) / lineBytes, std::max(height, 1));
    const int64_t band = bandRows * lineBytes;
    const int64_t bands = (std::max(height, 1) + bandRows - 1) / bandRows;
    const int64_t threads = std::max<int64_t>(1, std::min<int64_t>(bandThreads, bands));
    // What libdeflate may make of a band at worst (its bound, with room to
    // spare), and its tables: about 9 MB for its near-optimal levels, 660 KB
    // for the others, 200 KB for the fastest.
    const int64_t deflated = band + (band >> 8) + (int64_t(4) << 10);
    const int level = pngDeflateLevel(compression);
    const int64_t compressor = level >= 10 ? int64_t(9) << 20 : (level >= 2 ? int64_t(660) << 10 : int64_t(200) << 10);
    // The chunks before the image data and the pieces gathered for a write;
    // each band thread beyond the caller's, its stack pages in use.
    const int64_t fixed = (int64_t(64) << 10) + (int64_t(4) << 10);
    const int64_t stack = int64_t(64) << 10;
    return fixed + threads * (2 * rowBytes + band + deflated + compressor) + (threads - 1) * stack;
}

}  // namespace gf
