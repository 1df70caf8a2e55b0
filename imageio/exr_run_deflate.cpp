// Runs as matches one byte back and one dynamic Huffman block (the deflate
// format as zlib streams carry it).
#include "imageio/exr_run_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace gf {

namespace {

constexpr size_t kMaxMatch = 258;

// Each match length's symbol, extra bits and their value.
struct LengthCode {
    uint16_t symbol;
    uint8_t bits;
    uint16_t extra;
};

struct LengthTable {
    LengthCode codes[kMaxMatch + 1];
    LengthTable() {
        static const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int s = 0; s < 29; ++s) {
            const size_t end = s == 28 ? kMaxMatch + 1 : base[s + 1];
            for (size_t len = base[s]; len < end && len <= kMaxMatch; ++len)
                codes[len] = LengthCode{uint16_t(257 + s), bits[s], uint16_t(len - base[s])};
        }
    }
};

const LengthTable& lengths() {
    static const LengthTable table;
    return table;
}

// The run of bytes equal to in[i - 1] from i on, at most kMaxMatch.
size_t runFrom(const unsigned char* in, size_t i, size_t n) {
    const unsigned char v = in[i - 1];
    const size_t end = std::min(n, i + kMaxMatch);
    uint64_t pattern = 0x0101010101010101ull * v;
    size_t j = i;
    for (; j + 8 <= end; j += 8) {
        uint64_t word;
        std::memcpy(&word, in + j, 8);
        if (word != pattern) break;
    }
    while (j < end && in[j] == v) ++j;
    return j - i;
}

// Calls literal(byte) and match(length) in the stream's order.
template <class Literal, class Match>
void symbols(const unsigned char* in, size_t n, const Literal& literal, const Match& match) {
    if (n == 0) return;
    literal(in[0]);
    size_t i = 1;
    while (i < n) {
        const size_t run = runFrom(in, i, n);
        if (run >= 3) {
            match(run);
            i += run;
        } else {
            literal(in[i]);
            ++i;
        }
    }
}

