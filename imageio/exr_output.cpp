// OpenEXR output through the OpenEXR library: the file encoded into a buffer
// the writer keeps, then written in one go. Zip blocks are deflated here with
// libdeflate and put in the file beside the library's header.
#include "imageio/exr_output.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <half.h>
#include <libdeflate.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "imageio/colour_transfer.h"
#include "imageio/exr_run_deflate.h"
#include "imageio/still_output.h"
#include "imageio/world_image.h"

namespace gf {

namespace {

// An output stream into the caller's buffer: its capacity stays from one
// frame to the next; only what this file writes counts.
class BufferStream : public Imf::OStream {
public:
    explicit BufferStream(std::vector<char>& bytes) : Imf::OStream("buffer"), bytes_(bytes) { bytes_.clear(); }
    void write(const char c[], int n) override {
        const size_t end = position_ + static_cast<size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end);
        std::memcpy(bytes_.data() + position_, c, static_cast<size_t>(n));
        position_ = end;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = static_cast<size_t>(position); }

private:
    std::vector<char>& bytes_;
    size_t position_ = 0;
};

Imf::Compression compressionOf(ExrCompression compression) {
    switch (compression) {
        case ExrCompression::none: return Imf::NO_COMPRESSION;
        case ExrCompression::rle: return Imf::RLE_COMPRESSION;
        case ExrCompression::zip: return Imf::ZIP_COMPRESSION;
        case ExrCompression::zips: return Imf::ZIPS_COMPRESSION;
        case ExrCompression::piz: return Imf::PIZ_COMPRESSION;
    }
    return Imf::ZIP_COMPRESSION;
}

// The level each sample value stands for in the file's encoding: colour
// re-encoded from the sample's own value and rounded once, to single
// precision (a 16-bit table of linear light would lose the half floats'
// precision in the dark); alpha widened the same way, divided by the full value.
void makeLevels(int bitDepth, ColourSpace colour, ExrBuffers& buffers) {
    const int key = int(colour) * 2 + (bitDepth == 16 ? 1 : 0);
    if (buffers.levelsFor == key) return;
    const bool convert = colour != ColourSpace::srgb;
    const uint32_t values = bitDepth == 16 ? 65536u : 256u;
    const uint32_t scale = convert && bitDepth == 8 ? 257u : 1u;
    const float full = convert || bitDepth == 16 ? 65535.0f : 255.0f;
    buffers.colourLevels.resize(values);
    buffers.alphaLevels.resize(values);
    for (uint32_t v = 0; v < values; ++v) {
        const uint32_t wide = v * scale;
        buffers.colourLevels[v] = convert ? static_cast<float>(reencoded(wide / 65535.0, ColourSpace::srgb, colour))
                                          : static_cast<float>(wide) / full;
        buffers.alphaLevels[v] = static_cast<float>(wide) / full;
    }
    buffers.halves8.clear();
    if (bitDepth == 8) {
        buffers.halves8.resize(65536 + 256);
        for (uint32_t a = 0; a < 256; ++a) {
            for (uint32_t c = 0; c < 256; ++c)
                buffers.halves8[c + 256 * a] = half(buffers.colourLevels[c] * buffers.alphaLevels[a]).bits();
            buffers.halves8[65536 + a] = half(buffers.alphaLevels[a]).bits();
        }
    }
    buffers.levelsFor = key;
}

// Colour multiplied by alpha, as the format keeps it, in half floats: the
// same single-precision steps, each rounded once to half at the end.
// samplesOf(y, rgba) gives row y's straight samples at the picture's depth.
template <class Samples>
void halvesOf(int32_t width, int32_t height, const Samples& samplesOf, ExrBuffers& buffers) {
    buffers.halves.resize(size_t(width) * size_t(height) * 4);
    const float* colour = buffers.colourLevels.data();
    const float* alphas = buffers.alphaLevels.data();
    std::vector<uint16_t>& row = buffers.row;
    row.resize(size_t(width) * 4);
    uint16_t* out = buffers.halves.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* in = samplesOf(y, row.data());
        for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
            const float alpha = alphas[in[3]];
            for (int c = 0; c < 3; ++c) {
                const float v = colour[in[c]] * alpha;
                out[c] = half(v).bits();
            }
            out[3] = half(alpha).bits();
        }
    }
}

