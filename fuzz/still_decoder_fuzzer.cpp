// Fuzz target: any bytes read as a still through the still decoder, the
// child that holds the imaging library. Whatever the bytes, the read ends
// in a picture whose samples match its size or in one message naming the
// file; a crash or an abort inside the library is the child's, never this
// process's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imageio/still_input.h"
#include "imageio/still_library.h"
#include "platform/platform.h"

using namespace gf;

namespace {

// Named .tga so that TGA, the one format told by its ending, is reached
// too; every other format is told by its signature whatever the name.
const std::string& inputPath() {
    static const std::string path = [] {
#ifdef GLIMMERFLIGHT_STILLS_PATH
        useStillLibraryAt(GLIMMERFLIGHT_STILLS_PATH);
#endif
        setStillDecoderMemoryLimit(int64_t(256) << 20);
        return (std::filesystem::temp_directory_path() /
                ("glimmerflight_still_fuzz_" + std::to_string(processNumber()) + ".tga"))
            .string();
    }();
    return path;
}

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "still decoder fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fault("cannot write the input file", path);
    if (size != 0 && std::fwrite(data, 1, size, file) != size) fault("cannot write the input file", path);
    std::fclose(file);

    PngImage image;
    const HostError read = readStillFile(path, image, int64_t(1) << 22);
    const std::string& message = read.message;
    int32_t width = 0, height = 0;
    const std::string sizeMessage = readStillSize(path, width, height).message;
    removeFileQuietly(path);
    if (read.failed()) {
        if (read.kind != HostError::Kind::Input) fault("a bad file that is not an input error", message);
        if (message.rfind("cannot read " + path + ": ", 0) != 0) fault("a message not naming the file", message);
        if (message.find('\n') != std::string::npos) fault("a message of more than one line", message);
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || (image.bitDepth != 8 && image.bitDepth != 16))
        fault("a picture of no size or depth", std::to_string(image.width) + " x " + std::to_string(image.height));
    if (image.samples.size() != size_t(image.width) * size_t(image.height) * 4)
        fault("samples that do not fill the picture", std::to_string(image.samples.size()));
    const uint16_t top = image.bitDepth == 8 ? 255 : 65535;
    for (uint16_t s : image.samples)
        if (s > top) fault("a sample beyond the depth", std::to_string(s));
    // The header read alone agrees with the decode.
    if (sizeMessage.empty() && (width != image.width || height != image.height))
        fault("the header's size differs from the decode's", std::to_string(width) + " x " + std::to_string(height));
    return 0;
}
