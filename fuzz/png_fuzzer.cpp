// Fuzz target: any bytes read as a PNG file and, when they decode, turned into
// the layer the host hands the effect, at both depths and with downsampling.
// Off Windows, the reader of our own and libpng's must say the same of every
// file and give the same picture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imageio/world_image.h"
#include "platform/platform.h"
#include "imageio/png_io.h"
#if !defined(_WIN32)
#include "imageio/png_io_reader.h"
#endif

using namespace gf;

namespace {

// The reader takes a path, so every input goes through one file of this process.
const std::string& inputPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("glimmerflight_png_fuzz_" + std::to_string(processNumber()) + ".png"))
            .string();
    return path;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "png fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fault("cannot write the input file");
    if (size != 0 && std::fwrite(data, 1, size, file) != size) fault("cannot write the input file");
    std::fclose(file);

    PngImage image;
    const std::string message = readPng(path, image).message;
#if !defined(_WIN32)
    PngImage theirs;
    const std::string theirMessage = readPngThroughLibpng(path, theirs).message;
    if (message != theirMessage) fault("our reader and libpng say different things");
    if (image.width != theirs.width || image.height != theirs.height || image.bitDepth != theirs.bitDepth ||
        image.samples != theirs.samples)
        fault("our reader and libpng give different pictures");
#endif
    removeFileQuietly(path);
    if (!message.empty()) {
        if (message.find('\n') != std::string::npos) fault("a refusal message of more than one line");
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > kPngMaxSide || image.height > kPngMaxSide ||
        (image.bitDepth != 8 && image.bitDepth != 16) ||
        image.samples.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        fault("a decoded image that does not hold its own size");

    // The downsampling factors come from the file's last byte, 1 to 4 each way.
    const uint8_t last = data[size - 1];
    for (bool deep : {false, true}) {
        HostWorld layer;
        const int32_t dx = 1 + (last & 3), dy = 1 + ((last >> 2) & 3);
        layerFromImage(image, dx, dy, deep, layer);
        if (layer.world.width != (image.width + dx - 1) / dx || layer.world.height != (image.height + dy - 1) / dy)
            fault("layer size differs from the downsampled image");
        PngImage back;
        imageFromWorld(layer.world, back);
        if (back.width != layer.world.width || back.height != layer.world.height) fault("round trip changed the size");
    }
    return 0;
}