Imf::Header headerOf(int32_t width, int32_t height, const StillSettings& s) {
    Imf::Header header(width, height, static_cast<float>(double(s.parNum) / double(s.parDen)),
                       Imath::V2f(0, 0), 1, Imf::INCREASING_Y, compressionOf(s.exrCompression));
    for (const char* name : {"R", "G", "B", "A"}) header.channels().insert(name, Imf::Channel(Imf::HALF));
    // What the samples hold: Rec. 709 primaries and D65 white, whatever the
    // transfer the settings name.
    Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(0.64f, 0.33f), Imath::V2f(0.30f, 0.60f),
                                                       Imath::V2f(0.15f, 0.06f), Imath::V2f(0.3127f, 0.3290f)));
    if (!s.software.empty()) header.insert("Software", Imf::StringAttribute(s.software));
    if (!s.description.empty()) Imf::addComments(header, s.description);
    // No time of writing: the same frame always gives the same file.
    Imf::addCapDate(header, "");
    return header;
}

// Scan lines in one compressed block.
int blockLines(Imf::Compression compression) {
    switch (compression) {
        case Imf::ZIP_COMPRESSION: return 16;
        case Imf::PIZ_COMPRESSION: return 32;
        default: return 1;
    }
}

// The threads worth using for a picture of height lines, never more than
// its blocks; the library's pool grown to them, once for all writers (only
// for the compressions the library does: a zip run never starts it).
int poolThreads(int threads, int32_t height, Imf::Compression compression) {
    const int32_t lines = blockLines(compression);
    threads = static_cast<int>(std::min<int64_t>(threads, (int64_t(height) + lines - 1) / lines));
    if (threads <= 1) return 0;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (Imf::globalThreadCount() < threads) Imf::setGlobalThreadCount(threads);
    return threads;
}

// The zip blocks' deflate level: libdeflate's 4 leaves 1080p star frames a
// little smaller than the library's zlib at its default, in well under half
// its time; levels 2 and 3 measured the same in time and size, level 1 took
// more time for no smaller file.
constexpr int kZipLevel = 4;

void putLittle(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Row y as a zip block holds it: its channels in the header's order (A, B,
// G, R), the same half floats halvesOf makes.
template <class Samples>
void rowHalves(int32_t width, int32_t y, const Samples& samplesOf, const ExrBuffers& buffers, ExrZipLane& lane,
               uint16_t* out) {
    const float* colour = buffers.colourLevels.data();
    const float* alphas = buffers.alphaLevels.data();
    const size_t plane = size_t(width);
    const uint16_t* in = samplesOf(y, lane.row.data());
    if (!buffers.halves8.empty()) {
        // 8-bit samples: every product looked up, made once per encoding.
        const uint16_t* h = buffers.halves8.data();
        for (size_t x = 0; x < plane; ++x, in += 4) {
            const uint16_t* products = h + 256 * size_t(in[3]);
            out[x] = h[65536 + in[3]];
            out[plane + x] = products[in[2]];
            out[2 * plane + x] = products[in[1]];
            out[3 * plane + x] = products[in[0]];
        }
        return;
    }
    for (size_t x = 0; x < plane; ++x, in += 4) {
        const float alpha = alphas[in[3]];
        out[x] = half(alpha).bits();
        out[plane + x] = half(colour[in[2]] * alpha).bits();
        out[2 * plane + x] = half(colour[in[1]] * alpha).bits();
        out[3 * plane + x] = half(colour[in[0]] * alpha).bits();
    }
}

// The format's zip step for m half floats that follow the one before: low
// bytes and high bytes apart, each the difference from the byte before it
// in its run, plus 128. The low byte of a difference of halves is the
// difference of their low bytes, so whole halves are subtracted.
void predictRow(const uint16_t* r, size_t m, uint16_t before, unsigned char* low, unsigned char* high) {
    low[0] = static_cast<unsigned char>(r[0] - before + 128);
    high[0] = static_cast<unsigned char>((r[0] >> 8) - (before >> 8) + 128);
    for (size_t j = 1; j < m; ++j) {
        low[j] = static_cast<unsigned char>(r[j] - r[j - 1] + 128);
        high[j] = static_cast<unsigned char>((r[j] >> 8) - (r[j - 1] >> 8) + 128);
    }
}

// Room for more bytes at the end of a lane's output, its blocks so far kept.
void reserveOut(ExrZipLane& lane, size_t more) {
    if (lane.outUsed + more <= lane.outCapacity) return;
    const size_t capacity = std::max(lane.outCapacity * 2, lane.outUsed + more);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);  // left unset: faulted in as written
    if (lane.outUsed) std::memcpy(grown.get(), lane.out.get(), lane.outUsed);
    lane.out = std::move(grown);
    lane.outCapacity = capacity;
}

