// Still output: the endings, and PNG through the project's own writer.
#include "imageio/still_output.h"

#include "platform/file_name.h"

// The formats other than PNG; one implementation per platform. Into fd when
// it is open (path then only names the file in messages), otherwise to path.
std::string writeStillWithLibrary(intptr_t fd, const std::string& path, const PngImage& image,
                                  const StillSettings& settings);

// Only texts that are not empty become entries, Software before Description, while the aspect is
// copied even when it is 1/1.
PngMetadata pngMetadataOf(const StillSettings& settings) {
    PngMetadata metadata;
    if (!settings.software.empty()) metadata.text.emplace_back("Software", settings.software);
    if (!settings.description.empty()) metadata.text.emplace_back("Description", settings.description);
    metadata.aspectNum = settings.parNum;
    metadata.aspectDen = settings.parDen;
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

std::string writeStill(const std::string& path, const PngImage& image, const StillSettings& settings) {
    // The descriptor -1 stands for none open, which makes the library write to path.
    if (settings.format != StillFormat::png) return writeStillWithLibrary(-1, path, image, settings);
    const PngMetadata metadata = pngMetadataOf(settings);
    return writePng(path, image, settings.pngCompression, &metadata);
}

// The format is not looked at here, so callers must keep PNG out themselves, unlike with
// writeStill, which branches on it.
std::string writeStillTo(intptr_t fd, const std::string& name, const PngImage& image, const StillSettings& settings) {
    return writeStillWithLibrary(fd, name, image, settings);
}
