// Still input through OpenImageIO, the imaging library of the field.
#include "imageio/still_input.h"

#include <OpenImageIO/imageio.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using OIIO::ImageInput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isPngName(const std::string& path) {
    const std::string lower = lowerCase(path);
    return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
}

// 0..1 to 0..65535, rounded to nearest with halves up; NaN counts as 0.
uint16_t floatToSample(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    return static_cast<uint16_t>(std::floor(v * 65535.0 + 0.5));
}

// Which file channel feeds red, green, blue and alpha (-1: opaque).
struct ChannelMap {
    int source[4];
};

ChannelMap channelMap(const ImageSpec& layout) {
    const int n = layout.nchannels;
    if (n == 1) return {{0, 0, 0, -1}};
    if (n == 2) return {{0, 0, 0, 1}};
    int alpha = layout.alpha_channel;
    if (alpha >= 0 && alpha < 3) alpha = -1;  // an alpha among the colours is not one we can use
    if (alpha >= n) alpha = -1;
    return {{0, 1, 2, alpha}};
}

}  // namespace

std::string readStillChecked(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check);

std::string readStillWithLibrary(const std::string& path, PngImage& image, int64_t maxPixels) {
    return readStillChecked(path, image, maxPixels, {});
}

std::string readStillChecked(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    // Files with straight alpha are read as they are stored, not multiplied.
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<ImageInput> in = ImageInput::open(path, &config);
    if (!in) {
        std::string reason = OIIO::geterror();
        if (reason.empty()) reason = "not a picture in a known format";
        return "cannot read " + path + ": " + reason;
    }
    const ImageSpec layout = in->spec();
    if (layout.width <= 0 || layout.height <= 0 || layout.nchannels <= 0 || layout.depth > 1)
        return "cannot read " + path + ": not a flat picture";
    if (layout.deep) return "cannot read " + path + ": deep pictures are not supported";
    if (layout.width > kPngMaxSide || layout.height > kPngMaxSide ||
        int64_t(layout.width) * int64_t(layout.height) > maxPixels)
        return "cannot read " + path + ": " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
               " pixels is more than the " + std::to_string(maxPixels) + " accepted (--max-pixels)";

    const TypeDesc stored = layout.format;
    const bool isFloat = stored.basetype == TypeDesc::HALF || stored.basetype == TypeDesc::FLOAT ||
                         stored.basetype == TypeDesc::DOUBLE;
    const bool eight = stored.basetype == TypeDesc::UINT8 && layout.channelformats.empty();
    const ChannelMap map = channelMap(layout);
    if (check) {
        const std::string refusal = check(layout.width, layout.height, eight ? 8 : 16);
        if (!refusal.empty()) return "cannot read " + path + ": " + refusal;
    }
    const size_t pixels = size_t(layout.width) * size_t(layout.height);
    const size_t n = size_t(layout.nchannels);

    PngImage result;
    result.width = layout.width;
    result.height = layout.height;
    result.bitDepth = eight ? 8 : 16;
    result.samples.resize(pixels * 4);

    if (isFloat) {
        std::vector<float> values(pixels * n);
        if (!in->read_image(0, 0, 0, layout.nchannels, TypeDesc::FLOAT, values.data()))
            return "cannot read " + path + ": " + in->geterror();
        // OpenEXR keeps colour multiplied by alpha; the host's layers are straight.
        const bool associated = map.source[3] >= 0 && lowerCase(in->format_name()) == "openexr";
        for (size_t i = 0; i < pixels; ++i) {
            const float* p = values.data() + i * n;
            const double alpha = map.source[3] >= 0 ? p[map.source[3]] : 1.0;
            uint16_t* out = result.samples.data() + i * 4;
            for (int c = 0; c < 3; ++c) {
                double v = p[map.source[c]];
                if (associated && alpha > 0) v /= alpha;
                out[c] = floatToSample(v);
            }
            out[3] = floatToSample(alpha);
        }
    } else if (eight) {
        std::vector<uint8_t> values(pixels * n);
        if (!in->read_image(0, 0, 0, layout.nchannels, TypeDesc::UINT8, values.data()))
            return "cannot read " + path + ": " + in->geterror();
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = values.data() + i * n;
            uint16_t* out = result.samples.data() + i * 4;
            for (int c = 0; c < 4; ++c) out[c] = map.source[c] >= 0 ? p[map.source[c]] : 255;
        }
    } else {
        std::vector<uint16_t> values(pixels * n);
        if (!in->read_image(0, 0, 0, layout.nchannels, TypeDesc::UINT16, values.data()))
            return "cannot read " + path + ": " + in->geterror();
        for (size_t i = 0; i < pixels; ++i) {
            const uint16_t* p = values.data() + i * n;
            uint16_t* out = result.samples.data() + i * 4;
            for (int c = 0; c < 4; ++c) out[c] = map.source[c] >= 0 ? p[map.source[c]] : 65535;
        }
    }
    in->close();
    image = std::move(result);
    return {};
}

std::string readStillSize(const std::string& path, int32_t& width, int32_t& height) {
    std::unique_ptr<ImageInput> in = ImageInput::open(path);
    if (!in) {
        std::string reason = OIIO::geterror();
        if (reason.empty()) reason = "not a picture in a known format";
        return "cannot read " + path + ": " + reason;
    }
    width = in->spec().width;
    height = in->spec().height;
    return {};
}

std::string readStill(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    // PNG stays with the project's reader: OpenImageIO gives the same
    // samples but decodes a 1920 x 1080 frame about 20 % slower, which a
    // sequence pays on every frame (measured; see README).
    // So do pipes and devices (render /dev/stdin), which the library cannot
    // read from their start once: what comes through one is taken as PNG.
    if (isPngName(path) || !isRegularFile(path)) return readPng(path, image, maxPixels, check);
    return readStillChecked(path, image, maxPixels, check);
}

int64_t stillLibraryBytes() {
    // Measured on Debian 12 with OpenImageIO 2.4: about 90 MiB more resident
    // at start-up than without it (some 250 shared libraries), most of it
    // their mapped code.
    return int64_t(100) << 20;
}
