// The PNG writer: rows filtered straight from the world, deflated by
// libdeflate, wrapped in chunks of our own.
#include "imageio/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "imageio/world_image.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// IDAT chunks are cut at this size: readers hold a chunk at a time.
constexpr size_t kIdatChunk = size_t(1) << 20;
// Smaller frames are deflated in one piece whatever the thread count.
constexpr size_t kBandedFrom = size_t(32) << 20;
// A compressor's tables are a few hundred kilobytes: a writer keeps them from
// frame to frame only for frames that dwarf them, so that many writers of
// small frames stay small.
constexpr size_t kKeepCompressorFrom = size_t(1) << 20;
// Frames of a few kilobytes (thumbnails, tests) are deflated by zlib: a writer
// thread that allocated libdeflate's tables once keeps them in its heap.
constexpr size_t kLibdeflateFrom = size_t(64) << 10;

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void appendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length) {
    putBig32(out, static_cast<uint32_t>(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length != 0) out.insert(out.end(), data, data + length);
    putBig32(out, pngChunkCrc(out.data() + start, length + 4));
}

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

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// One world row as the file's samples: R, G, B, A; 16-bit ones big-endian.
void rawRow(const PF_EffectWorld& world, int32_t y, uint8_t* out) {
    const uint8_t* row = static_cast<const uint8_t*>(world.data) + static_cast<ptrdiff_t>(y) * world.rowbytes;
    if (world.world_flags & PF_WorldFlag_DEEP) {
        for (int32_t x = 0; x < world.width; ++x) {
            PF_Pixel16 p;
            std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
            const uint16_t s[4] = {world16ToPng16(p.red), world16ToPng16(p.green), world16ToPng16(p.blue),
                                   world16ToPng16(p.alpha)};
            for (int i = 0; i < 4; ++i) {
                out[8 * x + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
                out[8 * x + 2 * i + 1] = static_cast<uint8_t>(s[i]);
            }
        }
    } else {
        // Memory order alpha, red, green, blue: one rotation of the 32-bit word.
        for (int32_t x = 0; x < world.width; ++x) {
            uint32_t v;
            std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
            const uint8_t rgba[4] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                     static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v)};
            std::memcpy(out + 4 * static_cast<size_t>(x), rgba, 4);
        }
    }
}

// Zlib's sum of the bytes of two pieces from the sums of each; len2 is the second's length.
uint32_t adlerJoin(uint32_t first, uint32_t second, size_t len2) {
    constexpr uint32_t kBase = 65521;
    const uint32_t rem = static_cast<uint32_t>(len2 % kBase);
    uint32_t a = first & 0xFFFF;
    uint32_t b = (rem * a) % kBase;
    a += (second & 0xFFFF) + kBase - 1;
    b += (first >> 16) + (second >> 16) + kBase - rem;
    if (a >= kBase) a -= kBase;
    if (a >= kBase) a -= kBase;
    if (b >= 2 * kBase) b -= 2 * kBase;
    if (b >= kBase) b -= kBase;
    return (b << 16) | a;
}

