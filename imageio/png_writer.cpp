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
    for (BandThread& b : bands) libdeflate_free_compressor(b.compressor);
    bands.clear();
    bandLevel = -1;
}

bool PngWriter::prepare(int level, int threads, int slotCount, size_t rowBytes, size_t bandBytes) {
    if (level != bandLevel) {
        releaseBands();
        bandLevel = level;
    }
    if (bands.size() < static_cast<size_t>(threads)) bands.resize(static_cast<size_t>(threads));
    if (slots.size() < static_cast<size_t>(slotCount)) slots.resize(static_cast<size_t>(slotCount));
    // Buffers only grow, so a run of equal frames allocates nothing after the first.
    for (int t = 0; t < threads; ++t) {
        BandThread& b = bands[static_cast<size_t>(t)];
        if (b.compressor == nullptr) b.compressor = libdeflate_alloc_compressor(level);
        if (b.compressor == nullptr) return false;
        if (b.rows.size() < bandBytes) b.rows.resize(bandBytes);
        if (b.rowBuffers.size() < 2 * rowBytes) b.rowBuffers.resize(2 * rowBytes);
    }
    // The zlib header before the first band, five bytes of a stored block
    // and the stream's sum after any band.
    const size_t room = 2 + libdeflate_deflate_compress_bound(bands[0].compressor, bandBytes) + 5 + 4;
    for (int s = 0; s < slotCount; ++s) {
        BandSlot& slot = slots[static_cast<size_t>(s)];
        if (slot.packed.size() < room) slot.packed.resize(room);
        slot.done = false;
    }
    return true;
}

