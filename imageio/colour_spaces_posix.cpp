// OpenColorIO spaces through the still-format module, which holds the
// imaging library: loaded only by runs that name such a space.
#include "imageio/colour_spaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "imageio/colour_transfer.h"
#include "imageio/still_library.h"

namespace gf {

namespace {

// Pictures are converted a block at a time: 1 MiB of floats, not a copy of
// the frame for each writer.
constexpr size_t kBlockPixels = size_t(1) << 16;

// Catches the text the still-format module reports through a callback, so that a failed call can
// be turned into a HostError. The text is copied by its given length, and a later message replaces
// an earlier one.
struct ColourReply {
    std::string message;
    static void say(void* context, const char* text, size_t length) {
        static_cast<ColourReply*>(context)->message.assign(text, length);
    }
};

// The reply points at r, so r must outlive the library call that uses it.
StillReply replyTo(ColourReply& r) { return StillReply{&r, &ColourReply::say, nullptr, nullptr, nullptr, 0, -1, 0, nullptr}; }

// Converts the floats between the named space and the configuration's
// linear light (an empty name).
HostError convertFloats(const std::string& from, const std::string& to, std::vector<float>& rgba) {
    const StillLibrary* library = nullptr;
    const HostError loaded = stillLibrary(library);
    if (loaded.failed())
        return HostError::failure("OpenColorIO colour spaces need the still-format module: " + loaded.message);
    ColourReply r;
    const StillReply reply = replyTo(r);
    // The floats are converted in place, four to a pixel, so the count passed is a quarter of the
    // vector's size.
    switch (library->convertColours(from.c_str(), to.c_str(), rgba.data(), int64_t(rgba.size() / 4), &reply)) {
        case kStillDone: return HostError::none();
        // Running out of memory leaves as an exception, unlike other failures, which come back as
        // a HostError with the module's message.
        case kStillNoMemory: throw std::bad_alloc();
        default: return HostError::failure(r.message);
    }
}

}  // namespace

HostError checkColourSpaceName(const std::string& option, const std::string& name) {
    const std::string start = option + ": '" + name + "': ";
    const char* config = std::getenv("OCIO");
    // An OCIO that is set but empty counts as not set. The test comes before stillLibrary so that
    // this answer needs no module.
    if (!config || !*config)
        return HostError::usage(start + "not srgb, linear or rec709, and there is no OpenColorIO configuration: set "
                                        "OCIO to the one whose colour spaces to take");
    const StillLibrary* library = nullptr;
    const HostError loaded = stillLibrary(library);
    if (loaded.failed())
        return HostError::usage(start + "OpenColorIO colour spaces need the still-format module: " + loaded.message);
    ColourReply r;
    const StillReply reply = replyTo(r);
    switch (library->colourSpace(name.c_str(), &reply)) {
        case kStillDone: return HostError::none();
        case kStillNoMemory: throw std::bad_alloc();
        default: return HostError::usage(start + r.message);
    }
}

// Works in place, block by block. After an error the earlier blocks are already converted while
// bitDepth still has its old value, so the picture must not be used.
HostError toEffectFromColourSpace(PngImage& image, const std::string& name, int64_t& clipped) {
    const double full = image.bitDepth == 16 ? 65535.0 : 255.0;
    const bool eight = image.bitDepth == 8;
    const size_t pixels = image.samples.size() / 4;
    std::vector<float> rgba;
    clipped = 0;
    for (size_t first = 0; first < pixels; first += kBlockPixels) {
        // A 1920 x 1080 picture has 2073600 pixels: 31 full blocks and a last one of 41984.
        const size_t n = std::min(kBlockPixels, pixels - first);
        uint16_t* samples = image.samples.data() + first * 4;
        rgba.resize(n * 4);
        // Alpha goes along because the module takes four floats a pixel, but its converted value
        // is not read back.
        for (size_t i = 0; i < n * 4; ++i) rgba[i] = static_cast<float>(samples[i] / full);
        const HostError error = convertFloats(name, "", rgba);
        if (error.failed()) return error;
        for (size_t i = 0; i < n; ++i) {
            const float* p = &rgba[i * 4];
            // Tested on the converted light, not the stored sample, and counted once per pixel
            // however many channels reach 1.0.
            if (p[0] >= 1.0f || p[1] >= 1.0f || p[2] >= 1.0f) ++clipped;
            for (int c = 0; c < 3; ++c) samples[i * 4 + size_t(c)] = effectSampleOf(p[c], ColourSpace::linear);
            // Dark light sRGB-encoded needs more than 8 bits: such a picture is taken at 16.
            if (eight) samples[i * 4 + 3] = static_cast<uint16_t>(samples[i * 4 + 3] * 257u);
        }
    }
    // Set only after the last block, when the samples of the whole picture are on the 16-bit
    // scale.
    image.bitDepth = 16;
    return HostError::none();
}

// Decodes the effect's samples to linear light through a table, converts each block to the named
// space and rounds it into out. On an error out is already sized but only partly filled.
HostError toColourSpaceFromEffect(const PngImage& image, const std::string& name, int bitDepth, PngImage& out) {
    const double from = image.bitDepth == 16 ? 65535.0 : 255.0;
    const double full = bitDepth == 16 ? 65535.0 : 255.0;
    const size_t pixels = image.samples.size() / 4;
    // One decoding per sample value rather than per sample.
    std::vector<float> linear(size_t(from) + 1);
    for (size_t v = 0; v < linear.size(); ++v) linear[v] = static_cast<float>(linearFromSrgb(double(v) / from));
    out.width = image.width;
    out.height = image.height;
    out.bitDepth = bitDepth;
    out.samples.resize(image.samples.size());
    std::vector<float> rgba;
    for (size_t first = 0; first < pixels; first += kBlockPixels) {
        const size_t n = std::min(kBlockPixels, pixels - first);
        const uint16_t* in = image.samples.data() + first * 4;
        rgba.resize(n * 4);
        for (size_t i = 0; i < n * 4; ++i) {
            // An 8-bit picture's table has 256 entries, so a stray sample above 255 is held at 255
            // rather than read past the end.
            const uint16_t v = in[i] < linear.size() ? in[i] : uint16_t(from);
            // Alpha is not sRGB-encoded, so it is only scaled to 0..1.
            rgba[i] = i % 4 == 3 ? static_cast<float>(v / from) : linear[v];
        }
        const HostError error = convertFloats("", name, rgba);
        if (error.failed()) return error;
        uint16_t* samples = out.samples.data() + first * 4;
        for (size_t i = 0; i < n * 4; ++i) {
            // NaN is tested first: it fails both comparisons and would otherwise reach the integer
            // cast, which is undefined for it.
            const double v = std::isnan(rgba[i]) ? 0.0 : rgba[i] < 0 ? 0.0 : rgba[i] > 1 ? 1.0 : rgba[i];
            // Adding a half before floor rounds to nearest: 0.5 at 8 bits is 127.5 and becomes
            // 128.
            samples[i] = static_cast<uint16_t>(std::floor(v * full + 0.5));
        }
    }
    return HostError::none();
}

}  // namespace gf
