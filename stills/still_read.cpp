// Still input through OpenImageIO, the imaging library of the field: the
// module's read and size functions.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imageio/colour_transfer.h"
#include "imageio/icc_profile.h"
#include "imageio/png_io.h"
#include "stills/still_colour.h"
#include "stills/still_module.h"

namespace gf {

namespace {

using OIIO::ImageInput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

int decodeThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors > 32 ? 32 : int(processors);
}

// Opens a picture through OpenImageIO and delivers it as interleaved red, green, blue and alpha,
// one 16-bit slot each, in memory the caller supplies. The read checks the layout first, then asks
// for that memory, decodes the whole picture into a temporary buffer of float, 8-bit or 16-bit
// values, and spreads the file's channels with the map from channelMap. Pictures announced as 8
// bits keep values of 0..255 in their slots; the others fill 0..65535. The size function only
// opens the file and decodes no pixels.
std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// 0..1 to 0..65535, rounded to nearest with halves up; NaN counts as 0.
uint16_t floatToSample(double v) {
    // Written as a negated test because comparisons with NaN are false: v <= 0 would let NaN
    // through to the cast.
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    // For example 0.5 gives 32767.5 + 0.5, so 32768.
    return static_cast<uint16_t>(std::floor(v * 65535.0 + 0.5));
}

// Which file channel feeds red, green, blue and alpha (-1: opaque).
struct ChannelMap {
    int source[4];
};

// One channel is taken as grey and two as grey with alpha, whatever the file calls them. From
// three channels on, the first three are the colours and alpha is wherever the library marks it:
// RGBA gives {0, 1, 2, 3}, plain RGB {0, 1, 2, -1}.
ChannelMap channelMap(const ImageSpec& layout) {
    const int n = layout.nchannels;
    if (n == 1) return {{0, 0, 0, -1}};
    if (n == 2) return {{0, 0, 0, 1}};
    int alpha = layout.alpha_channel;
    if (alpha >= 0 && alpha < 3) alpha = -1;  // an alpha among the colours is not one we can use
    if (alpha >= n) alpha = -1;
    return {{0, 1, 2, alpha}};
}

std::unique_ptr<ImageInput> openWith(const std::string& reader, const std::string& path, HostError& error,
                                     bool oneThread = false) {
    // Reads run in the still decoder, whose address space is limited: TIFF
    // strips and OpenEXR blocks are decoded side by side on a thread per
    // processor, but not on hundreds of a large machine; on one thread when
    // asked (OpenEXR takes its count when a file is opened).
    // Set only when it changes: each change rebuilds the pools.
    static int pools = -1;
    if (pools != int(oneThread)) {
        pools = int(oneThread);
        OIIO::attribute("threads", oneThread ? 1 : decodeThreads());
        OIIO::attribute("exr_threads", oneThread ? 1 : 0);
    }
    // Files with straight alpha are read as they are stored, not multiplied.
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    // The one reader the file's signature names: the library's own guess
    // would try every reader it has, its movie and network readers among them.
    std::unique_ptr<ImageInput> in = ImageInput::create(reader);
    if (!in) {
        error = HostError::input("cannot read " + path + ": the imaging library has no " + reader + " reader");
        return nullptr;
    }
    ImageSpec layout;
    if (!in->open(path, layout, config)) {
        std::string reason = in->geterror();
        if (reason.empty()) reason = OIIO::geterror();
        if (reason.empty()) reason = "not a " + reader + " picture";
        error = HostError::input("cannot read " + path + ": " + reason);
        return nullptr;
    }
    return in;
}

// The encoding a file declares where its format's convention does not tell:
// a TIFF of half or float samples holds linear light, as such TIFFs do in
// the field, unless a colour-space tag or an ICC profile says which
// encoding it holds; -1 for every other file (its format's convention holds).
int32_t declaredEncoding(const ImageInput& in, const ImageSpec& layout, bool isFloat) {
    if (!isFloat || lowerCase(in.format_name()) != "tiff") return -1;
    ColourSpace space = ColourSpace::linear;
    const std::string named = lowerCase(layout.get_string_attribute("oiio:ColorSpace"));
    const OIIO::ParamValue* icc = layout.find_attribute("ICCProfile");
    if (!named.empty() && parseColourSpace(named, space)) return int32_t(space);
    if (icc != nullptr && icc->type().basetype == TypeDesc::UINT8 &&
        iccProfileEncoding(static_cast<const uint8_t*>(icc->data()), size_t(icc->datasize()),
                           space))
        return int32_t(space);
    return int32_t(ColourSpace::linear);
}

std::string mebibytes(int64_t bytes) { return std::to_string((bytes + (int64_t(1) << 20) - 1) >> 20) + " MiB"; }

}  // namespace