// One zip block made into the lane's output: predicted row by row as the
// format's zip step has it (the block's low bytes, then its high bytes,
// each byte after the first as its difference from the one before), then
// deflated; kept as the little-endian halves themselves when deflating does
// not make it smaller, as the format has it.
template <class Samples>
ExrZipChunk zipBlock(int32_t width, int32_t height, int32_t index, const Samples& samplesOf,
                     const ExrBuffers& buffers, uint32_t laneIndex, ExrZipLane& lane) {
    const int32_t first = index * 16;
    const int32_t lines = std::min<int32_t>(16, height - first);
    const size_t m = size_t(width) * 4, h = size_t(lines) * m, n = 2 * h;
    unsigned char* t = lane.predicted.data();
    uint16_t* halves = lane.halves.data();
    uint16_t before = 0, start = 0;
    for (int32_t l = 0; l < lines; ++l) {
        rowHalves(width, first + l, samplesOf, buffers, lane, halves);
        if (l == 0) start = halves[0];
        predictRow(halves, m, before, t + size_t(l) * m, t + h + size_t(l) * m);
        before = halves[m - 1];
    }
    // The first low byte stays as it is; the first high byte follows the last low one.
    t[0] = static_cast<unsigned char>(start);
    t[h] = static_cast<unsigned char>((start >> 8) - (before & 0xff) + 128);
    reserveOut(lane, n);
    unsigned char* out = lane.out.get() + lane.outUsed;
    // Flat frames' blocks are mostly runs: those as matches one byte back,
    // at half libdeflate's time and a smaller file; the rest deflated fully.
    RunCounts counts;
    countRuns(t, n, counts);
    size_t size = counts.inRuns * 2 >= n ? runDeflateZlib(t, n, counts, out, n - 1)
                                         : libdeflate_zlib_compress(lane.compressor.get(), t, n, out, n - 1);
    if (size == 0) {
        for (int32_t l = 0; l < lines; ++l) {
            rowHalves(width, first + l, samplesOf, buffers, lane, halves);
            for (size_t j = 0; j < m; ++j) {
                out[2 * (size_t(l) * m + j)] = static_cast<unsigned char>(halves[j]);
                out[2 * (size_t(l) * m + j) + 1] = static_cast<unsigned char>(halves[j] >> 8);
            }
        }
        size = n;
    }
    const ExrZipChunk chunk{laneIndex, lane.outUsed, size};
    lane.outUsed += size;
    return chunk;
}

// A lane's share of the frame's blocks: whichever block is next when it is
// free, so no thread waits for a round of others.
template <class Samples>
void zipBlocks(int32_t width, int32_t height, const Samples& samplesOf, std::atomic<int32_t>& next,
               uint32_t laneIndex, ExrBuffers& buffers) {
    const int32_t blocks = static_cast<int32_t>(buffers.zipChunks.size());
    ExrZipLane& lane = buffers.zipLanes[laneIndex];
    for (int32_t i = next++; i < blocks; i = next++)
        buffers.zipChunks[size_t(i)] = zipBlock(width, height, i, samplesOf, buffers, laneIndex, lane);
}

