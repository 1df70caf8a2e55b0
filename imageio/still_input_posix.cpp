// Still input: PNG files, pipes and devices through the project's PNG
// reader, every other format told by its signature and decoded by the
// decoder child.
#include "imageio/still_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imageio/still_input_decoder_posix.h"
#include "imageio/still_input_formats.h"
#include "imageio/still_library.h"
#include "platform/file_name.h"
#include "platform/platform.h"

namespace gf {

namespace {

// An open file, closed when done with.
struct OpenFile {
    int fd = -1;
    struct stat info;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

HostError cannotRead(const std::string& path, const std::string& reason) {
    return HostError::input("cannot read " + path + ": " + reason);
}

// Opens path without waiting: a FIFO nobody writes to, or a device, would
// otherwise hold the open (or the read) forever.
HostError openWithoutWaiting(const std::string& path, OpenFile& file) {
    file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return cannotRead(path, std::strerror(errno));
    if (fstat(file.fd, &file.info) != 0) return cannotRead(path, std::strerror(errno));
    return HostError::none();
}

const char* kindOfFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

HostError notRegular(const std::string& path, const OpenFile& file) {
    return cannotRead(path, std::string(kindOfFile(file.info.st_mode)) +
                                ", not a regular file; a sequence's frames must be files");
}

// The name under which this process reads the file it has open, the same
// file whatever happens to path meanwhile.
std::string openedName(const OpenFile& file) { return "/proc/self/fd/" + std::to_string(file.fd); }

std::string withName(std::string message, const std::string& opened, const std::string& path) {
    for (size_t at = 0; (at = message.find(opened, at)) != std::string::npos; at += path.size())
        message.replace(at, opened.size(), path);
    return message;
}

// The reader the file's first bytes name; empty with the refusal in error.
std::string readerOf(const std::string& path, const OpenFile& file, HostError& error) {
    uint8_t head[kStillSignatureBytes];
    ssize_t got;
    do {
        got = pread(file.fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = cannotRead(path, std::strerror(errno));
        return {};
    }
    const StillKind kind = stillKindOf(head, static_cast<size_t>(got), path);
    // A .png file of no known signature goes to the PNG reader, whose
    // message says what is wrong with it as a PNG.
    if (kind.reader.empty() && kind.unknown && hasEnding(path, ".png")) return "png";
    if (kind.reader.empty()) error = cannotRead(path, kind.refusal);
    return kind.reader;
}

enum class PngReader { own, library };
enum class Frame { still, ofSequence };

// A regular file's picture by its signature.
HostError readRegular(const std::string& path, const OpenFile& file, PngImage& image, int64_t maxPixels,
                      const PngHeaderCheck& check, PngReader png, Frame frame, const StillFloatColour& floats = {}) {
    HostError error;
    const std::string reader = readerOf(path, file, error);
    if (reader.empty()) return error;
    // PNG stays with the project's reader: OpenImageIO gives the same
    // samples but decodes a 1920 x 1080 frame about 20 % slower, which a
    // sequence pays on every frame (measured; see README).
    if (reader == "png" && png == PngReader::own) {
        const std::string opened = openedName(file);
        const HostError pngError = readPng(opened, image, maxPixels, check);
        return pngError.failed() ? HostError{pngError.kind, withName(pngError.message, opened, path)} : pngError;
    }
    return decodeInChild(file.fd, reader, path, image, maxPixels, check, frame == Frame::ofSequence, floats);
}

uint32_t big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A PNG's size from its IHDR chunk, which must come first.
HostError pngSize(const std::string& path, const OpenFile& file, int32_t& width, int32_t& height) {
    uint8_t head[24];
    ssize_t got;
    do {
        got = pread(file.fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof head) || big32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return cannotRead(path, "a PNG file without its header");
    const uint32_t w = big32(head + 16), h = big32(head + 20);
    if (w == 0 || h == 0 || w > uint32_t(kPngMaxSide) || h > uint32_t(kPngMaxSide))
        return cannotRead(path, "the PNG header gives " + std::to_string(w) + " x " + std::to_string(h) +
                                    " pixels, beyond the " + std::to_string(kPngMaxSide) + " a side accepted");
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return HostError::none();
}

// A read that failed because a stop request interrupted its open or read
// is a stop, not a bad file.
HostError unlessStopped(HostError error) {
    return error.failed() && interruptRequested() ? HostError::interrupted("interrupted") : error;
}

}  // namespace

HostError readStillWithLibrary(const std::string& path, PngImage& image, int64_t maxPixels) {
    OpenFile file;
    const HostError error = openWithoutWaiting(path, file);
    if (error.failed()) return error;
    if (!S_ISREG(file.info.st_mode)) return notRegular(path, file);
    return readRegular(path, file, image, maxPixels, {}, PngReader::library, Frame::still);
}

HostError readStillSize(const std::string& path, int32_t& width, int32_t& height) {
    OpenFile file;
    HostError error = openWithoutWaiting(path, file);
    if (error.failed()) return error;
    if (!S_ISREG(file.info.st_mode)) return notRegular(path, file);
    const std::string reader = readerOf(path, file, error);
    if (reader.empty()) return error;
    if (reader == "png") return pngSize(path, file, width, height);
    return sizeInChild(file.fd, reader, path, width, height);
}

HostError readStillFile(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check,
                        const StillFloatColour& floats) {
    OpenFile file;
    const HostError error = openWithoutWaiting(path, file);
    if (error.failed()) return error;
    if (!S_ISREG(file.info.st_mode)) return notRegular(path, file);
    return unlessStopped(readRegular(path, file, image, maxPixels, check, PngReader::own, Frame::ofSequence, floats));
}

HostError readStill(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check,
                    const StillFloatColour& floats) {
    OpenFile file;
    const HostError error = openWithoutWaiting(path, file);
    // Pipes and devices (render /dev/stdin), which cannot be read from
    // their start twice, are taken as PNG, read as they come.
    if (error.failed() || !S_ISREG(file.info.st_mode)) return unlessStopped(readPng(path, image, maxPixels, check));
    return unlessStopped(readRegular(path, file, image, maxPixels, check, PngReader::own, Frame::still, floats));
}

int64_t stillLibraryBytes() {
    // Measured on Debian 12 with OpenImageIO 2.4: an 8 x 8 render peaks at
    // 4.8 MiB from PNG and at 131 MiB from TIFF or to TIFF, the module and
    // its ~250 shared libraries (most of it their mapped code); nothing
    // until it is loaded. Reading is done by the decoder child, which
    // never loads it here.
    return stillLibraryLoaded() ? int64_t(128) << 20 : 0;
}

}  // namespace gf
