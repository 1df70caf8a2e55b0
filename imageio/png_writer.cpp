// The PNG writer: rows filtered straight from the world, deflated by
// libdeflate, wrapped in chunks of our own.
#include "imageio/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageio/icc_profile.h"
#include "imageio/world_image.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// IDAT chunks are cut at this size: readers hold a chunk at a time.
constexpr size_t kIdatChunk = size_t(1) << 20;

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk written in place at the end of out: its length and type now, its
// data by the caller, its CRC when the builder goes.
struct ChunkBuilder {
    std::vector<uint8_t>& out;
    size_t start;
    ChunkBuilder(std::vector<uint8_t>& o, const char type[4]) : out(o), start(o.size()) {
        putBig32(out, 0);
        out.insert(out.end(), type, type + 4);
    }
    ~ChunkBuilder() {
        const size_t length = out.size() - start - 8;
        const uint32_t n = static_cast<uint32_t>(length);
        const uint8_t b[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n)};
        std::memcpy(out.data() + start, b, 4);
        putBig32(out, pngChunkCrc(out.data() + start + 4, length + 4));
    }
};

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
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= world.width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)),
                             _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
        }
#endif
        for (; x < world.width; ++x) {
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

// A raw deflate stream read for the shape of its blocks only: headers and
// Huffman codes, never the bytes they stand for, so that a band's final
// block is found in a fraction of what inflating the band would take.
struct BitReader {
    const uint8_t* bytes;
    size_t size;
    uint64_t at = 0;  // in bits

    uint64_t end() const { return uint64_t(size) * 8; }
    // At least the next 56 bits, first in the lowest; zeros past the end.
    uint64_t peek() const {
        const size_t b = static_cast<size_t>(at >> 3);
        uint64_t v = 0;
        if (b + 8 <= size) {
            std::memcpy(&v, bytes + b, 8);
        } else {
            for (size_t i = b; i < size; ++i) v |= uint64_t(bytes[i]) << (8 * (i - b));
        }
        return v >> (at & 7);
    }
    uint32_t take(int n) {
        const uint32_t v = static_cast<uint32_t>(peek()) & ((1u << n) - 1);
        at += static_cast<uint64_t>(n);
        return v;
    }
};

// What a symbol is to the walk.
enum SymbolKind : uint32_t { kLiteral = 0, kMatch = 1, kEndOfBlock = 2, kNoSymbol = 3 };

// A canonical Huffman code: codes up to FastBits long in one look-up, longer
// ones bit by bit. Each entry holds the bits to pass over (the code's with
// the extra bits that follow its symbol), the symbol's kind, the symbol and
// the code's own length.
template <int FastBits>
struct HuffmanCode {
    static constexpr int kFastBits = FastBits;
    uint32_t fast[1 << kFastBits];  // length << 20 | symbol << 8 | kind << 6 | bits; 0 for a longer code
    uint16_t count[16];
    uint16_t symbols[320];
    const uint8_t* extra = nullptr;  // extra bits by symbol
    const uint8_t* kinds = nullptr;  // kind by symbol

    uint32_t entry(int symbol, int length) const {
        return static_cast<uint32_t>(length) << 20 | static_cast<uint32_t>(symbol) << 8 | kinds[symbol] << 6 |
               static_cast<uint32_t>(length + extra[symbol]);
    }
    // False when the lengths over-subscribe the code, or leave it incomplete
    // but for a code of one symbol (not allowed for the code-length code), as
    // zlib reads them.
    bool build(const uint8_t* lengths, int n, const uint8_t* extraBits, const uint8_t* symbolKinds,
               bool lengthCode = false) {
        extra = extraBits;
        kinds = symbolKinds;
        std::memset(count, 0, sizeof count);
        for (int i = 0; i < n; ++i) count[lengths[i]]++;
        count[0] = 0;
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = 2 * left - count[len];
            if (left < 0) return false;
        }
        uint16_t offset[16] = {0};
        for (int len = 1; len < 15; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        for (int i = 0; i < n; ++i)
            if (lengths[i] != 0) symbols[offset[lengths[i]]++] = static_cast<uint16_t>(i);
        // A complete code of short codes fills every entry.
        int longest = 15;
        while (longest > 0 && count[longest] == 0) --longest;
        if (longest > 0 && left > 0 && (lengthCode || longest != 1)) return false;
        if (left != 0 || longest > kFastBits) std::memset(fast, 0, sizeof fast);
        uint32_t code = 0;
        int k = 0;
        for (int len = 1; len <= kFastBits; ++len) {
            for (int j = 0; j < count[len]; ++j, ++k, ++code) {
                uint32_t reversed = 0;  // codes are sent first bit first, from the top
                for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const uint32_t e = entry(symbols[k], len);
                for (uint32_t f = reversed; f < (1u << kFastBits); f += 1u << len) fast[f] = e;
            }
            code <<= 1;
        }
        return true;
    }
    // The entry of the code at the start of bits; kNoSymbol for bits that are no code.
    uint32_t decode(uint64_t bits) const {
        const uint32_t e = fast[bits & ((1u << kFastBits) - 1)];
        if (e != 0) return e;
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= static_cast<int>((bits >> (len - 1)) & 1);
            if (code - count[len] < first) return entry(symbols[index + (code - first)], len);
            index += count[len];
            first = (first + count[len]) << 1;
            code <<= 1;
        }
        return kNoSymbol << 6;
    }
};