// Turns a whole deflate stream into one that goes on: the final block's flag
// is cleared and an empty stored block brings the end to a byte boundary, as
// a full flush leaves it. The final block is found by walking the stream's
// blocks with zlib's inflate, which stops at each block's end.
bool continueStream(std::vector<uint8_t>& band) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -15) != Z_OK) return false;
    std::vector<uint8_t> sinkBuffer(1 << 16);  // inflate's output, looked at by nobody
    uint8_t* const sink = sinkBuffer.data();
    s.next_in = band.data();
    s.avail_in = static_cast<uInt>(band.size());
    uint64_t finalBlockBit = 0;  // where the block being walked began
    uint64_t endBit = 0;         // where the final block's end code ends
    int result;
    for (;;) {
        s.next_out = sink;
        s.avail_out = static_cast<uInt>(sinkBuffer.size());
        result = inflate(&s, Z_BLOCK);
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) break;
        if (result == Z_BUF_ERROR && s.avail_in == 0) break;
        // At a block's end inflate says how many bits of the bytes it took are
        // left, and whether that block was the final one.
        if (s.data_type & 128) {
            const uint64_t at = static_cast<uint64_t>(s.total_in) * 8 - (s.data_type & 63);
            if (s.data_type & 64) {
                endBit = at;
            } else {
                finalBlockBit = at;
            }
        }
    }
    const bool whole = result == Z_STREAM_END && s.total_in == band.size() && endBit != 0 &&
                       band.size() * 8 - endBit < 8;
    inflateEnd(&s);
    if (!whole) return false;
    const int padding = static_cast<int>(band.size() * 8 - endBit);
    band[finalBlockBit / 8] &= static_cast<uint8_t>(~(1u << (finalBlockBit % 8)));
    band.back() &= static_cast<uint8_t>((1u << (8 - padding)) - 1);  // padding bits zero: a stored block's header
    if (padding < 3) band.push_back(0);
    const uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    band.insert(band.end(), empty, empty + 4);
    return true;
}

}  // namespace

int pngDeflateLevel(int compression) {
    static const int kLevels[10] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12};
    return kLevels[compression < 0 ? 0 : (compression > 9 ? 9 : compression)];
}

uint32_t pngChunkCrc(const uint8_t* typeAndData, size_t length) {
    return static_cast<uint32_t>(libdeflate_crc32(0, typeAndData, length));
}

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() { releaseCompressors(); }

void PngWriter::releaseCompressors() {
    for (libdeflate_compressor* c : compressors) libdeflate_free_compressor(c);
    compressors.clear();
    compressorLevel = -1;
}

libdeflate_compressor* PngWriter::compressorFor(int level, size_t band) {
    if (level != compressorLevel) {
        releaseCompressors();
        compressorLevel = level;
    }
    while (compressors.size() <= band) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        if (c == nullptr) return nullptr;
        compressors.push_back(c);
    }
    return compressors[band];
}

