// What a PNG writer holds: every allocation of this program (operator new,
// and libdeflate's through its allocator hook) is counted, so the tests can
// check that a writer allocates nothing once its first frame is written and
// that the bytes it states for the memory budget cover what it really holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/png_writer.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};

// Each block carries its size in front, so frees are counted too.
constexpr size_t kHeader = 32;  // keeps the alignment new and malloc promise

void* countedAlloc(size_t n, size_t align = kHeader) {
    if (align < kHeader) align = kHeader;
    void* raw = nullptr;
    if (posix_memalign(&raw, align, n + align) != 0) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(raw) + align;
    const size_t fields[2] = {n, align};
    std::memcpy(p - sizeof fields, fields, sizeof fields);
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    const int64_t live = gLiveBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed) + static_cast<int64_t>(n);
    int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

void countedFree(void* q) {
    if (q == nullptr) return;
    uint8_t* p = static_cast<uint8_t*>(q);
    size_t fields[2];
    std::memcpy(fields, p - sizeof fields, sizeof fields);
    gLiveBytes.fetch_sub(static_cast<int64_t>(fields[0]), std::memory_order_relaxed);
    std::free(p - fields[1]);
}

void* libdeflateAlloc(size_t n) { return countedAlloc(n); }

// libdeflate takes its allocator before any compressor exists.
const bool kHooked = [] {
    libdeflate_set_memory_allocator(libdeflateAlloc, countedFree);
    return true;
}();

}  // namespace

void* operator new(size_t n) {
    void* p = countedAlloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new(size_t n, std::align_val_t a) {
    void* p = countedAlloc(n, static_cast<size_t>(a));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedFree(p); }

namespace {

// A frame with the look of a star field: a dark sky with bright specks that
// move with salt, so that frames of a run differ and compress differently.
TestWorld skyWorld(int32_t width, int32_t height, bool deep, uint32_t salt) {
    TestWorld w(width, height, deep, 16);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^ salt;
            v ^= v >> 15;
            v *= 0x2C1B3C6Du;
            v ^= v >> 13;
            const bool speck = (v & 63) == 0;
            if (deep) {
                const uint16_t s = speck ? static_cast<uint16_t>(v % 32769) : static_cast<uint16_t>(y % 7);
                w.px16(x, y) = PF_Pixel16{32768, s, static_cast<uint16_t>(s / 2), static_cast<uint16_t>(s / 3)};
            } else {
                const uint8_t s = speck ? static_cast<uint8_t>(v >> 24) : static_cast<uint8_t>(y % 5);
                w.px8(x, y) = PF_Pixel{255, s, static_cast<uint8_t>(s / 2), static_cast<uint8_t>(s / 3)};
            }
        }
    }
    return w;
}

struct NullFile {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ~NullFile() {
        if (fd >= 0) close(fd);
    }
};

struct FrameCase {
    const char* name;
    int32_t width, height;
    bool deep;
    int compression;
    int bandThreads;
};

// After a writer's first frame, frames of the same size allocate nothing,
// whether a frame is one band or many, on one band thread or several, written
// to a descriptor or into a file buffer that is large enough.
TEST(PngWriterMemory, NoAllocationAfterTheFirstFrame) {
    const FrameCase cases[] = {
        {"thumbnail", 40, 30, false, 4, 1},
        {"one band, 16-bit", 200, 150, true, 4, 1},
        {"a few bands", 300, 700, false, 4, 1},
        {"1080p", 1920, 1080, false, 4, 1},
        {"1080p 16-bit on four band threads", 1920, 1080, true, 4, 4},
        {"a few bands at the smallest level", 300, 700, false, 9, 1},
        {"1080p stored on three band threads", 1920, 1080, false, 0, 3},
    };
    NullFile sink;
    ASSERT_GE(sink.fd, 0);
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestWorld> frames;
        for (uint32_t salt = 1; salt <= 3; ++salt) frames.push_back(skyWorld(c.width, c.height, c.deep, salt));
        PngWriteOptions options;
        options.compression = c.compression;
        options.bandThreads = c.bandThreads;
        options.text = {{"Software", "Glimmerflight"}};
        PngWriter writer;
        std::vector<uint8_t> file;
        file.reserve(static_cast<size_t>(c.width) * c.height * 9 + (size_t(1) << 20));
        ASSERT_EQ(writer.write(sink.fd, "/dev/null", frames[0].world, options).message, "");
        const int64_t before = gAllocations.load();
        for (const TestWorld& f : frames) {
            ASSERT_EQ(writer.write(sink.fd, "/dev/null", f.world, options).message, "");
            ASSERT_EQ(writer.encode(f.world, options, file).message, "");
        }
        EXPECT_EQ(gAllocations.load() - before, 0) << "allocations in three frames after the first";
    }
}

// The bytes the memory budget plans with cover the most a writer holds at
// once, its first frame included, and are not far above it: small, 1080p and
// 8K frames, 8 and 16 bit, at the fast, default and smallest levels, on one
// and several band threads.
TEST(PngWriterMemory, HeldBytesCoverThePeak) {
    const FrameCase cases[] = {
        {"thumbnail", 64, 48, false, 4, 1},
        {"thumbnail 16-bit", 64, 48, true, 1, 1},
        {"1080p", 1920, 1080, false, 4, 1},
        {"1080p 16-bit", 1920, 1080, true, 4, 1},
        {"1080p fastest on two band threads", 1920, 1080, false, 1, 2},
        {"16-bit smallest", 640, 480, true, 9, 1},
        {"8K on six band threads", 7680, 4320, false, 4, 6},
        {"8K 16-bit", 7680, 4320, true, 4, 1},
        {"8K 16-bit on three band threads", 7680, 4320, true, 2, 3},
    };
    NullFile sink;
    ASSERT_GE(sink.fd, 0);
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TestWorld first = skyWorld(c.width, c.height, c.deep, 1);
        const TestWorld second = skyWorld(c.width, c.height, c.deep, 2);
        PngWriteOptions options;
        options.compression = c.compression;
        options.bandThreads = c.bandThreads;
        options.text = {{"Software", "Glimmerflight"}};
        const int64_t base = gLiveBytes.load();
        gPeakBytes.store(base);
        {
            PngWriter writer;
            ASSERT_EQ(writer.write(sink.fd, "/dev/null", first.world, options).message, "");
            ASSERT_EQ(writer.write(sink.fd, "/dev/null", second.world, options).message, "");
        }
        const int64_t peak = gPeakBytes.load() - base;
        const int64_t stated = pngWriterHeldBytes(c.width, c.height, c.deep ? 16 : 8, c.compression, c.bandThreads);
        EXPECT_LE(peak, stated) << "the writer holds more than it states";
        EXPECT_GE(peak, stated * 3 / 4) << "the writer states much more than it holds (peak " << peak << ")";
        std::printf("%s: %lld bytes held at most, %.3f a pixel; %lld stated\n", c.name, static_cast<long long>(peak),
                    static_cast<double>(peak) / (static_cast<double>(c.width) * c.height), static_cast<long long>(stated));
    }
}

}  // namespace
