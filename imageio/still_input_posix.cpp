// Still input: PNG files, pipes and devices through the project's PNG
// reader, every other format through the still-format module.
#include "imageio/still_input.h"

#include <sys/stat.h>

#include <exception>
#include <new>

#include "imageio/still_library.h"
#include "platform/file_name.h"

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The module's replies, kept for the caller; whatever the header check or
// the allocation throws is carried past the module and thrown again here.
struct ReadReply {
    const PngHeaderCheck* check = nullptr;
    PngImage result;
    std::string refusal;
    std::string message;
    std::exception_ptr thrown;

    StillReply reply() {
        return StillReply{this, &ReadReply::say, &ReadReply::samplesFor};
    }
    static void say(void* context, const char* text, size_t length) {
        static_cast<ReadReply*>(context)->message.assign(text, length);
    }
    static uint16_t* samplesFor(void* context, int32_t width, int32_t height, int bitDepth) {
        ReadReply& r = *static_cast<ReadReply*>(context);
        try {
            if (r.check && *r.check) {
                r.refusal = (*r.check)(width, height, bitDepth);
                if (!r.refusal.empty()) return nullptr;
            }
            r.result.width = width;
            r.result.height = height;
            r.result.bitDepth = bitDepth;
            r.result.samples.resize(size_t(width) * size_t(height) * 4);
            return r.result.samples.data();
        } catch (...) {
            r.thrown = std::current_exception();
            return nullptr;
        }
    }
};

std::string moduleMissing(const std::string& path, const std::string& reason) {
    return "cannot read " + path + ": formats other than PNG are read by " + kStillLibraryName + ", and " + reason;
}

// What a status from the module means for the caller.
std::string outcome(int status, const std::string& path, ReadReply& r) {
    if (r.thrown) std::rethrow_exception(r.thrown);
    switch (status) {
        case kStillDone: return {};
        case kStillStopped: return "cannot read " + path + ": " + r.refusal;
        case kStillNoMemory: throw std::bad_alloc();
        default:
            return r.message.empty() ? "cannot read " + path + ": the still-format module gave no reason" : r.message;
    }
}

std::string readThroughModule(const std::string& path, PngImage& image, int64_t maxPixels,
                              const PngHeaderCheck& check) {
    std::string loadError;
    const StillLibrary* library = stillLibrary(loadError);
    if (!library) return moduleMissing(path, loadError);
    ReadReply r;
    r.check = &check;
    const StillReply reply = r.reply();
    const std::string error = outcome(library->read(path.c_str(), maxPixels, &reply), path, r);
    if (error.empty()) image = std::move(r.result);
    return error;
}

}  // namespace

std::string readStillWithLibrary(const std::string& path, PngImage& image, int64_t maxPixels) {
    return readThroughModule(path, image, maxPixels, {});
}

std::string readStillSize(const std::string& path, int32_t& width, int32_t& height) {
    std::string loadError;
    const StillLibrary* library = stillLibrary(loadError);
    if (!library) return moduleMissing(path, loadError);
    ReadReply r;
    const StillReply reply = r.reply();
    int32_t w = 0, h = 0;
    const std::string error = outcome(library->readSize(path.c_str(), &w, &h, &reply), path, r);
    if (error.empty()) {
        width = w;
        height = h;
    }
    return error;
}

std::string readStill(const std::string& path, PngImage& image, int64_t maxPixels, const PngHeaderCheck& check) {
    // PNG stays with the project's reader: OpenImageIO gives the same
    // samples but decodes a 1920 x 1080 frame about 20 % slower, which a
    // sequence pays on every frame (measured; see README), and a PNG run
    // then never loads the imaging library at all.
    // So do pipes and devices (render /dev/stdin), which the library cannot
    // read from their start once: what comes through one is taken as PNG.
    if (hasEnding(path, ".png") || !isRegularFile(path)) return readPng(path, image, maxPixels, check);
    return readThroughModule(path, image, maxPixels, check);
}

int64_t stillLibraryBytes() {
    // Measured on Debian 12 with OpenImageIO 2.4: an 8 x 8 render peaks at
    // 4.8 MiB from PNG and at 131 MiB from TIFF or to TIFF, the module and
    // its ~250 shared libraries (most of it their mapped code); nothing
    // until it is loaded.
    return stillLibraryLoaded() ? int64_t(128) << 20 : 0;
}
