// The deflate stream's joints: the bands' sums joined, and a whole raw
// stream read for the shape of its blocks so that it can be made to go on.
#include "imageio/png_writer_parts.h"

#include <cstring>

namespace gf {

uint32_t pngAdlerJoin(uint32_t first, uint32_t second, size_t len2) {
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

namespace {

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

}  // namespace gf
