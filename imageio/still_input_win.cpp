// Still input on Windows: the imaging component's own decoders.
#include "imageio/still_input.h"

namespace gf {

// PNG, JPEG, TIFF and BMP through the Windows imaging component (cli/png_io_win.cpp).
std::string readStillWic(const std::string& path, PngImage& image, int64_t maxPixels,
                         const PngHeaderCheck& check = {});

namespace {

HostError inputError(const std::string& message) {
    return message.empty() ? HostError::none() : HostError::input(message);
}

}  // namespace

HostError readStillWithLibrary(const std::string& path, PngImage& image, int64_t maxPixels) {
    return inputError(readStillWic(path, image, maxPixels));
}

HostError readStillSize(const std::string& path, int32_t& width, int32_t& height) {
    PngImage image;
    const std::string error = readStillWic(path, image, kPngMaxPixelsCeiling);
    width = image.width;
    height = image.height;
    return inputError(error);
}

HostError readStill(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check,
                    const StillFloatColour&) {
    return inputError(readStillWic(path, image, maxPixels, check));
}

HostError readStillFile(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check,
                        const StillFloatColour&) {
    return inputError(readStillWic(path, image, maxPixels, check));
}

// WIC decodes in this process, with no limit of its own to set.
void setStillDecoderMemoryLimit(int64_t) {}

int64_t stillLibraryBytes() {
    // The imaging component is part of the system, loaded on first use.
    return int64_t(8) << 20;
}

}  // namespace gf
