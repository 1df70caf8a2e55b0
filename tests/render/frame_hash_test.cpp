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
#include "web/sha256.h"

using namespace gf;

namespace {

// A host call's number as eight bytes, lowest first.
void addNumber(Sha256& sha, int64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    sha.add(bytes, sizeof bytes);
}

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
            addNumber(sha, static_cast<int64_t>(c.call));
            addNumber(sha, c.a);
            addNumber(sha, c.b);
            addNumber(sha, c.c);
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