void PngWriter::deflateBand(int t, int32_t b) {
    BandThread& thread = bands[static_cast<size_t>(t)];
    BandSlot& slot = slots[static_cast<size_t>(b % frame.slots)];
    const PF_EffectWorld& world = *frame.world;
    const int32_t first = b * frame.bandRows;
    const int32_t count = std::min(frame.bandRows, world.height - first);
    const size_t rowBytes = static_cast<size_t>(world.width) * ((world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
    slot.length = (rowBytes + 1) * static_cast<size_t>(count);
    pngFilterRows(world, frame.filter, first, count, thread.rowBuffers.data(), thread.rows.data());
    slot.adler = static_cast<uint32_t>(libdeflate_adler32(1, thread.rows.data(), slot.length));
    uint8_t* out = slot.packed.data() + 2;
    const size_t n = libdeflate_deflate_compress(thread.compressor, thread.rows.data(), slot.length, out,
                                                 slot.packed.size() - 2 - 5 - 4);
    slot.begin = 2;
    slot.size = b == frame.bandCount - 1 || n == 0 ? n : pngContinueDeflateStream(out, n, true);
    slot.ok = slot.size != 0;
}

void PngWriter::emitReady(std::unique_lock<std::mutex>& lock) {
    frame.emitting = true;
    while (!frame.failed && frame.nextEmit < frame.bandCount &&
           slots[static_cast<size_t>(frame.nextEmit % frame.slots)].done) {
        const int32_t b = frame.nextEmit;
        BandSlot& slot = slots[static_cast<size_t>(b % frame.slots)];
        lock.unlock();
        bool ok = slot.ok;
        if (ok) {
            if (b == 0) {
                // The zlib header: 32K window, and the level it names.
                const int level = frame.level;
                const uint8_t flags = level < 2 ? 0x01 : (level < 6 ? 0x5E : (level == 6 ? 0x9C : 0xDA));
                slot.packed[0] = 0x78;
                slot.packed[1] = flags;
                slot.begin = 0;
                slot.size += 2;
            }
            frame.adler = pngAdlerJoin(frame.adler, slot.adler, slot.length);
            if (b == frame.bandCount - 1) {
                uint8_t* tail = slot.packed.data() + slot.begin + slot.size;
                tail[0] = static_cast<uint8_t>(frame.adler >> 24);
                tail[1] = static_cast<uint8_t>(frame.adler >> 16);
                tail[2] = static_cast<uint8_t>(frame.adler >> 8);
                tail[3] = static_cast<uint8_t>(frame.adler);
                slot.size += 4;
            }
            ok = frame.emit(frame.emitContext, slot.packed.data() + slot.begin, slot.size);
        }
        lock.lock();
        slot.done = false;
        if (!ok) frame.failed = true;
        ++frame.nextEmit;
        bandFreed.notify_all();
    }
    frame.emitting = false;
}

void PngWriter::bandLoop(int t) {
    std::unique_lock<std::mutex> lock(bandMutex);
    for (;;) {
        if (frame.failed || frame.nextBand >= frame.bandCount) return;
        const int32_t b = frame.nextBand++;
        // The band's slot is free once the band that held it before is handed on.
        bandFreed.wait(lock, [&] { return frame.failed || b - frame.nextEmit < frame.slots; });
        if (frame.failed) return;
        lock.unlock();
        deflateBand(t, b);
        lock.lock();
        slots[static_cast<size_t>(b % frame.slots)].done = true;
        if (!frame.emitting) emitReady(lock);
    }
}

void PngWriter::deflatePart(void* writer, int t, int) { static_cast<PngWriter*>(writer)->bandLoop(t); }

template <class Emit>
bool PngWriter::deflateFrame(const PngWriteOptions& options, size_t rowBytes, const PF_EffectWorld& world,
                             Emit& emit) {
    const int level = pngDeflateLevel(options.compression);
    const size_t lineBytes = rowBytes + 1;
    // Bands of whole rows of a fixed size, so that the bytes of a frame never
    // depend on the thread count. A thread takes the next band as soon as it
    // is done with one, and the bands are handed on in order: a writer holds
    // two bands a thread at most, never the whole frame's filtered rows or stream.
    const int bitDepth = (world.world_flags & PF_WorldFlag_DEEP) ? 16 : 8;
    const int32_t bandRows = pngBandRows(world.width, world.height, bitDepth);
    const int32_t bandCount = pngBandCount(world.width, world.height, bitDepth);
    const int threads = std::max(1, std::min(options.bandThreads, bandCount));
    const int slotCount = pngBandSlots(threads);
    if (!prepare(level, threads, slotCount, rowBytes, lineBytes * static_cast<size_t>(bandRows))) return false;
    frame.world = &world;
    frame.filter = options.filter;
    frame.level = level;
    frame.bandRows = bandRows;
    frame.bandCount = bandCount;
    frame.slots = slotCount;
    frame.nextBand = 0;
    frame.nextEmit = 0;
    frame.emitting = false;
    frame.failed = false;
    frame.adler = 1;
    frame.emit = [](void* context, const uint8_t* bytes, size_t size) {
        return (*static_cast<Emit*>(context))(bytes, size);
    };
    frame.emitContext = &emit;
    bandWorkers.run(&PngWriter::deflatePart, this, threads);
    return !frame.failed && frame.nextEmit == bandCount;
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

int32_t pngBandRows(int32_t width, int32_t height, int bitDepth) {
    const int64_t lineBytes = int64_t(width) * 4 * (bitDepth / 8) + 1;
    return static_cast<int32_t>(
        std::min<int64_t>((static_cast<int64_t>(kPngBandBytes) + lineBytes - 1) / lineBytes, std::max(height, 1)));
}

int32_t pngBandCount(int32_t width, int32_t height, int bitDepth) {
    const int32_t rows = pngBandRows(width, height, bitDepth);
    return (std::max(height, 1) + rows - 1) / rows;
}

int64_t pngWriterHeldBytes(int32_t width, int32_t height, int bitDepth, int compression, int bandThreads) {
    const int64_t rowBytes = int64_t(width) * 4 * (bitDepth / 8);
    const int64_t lineBytes = rowBytes + 1;
    const int64_t band = int64_t(pngBandRows(width, height, bitDepth)) * lineBytes;
    const int64_t bands = pngBandCount(width, height, bitDepth);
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
    return fixed + threads * (2 * rowBytes + band + compressor) + pngBandSlots(static_cast<int>(threads)) * deflated +
           (threads - 1) * stack;
}

}  // namespace gf
