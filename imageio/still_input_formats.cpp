// Still formats told by their signatures, never by asking the imaging
// library to guess: its guess tries every reader it has, movie and
// network readers among them.
#include "imageio/still_input_formats.h"

#include <cstring>

#include "platform/file_name.h"

namespace gf {

const char kStillFormatsRead[] = "PNG, JPEG, TIFF, OpenEXR, DPX, TGA, BMP and WebP";

namespace {

bool startsWith(const uint8_t* head, size_t size, const char* bytes, size_t length, size_t at = 0) {
    return size >= at + length && std::memcmp(head + at, bytes, length) == 0;
}

uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// TGA has no signature: its ending, and a header a TGA writer would write
// (no or a 24/32-bit colour map, a known image type, a known pixel depth).
bool looksLikeTga(const uint8_t* h, size_t size) {
    if (size < 18) return false;
    const uint8_t mapType = h[1], type = h[2], depth = h[16];
    const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const bool mapped = type == 1 || type == 9;
    return mapType == (mapped ? 1 : 0) && knownType && knownDepth;
}

// The endings of formats the library would read but the program does not:
// movies (which it would hand to its ffmpeg reader) and the layered or
// container formats whose readers decode more than the picture asked for.
struct RefusedEnding {
    const char* ending;
    const char* what;
};
constexpr RefusedEnding kRefusedEndings[] = {
    {".3gp", "movie"},  {".3g2", "movie"},     {".qt", "movie"},   {".mj2", "movie"}, {".m4a", "movie"},
    {".psd", "PSD"},    {".psb", "PSD"},       {".heic", "HEIC"},  {".heif", "HEIC"}, {".avif", "AVIF"},
    {".iff", "IFF"},    {".gif", "GIF"},
};

StillKind refused(const std::string& what) {
    return {std::string(), what + " files are not read here; the still formats read are " + kStillFormatsRead, false};
}

}  // namespace

StillKind stillKindOf(const uint8_t* h, size_t size, const std::string& path) {
    for (const RefusedEnding& e : kRefusedEndings)
        if (hasEnding(path, e.ending)) return refused(e.what);
    if (startsWith(h, size, "\x89PNG\r\n\x1a\n", 8)) return {"png", {}};
    if (startsWith(h, size, "\xff\xd8\xff", 3)) return {"jpeg", {}};
    if (startsWith(h, size, "II*\0", 4) || startsWith(h, size, "MM\0*", 4) || startsWith(h, size, "II+\0", 4) ||
        startsWith(h, size, "MM\0+", 4))
        return {"tiff", {}};
    if (startsWith(h, size, "\x76\x2f\x31\x01", 4)) return {"openexr", {}};
    if (startsWith(h, size, "SDPX", 4) || startsWith(h, size, "XPDS", 4)) return {"dpx", {}};
    if (startsWith(h, size, "RIFF", 4) && startsWith(h, size, "WEBP", 4, 8)) return {"webp", {}};
    if (startsWith(h, size, "BM", 2) && size >= 18) {
        const uint32_t info = little32(h + 14);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return {"bmp", {}};
    }
    if ((hasEnding(path, ".tga") || hasEnding(path, ".targa")) && looksLikeTga(h, size)) return {"targa", {}};
    // Formats told by name, so that the refusal says what the file is.
    if (startsWith(h, size, "8BPS", 4)) return refused("PSD");
    if (startsWith(h, size, "FORM", 4) || startsWith(h, size, "FOR4", 4) || startsWith(h, size, "FOR8", 4))
        return refused("IFF");
    if (startsWith(h, size, "GIF8", 4)) return refused("GIF");
    if (startsWith(h, size, "ftyp", 4, 4)) {
        if (startsWith(h, size, "heic", 4, 8) || startsWith(h, size, "heix", 4, 8) ||
            startsWith(h, size, "mif1", 4, 8) || startsWith(h, size, "msf1", 4, 8))
            return refused("HEIC");
        if (startsWith(h, size, "avif", 4, 8)) return refused("AVIF");
        return refused("movie");
    }
    return {std::string(), std::string("not a picture in a format read here (") + kStillFormatsRead + ")", true};
}

}  // namespace gf