// Code lengths for counts[0, n), none longer than limit: Huffman's, then
// the longest folded under the limit, the shortest codes kept for the
// most frequent symbols. Symbols never used get none.
void codeLengths(const uint32_t* counts, int n, int limit, uint8_t* lengthsOut) {
    std::memset(lengthsOut, 0, size_t(n));
    int order[288], used = 0;
    for (int s = 0; s < n; ++s)
        if (counts[s]) order[used++] = s;
    if (used == 0) return;
    if (used == 1) {
        lengthsOut[order[0]] = 1;
        return;
    }
    std::stable_sort(order, order + used, [counts](int a, int b) { return counts[a] < counts[b]; });
    // Huffman's tree over the sorted leaves with two queues: leaves, then
    // the merged nodes in the order they are made.
    uint64_t weight[2 * 288];
    int parent[2 * 288];
    for (int k = 0; k < used; ++k) weight[k] = counts[order[k]];
    int leaf = 0, node = used, made = used;
    auto take = [&]() {
        if (leaf < used && (node >= made || weight[leaf] <= weight[node])) return leaf++;
        return node++;
    };
    for (; made < 2 * used - 1; ++made) {
        const int a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
    }
    int depth[2 * 288];
    depth[2 * used - 2] = 0;
    for (int k = 2 * used - 3; k >= 0; --k) depth[k] = depth[parent[k]] + 1;
    int perLength[64] = {};
    for (int k = 0; k < used; ++k) ++perLength[std::min(depth[k], limit)];
    // Folded under the limit, the code set made complete again.
    uint32_t kraft = 0;
    for (int len = limit; len > 0; --len) kraft += uint32_t(perLength[len]) << (limit - len);
    while (kraft > (1u << limit)) {
        --perLength[limit];
        for (int len = limit - 1; len > 0; --len) {
            if (perLength[len]) {
                --perLength[len];
                perLength[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The longest codes to the rarest symbols.
    int k = 0;
    for (int len = limit; len > 0; --len)
        for (int c = 0; c < perLength[len]; ++c) lengthsOut[order[k++]] = uint8_t(len);
}

// Canonical codes for the lengths, bit-reversed as the stream sends them.
void canonicalCodes(const uint8_t* lens, int n, uint16_t* codes) {
    int perLength[16] = {};
    for (int s = 0; s < n; ++s) ++perLength[lens[s]];
    perLength[0] = 0;
    uint16_t next[16] = {};
    uint16_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = uint16_t((code + perLength[len - 1]) << 1);
        next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lens[s];
        if (!len) continue;
        uint16_t c = next[len]++, reversed = 0;
        for (int b = 0; b < len; ++b) reversed = uint16_t(reversed | (((c >> b) & 1) << (len - 1 - b)));
        codes[s] = reversed;
    }
}

// Bits to out, least significant first; full() once it ran out of room.
struct BitWriter {
    unsigned char* out;
    size_t capacity, at = 0;
    uint64_t bits = 0;
    int count = 0;
    bool overflow = false;
    void put(uint32_t value, int n) {
        bits |= uint64_t(value) << count;
        count += n;
        if (count >= 32) {
            if (at + 4 > capacity) {
                overflow = true;
                at = 0;
            }
            for (int b = 0; b < 4; ++b) out[at++] = static_cast<unsigned char>(bits >> (8 * b));
            bits >>= 32;
            count -= 32;
        }
    }
    void finish() {
        while (count > 0) {
            if (at >= capacity) {
                overflow = true;
                return;
            }
            out[at++] = static_cast<unsigned char>(bits);
            bits >>= 8;
            count -= 8;
        }
    }
};

}  // namespace

void countRuns(const unsigned char* in, size_t n, RunCounts& counts) {
    counts = RunCounts{};
    const LengthTable& table = lengths();
    symbols(
        in, n, [&counts](unsigned char b) { ++counts.literals[b]; },
        [&counts, &table](size_t len) {
            ++counts.literals[table.codes[len].symbol];
            counts.inRuns += len;
        });
}

size_t runDeflateZlib(const unsigned char* in, size_t n, const RunCounts& counts, unsigned char* out,
                      size_t capacity) {
    if (capacity < 6) return 0;
    uint32_t litCounts[286];
    std::memcpy(litCounts, counts.literals, sizeof litCounts);
    litCounts[256] = 1;  // the end of the block
    uint8_t lens[286 + 1];
    codeLengths(litCounts, 286, 15, lens);
    uint16_t codes[286] = {};
    canonicalCodes(lens, 286, codes);
    // Every match is one byte back: distance code 0, given one bit.
    int hlit = 286;
    while (hlit > 257 && lens[hlit - 1] == 0) --hlit;
    uint8_t all[286 + 1];
    std::memcpy(all, lens, size_t(hlit));
    all[hlit] = 1;
    const int total = hlit + 1;
    // The lengths as the code-length alphabet sends them: runs of zeros as
    // 17 and 18, the rest as they are.
    uint8_t clSymbols[288], clExtra[288];
    int clCount = 0;
    uint32_t clCounts[19] = {};
    for (int i = 0; i < total;) {
        int zeros = 0;
        while (i + zeros < total && all[i + zeros] == 0 && zeros < 138) ++zeros;
        if (zeros >= 11) {
            clSymbols[clCount] = 18, clExtra[clCount++] = uint8_t(zeros - 11);
            i += zeros;
        } else if (zeros >= 3) {
            clSymbols[clCount] = 17, clExtra[clCount++] = uint8_t(zeros - 3);
            i += zeros;
        } else {
            clSymbols[clCount] = all[i], clExtra[clCount++] = 0;
            ++i;
        }
        ++clCounts[clSymbols[clCount - 1]];
    }
    uint8_t clLens[19];
    codeLengths(clCounts, 19, 7, clLens);
    uint16_t clCodes[19] = {};
    canonicalCodes(clLens, 19, clCodes);
    static const uint8_t clOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && clLens[clOrder[hclen - 1]] == 0) --hclen;

    out[0] = 0x78, out[1] = 0x01;  // deflate, 32 KB window, fastest
    BitWriter w{out + 2, capacity - 6};
    w.put(1, 1);  // the last block
    w.put(2, 2);  // dynamic Huffman codes
    w.put(uint32_t(hlit - 257), 5);
    w.put(0, 5);  // one distance code
    w.put(uint32_t(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) w.put(clLens[clOrder[i]], 3);
    for (int i = 0; i < clCount; ++i) {
        const int s = clSymbols[i];
        w.put(clCodes[s], clLens[s]);
        if (s == 17) w.put(clExtra[i], 3);
        if (s == 18) w.put(clExtra[i], 7);
    }
    const LengthTable& table = lengths();
    symbols(
        in, n, [&w, &codes, &lens](unsigned char b) { w.put(codes[b], lens[b]); },
        [&w, &codes, &lens, &table](size_t len) {
            const LengthCode& c = table.codes[len];
            w.put(codes[c.symbol], lens[c.symbol]);
            if (c.bits) w.put(c.extra, c.bits);
            w.put(0, 1);  // distance 1
        });
    w.put(codes[256], lens[256]);
    w.finish();
    if (w.overflow) return 0;
    const size_t end = 2 + w.at;
    const uint32_t adler = libdeflate_adler32(1, in, n);
    for (int b = 0; b < 4; ++b) out[end + size_t(b)] = static_cast<unsigned char>(adler >> (24 - 8 * b));
    return end + 4;
}

}  // namespace gf
