// The run encoder's zlib streams read back, through zlib and libdeflate
// both, as the bytes they were made of, whatever the mix of runs.
#include "imageio/exr_run_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gf {
namespace {

std::vector<unsigned char> runs(std::initializer_list<std::pair<unsigned char, size_t>> parts) {
    std::vector<unsigned char> bytes;
    for (const auto& p : parts) bytes.insert(bytes.end(), p.second, p.first);
    return bytes;
}

std::vector<unsigned char> noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Symbols with counts growing as Fibonacci's numbers: Huffman's codes for
// them run far past the 15 bits a stream allows.
std::vector<unsigned char> skewed() {
    std::vector<unsigned char> bytes;
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 26; ++s) {
        for (uint32_t k = 0; k < a; ++k) bytes.push_back(static_cast<unsigned char>(s * 7));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(bytes.begin(), bytes.end(), std::mt19937(3));
    return bytes;
}

TEST(ExrRunDeflate, StreamsReadBackAsTheirBytes) {
    std::vector<unsigned char> flatWithSpecks = runs({{128, 245760}});
    for (size_t i = 17; i < flatWithSpecks.size(); i += 977) flatWithSpecks[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> everyValue;
    for (int v = 0; v < 256; ++v) everyValue.insert(everyValue.end(), size_t(v % 5 + 1), static_cast<unsigned char>(v));
    const struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        long inRuns;  // bytes made into matches one back; -1: not counted here
    } rows[] = {
        {"one byte", {7}, 0},
        {"two equal bytes: too short a run", runs({{9, 2}}), 0},
        {"runs of 3 and 4 after the first byte", runs({{1, 4}, {2, 5}}), 3 + 4},
        // A run's first byte is a literal; a run's last two bytes past a full
        // match are too short for another.
        {"the longest match and one over", runs({{5, 259}, {6, 261}}), 258 + 258},
        {"one value all through", runs({{128, 245760}}), 245759},
        {"flat with specks", flatWithSpecks, -1},
        {"every byte value, short runs", everyValue, -1},
        {"noise", noise(5000, 1), -1},
        {"skewed counts", skewed(), -1},
    };
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_NE(d, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<unsigned char>& in = row.bytes;
        RunCounts counts;
        countRuns(in.data(), in.size(), counts);
        if (row.inRuns >= 0) {
            EXPECT_EQ(counts.inRuns, size_t(row.inRuns));
        }
        std::vector<unsigned char> out(in.size() * 2 + 1024);
        const size_t size = runDeflateZlib(in.data(), in.size(), counts, out.data(), out.size());
        ASSERT_GT(size, 0u);
        std::vector<unsigned char> back(in.size() + 1);
        size_t got = 0;
        ASSERT_EQ(libdeflate_zlib_decompress(d, out.data(), size, back.data(), back.size(), &got), LIBDEFLATE_SUCCESS);
        back.resize(got);
        EXPECT_TRUE(back == in);
        std::vector<unsigned char> z(in.size() + 1);
        uLongf zLength = z.size();
        ASSERT_EQ(uncompress(z.data(), &zLength, out.data(), size), Z_OK);
        z.resize(zLength);
        EXPECT_TRUE(z == in);
        // Runs are what the encoder is for: a flat block shrinks to a sliver.
        if (in.size() > 100000 && counts.inRuns * 10 > in.size() * 9) {
            EXPECT_LT(size * 100, in.size());
        }
    }
    libdeflate_free_decompressor(d);
}

// Too little room gives no stream, and nothing written past the room.
TEST(ExrRunDeflate, NoStreamWhenItDoesNotFit) {
    const std::vector<unsigned char> in = noise(4096, 2);
    RunCounts counts;
    countRuns(in.data(), in.size(), counts);
    for (size_t room : {size_t(0), size_t(5), size_t(100), in.size() - 1}) {
        SCOPED_TRACE(room);
        std::vector<unsigned char> out(room + 64, 0xAB);
        EXPECT_EQ(runDeflateZlib(in.data(), in.size(), counts, out.data(), room), 0u);
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "written at " << i;
    }
}

}  // namespace
}  // namespace gf
