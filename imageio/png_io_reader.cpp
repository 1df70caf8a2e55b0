// The PNG reader of our own: chunks read from memory, the rows inflated by
// libdeflate in one call, unfiltered and expanded to RGBA in place.
#include "imageio/png_io_reader.h"

#include <libdeflate.h>

#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gf {

namespace {

uint32_t big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool chunkCrcHolds(const uint8_t* typeAndData, uint32_t length) {
    return static_cast<uint32_t>(libdeflate_crc32(0, typeAndData, size_t(length) + 4)) == big32(typeAndData + 4 + length);
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What the header says, and what the rows take.
struct PngHeader {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    int channels = 0;
    size_t rowBytes = 0;  // of one row's samples, without its filter byte
    size_t pixelBytes = 0;  // the distance the filters look back: whole bytes of a pixel, at least 1
};

// The header from IHDR's data, false for any form but the plain ones.
bool readHeader(const uint8_t* d, PngHeader& h) {
    h.width = big32(d);
    h.height = big32(d + 4);
    h.depth = d[8];
    h.colourType = d[9];
    if (d[10] != 0 || d[11] != 0 || d[12] != 0) return false;  // deflate, filter set 0, not interlaced
    if (h.width == 0 || h.height == 0 || h.width > uint32_t(kPngMaxSide) || h.height > uint32_t(kPngMaxSide))
        return false;
    const int dp = h.depth;
    switch (h.colourType) {
    case 0: h.channels = 1; if (dp != 1 && dp != 2 && dp != 4 && dp != 8 && dp != 16) return false; break;
    case 2: h.channels = 3; if (dp != 8 && dp != 16) return false; break;
    case 3: h.channels = 1; if (dp != 1 && dp != 2 && dp != 4 && dp != 8) return false; break;
    case 4: h.channels = 2; if (dp != 8 && dp != 16) return false; break;
    case 6: h.channels = 4; if (dp != 8 && dp != 16) return false; break;
    default: return false;
    }
    const size_t bits = size_t(h.width) * size_t(h.channels) * size_t(h.depth);
    h.rowBytes = (bits + 7) / 8;
    h.pixelBytes = (size_t(h.channels) * size_t(h.depth) + 7) / 8;
    return true;
}

// The chunks between the header and the image data that shape the pixels.
struct PngColours {
    uint8_t palette[256][4] = {};  // red, green, blue, alpha
    int paletteSize = 0;
    bool transparent = false;  // a tRNS colour for gray or RGB
    uint16_t key[3] = {};      // its samples
};

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Row in place from its filtered bytes, with above the row before it
// unfiltered (zeros for the first). False for a filter type that is none of the five.
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* above, size_t n, size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1: {
        size_t i = bpp;
#if defined(__SSE2__)
        if (bpp == 4 && n >= 4) {
            // Running sums of whole pixels, four at a time: each pixel adds
            // the one before it, shifted in one and two pixels at a time.
            __m128i carry = _mm_setzero_si128();
            for (i = 0; i + 16 <= n; i += 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
                v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
                v = _mm_add_epi8(v, carry);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
                carry = _mm_shuffle_epi32(v, 0xFF);
            }
            if (i == 0) i = bpp;
        }
#endif
        for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    }
    case 2: {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(v, a));
        }
#endif
        for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
        return true;
    }
    case 3:
        for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (above[i] >> 1));
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
        for (size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
        return true;
    default:
        return false;
    }
}

// One unfiltered row as RGBA samples in out, as libpng expands it: gray
// below 8 bits scaled to 8, palette entries looked up, a tRNS colour to
// alpha 0, no alpha to opaque. False for a palette index past the palette.
bool expandRow(const PngHeader& h, const PngColours& c, const uint8_t* in, uint16_t* out) {
    const uint32_t w = h.width;
    const bool deep = h.depth == 16;
    const uint16_t full = deep ? 0xFFFF : 0xFF;
    auto sample16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); };
    switch (h.colourType) {
    case 0:
        if (h.depth < 8) {
            const int d = h.depth;
            const unsigned mask = (1u << d) - 1;
            const unsigned scale = 255 / mask;
            for (uint32_t x = 0; x < w; ++x) {
                const size_t bit = size_t(x) * d;
                const unsigned v = (in[bit / 8] >> (8 - d - bit % 8)) & mask;
                const uint16_t g = static_cast<uint16_t>(v * scale);
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
                out[4 * x + 3] = c.transparent && v == c.key[0] ? 0 : 0xFF;
            }
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                const uint16_t g = deep ? sample16(in + 2 * x) : in[x];
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
                out[4 * x + 3] = c.transparent && g == c.key[0] ? 0 : full;
            }
        }
        return true;
    case 2:
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t s[3];
            for (int i = 0; i < 3; ++i) s[i] = deep ? sample16(in + 6 * x + 2 * i) : in[3 * x + i];
            out[4 * x] = s[0];
            out[4 * x + 1] = s[1];
            out[4 * x + 2] = s[2];
            out[4 * x + 3] = c.transparent && s[0] == c.key[0] && s[1] == c.key[1] && s[2] == c.key[2] ? 0 : full;
        }
        return true;
    case 3: {
        const int d = h.depth;
        const unsigned mask = (1u << d) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t bit = size_t(x) * d;
            const unsigned index = d == 8 ? in[x] : (in[bit / 8] >> (8 - d - bit % 8)) & mask;
            if (index >= static_cast<unsigned>(c.paletteSize)) return false;
            for (int i = 0; i < 4; ++i) out[4 * x + i] = c.palette[index][i];
        }
        return true;
    }
    case 4:
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t g = deep ? sample16(in + 4 * x) : in[2 * x];
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
            out[4 * x + 3] = deep ? sample16(in + 4 * x + 2) : in[2 * x + 1];
        }
        return true;
    default:
        if (deep) {
            for (size_t i = 0; i < size_t(w) * 4; ++i) out[i] = sample16(in + 2 * i);
        } else {
            for (size_t i = 0; i < size_t(w) * 4; ++i) out[i] = in[i];
        }
        return true;
    }
}