// The value of the extra bits after the code at the start of bits, for its entry.
uint32_t extraValue(uint64_t bits, uint32_t entry) {
    const int code = static_cast<int>(entry >> 20 & 15);
    const int extra = static_cast<int>(entry & 63) - code;
    return static_cast<uint32_t>(bits >> code) & ((1u << extra) - 1);
}

// Extra bits, kinds and base values of the literal/length and distance symbols.
struct DeflateSymbols {
    uint16_t lengthBase[29] = {};
    uint16_t distanceBase[32] = {};
    uint8_t literalExtra[288] = {};
    uint8_t literalKind[288] = {};
    uint8_t distanceExtra[32] = {};
    uint8_t distanceKind[32] = {};
    uint8_t lengthExtra[19] = {};  // of the code-length code: none, it is read apart
    uint8_t lengthKind[19] = {};
    DeflateSymbols() {
        for (int s = 265; s < 285; ++s) literalExtra[s] = static_cast<uint8_t>((s - 261) / 4);
        for (int s = 257; s < 286; ++s) literalKind[s] = kMatch;
        literalKind[256] = kEndOfBlock;
        literalKind[286] = literalKind[287] = kNoSymbol;
        for (int d = 4; d < 30; ++d) distanceExtra[d] = static_cast<uint8_t>(d / 2 - 1);
        distanceKind[30] = distanceKind[31] = kNoSymbol;
        uint32_t length = 3;
        for (int s = 257; s < 285; ++s) {
            lengthBase[s - 257] = static_cast<uint16_t>(length);
            length += 1u << literalExtra[s];
        }
        lengthBase[28] = 258;
        uint32_t distance = 1;
        for (int d = 0; d < 30; ++d) {
            distanceBase[d] = static_cast<uint16_t>(distance);
            distance += 1u << distanceExtra[d];
        }
    }
};