StillDecodeCost stillDecodeCost(int64_t pixels, int channels, bool isFloat, bool eight, int storedBytes) {
    const int64_t sampleBytes = isFloat ? 4 : eight ? 1 : 2;
    StillDecodeCost cost;
    cost.fileSamples = pixels * channels * (sampleBytes + storedBytes);
    cost.layerSamples = pixels * 8;
    return cost;
}

namespace {

// A float picture's straight colours, held in an OpenColorIO space, as the
// effect's samples: converted a block at a time to the configuration's
// scene-linear light, unclamped, and clipped light counted there.
HostError namedForEffect(const std::vector<float>& values, size_t n, const ChannelMap& map, bool associated,
                         const char* space, uint16_t* samples, int64_t& clipped) {
    constexpr size_t kBlock = size_t(1) << 16;
    const size_t pixels = values.size() / n;
    std::vector<float> rgba;
    for (size_t first = 0; first < pixels; first += kBlock) {
        const size_t count = pixels - first < kBlock ? pixels - first : kBlock;
        rgba.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const float* p = values.data() + (first + i) * n;
            const float alpha = map.source[3] >= 0 ? p[map.source[3]] : 1.0f;
            for (int c = 0; c < 3; ++c) {
                float v = p[map.source[c]];
                if (associated && alpha > 0) v /= alpha;
                rgba[i * 4 + size_t(c)] = std::isnan(v) ? 0.0f : v;
            }
            rgba[i * 4 + 3] = alpha;
        }
        const HostError error = convertColourSpace(space, "", rgba.data(), int64_t(count));
        if (error.failed()) return error;
        for (size_t i = 0; i < count; ++i) {
            const float* p = &rgba[i * 4];
            uint16_t* out = samples + (first + i) * 4;
            if (p[0] >= 1.0f || p[1] >= 1.0f || p[2] >= 1.0f) ++clipped;
            for (int c = 0; c < 3; ++c) out[c] = effectSampleOf(p[c], ColourSpace::linear);
            out[3] = floatToSample(p[3]);
        }
    }
    return HostError::none();
}

}  // namespace