// A large buffer about to be written from end to end is faulted in 2 MiB
// pages where the kernel offers them (transparent huge pages on request):
// at 1080p some 4000 faults of 4 KiB, the most of the input's decode time
// after the inflate, become eight.
static void askForLargePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The walk over the chunks after the header: the palette and transparency
// taken out, the image data's pieces moved together. take() is false for
// anything out of the usual order or unsound.
struct ChunkWalk {
    const PngHeader& h;
    PngColours& c;
    bool seenPalette = false, seenTransparency = false, inData = false, dataDone = false, ended = false;

    // One chunk: its type and data (length bytes) followed by its CRC.
    bool take(const uint8_t* type, uint32_t length) {
        const uint8_t* data = type + 4;
        for (int i = 0; i < 4; ++i)
            if (!isLetter(type[i])) return false;
        const bool critical = (type[0] & 0x20) == 0;
        const bool isData = std::memcmp(type, "IDAT", 4) == 0;
        if (inData && !isData) {
            inData = false;
            dataDone = true;
        }
        if (isData) {
            if (dataDone || !chunkCrcHolds(type, length)) return false;
            if (h.colourType == 3 && !seenPalette) return false;
            inData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!dataDone || length != 0 || !chunkCrcHolds(type, length)) return false;
            ended = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (seenPalette || seenTransparency || dataDone || h.colourType == 0 || h.colourType == 4 ||
                length % 3 != 0 || length == 0 || length > 768 || !chunkCrcHolds(type, length))
                return false;
            seenPalette = true;
            c.paletteSize = static_cast<int>(length / 3);
            if (h.colourType == 3 && c.paletteSize > (1 << h.depth)) return false;
            for (int i = 0; i < c.paletteSize; ++i) {
                c.palette[i][0] = data[3 * i];
                c.palette[i][1] = data[3 * i + 1];
                c.palette[i][2] = data[3 * i + 2];
                c.palette[i][3] = 0xFF;
            }
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (seenTransparency || dataDone || !chunkCrcHolds(type, length)) return false;
            seenTransparency = true;
            const uint32_t most = h.depth == 16 ? 0xFFFFu : (1u << h.depth) - 1;
            if (h.colourType == 3) {
                if (!seenPalette || length == 0 || length > static_cast<uint32_t>(c.paletteSize)) return false;
                for (uint32_t i = 0; i < length; ++i) c.palette[i][3] = data[i];
            } else if (h.colourType == 0 || h.colourType == 2) {
                const uint32_t samples = h.colourType == 0 ? 1 : 3;
                if (length != 2 * samples) return false;
                for (uint32_t i = 0; i < samples; ++i) {
                    const uint32_t v = uint32_t(data[2 * i]) << 8 | data[2 * i + 1];
                    if (v > most) return false;
                    c.key[i] = static_cast<uint16_t>(v);
                }
                c.transparent = true;
            } else {
                return false;  // the image has an alpha channel of its own
            }
        } else if (critical) {
            return false;  // another header, or a critical chunk unknown here
        }
        return true;
    }
};

// The chunks from the first image data chunk on, in bytes[0, size): the
// image data's pieces moved together to the start of bytes, up to IEND.
bool gatherData(uint8_t* bytes, size_t size, ChunkWalk& walk, size_t& dataSize) {
    size_t at = 0, joined = 0;
    while (!walk.ended) {
        if (size - at < 12) return false;  // no IEND
        const uint32_t length = big32(bytes + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
        uint8_t* type = bytes + at + 4;
        if (!walk.take(type, length)) return false;
        if (walk.inData) {
            std::memmove(bytes + joined, type + 4, length);  // never ahead of what is still to be read
            joined += length;
        }
        at += 12 + size_t(length);
    }
    dataSize = joined;
    return true;
}

}  // namespace