// Where the final block of a whole raw deflate stream begins and where its
// end code ends (bit positions); false for anything but such a stream.
// With shortcut, a stream of one block is taken to be whole: only its end is
// looked for.
bool findFinalBlock(const uint8_t* bytes, size_t size, bool shortcut, uint64_t& finalBit, uint64_t& endBit) {
    static const DeflateSymbols kSymbols;
    static const uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitReader in{bytes, size};
    uint64_t produced = 0;  // bytes the stream stands for so far
    HuffmanCode<10> literals;
    HuffmanCode<8> distances;
    uint8_t lengths[320];
    for (;;) {
        if (in.at + 3 > in.end()) return false;
        const uint64_t start = in.at;
        const uint32_t last = in.take(1);
        const uint32_t type = in.take(2);
        if (type == 0) {
            in.at = (in.at + 7) & ~uint64_t(7);
            if (in.at + 32 > in.end()) return false;
            const uint32_t length = in.take(16);
            if ((length ^ 0xFFFFu) != in.take(16)) return false;
            in.at += uint64_t(length) * 8;
            produced += length;
        } else if (type == 3) {
            return false;
        } else {
            int literalCount = 288, distanceCount = 32;
            if (type == 1) {
                std::memset(lengths, 8, 144);
                std::memset(lengths + 144, 9, 112);
                std::memset(lengths + 256, 7, 24);
                std::memset(lengths + 280, 8, 8);
                std::memset(lengths + 288, 5, 32);
            } else {
                literalCount = static_cast<int>(in.take(5)) + 257;
                distanceCount = static_cast<int>(in.take(5)) + 1;
                const int codeCount = static_cast<int>(in.take(4)) + 4;
                if (literalCount > 286 || distanceCount > 30) return false;
                uint8_t codeLengths[19] = {0};
                for (int i = 0; i < codeCount; ++i) codeLengths[kLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
                HuffmanCode<7> lengthCode;
                if (!lengthCode.build(codeLengths, 19, kSymbols.lengthExtra, kSymbols.lengthKind, true)) return false;
                const int total = literalCount + distanceCount;
                for (int i = 0; i < total;) {
                    const uint32_t e = lengthCode.decode(in.peek());
                    if ((e >> 6 & 3) == kNoSymbol) return false;
                    in.at += e & 63;
                    const int s = static_cast<int>(e >> 8 & 0x1FF);
                    if (s < 16) {
                        lengths[i++] = static_cast<uint8_t>(s);
                        continue;
                    }
                    uint8_t value = 0;
                    int repeat;
                    if (s == 16) {
                        if (i == 0) return false;
                        value = lengths[i - 1];
                        repeat = 3 + static_cast<int>(in.take(2));
                    } else if (s == 17) {
                        repeat = 3 + static_cast<int>(in.take(3));
                    } else {
                        repeat = 11 + static_cast<int>(in.take(7));
                    }
                    if (i + repeat > total) return false;
                    std::memset(lengths + i, value, static_cast<size_t>(repeat));
                    i += repeat;
                }
                if (lengths[256] == 0) return false;
                std::memmove(lengths + 288, lengths + literalCount, static_cast<size_t>(distanceCount));
            }
            if (!literals.build(lengths, literalCount, kSymbols.literalExtra, kSymbols.literalKind) ||
                !distances.build(lengths + 288, distanceCount, kSymbols.distanceExtra, kSymbols.distanceKind))
                return false;
            if (start == 0 && last && shortcut) {
                // A stream of one block (most bands): its end code stands
                // just before the last byte's padding. Where the code fits at
                // one padding only, that is the end, without a walk.
                const int length = lengths[256];
                uint32_t code = 0;
                for (int len = 1; len < length; ++len) code = (code + literals.count[len]) << 1;
                for (int i = 0; i < 256; ++i) code += lengths[i] == length ? 1u : 0u;
                uint32_t reversed = 0;
                for (int b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
                int fits = 0;
                uint64_t fitEnd = 0;
                for (uint64_t padding = 0; padding < 8; ++padding) {
                    if (in.end() < in.at + padding + static_cast<uint64_t>(length)) break;
                    BitReader at{bytes, size, in.end() - padding - static_cast<uint64_t>(length)};
                    if (at.take(length) == reversed) {
                        ++fits;
                        fitEnd = in.end() - padding;
                    }
                }
                if (fits == 1) {
                    finalBit = 0;
                    endBit = fitEnd;
                    return true;
                }
            }
            // Symbols are taken from one peek of 56 bits while it lasts: a
            // literal/length code with its extra bits takes at most 20, a
            // distance code with its extra bits at most 28.
            const uint64_t end = in.end();
            uint64_t bits = 0;
            int left = 0;
            for (;;) {
                if (left < 20) {
                    if (in.at > end) return false;
                    bits = in.peek();
                    left = 56;
                }
                const uint32_t e = literals.decode(bits);
                const uint32_t kind = e >> 6 & 3;
                const int n = static_cast<int>(e & 63);
                const uint64_t codeBits = bits;
                in.at += static_cast<uint64_t>(n);
                bits >>= n;
                left -= n;
                if (kind == kLiteral) {
                    ++produced;
                    continue;
                }
                if (kind != kMatch) {
                    if (kind == kNoSymbol) return false;
                    break;
                }
                const uint32_t length = kSymbols.lengthBase[(e >> 8 & 0x1FF) - 257] + extraValue(codeBits, e);
                if (left < 28) {
                    if (in.at > end) return false;
                    bits = in.peek();
                    left = 56;
                }
                const uint32_t d = distances.decode(bits);
                if ((d >> 6 & 3) == kNoSymbol) return false;
                // A match may reach back no further than the stream's start.
                if (kSymbols.distanceBase[d >> 8 & 0x1FF] + extraValue(bits, d) > produced) return false;
                produced += length;
                const int m = static_cast<int>(d & 63);
                in.at += static_cast<uint64_t>(m);
                bits >>= m;
                left -= m;
            }
        }
        if (in.at > in.end()) return false;
        if (last) {
            finalBit = start;
            endBit = in.at;
            return true;
        }
    }
}

}  // namespace

size_t pngContinueDeflateStream(uint8_t* bytes, size_t size, bool whole) {
    uint64_t finalBit = 0, endBit = 0;
    if (!findFinalBlock(bytes, size, whole, finalBit, endBit) || size * 8 - endBit >= 8) return 0;
    const int padding = static_cast<int>(size * 8 - endBit);
    bytes[finalBit / 8] &= static_cast<uint8_t>(~(1u << (finalBit % 8)));
    bytes[size - 1] &= static_cast<uint8_t>((1u << (8 - padding)) - 1);  // padding bits zero: a stored block's header
    if (padding < 3) bytes[size++] = 0;
    const uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(bytes + size, empty, 4);
    return size + 4;
}

namespace {

// A byte's cost to the adaptive filter: its distance from zero read as a
// signed value, 128 for 0x80.
inline uint32_t byteCost(uint8_t v) { return v < 128 ? v : 256u - v; }

// The adaptive filter's scores of one row: the sums of the costs of its bytes
// as they are, less the pixel to the left, and less the row above.
struct RowScores {
    uint64_t none = 0, sub = 0, up = 0;
};

RowScores scoreRow(const uint8_t* raw, const uint8_t* above, size_t rowBytes, size_t bpp) {
    RowScores s;
    size_t i = 0;
    for (; i < bpp; ++i) {
        const uint32_t c = byteCost(raw[i]);
        s.none += c;
        s.sub += c;
        s.up += byteCost(static_cast<uint8_t>(raw[i] - above[i]));
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time: the cost is the smaller of v and -v as
    // unsigned bytes (0x80 stays 128), and a sum of absolute differences
    // against zero adds eight of them into each 64-bit half, so no byte is
    // ever widened on its own. The sums are exact: the choice cannot change.
    const __m128i zero = _mm_setzero_si128();
    __m128i none = zero, sub = zero, up = zero;
    auto cost = [zero](__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(zero, v)); };
    for (; i + 16 <= rowBytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        none = _mm_add_epi64(none, _mm_sad_epu8(cost(v), zero));
        sub = _mm_add_epi64(sub, _mm_sad_epu8(cost(_mm_sub_epi8(v, left)), zero));
        up = _mm_add_epi64(up, _mm_sad_epu8(cost(_mm_sub_epi8(v, top)), zero));
    }
    auto total = [](__m128i v) {
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), v);
        return halves[0] + halves[1];
    };
    s.none += total(none);
    s.sub += total(sub);
    s.up += total(up);
#endif
    for (; i < rowBytes; ++i) {
        s.none += byteCost(raw[i]);
        s.sub += byteCost(static_cast<uint8_t>(raw[i] - raw[i - bpp]));
        s.up += byteCost(static_cast<uint8_t>(raw[i] - above[i]));
    }
    return s;
}

