// Which reader a still file goes to, told by the bytes it starts with: the
// formats the program reads, and the ones it refuses by name.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_FORMATS_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace gf {

// The bytes the signatures need from a file's start.
constexpr size_t kStillSignatureBytes = 32;

struct StillKind {
    // The imaging library's name of the one reader the file goes to
    // ("png", "jpeg", "tiff", "openexr", "dpx", "targa", "bmp", "webp");
    // empty when refused.
    std::string reader;
    // Why it is refused, naming the format when it is known ("PSD files
    // are not read here"); empty when read.
    std::string refusal;
    // Refused as no format known here at all (rather than one named).
    bool unknown = false;
};

// head holds the file's first bytes (fewer for a short file); path is used
// for its ending only: a movie or other unread ending is refused whatever
// the file holds, and TGA, which has no signature, needs its own ending.
StillKind stillKindOf(const uint8_t* head, size_t size, const std::string& path);

// The formats read, as a message lists them.
extern const char kStillFormatsRead[];

}  // namespace gf

#endif
