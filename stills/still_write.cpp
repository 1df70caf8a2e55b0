// TIFF, OpenEXR, DPX and JPEG output through OpenImageIO: the module's write
// function.
#include <OpenImageIO/imageio.h>

#include <OpenImageIO/filesystem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "imageio/icc_profile.h"
#include "stills/still_module.h"

namespace gf {

namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The image's samples at 16 bits (8-bit v becomes v * 257).
uint32_t sample16(const StillPicture& image, size_t i) {
    return image.bitDepth == 16 ? image.samples[i] : image.samples[i] * 257u;
}

// RGB over the background at the image's own depth.
std::vector<uint16_t> overBackgroundRgb(const StillPicture& image, const StillSettings& s) {
    const uint32_t full = image.bitDepth == 16 ? 65535 : 255;
    const uint32_t scale = image.bitDepth == 16 ? 257 : 1;
    const size_t pixels = size_t(image.width) * size_t(image.height);
    std::vector<uint16_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* p = image.samples + i * 4;
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<uint16_t>(overBackground(p[c], p[3], s.background[c] * scale, full));
    }
    return rgb;
}

}  // namespace

HostError writeStillWithImagingLibrary(intptr_t fd, const std::string& path, const StillPicture& image,
                                       const StillSettings& s) {
    if (image.width <= 0 || image.height <= 0 || (image.bitDepth != 8 && image.bitDepth != 16) || !image.samples ||
        image.sampleCount != size_t(image.width) * size_t(image.height) * 4)
        return HostError::failure("cannot write " + path + ": invalid image");
    const size_t pixels = size_t(image.width) * size_t(image.height);
    const bool deep = image.bitDepth == 16;

    // Named by format, not by the path, which may be a temporary name.
    const char* formatName = "tiff";
    ImageSpec layout;
    TypeDesc given = TypeDesc::UINT16;  // the type of the buffer handed over
    std::vector<uint16_t> samples16;
    std::vector<uint8_t> samples8;
    std::vector<float> samplesFloat;
    const void* data = nullptr;
    switch (s.format) {
        case StillFormat::tiff:
            layout = ImageSpec(image.width, image.height, 4, deep ? TypeDesc::UINT16 : TypeDesc::UINT8);
            layout.attribute("compression", "zip");
            layout.attribute("oiio:UnassociatedAlpha", 1);
            if (deep) {
                data = image.samples;
            } else {
                samples8.assign(image.samples, image.samples + image.sampleCount);
                given = TypeDesc::UINT8;
                data = samples8.data();
            }
            break;
        case StillFormat::exr:
            formatName = "openexr";
            layout = ImageSpec(image.width, image.height, 4, TypeDesc::HALF);
            layout.attribute("compression", "zip");
            samplesFloat.resize(pixels * 4);
            {
                // The levels as the program's own OpenEXR writer makes them:
                // 8-bit samples widened to 16 when re-encoded, each level
                // rounded once to single precision.
                // Samples already in a named space are written as they are.
                const bool convert = s.colour != ColourSpace::srgb && s.colourName.empty();
                const uint32_t scale = convert && !deep ? 257u : 1u;
                const float full = convert || deep ? 65535.0f : 255.0f;
                std::vector<float> levels(deep ? 65536 : 256);
                for (uint32_t v = 0; v < levels.size(); ++v)
                    levels[v] = convert ? static_cast<float>(reencoded(v * scale / 65535.0, ColourSpace::srgb, s.colour))
                                        : static_cast<float>(v) / full;
                for (size_t i = 0; i < pixels; ++i) {
                    const uint16_t* in = image.samples + i * 4;
                    const float alpha = static_cast<float>(uint32_t(in[3]) * scale) / full;
                    for (int c = 0; c < 3; ++c) samplesFloat[i * 4 + c] = levels[in[c] < levels.size() ? in[c] : 0] * alpha;
                    samplesFloat[i * 4 + 3] = alpha;
                }
            }
            given = TypeDesc::FLOAT;
            data = samplesFloat.data();
            break;
        case StillFormat::dpx:
            formatName = "dpx";
            if (s.backgroundGiven) {
                layout = ImageSpec(image.width, image.height, 3, TypeDesc::UINT16);
                layout.attribute("oiio:BitsPerSample", 10);
                samples16 = overBackgroundRgb(image, s);
                if (!deep)
                    for (uint16_t& v : samples16) v = static_cast<uint16_t>(v * 257u);
            } else {
                layout = ImageSpec(image.width, image.height, 4, TypeDesc::UINT16);
                samples16.resize(pixels * 4);
                for (size_t i = 0; i < pixels * 4; ++i) samples16[i] = static_cast<uint16_t>(sample16(image, i));
            }
            data = samples16.data();
            break;
        case StillFormat::jpeg:
            formatName = "jpeg";
            layout = ImageSpec(image.width, image.height, 3, TypeDesc::UINT8);
            layout.attribute("CompressionQuality", 95);
            // Full-resolution colour: the frames are full of one-pixel stars.
            layout.attribute("jpeg:subsampling", "4:4:4");
            {
                const std::vector<uint16_t> rgb = overBackgroundRgb(image, s);
                samples8.resize(rgb.size());
                for (size_t i = 0; i < rgb.size(); ++i)
                    samples8[i] = deep ? static_cast<uint8_t>((rgb[i] * 255u + 32767u) / 65535u)
                                       : static_cast<uint8_t>(rgb[i]);
            }
            given = TypeDesc::UINT8;
            data = samples8.data();
            break;
        case StillFormat::png:
            return HostError::failure("cannot write " + path + ": PNG goes through the PNG writer");
    }
    // What the samples hold: Rec. 709 primaries and D65 white whatever the
    // encoding; TIFF as an ICC profile, DPX as its codes (it has none for the
    // sRGB curve, so its transfer stays user-defined there).
    if (!s.colourName.empty()) {
        // An OpenColorIO space: its primaries and curve are the
        // configuration's, not ours to tag; the name is all there is (kept
        // where the format's writer has a place for it).
        layout.attribute("oiio:ColorSpace", s.colourName);
    } else if (s.format == StillFormat::exr) {
        static const float kRec709[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
        layout.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), kRec709);
        layout.attribute("oiio:ColorSpace", s.colour == ColourSpace::linear   ? "Linear"
                                            : s.colour == ColourSpace::rec709 ? "Rec709"
                                                                              : "sRGB");
    }
    if (s.format == StillFormat::tiff && s.colourName.empty()) {
        const std::vector<uint8_t> profile = iccProfileFor(s.colour);
        layout.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(profile.size())), profile.data());
    }
    if (s.format == StillFormat::dpx && s.colourName.empty()) {
        layout.attribute("dpx:Colorimetric", "ITU-R 709-4");
        if (s.colour == ColourSpace::linear) layout.attribute("dpx:Transfer", "Linear");
        if (s.colour == ColourSpace::rec709) layout.attribute("dpx:Transfer", "ITU-R 709-4");
    }
    if (!s.software.empty()) layout.attribute("Software", s.software);
    // No time of writing: the same frame always gives the same file.
    layout.attribute("DateTime", "");
    // DPX keeps a description in 32 characters only; its 200-character
    // project name holds the control values whole.
    if (!s.description.empty())
        layout.attribute(s.format == StillFormat::dpx ? "DocumentName" : "ImageDescription", s.description);
    if (s.format == StillFormat::jpeg) {
        // JFIF densities as readers take them (pixel aspect = X / Y), which
        // the library's JPEG writer would put the other way round.
        layout.attribute("XResolution", static_cast<float>(s.parNum));
        layout.attribute("YResolution", static_cast<float>(s.parDen));
        layout.attribute("ResolutionUnit", "none");
    } else {
        layout.attribute("PixelAspectRatio", static_cast<float>(double(s.parNum) / double(s.parDen)));
    }

    std::unique_ptr<ImageOutput> out = ImageOutput::create(formatName);
    if (!out) return HostError::failure("cannot write " + path + ": no " + formatName + " writer: " + OIIO::geterror());
    // Encoded in memory, then written here, as the PNG writer writes its own
    // files: a failing write is an error returned (JPEG's library would end
    // the process), and the name the library is given is the one a format
    // keeps in its header (DPX), not the temporary one.
    std::vector<unsigned char> bytes;
    {
        OIIO::Filesystem::IOVecOutput proxy(bytes);
        const std::string shownName = s.fileName.empty() ? path : s.fileName;
        std::string error;
        if (!out->set_ioproxy(&proxy) || !out->open(shownName, layout)) {
            error = out->geterror();
        } else if (!out->write_image(given, data)) {
            error = out->geterror();
            out->close();
        } else if (!out->close()) {
            error = out->geterror();
        }
        if (!error.empty()) return HostError::failure("cannot write " + path + ": " + error);
    }
    // Into the caller's descriptor (a temporary made without following
    // links), or a file opened here by name.
    const int opened = fd >= 0 ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 && opened < 0) return HostError::failure("cannot write " + path + ": " + std::strerror(errno));
    const int into = fd >= 0 ? static_cast<int>(fd) : opened;
    std::string failure;
    const unsigned char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(into, next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = std::strerror(n < 0 ? errno : ENOSPC);
            break;
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
    if (opened >= 0 && ::close(opened) != 0 && failure.empty()) failure = std::strerror(errno);
    if (!failure.empty()) return HostError::failure("cannot write " + path + ": " + failure);
    return HostError::none();
}

}  // namespace gf