// One frame's blocks as the zip workers' parts: part p is lane p's share.
template <class Samples>
struct ZipFrame {
    int32_t width, height;
    const Samples& samplesOf;
    std::atomic<int32_t>& next;
    ExrBuffers& buffers;
    static void part(void* context, int lane, int) {
        ZipFrame& f = *static_cast<ZipFrame*>(context);
        zipBlocks(f.width, f.height, f.samplesOf, f.next, uint32_t(lane), f.buffers);
    }
};

// A zip-compressed file: the library's header, then the offsets and the
// blocks, deflated by every lane at once and put in the file in order.
// Every lane's buffers are made before the first block, so a frame after
// the first allocates nothing.
template <class Samples>
void encodeZip(int32_t width, int32_t height, const Samples& samplesOf, const Imf::Header& header, int threads,
               ExrBuffers& buffers) {
    header.sanityCheck(false);
    bool longNames = false;
    for (auto a = header.begin(); a != header.end(); ++a)
        longNames = longNames || std::strlen(a.name()) > 31 || std::strlen(a.attribute().typeName()) > 31;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c)
        longNames = longNames || std::strlen(c.name()) > 31;
    unsigned char start[8];
    putLittle(start, uint32_t(Imf::MAGIC), 4);
    putLittle(start + 4, uint32_t(Imf::EXR_VERSION | (longNames ? Imf::LONG_NAMES_FLAG : 0)), 4);
    {
        BufferStream stream(buffers.bytes);
        stream.write(reinterpret_cast<const char*>(start), 8);
        header.writeTo(stream, false);
    }
    const int32_t blocks = (height + 15) / 16;
    buffers.zipChunks.resize(size_t(blocks));

    const size_t blockBytes = size_t(std::min<int32_t>(16, height)) * size_t(width) * 8;
    const size_t lanes = size_t(std::max(1, std::min(threads, blocks)));
    if (buffers.zipLanes.size() < lanes) buffers.zipLanes.resize(lanes);
    for (size_t l = 0; l < lanes; ++l) {
        ExrZipLane& lane = buffers.zipLanes[l];
        if (lane.predicted.size() < blockBytes) lane.predicted.resize(blockBytes);
        if (lane.row.size() < size_t(width) * 4) lane.row.resize(size_t(width) * 4);
        if (lane.halves.size() < size_t(width) * 4) lane.halves.resize(size_t(width) * 4);
        if (!lane.compressor) {
            lane.compressor.reset(libdeflate_alloc_compressor(kZipLevel));
            if (!lane.compressor) throw std::bad_alloc();
        }
        lane.outUsed = 0;
    }
    std::atomic<int32_t> next{0};
    ZipFrame<Samples> frame{width, height, samplesOf, next, buffers};
    buffers.zipWorkers.run(&ZipFrame<Samples>::part, &frame, static_cast<int>(lanes));

    size_t total = buffers.bytes.size() + size_t(blocks) * 16;
    for (const ExrZipChunk& chunk : buffers.zipChunks) total += chunk.size;
    const size_t tableAt = buffers.bytes.size();
    buffers.bytes.resize(total);
    unsigned char* file = reinterpret_cast<unsigned char*>(buffers.bytes.data());
    size_t at = tableAt + size_t(blocks) * 8;
    for (int32_t i = 0; i < blocks; ++i) {
        const ExrZipChunk& chunk = buffers.zipChunks[size_t(i)];
        putLittle(file + tableAt + size_t(i) * 8, at, 8);
        putLittle(file + at, uint32_t(i * 16), 4);
        putLittle(file + at + 4, uint32_t(chunk.size), 4);
        std::memcpy(file + at + 8, buffers.zipLanes[chunk.lane].out.get() + chunk.at, chunk.size);
        at += 8 + chunk.size;
    }
}

