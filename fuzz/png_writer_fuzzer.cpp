// Fuzz target: a world of any size, depth, row padding and pixels, and any
// writer options, written by the PNG writer of our own; the file must split
// into whole chunks with good CRCs and decode through libpng to the world's
// samples, and bad text keywords must be refused rather than written. Some
// inputs are instead a raw deflate stream for the reader that ends a band:
// what it accepts and makes go on, zlib must read to the end.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imageio/png_io.h"
#include "imageio/png_writer.h"
#include "imageio/world_image.h"
#include "platform/platform.h"

using namespace gf;

namespace {

const std::string& filePath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("glimmerflight_png_writer_fuzz_" + std::to_string(processNumber()) + ".png"))
                                        .string();
    return path;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "png writer fuzzer: %s\n", what);
    std::abort();
}

uint32_t big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Every chunk whole with its CRC, IHDR first and IEND last.
void checkChunks(const std::vector<uint8_t>& file) {
    if (file.size() < 8 || file[0] != 0x89 || std::memcmp(&file[1], "PNG\r\n\x1a\n", 7) != 0) fault("no signature");
    size_t at = 8;
    bool first = true;
    std::string last;
    while (at < file.size()) {
        if (file.size() - at < 12) fault("cut chunk");
        const uint32_t length = big32(&file[at]);
        if (file.size() - at - 12 < length) fault("chunk beyond the file");
        if (big32(&file[at + 8 + length]) != static_cast<uint32_t>(crc32(0, &file[at + 4], length + 4)))
            fault("bad CRC");
        last.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (first && last != "IHDR") fault("IHDR is not first");
        first = false;
        at += 12 + length;
    }
    if (last != "IEND") fault("IEND is not last");
}

}  // namespace

// The rest of the input as a raw deflate stream made to go on: when the reader
// accepts it, zlib must read it, and an empty final block after it, to the end.
void checkContinuedStream(const uint8_t* data, size_t size) {
    std::vector<uint8_t> stream(data, data + size);
    stream.resize(size + 5);
    const size_t n = pngContinueDeflateStream(stream.data(), size);
    if (n == 0) return;
    if (n < size + 4 || n > size + 5) fault("the stream grew by other than a stored block");
    stream.resize(n);
    stream.push_back(0x03);  // a final block of fixed codes with nothing in it
    stream.push_back(0x00);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) fault("inflateInit2");
    std::vector<uint8_t> out(1 << 16);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) fault("zlib does not read a stream the reader made go on");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Bits 0-1: band threads; bit 2: a world of several bands; bits 3-4:
    // the colour chunks; bit 7: the rest is a deflate stream instead.
    const uint8_t mode = in.byte();
    if (mode & 0x80) {
        checkContinuedStream(data + in.pos, size - in.pos);
        return 0;
    }
    const bool deep = in.byte() & 1;
    // Up to 300 x 130, one band; or up to 300 x 730, up to eight bands.
    const int32_t width = 1 + static_cast<int32_t>(in.byte()) + (in.byte() & 0x2C);
    const int32_t height = 1 + static_cast<int32_t>(in.byte() % 130) + ((mode & 4) ? 600 : 0);
    const int32_t pixel = deep ? 8 : 4;
    const int32_t padding = pixel * static_cast<int32_t>(in.below(4));
    PngWriteOptions options;
    options.filter = static_cast<PngRowFilter>(in.below(6));
    options.compression = static_cast<int>(in.below(8));  // 8 and 9 are slow enough to starve the fuzzer
    options.bandThreads = 1 + (mode & 3);
    options.colour = static_cast<PngColourChunks>((mode >> 3) & 3);
    if (in.byte() & 1) options.pixelsPerMetre = in.u32() | 1;
    bool badKeyword = false;
    for (uint32_t n = in.below(3); n > 0; --n) {
        PngTextEntry t;
        for (uint32_t k = in.below(90); k > 0; --k) t.keyword.push_back(static_cast<char>(in.byte()));
        for (uint32_t k = in.below(20); k > 0; --k) t.text.push_back(static_cast<char>(in.byte()));
        const std::string& w = t.keyword;
        bool bad = w.empty() || w.size() > 79 || w.front() == ' ' || w.back() == ' ' || w.find("  ") != std::string::npos;
        for (unsigned char c : w) bad = bad || c < 32 || (c > 126 && c < 161);
        badKeyword = badKeyword || bad;
        options.text.push_back(t);
    }

    // The pixels: the rest of the input over and over (zeros when none is left).
    const int32_t rowbytes = width * pixel + padding;
    std::vector<uint8_t> bytes(static_cast<size_t>(rowbytes) * height);
    const size_t rest = in.pos < size ? size - in.pos : 0;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = rest ? data[in.pos + i % rest] : 0;
    PF_EffectWorld world = {};
    world.width = width;
    world.height = height;
    world.rowbytes = rowbytes;
    world.data = bytes.data();
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;

    static PngWriter writer;  // kept from input to input, as a writer thread keeps it
    std::vector<uint8_t> file;
    const std::string error = writer.encode(world, options, file).message;
    if (badKeyword) {
        if (error != "invalid text keyword") fault("a bad keyword was not refused");
        return 0;
    }
    if (!error.empty()) fault(error.c_str());
    checkChunks(file);

    const std::string& path = filePath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) fault("cannot write the file");
    std::fclose(f);
    PngImage decoded;
    const std::string readError = readPng(path, decoded, int64_t(1) << 26).message;
    removeFileQuietly(path);
    if (!readError.empty()) fault(readError.c_str());
    PngImage expected;
    imageFromWorld(world, expected);
    if (decoded.width != width || decoded.height != height || decoded.bitDepth != expected.bitDepth ||
        decoded.samples != expected.samples)
        fault("libpng decodes other samples than the world holds");
    return 0;
}
