// Still output: the endings, and PNG through the project's own writer.
#include "imageio/still_output.h"

#include "imageio/colour_spaces.h"
#include "platform/file_name.h"

namespace gf {

// The formats other than PNG; one implementation per platform. Into fd when
// it is open (path then only names the file in messages), otherwise to path.
HostError writeStillWithLibrary(intptr_t fd, const std::string& path, const PngImage& image,
                                const StillSettings& settings);

const char* const kExrCompressionNames[] = {"none", "rle", "zip", "zips", "piz", nullptr};

PngMetadata pngMetadataOf(const StillSettings& settings) {
    PngMetadata metadata;
    if (!settings.software.empty()) metadata.text.emplace_back("Software", settings.software);
    if (!settings.description.empty()) metadata.text.emplace_back("Description", settings.description);
    metadata.aspectNum = settings.parNum;
    metadata.aspectDen = settings.parDen;
    switch (settings.colour) {
        case ColourSpace::srgb: metadata.colour = PngColourChunks::srgb; break;
        case ColourSpace::linear: metadata.colour = PngColourChunks::linear; break;
        case ColourSpace::rec709: metadata.colour = PngColourChunks::rec709; break;
    }
    // An OpenColorIO space has no chunks of its own: none rather than wrong ones.
    if (!settings.colourName.empty()) metadata.colour = PngColourChunks::none;
    return metadata;
}

// On false, format keeps the value the caller gave it, so the result must be checked before format
// is used.
bool stillFormatFor(const std::string& path, StillFormat& format) {
    static const struct {
        const char* ending;
        StillFormat format;
    } endings[] = {{".png", StillFormat::png}, {".tif", StillFormat::tiff}, {".tiff", StillFormat::tiff},
                   {".exr", StillFormat::exr}, {".dpx", StillFormat::dpx},  {".jpg", StillFormat::jpeg},
                   {".jpeg", StillFormat::jpeg}};
    // An ending has to match whole, dot included: "a.tiff" fails ".tif" and matches the third
    // entry, so each spelling needs its own row.
    for (const auto& e : endings) {
        if (hasEnding(path, e.ending)) {
            format = e.format;
            return true;
        }
    }
    return false;
}

const char* stillFormatName(StillFormat format) {
    switch (format) {
        case StillFormat::png: return "png";
        case StillFormat::tiff: return "tiff";
        case StillFormat::exr: return "exr";
        case StillFormat::dpx: return "dpx";
        case StillFormat::jpeg: return "jpeg";
    }
    // Reached only by a value outside the enumerators; with no default above, compilers that check
    // enum switches can report a format added without a case.
    return "png";
}

namespace {

// Sets encoded to the picture as the file holds it: the effect's sRGB
// samples re-encoded when the file holds another encoding, else the picture
// itself. Fails only where an OpenColorIO space cannot be converted to.
HostError encodedFor(const PngImage& image, const StillSettings& settings, PngImage& converted,
                     const PngImage*& encoded) {
    encoded = &image;
    if (!settings.colourName.empty()) {
        // Half floats take the named space's values at 16 bits.
        const int depth = settings.format == StillFormat::exr ? 16 : image.bitDepth;
        encoded = &converted;
        return toColourSpaceFromEffect(image, settings.colourName, depth, converted);
    }
    // Half floats are re-encoded from the sRGB samples themselves, with no
    // 16-bit step between that would lose their precision in the dark.
    if (settings.colour == ColourSpace::srgb || settings.format == StillFormat::exr) return HostError::none();
    converted.width = image.width;
    converted.height = image.height;
    converted.bitDepth = image.bitDepth;
    converted.samples.assign(image.samples.begin(), image.samples.end());
    convertColour(converted, ColourSpace::srgb, settings.colour);
    encoded = &converted;
    return HostError::none();
}

#if GLIMMERFLIGHT_OPENEXR
// OpenEXR through the program's writer; a picture in a named space arrives
// converted and is written as its samples are.
HostError writeExrOf(intptr_t fd, const std::string& path, const PngImage& original, const StillSettings& settings,
                     StillOutputBuffers& buffers) {
    if (settings.colourName.empty()) return writeExr(fd, path, original, settings, buffers.exr);
    const PngImage* image = nullptr;
    const HostError error = encodedFor(original, settings, buffers.converted, image);
    if (error.failed()) return error.within("cannot write " + path + ": ");
    StillSettings asTheyAre = settings;
    asTheyAre.colour = ColourSpace::srgb;
    return writeExr(fd, path, *image, asTheyAre, buffers.exr);
}
#endif

// Every format but PNG and (when the program has the library) OpenEXR, into
// fd when it is open, otherwise to path.
HostError writeOther(intptr_t fd, const std::string& path, const PngImage& image, const StillSettings& settings) {
#if !GLIMMERFLIGHT_OPENEXR
    // The module writes OpenEXR with zip alone.
    if (settings.format == StillFormat::exr && settings.exrCompression != ExrCompression::zip)
        return HostError::failure("cannot write " + path +
                                  ": OpenEXR compressions other than zip need a program built with the OpenEXR library");
#endif
    return writeStillWithLibrary(fd, path, image, settings);
}

}  // namespace

HostError writeStill(const std::string& path, const PngImage& original, const StillSettings& settings) {
    StillOutputBuffers buffers;
#if GLIMMERFLIGHT_OPENEXR
    // Re-encoded as it is converted to half floats.
    if (settings.format == StillFormat::exr) return writeExrOf(-1, path, original, settings, buffers);
#endif
    const PngImage* encoded = nullptr;
    const HostError error = encodedFor(original, settings, buffers.converted, encoded);
    if (error.failed()) return error.within("cannot write " + path + ": ");
    const PngImage& image = *encoded;
    if (settings.format != StillFormat::png) return writeOther(-1, path, image, settings);
    const PngMetadata metadata = pngMetadataOf(settings);
    return writePng(path, image, settings.pngCompression, &metadata);
}

HostError writeStillThroughModule(const std::string& path, const PngImage& original, const StillSettings& settings) {
    if (settings.format == StillFormat::png)
        return HostError::failure("cannot write " + path + ": PNG goes through the PNG writer");
    PngImage converted;
    const PngImage* image = nullptr;
    const HostError error = encodedFor(original, settings, converted, image);
    if (error.failed()) return error.within("cannot write " + path + ": ");
    return writeStillWithLibrary(-1, path, *image, settings);
}

HostError writeStillTo(intptr_t fd, const std::string& name, const PngImage& original, const StillSettings& settings) {
    StillOutputBuffers buffers;
    return writeStillTo(fd, name, original, settings, buffers);
}

HostError writeStillTo(intptr_t fd, const std::string& name, const PngImage& original, const StillSettings& settings,
                       StillOutputBuffers& buffers) {
#if GLIMMERFLIGHT_OPENEXR
    if (settings.format == StillFormat::exr) return writeExrOf(fd, name, original, settings, buffers);
#endif
    const PngImage* encoded = nullptr;
    const HostError error = encodedFor(original, settings, buffers.converted, encoded);
    if (error.failed()) return error.within("cannot write " + name + ": ");
    const PngImage& image = *encoded;
    if (settings.format == StillFormat::png) {
        // A PNG in another encoding than the effect's, row by row.
        const PngMetadata metadata = pngMetadataOf(settings);
        const bool deep = image.bitDepth == 16;
        const size_t rowSamples = size_t(image.width) * 4;
        return writePngRows(
            fd, name, image.width, image.height, image.bitDepth, settings.pngCompression,
            [&image, deep, rowSamples](int32_t y, uint8_t* row) {
                const uint16_t* s = image.samples.data() + size_t(y) * rowSamples;
                for (size_t i = 0; i < rowSamples; ++i) {
                    if (deep) {
                        row[2 * i] = static_cast<uint8_t>(s[i] >> 8);
                        row[2 * i + 1] = static_cast<uint8_t>(s[i] & 0xFF);
                    } else {
                        row[i] = static_cast<uint8_t>(s[i]);
                    }
                }
            },
            &metadata);
    }
    return writeOther(fd, name, image, settings);
}

}  // namespace gf