// out[i] = a[i] - b[i] for n bytes, modulo 256; out never overlaps a or b.
void differences(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, y));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

// Rows firstRow .. firstRow + rows - 1 of the world, each as its filter byte
// and filtered samples, into out; rowBuffers holds two rows of raw samples.
void filterRows(const PF_EffectWorld& world, PngRowFilter filter, int32_t firstRow, int32_t rows, uint8_t* rowBuffers,
                uint8_t* out) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const size_t bpp = deep ? 8 : 4;
    const size_t rowBytes = static_cast<size_t>(world.width) * bpp;
    uint8_t* current = rowBuffers;
    uint8_t* above = rowBuffers + rowBytes;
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
            const RowScores s = scoreRow(raw, above, rowBytes, bpp);
            rowFilter = s.none <= s.sub && s.none <= s.up ? PngRowFilter::None
                                                          : (s.up <= s.sub ? PngRowFilter::Up : PngRowFilter::Sub);
            f[0] = static_cast<uint8_t>(rowFilter);
        }
        switch (rowFilter) {
        case PngRowFilter::Adaptive:
        case PngRowFilter::None:
            if (raw != dst) std::memcpy(dst, raw, rowBytes);
            break;
        case PngRowFilter::Sub:
            std::memcpy(dst, raw, bpp);
            differences(raw + bpp, raw, dst + bpp, rowBytes - bpp);
            break;
        case PngRowFilter::Up:
            differences(raw, above, dst, rowBytes);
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

}  // namespace

int pngDeflateLevel(int compression) {
    static const int kLevels[10] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12};
    return kLevels[compression < 0 ? 0 : (compression > 9 ? 9 : compression)];
}