PngOwnRead readPngOwn(std::FILE* file, int64_t fileSize, PngImage& image, int64_t maxPixels,
                      const PngHeaderCheck& check, std::string& refusal, bool& checked) {
    checked = false;
    uint8_t ihdr[25];
    if (fileSize < 8 + 25 || std::fread(ihdr, 1, sizeof ihdr, file) != sizeof ihdr) return PngOwnRead::HandOver;
    PngHeader h;
    if (big32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0 || !chunkCrcHolds(ihdr + 4, 13) ||
        !readHeader(ihdr + 8, h))
        return PngOwnRead::HandOver;
    // The chunks before the image data, read and walked before the size is
    // judged, as libpng reads them before it gives the size.
    PngColours colours;
    ChunkWalk walk{h, colours};
    std::vector<uint8_t> before;
    int64_t at = 33;
    for (;;) {
        uint8_t head[8];
        if (fileSize - at < 12 || std::fread(head, 1, 8, file) != 8) return PngOwnRead::HandOver;
        const uint32_t length = big32(head);
        if (length > 0x7FFFFFFFu || fileSize - at - 12 < int64_t(length)) return PngOwnRead::HandOver;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) break;
        if (length > (uint32_t(1) << 20)) return PngOwnRead::HandOver;  // not one of the small chunks taken here
        before.resize(size_t(length) + 8);
        std::memcpy(before.data(), head + 4, 4);
        if (std::fread(before.data() + 4, 1, size_t(length) + 4, file) != size_t(length) + 4 ||
            !walk.take(before.data(), length))
            return PngOwnRead::HandOver;
        at += 12 + int64_t(length);
    }
    if (static_cast<int64_t>(h.width) * static_cast<int64_t>(h.height) > maxPixels) {
        refusal = "image too large (" + std::to_string(h.width) + " x " + std::to_string(h.height) +
                  " pixels, more than " + std::to_string(maxPixels) + ")";
        return PngOwnRead::Refused;
    }
    if (check) {
        checked = true;
        refusal = check(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), h.depth == 16 ? 16 : 8).message;
        if (!refusal.empty()) return PngOwnRead::Refused;
    }
    // The samples' memory, with the room libpng's reading takes beside them
    // (its row pointers, its inflater's window and state): the rest of the
    // file is read to its start and inflated to its end, and each row is
    // expanded over rows already read, never ahead of the next.
    const size_t pixels = size_t(h.width) * h.height;
    const size_t sampleBytes = pixels * 8;
    const size_t room = sampleBytes + size_t(h.height) * 8 + (size_t(64) << 10);
    const size_t filtered = (h.rowBytes + 1) * h.height;
    const size_t rest = static_cast<size_t>(fileSize - at);  // from the first image data chunk
    if (filtered > room || rest > room - filtered) return PngOwnRead::HandOver;
    std::vector<uint16_t> samples;
    samples.reserve(room / 2);
    askForLargePages(samples.data(), room);
    samples.resize(room / 2);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(samples.data());
    auto handOver = [&]() {
        std::vector<uint16_t>().swap(samples);
        return PngOwnRead::HandOver;
    };
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(bytes, 1, rest, file) != rest)
        return handOver();
    size_t dataSize = 0;
    if (!gatherData(bytes, rest, walk, dataSize)) return handOver();
    uint8_t* rows = bytes + (room - filtered);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) return handOver();
    size_t used = 0;
    const libdeflate_result inflated =
        libdeflate_zlib_decompress_ex(inflater, bytes, dataSize, rows, filtered, &used, nullptr);
    libdeflate_free_decompressor(inflater);
    if (inflated != LIBDEFLATE_SUCCESS || used != dataSize) return handOver();
    std::vector<uint8_t> lines(2 * h.rowBytes, 0);
    uint8_t* above = lines.data();
    uint8_t* current = above + h.rowBytes;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t* line = rows + size_t(y) * (h.rowBytes + 1);
        std::memcpy(current, line + 1, h.rowBytes);
        if (!unfilter(line[0], current, above, h.rowBytes, h.pixelBytes) ||
            !expandRow(h, colours, current, samples.data() + size_t(y) * h.width * 4))
            return handOver();
        std::swap(above, current);
    }
    samples.resize(pixels * 4);
    image.width = static_cast<int32_t>(h.width);
    image.height = static_cast<int32_t>(h.height);
    image.bitDepth = h.depth == 16 ? 16 : 8;
    image.samples = std::move(samples);
    return PngOwnRead::Done;
}

}  // namespace gf