HostError readStillWithImagingLibrary(const std::string& reader, const std::string& path, int64_t maxPixels,
                                      int64_t memoryLimit, const StillReply& reply, bool& stopped) {
    HostError openError;
    std::unique_ptr<ImageInput> in = openWith(reader, path, openError);
    if (!in) return openError;
    const ImageSpec layout = in->spec();
    if (layout.width <= 0 || layout.height <= 0 || layout.nchannels <= 0 || layout.depth > 1)
        return HostError::input("cannot read " + path + ": not a flat picture");
    if (layout.deep) return HostError::input("cannot read " + path + ": deep pictures are not supported");
    if (layout.width > kPngMaxSide || layout.height > kPngMaxSide ||
        int64_t(layout.width) * int64_t(layout.height) > maxPixels)
        return HostError::input("cannot read " + path + ": " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
               " pixels is more than the " + std::to_string(maxPixels) + " accepted (--max-pixels)");

    const TypeDesc stored = layout.format;
    const bool isFloat = stored.basetype == TypeDesc::HALF || stored.basetype == TypeDesc::FLOAT ||
                         stored.basetype == TypeDesc::DOUBLE;
    const bool eight = stored.basetype == TypeDesc::UINT8 && layout.channelformats.empty();
    const ChannelMap map = channelMap(layout);
    // Only the channels the layer takes are decoded: colour and the alpha.
    int channels = layout.nchannels < 3 ? layout.nchannels : 3;
    for (int c = 0; c < 4; ++c) channels = map.source[c] + 1 > channels ? map.source[c] + 1 : channels;
    const int64_t pixelCount = int64_t(layout.width) * int64_t(layout.height);
    // Decoded on several threads, each part is first read as the file stores
    // it, every channel of it; a file with channels the layer does not take is
    // opened again to be read on one thread, which converts as it goes.
    const bool otherChannels = layout.nchannels > channels;
    if (otherChannels) {
        in->close();
        in = openWith(reader, path, openError, true);
        if (!in) return openError;
    }
    const int storedBytes = otherChannels ? 0 : int(layout.format.size());
    const StillDecodeCost cost = stillDecodeCost(pixelCount, channels, isFloat, eight, storedBytes);
    if (memoryLimit > 0 && cost.total() > memoryLimit)
        return HostError::input("cannot read " + path + ": decoding " + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + " pixels of " + std::to_string(channels) + " channels needs " +
               mebibytes(cost.total()) + ", more than the memory limit of " + mebibytes(memoryLimit) +
               " (--memory-limit)");
    const int32_t declared = declaredEncoding(*in, layout, isFloat);
    if (reply.encoding != nullptr && declared >= 0) reply.encoding(reply.context, declared);
    // The encoding a float picture's colours are taken from, for the effect.
    const bool forEffect = isFloat && reply.floatForEffect != 0;
    const auto known = [](int32_t v) { return v >= 0 && v <= int32_t(ColourSpace::rec709); };
    const ColourSpace from = known(reply.givenColour) ? ColourSpace(reply.givenColour)
                             : known(declared)        ? ColourSpace(declared)
                             : known(reply.conventionColour) ? ColourSpace(reply.conventionColour)
                                                             : ColourSpace::linear;
    // The caller checks the size and depth and makes room for the samples.
    uint16_t* const samples = reply.samples(reply.context, layout.width, layout.height, eight ? 8 : 16);
    if (!samples) {
        stopped = true;
        return HostError::none();
    }
    const size_t pixels = size_t(layout.width) * size_t(layout.height);
    const size_t n = size_t(channels);

    if (isFloat) {
        std::vector<float> values(pixels * n);
        if (!in->read_image(0, 0, 0, channels, TypeDesc::FLOAT, values.data()))
            return HostError::input("cannot read " + path + ": " + in->geterror());
        // OpenEXR keeps colour multiplied by alpha; the host's layers are straight.
        const bool associated = map.source[3] >= 0 && lowerCase(in->format_name()) == "openexr";
        // Counted here, from the file's values: past this point every such
        // sample is full scale, and so is one a hair below 1.0.
        int64_t clipped = 0;
        const bool named = forEffect && reply.colourName != nullptr && reply.colourName[0] != '\0';
        if (named) {
            const HostError error = namedForEffect(values, n, map, associated, reply.colourName, samples, clipped);
            if (error.failed()) return error.within("cannot read " + path + ": ");
        }
        for (size_t i = 0; i < pixels && !named; ++i) {
            const float* p = values.data() + i * n;
            const double alpha = map.source[3] >= 0 ? p[map.source[3]] : 1.0;
            uint16_t* out = samples + i * 4;
            bool above = false;
            for (int c = 0; c < 3; ++c) {
                double v = p[map.source[c]];
                if (associated && alpha > 0) v /= alpha;
                above = above || v >= 1.0;
                out[c] = forEffect ? effectSampleOf(v, from) : floatToSample(v);
            }
            out[3] = floatToSample(alpha);
            if (above) ++clipped;
        }
        if (reply.clipped != nullptr) reply.clipped(reply.context, clipped);
    } else if (eight) {
        std::vector<uint8_t> values(pixels * n);
        if (!in->read_image(0, 0, 0, channels, TypeDesc::UINT8, values.data()))
            return HostError::input("cannot read " + path + ": " + in->geterror());
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = values.data() + i * n;
            uint16_t* out = samples + i * 4;
            for (int c = 0; c < 4; ++c) out[c] = map.source[c] >= 0 ? p[map.source[c]] : 255;
        }
    } else {
        std::vector<uint16_t> values(pixels * n);
        if (!in->read_image(0, 0, 0, channels, TypeDesc::UINT16, values.data()))
            return HostError::input("cannot read " + path + ": " + in->geterror());
        for (size_t i = 0; i < pixels; ++i) {
            const uint16_t* p = values.data() + i * n;
            uint16_t* out = samples + i * 4;
            for (int c = 0; c < 4; ++c) out[c] = map.source[c] >= 0 ? p[map.source[c]] : 65535;
        }
    }
    // A reader that went on past damage (a JPEG cut short is filled with
    // gray) says so: the picture is not the file's.
    if (in->has_error()) return HostError::input("cannot read " + path + ": " + in->geterror());
    in->close();
    return HostError::none();
}

HostError readStillSizeWithImagingLibrary(const std::string& reader, const std::string& path, int32_t& width,
                                          int32_t& height) {
    HostError openError;
    std::unique_ptr<ImageInput> in = openWith(reader, path, openError);
    if (!in) return openError;
    width = in->spec().width;
    height = in->spec().height;
    return HostError::none();
}

}  // namespace gf