void PngWriter::filterRows(const PF_EffectWorld& world, PngRowFilter filter, int32_t firstRow, int32_t rows,
                           uint8_t* out) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const size_t bpp = deep ? 8 : 4;
    const size_t rowBytes = static_cast<size_t>(world.width) * bpp;
    uint8_t* current = rowBuffers.data();
    uint8_t* above = rowBuffers.data() + rowBytes;
    const bool needsAbove = filter != PngRowFilter::None && filter != PngRowFilter::Sub;
    if (needsAbove) {
        if (firstRow > 0) {
            rawRow(world, firstRow - 1, above);
        } else {
            std::memset(above, 0, rowBytes);
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* f = out + static_cast<size_t>(r) * (rowBytes + 1);
        f[0] = static_cast<uint8_t>(filter);
        uint8_t* dst = f + 1;
        uint8_t* raw = filter == PngRowFilter::None ? dst : current;
        rawRow(world, firstRow + r, raw);
        PngRowFilter rowFilter = filter;
        if (filter == PngRowFilter::Adaptive) {
            auto cost = [](uint8_t v) { return v < 128 ? v : 256 - v; };
            uint64_t none = 0, sub = 0, up = 0;
            for (size_t i = 0; i < bpp; ++i) {
                none += cost(raw[i]);
                sub += cost(raw[i]);
                up += cost(static_cast<uint8_t>(raw[i] - above[i]));
            }
            for (size_t i = bpp; i < rowBytes; ++i) {
                none += cost(raw[i]);
                sub += cost(static_cast<uint8_t>(raw[i] - raw[i - bpp]));
                up += cost(static_cast<uint8_t>(raw[i] - above[i]));
            }
            rowFilter = none <= sub && none <= up ? PngRowFilter::None : (up <= sub ? PngRowFilter::Up : PngRowFilter::Sub);
            f[0] = static_cast<uint8_t>(rowFilter);
        }
        switch (rowFilter) {
        case PngRowFilter::Adaptive:
        case PngRowFilter::None:
            if (raw != dst) std::memcpy(dst, raw, rowBytes);
            break;
        case PngRowFilter::Sub:
            for (size_t i = 0; i < bpp; ++i) dst[i] = raw[i];
            for (size_t i = bpp; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(raw[i] - raw[i - bpp]);
            break;
        case PngRowFilter::Up:
            for (size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(raw[i] - above[i]);
            break;
        case PngRowFilter::Average:
            for (size_t i = 0; i < bpp; ++i) dst[i] = static_cast<uint8_t>(raw[i] - (above[i] >> 1));
            for (size_t i = bpp; i < rowBytes; ++i)
                dst[i] = static_cast<uint8_t>(raw[i] - ((raw[i - bpp] + above[i]) >> 1));
            break;
        case PngRowFilter::Paeth:
            for (size_t i = 0; i < bpp; ++i) dst[i] = static_cast<uint8_t>(raw[i] - paeth(0, above[i], 0));
            for (size_t i = bpp; i < rowBytes; ++i)
                dst[i] = static_cast<uint8_t>(raw[i] - paeth(raw[i - bpp], above[i], above[i - bpp]));
            break;
        }
        if (needsAbove) {
            uint8_t* t = above;
            above = current;
            current = t;
        }
    }
}

bool PngWriter::deflateBands(const PngWriteOptions& options, size_t rowBytes, int32_t height,
                             const PF_EffectWorld& world, const StreamSink& stream) {
    const int level = pngDeflateLevel(options.compression);
    const size_t lineBytes = rowBytes + 1;
    const size_t total = lineBytes * static_cast<size_t>(height);
    rowBuffers.resize(2 * rowBytes);

    // The zlib header: 32K window, and the level it names.
    const uint8_t flags = level < 2 ? 0x01 : (level < 6 ? 0x5E : (level == 6 ? 0x9C : 0xDA));
    const uint8_t header[2] = {0x78, flags};

    if (total < kBandedFrom) {
        filtered.resize(total);
        filterRows(world, options.filter, 0, height, filtered.data());
        if (total < kLibdeflateFrom) {
            // zlib's few small tables instead of libdeflate's large ones.
            uLongf n = compressBound(static_cast<uLong>(total));
            uint8_t* out = packed.room(n);
            const int zlibLevel = options.compression < 0 ? 0 : (options.compression > 9 ? 9 : options.compression);
            if (compress2(out, &n, filtered.data(), static_cast<uLong>(total), zlibLevel) != Z_OK) return false;
            packed.size = n;
            return stream(packed.bytes.get(), packed.size);
        }
        libdeflate_compressor* c = compressorFor(level, 0);
        if (c == nullptr) return false;
        const size_t bound = libdeflate_zlib_compress_bound(c, total);
        const size_t n = libdeflate_zlib_compress(c, filtered.data(), total, packed.room(bound), bound);
        if (total < kKeepCompressorFrom) releaseCompressors();
        if (n == 0) return false;
        packed.size = n;
        return stream(packed.bytes.get(), packed.size);
    }

    // Bands of whole rows of a fixed size, so that the bytes of a frame never
    // depend on the thread count. The threads deflate one round of bands at a
    // time, which is handed on in order before the next: a writer holds a
    // round's bands, never the whole frame's stream.
    int32_t bandRows = static_cast<int32_t>((kPngBandBytes + lineBytes - 1) / lineBytes);
    if (bandRows < 1) bandRows = 1;
    const int32_t bandCount = (height + bandRows - 1) / bandRows;
    int threads = options.bandThreads < 1 ? 1 : options.bandThreads;
    if (threads > bandCount) threads = bandCount;
    for (int t = 0; t < threads; ++t) compressorFor(level, t);
    if (compressors.size() < static_cast<size_t>(threads)) return false;
    std::vector<std::vector<uint8_t>> inputs(threads), outs(threads);
    std::vector<uint32_t> sums(threads);
    std::vector<char> ok(threads, 0);
    std::vector<std::unique_ptr<PngWriter>> rows(threads);  // each thread's row buffers
    for (auto& r : rows) {
        r.reset(new PngWriter);
        r->rowBuffers.resize(2 * rowBytes);
    }
    if (!stream(header, 2)) return false;
    uint32_t adler = 1;
    for (int32_t round = 0; round < bandCount; round += threads) {
        const int inRound = bandCount - round < threads ? bandCount - round : threads;
        auto work = [&](int t) {
            const int32_t b = round + t;
            const int32_t first = b * bandRows;
            const int32_t count = first + bandRows > height ? height - first : bandRows;
            std::vector<uint8_t>& input = inputs[t];
            input.resize(lineBytes * static_cast<size_t>(count));
            rows[t]->filterRows(world, options.filter, first, count, input.data());
            sums[t] = static_cast<uint32_t>(libdeflate_adler32(1, input.data(), input.size()));
            libdeflate_compressor* c = compressors[t];
            std::vector<uint8_t>& out = outs[t];
            out.resize(libdeflate_deflate_compress_bound(c, input.size()) + 5);
            const size_t n = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
            ok[t] = 0;
            if (n == 0) return;
            out.resize(n);
            ok[t] = b == bandCount - 1 || continueStream(out);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < inRound; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& th : pool) th.join();
        for (int t = 0; t < inRound; ++t) {
            if (!ok[t] || !stream(outs[t].data(), outs[t].size())) return false;
            adler = adlerJoin(adler, sums[t], inputs[t].size());
        }
    }
    const uint8_t tail[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                             static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    return stream(tail, 4);
}

template <class Emit>
std::string PngWriter::build(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file,
                             Emit emit) {
    file.clear();
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const int64_t pitch = world.rowbytes < 0 ? -static_cast<int64_t>(world.rowbytes) : world.rowbytes;
    if (world.width <= 0 || world.height <= 0 || world.data == nullptr ||
        (world.height > 1 && pitch < static_cast<int64_t>(world.width) * (deep ? 8 : 4)) ||
        world.width > 0x7FFFFFFF / 8) {
        return "invalid image";
    }
    const size_t rowBytes = static_cast<size_t>(world.width) * (deep ? 8 : 4);

    file.insert(file.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    putBig32(ihdr, static_cast<uint32_t>(world.width));
    putBig32(ihdr, static_cast<uint32_t>(world.height));
    const uint8_t rest[5] = {static_cast<uint8_t>(deep ? 16 : 8), 6, 0, 0, 0};  // RGBA, deflate, filter set 0, no interlace
    ihdr.insert(ihdr.end(), rest, rest + 5);
    appendChunk(file, "IHDR", ihdr.data(), ihdr.size());
    if (options.pixelsPerMetre != 0) {
        std::vector<uint8_t> phys;
        putBig32(phys, options.pixelsPerMetre);
        putBig32(phys, options.pixelsPerMetre);
        phys.push_back(1);  // the unit is the metre
        appendChunk(file, "pHYs", phys.data(), phys.size());
    } else if (options.aspectNum != options.aspectDen) {
        // Only the ratio is known: wide pixels are fewer per unit across.
        if (options.aspectNum == 0 || options.aspectDen == 0 || options.aspectNum > 0x7FFFFFFFu ||
            options.aspectDen > 0x7FFFFFFFu)
            return "pixel aspect ratio out of range";
        std::vector<uint8_t> phys;
        putBig32(phys, options.aspectDen);
        putBig32(phys, options.aspectNum);
        phys.push_back(0);  // the unit is unknown
        appendChunk(file, "pHYs", phys.data(), phys.size());
    }
    for (const PngTextEntry& t : options.text) {
        const std::string& k = t.keyword;
        if (k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ' || k.find("  ") != std::string::npos)
            return "invalid text keyword";
        for (unsigned char ch : k) {
            if (ch < 32 || (ch > 126 && ch < 161)) return "invalid text keyword";
        }
        std::vector<uint8_t> data(k.begin(), k.end());
        data.push_back(0);
        data.insert(data.end(), t.text.begin(), t.text.end());
        appendChunk(file, "tEXt", data.data(), data.size());
    }

    // The stream in image data chunks of kIdatChunk bytes, the last one shorter.
    idat.clear();
    bool writeFailed = false;
    auto flush = [&]() {
        const ChunkFrame frame("IDAT", idat.data(), idat.size());
        if (!emit(frame.before, 8) || !emit(idat.data(), idat.size()) || !emit(frame.after, 4)) {
            writeFailed = true;
            return false;
        }
        idat.clear();
        return true;
    };
    const StreamSink stream = [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t take = n < kIdatChunk - idat.size() ? n : kIdatChunk - idat.size();
            idat.insert(idat.end(), p, p + take);
            p += take;
            n -= take;
            if (idat.size() == kIdatChunk && !flush()) return false;
        }
        return true;
    };
    if (!deflateBands(options, rowBytes, world.height, world, stream))
        return writeFailed ? "write failed" : "cannot compress the image";
    if (!idat.empty() && !flush()) return "write failed";
    const ChunkFrame end("IEND", nullptr, 0);
    if (!emit(end.before, 8) || !emit(end.after, 4)) return "write failed";
    return {};
}

std::string PngWriter::encode(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file) {
    std::vector<uint8_t> tail;
    const std::string error = build(world, options, file, [&tail](const uint8_t* p, size_t n) {
        tail.insert(tail.end(), p, p + n);
        return true;
    });
    if (!error.empty()) {
        file.clear();
        return error;
    }
    file.insert(file.end(), tail.begin(), tail.end());
    return {};
}



std::string PngWriter::write(intptr_t fd, const std::string& name, const PF_EffectWorld& world,
                             const PngWriteOptions& options) {
    auto writeAll = [fd](const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t done = ::write(static_cast<int>(fd), p, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            p += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    };
    bool headWritten = false;
    int savedErrno = 0;
    const std::string error = build(world, options, head, [&](const uint8_t* p, size_t n) {
        if (!headWritten) {
            headWritten = true;
            if (!writeAll(head.data(), head.size())) {
                savedErrno = errno;
                return false;
            }
        }
        if (writeAll(p, n)) return true;
        savedErrno = errno;
        return false;
    });
    if (error.empty()) return {};
    if (error != "write failed") return "cannot write " + name + ": " + error;
    return "cannot write " + name + ": " + std::strerror(savedErrno ? savedErrno : EIO);
}

int64_t pngWriterHeldBytes(int32_t width, int32_t height, int bitDepth, int compression, int bandThreads) {
    const int64_t rowBytes = int64_t(width) * 4 * (bitDepth / 8);
    const int64_t lineBytes = rowBytes + 1;
    const int64_t total = lineBytes * height;
    // What deflate may make of n bytes at worst, with room to spare.
    auto bound = [](int64_t n) { return n + (n >> 8) + (int64_t(64) << 10); };
    // libdeflate's tables: about 9 MB for its near-optimal levels, under
    // 700 KB for the others.
    const int64_t compressor = pngDeflateLevel(compression) >= 10 ? int64_t(9) << 20 : int64_t(1) << 20;
    const int64_t fixed = 2 * rowBytes + static_cast<int64_t>(kIdatChunk) + (int64_t(64) << 10);
    if (total < static_cast<int64_t>(kBandedFrom)) return fixed + total + bound(total) + compressor;
    const int64_t bandRows = (static_cast<int64_t>(kPngBandBytes) + lineBytes - 1) / lineBytes;
    const int64_t band = bandRows * lineBytes;
    const int64_t bands = (height + bandRows - 1) / bandRows;
    const int64_t threads = std::max<int64_t>(1, std::min<int64_t>(bandThreads, bands));
    return fixed + threads * (2 * rowBytes + band + bound(band) + 5 + compressor);
}