template <class Samples>
void encode(int32_t width, int32_t height, int bitDepth, const Samples& samplesOf, const StillSettings& s,
            ExrBuffers& buffers) {
    makeLevels(bitDepth, s.colour, buffers);
    const Imf::Header header = headerOf(width, height, s);
    if (header.compression() == Imf::ZIP_COMPRESSION) {
        encodeZip(width, height, samplesOf, header, std::max(1, buffers.threads), buffers);
        return;
    }
    halvesOf(width, height, samplesOf, buffers);
    char* base = reinterpret_cast<char*>(buffers.halves.data());
    const size_t xStride = 4 * sizeof(uint16_t);
    const size_t yStride = xStride * size_t(width);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
        frame.insert(names[c], Imf::Slice(Imf::HALF, base + c * sizeof(uint16_t), xStride, yStride));
    BufferStream stream(buffers.bytes);
    Imf::OutputFile file(stream, header, poolThreads(buffers.threads, height, header.compression()));
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

std::string writeAll(int into, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(into, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::strerror(n < 0 ? errno : ENOSPC);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

int32_t exrZipBlockCount(int32_t height) { return (std::max(height, 1) + 15) / 16; }

void ExrZipLane::FreeCompressor::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

namespace {

// Encodes with samplesOf, then writes the file into fd or to path.
template <class Samples>
std::string encodeAndWrite(intptr_t fd, const std::string& path, int32_t width, int32_t height, int bitDepth,
                           const Samples& samplesOf, const StillSettings& s, ExrBuffers& buffers) {
    try {
        encode(width, height, bitDepth, samplesOf, s, buffers);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return "cannot write " + path + ": " + e.what();
    }
    // The stream ends where the last chunk ended; the offset table written
    // after seeking back lies inside it.
    const int opened =
        fd >= 0 ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && opened < 0) return "cannot write " + path + ": " + std::strerror(errno);
    std::string failure = writeAll(fd >= 0 ? static_cast<int>(fd) : opened, buffers.bytes.data(), buffers.bytes.size());
    if (opened >= 0 && ::close(opened) != 0 && failure.empty()) failure = std::strerror(errno);
    if (!failure.empty()) return "cannot write " + path + ": " + failure;
    return {};
}

// The writer's own reason, if any, as the failure of the write.
HostError failedWrite(const std::string& reason) {
    return reason.empty() ? HostError::none() : HostError::failure(reason);
}

}  // namespace

HostError writeExr(intptr_t fd, const std::string& path, const PngImage& image, const StillSettings& s,
                   ExrBuffers& buffers) {
    if (image.width <= 0 || image.height <= 0 || (image.bitDepth != 8 && image.bitDepth != 16) ||
        image.samples.size() != size_t(image.width) * size_t(image.height) * 4)
        return HostError::failure("cannot write " + path + ": invalid image");
    // Samples beyond the depth (an 8-bit picture holds 0..255) are not a picture.
    if (image.bitDepth == 8 &&
        std::any_of(image.samples.begin(), image.samples.end(), [](uint16_t v) { return v > 255; }))
        return HostError::failure("cannot write " + path + ": invalid image");
    const size_t rowSamples = size_t(image.width) * 4;
    auto rows = [&image, rowSamples](int32_t y, uint16_t*) { return image.samples.data() + size_t(y) * rowSamples; };
    return failedWrite(encodeAndWrite(fd, path, image.width, image.height, image.bitDepth, rows, s, buffers));
}

HostError writeExr(intptr_t fd, const std::string& path, const PF_EffectWorld& world, const StillSettings& s,
                   ExrBuffers& buffers) {
    if (world.width <= 0 || world.height <= 0 || !world.data)
        return HostError::failure("cannot write " + path + ": invalid image");
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    // Each row taken from the world as imageFromWorld takes it.
    auto rows = [&world, deep](int32_t y, uint16_t* row) {
        const uint8_t* pixels = static_cast<const uint8_t*>(world.data) + size_t(y) * size_t(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x) worldPixelSamples(pixels, x, deep, row + size_t(x) * 4);
        return static_cast<const uint16_t*>(row);
    };
    return failedWrite(encodeAndWrite(fd, path, world.width, world.height, deep ? 16 : 8, rows, s, buffers));
}

}  // namespace gf
