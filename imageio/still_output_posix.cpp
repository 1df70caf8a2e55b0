// TIFF, DPX and JPEG output through the still-format module, and OpenEXR
// when the program is built without the OpenEXR library.
#include <exception>
#include <new>

#include "imageio/still_library.h"
#include "imageio/still_output.h"

namespace gf {

namespace {

// Hands a finished picture to the still-format module and turns the module's status codes into
// HostError results or an exception. stillOutputReady answers beforehand whether a format can be
// written, and PNG passes without the module being asked for. writeStillWithLibrary repackages the
// image and settings as pointers, lengths and integers for the module's write call. A failure text
// comes back through the WriteReply callback, which copies it into a string owned by the caller.
struct WriteReply {
    std::string message;
    static void say(void* context, const char* text, size_t length) {
        static_cast<WriteReply*>(context)->message.assign(text, length);
    }
};

StillText textOf(const std::string& text) { return StillText{text.data(), text.size()}; }

HostError moduleMissing(const std::string& path, const std::string& reason) {
    return HostError::failure("cannot write " + path + ": formats other than PNG are written by " + kStillLibraryName +
                              ", and " + reason);
}

}  // namespace

HostError stillOutputReady(StillFormat format, const std::string& path) {
    if (format == StillFormat::png) return HostError::none();
#if GLIMMERFLIGHT_OPENEXR
    // Written by the OpenEXR library the program is linked with.
    if (format == StillFormat::exr) return HostError::none();
#endif
    const StillLibrary* library = nullptr;
    const HostError loaded = stillLibrary(library);
    return loaded.failed() ? moduleMissing(path, loaded.message) : HostError::none();
}

HostError writeStillWithLibrary(intptr_t fd, const std::string& path, const PngImage& image, const StillSettings& s) {
    const StillLibrary* library = nullptr;
    const HostError loaded = stillLibrary(library);
    if (loaded.failed()) return moduleMissing(path, loaded.message);
    // The picture borrows the sample buffer, so the image must keep its samples until write
    // returns.
    const StillPicture picture{image.width, image.height, image.bitDepth, image.samples.data(), image.samples.size()};
    StillWriteSettings settings{};
    settings.format = static_cast<int32_t>(s.format);
    settings.backgroundGiven = s.backgroundGiven ? 1 : 0;
    for (int c = 0; c < 3; ++c) settings.background[c] = s.background[c];
    settings.parNum = s.parNum;
    settings.parDen = s.parDen;
    // textOf stores a pointer and a length without copying, so the strings in s must outlive the
    // call.
    settings.software = textOf(s.software);
    settings.description = textOf(s.description);
    settings.fileName = textOf(s.fileName);
    settings.colour = static_cast<int32_t>(s.colour);
    settings.colourName = textOf(s.colourName);
    WriteReply r;
    const StillReply reply{&r, &WriteReply::say, nullptr, nullptr, nullptr, 0, -1, 0, nullptr};
    switch (library->write(fd, path.c_str(), &picture, &settings, &reply)) {
        case kStillDone: return HostError::none();
        // Running out of memory leaves as an exception, so callers must expect bad_alloc besides a
        // HostError.
        case kStillNoMemory: throw std::bad_alloc();
        default:
            // A status without a text still yields a message that names the path.
            return HostError::failure(r.message.empty() ? "cannot write " + path + ": the still-format module gave no reason"
                                                        : r.message);
    }
}

}  // namespace gf