void appendPngColourChunks(std::vector<uint8_t>& out, PngColourChunks colour) {
    if (colour == PngColourChunks::none) return;
    if (colour != PngColourChunks::rec709) {
        ChunkBuilder gama(out, "gAMA");
        putBig32(out, colour == PngColourChunks::linear ? 100000u : 45455u);
    }
    {
        // White point, then red, green and blue, as x and y times 100000.
        static const uint32_t kRec709D65[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        ChunkBuilder chrm(out, "cHRM");
        for (uint32_t v : kRec709D65) putBig32(out, v);
    }
    if (colour == PngColourChunks::srgb) {
        ChunkBuilder srgb(out, "sRGB");
        out.push_back(0);  // perceptual
    } else if (colour == PngColourChunks::rec709) {
        const std::vector<uint8_t> profile = iccProfileFor(ColourSpace::rec709);
        ChunkBuilder iccp(out, "iCCP");
        const char name[] = "Rec. 709";
        out.insert(out.end(), name, name + sizeof name);  // with its terminating zero
        out.push_back(0);                                 // zlib
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        if (c != nullptr) {
            const size_t at = out.size();
            out.resize(at + libdeflate_zlib_compress_bound(c, profile.size()));
            const size_t n = libdeflate_zlib_compress(c, profile.data(), profile.size(), out.data() + at, out.size() - at);
            out.resize(at + n);
            libdeflate_free_compressor(c);
        }
    }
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
    filterRows(world, frame.filter, first, count, band.rowBuffers.data(), band.rows.data());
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
            adler = adlerJoin(adler, band.adler, band.length);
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
    {
        ChunkBuilder ihdr(file, "IHDR");
        putBig32(file, static_cast<uint32_t>(world.width));
        putBig32(file, static_cast<uint32_t>(world.height));
        const uint8_t rest[5] = {static_cast<uint8_t>(deep ? 16 : 8), 6, 0, 0, 0};  // RGBA, deflate, filter set 0, no interlace
        file.insert(file.end(), rest, rest + 5);
    }
    appendPngColourChunks(file, options.colour);
    if (options.pixelsPerMetre != 0) {
        ChunkBuilder phys(file, "pHYs");
        putBig32(file, options.pixelsPerMetre);
        putBig32(file, options.pixelsPerMetre);
        file.push_back(1);  // the unit is the metre
    } else if (options.aspectNum != options.aspectDen) {
        // Only the ratio is known: wide pixels are fewer per unit across.
        if (options.aspectNum == 0 || options.aspectDen == 0 || options.aspectNum > 0x7FFFFFFFu ||
            options.aspectDen > 0x7FFFFFFFu)
            return "pixel aspect ratio out of range";
        ChunkBuilder phys(file, "pHYs");
        putBig32(file, options.aspectDen);
        putBig32(file, options.aspectNum);
        file.push_back(0);  // the unit is unknown
    }
    for (const PngTextEntry& t : options.text) {
        const std::string& k = t.keyword;
        if (k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ' || k.find("  ") != std::string::npos)
            return "invalid text keyword";
        for (unsigned char ch : k) {
            if (ch < 32 || (ch > 126 && ch < 161)) return "invalid text keyword";
        }
        ChunkBuilder text(file, "tEXt");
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
    if (!deflateFrame(options, rowBytes, world, chunks)) return writeFailed ? "write failed" : "cannot compress the image";
    const ChunkFrame end("IEND", nullptr, 0);
    if (!emit(end.before, 8) || !emit(end.after, 4)) return "write failed";
    return {};
}

std::string PngWriter::encode(const PF_EffectWorld& world, const PngWriteOptions& options, std::vector<uint8_t>& file) {
    const std::string error = build(world, options, file, [&file](const uint8_t* p, size_t n) {
        file.insert(file.end(), p, p + n);
        return true;
    });
    if (!error.empty()) file.clear();
    return error;
}

std::string PngWriter::write(intptr_t fd, const std::string& name, const PF_EffectWorld& world,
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
    const std::string error = build(world, options, head, [&](const uint8_t* p, size_t n) {
        if (!headTaken) {
            headTaken = true;
            if (!writeAll(head.data(), head.size())) return false;
        }
        if (gathered.size() + n > kGather && !flushGathered()) return false;
        if (n >= kGather) return writeAll(p, n);
        gathered.insert(gathered.end(), p, p + n);
        return true;
    });
    if (error.empty() && flushGathered()) return {};
    if (!error.empty() && error != "write failed") return "cannot write " + name + ": " + error;
    return "cannot write " + name + ": " + std::strerror(savedErrno ? savedErrno : EIO);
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
