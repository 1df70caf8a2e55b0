// Fingerprints of whole rendered frames and of the host calls made for them,
// so that a faster renderer can be checked to change neither a pixel nor a
// call. The fingerprints were taken from the straightforward renderer; they
// guard against change, they do not show that the frames are right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/render_context.h"
#include "render/band_pool.h"
#include "render/frame_render.h"
#include "render/frame_types.h"
#include "tests/fake_host.h"

namespace {

// SHA-256, small and plain.
class Sha256 {
public:
    Sha256() {
        static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(h_, init, sizeof h_);
    }
    void add(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        length_ += size;
        while (size > 0) {
            const size_t take = std::min(size, sizeof block_ - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            size -= take;
            if (used_ == sizeof block_) {
                compress();
                used_ = 0;
            }
        }
    }
    void addNumber(int64_t v) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        add(bytes, sizeof bytes);
    }
    std::string hex() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        add(&one, 1);
        while (used_ != 56) add(&zero, 1);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        add(tail, 8);
        std::string out;
        char digits[9];
        for (uint32_t word : h_) {
            std::snprintf(digits, sizeof digits, "%08x", word);
            out += digits;
        }
        return out;
    }

private:
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress() {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = (uint32_t(block_[4 * i]) << 24) | (uint32_t(block_[4 * i + 1]) << 16) |
                   (uint32_t(block_[4 * i + 2]) << 8) | uint32_t(block_[4 * i + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const uint32_t add[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i) h_[i] += add[i];
    }

    uint32_t h_[8];
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

std::string sha256Of(const std::string& text) {
    Sha256 s;
    s.add(text.data(), text.size());
    return s.hex();
}

TEST(Sha256, PublishedTestVectors) {
    EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A layer with every kind of pixel: opaque, partly and fully transparent,
// colours from a fixed hash of the position.
void paintLayer(FakeHost& host, int32_t width, int32_t height, bool deep) {
    host.setLayer(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            v ^= v >> 15;
            v *= 0x2C1B3C6Du;
            v ^= v >> 12;
            const uint32_t kind = (v >> 28) & 3;  // 0: transparent, 1: partial, 2 and 3: opaque
            if (deep) {
                const uint16_t a = kind == 0 ? 0 : (kind == 1 ? static_cast<uint16_t>(1 + (v & 0x7FFF)) : 32768);
                host.input.px16(x, y) = PF_Pixel16{a, static_cast<uint16_t>((v >> 3) % 32769),
                                                   static_cast<uint16_t>((v >> 7) % 32769),
                                                   static_cast<uint16_t>((x * 131 + y * 17) % 32769)};
            } else {
                const uint8_t a = kind == 0 ? 0 : (kind == 1 ? static_cast<uint8_t>(1 + (v & 0xFE) % 254) : 255);
                host.input.px8(x, y) = PF_Pixel{a, static_cast<uint8_t>(v >> 3), static_cast<uint8_t>(v >> 11),
                                                static_cast<uint8_t>(x * 3 + y * 5)};
            }
        }
    }
}

struct Settings {
    const char* name;
    PF_Fixed size = 100 << 16;
    int32_t gridSpacing = 4;
    PF_Fixed scatter = 100 << 16;
    PF_Fixed blend = 0;
    PF_RationalScale downsample = {1, 1};
    PF_RationalScale pixelAspect = {1, 1};
};

const Settings kSettings[] = {
    {"defaults"},
    {"size400", 400 << 16},
    {"grid1", 100 << 16, 1},
    {"halfres", 100 << 16, 4, 100 << 16, 0, {1, 2}},
    {"nonsquare", 100 << 16, 4, 100 << 16, 0, {1, 1}, {3, 2}},
    {"scatter0", 100 << 16, 4, 0},
    {"blend05", 100 << 16, 4, 100 << 16, 0x8000},
};

// Frame 24 rendered after frame 23, and the same frame rendered cold (every
// earlier Speed read through the host); the fingerprint covers the output's
// pixels and every host call with its numbers, in order.
std::string fingerprint(int32_t width, int32_t height, bool deep, const Settings& s, BandPool* pool) {
    FakeHost host;
    paintLayer(host, width, height, deep);
    host.defs[kParamSize].u.fd.value = s.size;
    host.defs[kParamGridSpacing].u.sd.value = s.gridSpacing;
    host.defs[kParamScatter].u.fd.value = s.scatter;
    host.defs[kParamBlend].u.fd.value = s.blend;
    host.defs[kParamPhase].u.ad.value = 30 << 16;
    host.in.downsample_x = s.downsample;
    host.in.downsample_y = s.downsample;
    host.in.pixel_aspect_ratio = s.pixelAspect;
    host.speedAtTime = [](int32_t time) { return static_cast<PF_Fixed>(65536 + time * 3); };
    host.newSequenceState();

    Sha256 sha;
    for (bool cold : {false, true}) {
        host.in.current_time = 24 * host.in.local_time_step;
        host.state() = FakeHost::SequenceBlock{cold ? -1 : 23 * host.in.local_time_step, 0, 23.5 * 65536.0};
        host.calls.clear();
        RenderContext ctx(&host.in, &host.out, host.params, &host.output.world);
        const PF_Err err = deep ? renderFrame16(ctx, pool) : renderFrame8(ctx, pool);
        EXPECT_EQ(err, PF_Err_NONE);
        const std::vector<uint8_t> pixels = host.output.pixelBytes();
        size_t shown = 0;
        for (size_t i = 0; i < pixels.size(); i += host.output.pixelSize()) shown += pixels[i] != 0 || pixels[i + 1] != 0;
        EXPECT_GT(shown, pixels.size() / host.output.pixelSize() / 50) << "a frame with hardly any stars guards little";
        sha.add(pixels.data(), pixels.size());
        for (const RecordedCall& c : host.calls) {
            sha.addNumber(static_cast<int64_t>(c.call));
            sha.addNumber(c.a);
            sha.addNumber(c.b);
            sha.addNumber(c.c);
        }
        sha.add(&host.state().lastTime, sizeof host.state().lastTime);
        sha.add(&host.state().travel, sizeof host.state().travel);
    }
    return sha.hex();
}

struct Expected {
    const char* name;
    int32_t width, height;
    bool deep;
    const char* settings;
    const char* sha256;
};

const Expected kExpected[] = {
#include "tests/render/frame_hashes.inc"
};

TEST(FrameHash, EveryFrameAndHostCallAsRecorded) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const Settings* settings = nullptr;
        for (const Settings& s : kSettings) {
            if (std::strcmp(s.name, e.settings) == 0) settings = &s;
        }
        ASSERT_NE(settings, nullptr) << e.settings;
        const std::string actual = fingerprint(e.width, e.height, e.deep, *settings, &BandPool::forModule());
        EXPECT_EQ(actual, e.sha256) << "  {\"" << e.name << "\", " << e.width << ", " << e.height << ", "
                                    << (e.deep ? "true" : "false") << ", \"" << e.settings << "\", \"" << actual
                                    << "\"},";
    }
}

// The same fingerprints whatever the number of band threads, also on the small
// layer (split into bands here, though the module's pool draws it on one thread),
// and with bands that do not divide the frame's rows evenly.
// 0 stands for every usable processor.
class SpeedFrameHashThreads : public ::testing::TestWithParam<int> {};

TEST_P(SpeedFrameHashThreads, SameAtEveryBandThreadCount) {
    const int threads = GetParam() == 0 ? effectProcessors() : GetParam();
    BandPool pool(threads, 0);
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.name) + " with " + std::to_string(threads) + " threads");
        const Settings* settings = nullptr;
        for (const Settings& s : kSettings) {
            if (std::strcmp(s.name, e.settings) == 0) settings = &s;
        }
        ASSERT_NE(settings, nullptr) << e.settings;
        EXPECT_EQ(fingerprint(e.width, e.height, e.deep, *settings, &pool), e.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(BandThreads, SpeedFrameHashThreads, ::testing::Values(1, 2, 3, 4, 7, 8, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("all") : std::to_string(info.param);
                         });

// Every table row is there: both depths, both layer sizes, every setting.
TEST(FrameHash, TableCoversEverySetting) {
    for (const Settings& s : kSettings) {
        for (bool deep : {false, true}) {
            for (int32_t width : {61, 1920}) {
                bool found = false;
                for (const Expected& e : kExpected) {
                    found = found || (std::strcmp(e.settings, s.name) == 0 && e.deep == deep && e.width == width);
                }
                EXPECT_TRUE(found) << s.name << (deep ? " 16-bit " : " 8-bit ") << width;
            }
        }
    }
}

}  // namespace
