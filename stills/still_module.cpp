// The module's table: every entry catches what the imaging library or an
// allocation throws, so that nothing but a status and a message returns.
#include <exception>
#include <new>
#include <string>

#include "stills/still_colour.h"
#include "stills/still_module.h"

namespace gf {

namespace {

// Hands over a pointer and a length. The text belongs to the caller's string, which may be gone
// once this returns, so a receiver that keeps it must copy it during the call.
int failed(const StillReply* reply, const std::string& message) {
    reply->message(reply->context, message.data(), message.size());
    return kStillFailed;
}

// Runs work, which returns a HostError, as a table entry.
template <typename Work>
int guarded(const StillReply* reply, const char* verb, const char* path, Work work) {
    try {
        const HostError error = work();
        return error.failed() ? failed(reply, error.message) : kStillDone;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise turn a memory
        // shortage into kStillFailed. No message goes out here; the status alone tells the caller.
        return kStillNoMemory;
    } catch (const std::exception& e) {
        return failed(reply, std::string(verb) + " " + path + ": " + e.what());
    } catch (...) {
        return failed(reply, std::string(verb) + " " + path + ": unexpected failure in the imaging library");
    }
}

int readEntry(const char* reader, const char* path, int64_t maxPixels, int64_t memoryLimit, const StillReply* reply) {
    // Lives outside the lambda because guarded passes back only a status.
    bool stopped = false;
    const int status = guarded(reply, "cannot read", path, [&] {
        return readStillWithImagingLibrary(reader, path, maxPixels, memoryLimit, *reply, stopped);
    });
    // A read that was given no buffer returns no error, so guarded reports kStillDone; the flag
    // turns that into kStillStopped. A failure or memory shortage keeps its own status even if the
    // flag is set.
    return status == kStillDone && stopped ? kStillStopped : status;
}

// Both width and height are dereferenced, so neither may be null.
int sizeEntry(const char* reader, const char* path, int32_t* width, int32_t* height, const StillReply* reply) {
    return guarded(reply, "cannot read", path,
                   [&] { return readStillSizeWithImagingLibrary(reader, path, *width, *height); });
}

// The length decides, so the text needs no terminator, and at length 0 the pointer is not read.
std::string textOf(const StillText& text) { return text.length ? std::string(text.text, text.length) : std::string(); }

int writeEntry(intptr_t fd, const char* path, const StillPicture* picture, const StillWriteSettings* given,
               const StillReply* reply) {
    return guarded(reply, "cannot write", path, [&] {
        StillSettings s;
        s.format = static_cast<StillFormat>(given->format);
        s.backgroundGiven = given->backgroundGiven != 0;
        for (int c = 0; c < 3; ++c) s.background[c] = given->background[c];
        s.parNum = given->parNum;
        s.parDen = given->parDen;
        s.software = textOf(given->software);
        s.description = textOf(given->description);
        s.fileName = textOf(given->fileName);
        // A value matching neither this test nor the next leaves the colour that StillSettings
        // starts with.
        if (given->colour == static_cast<int32_t>(ColourSpace::linear)) s.colour = ColourSpace::linear;
        if (given->colour == static_cast<int32_t>(ColourSpace::rec709)) s.colour = ColourSpace::rec709;
        s.colourName = textOf(given->colourName);
        return writeStillWithImagingLibrary(fd, path, *picture, s);
    });
}

int colourSpaceEntry(const char* name, const StillReply* reply) {
    return guarded(reply, "colour space", name, [&] {
        std::string space;
        const HostError error = findColourSpace(name, space);
        // On success the message callback carries the resolved name: asking for a role such as
        // scene_linear sends back the space behind it. A failed lookup sends nothing here, since
        // guarded sends its error through the same callback.
        if (!error.failed()) reply->message(reply->context, space.data(), space.size());
        return error;
    });
}

// Both names become strings, so scene-linear is asked for with an empty name, not null. Errors
// that convertColourSpace returns come before any pixel changes; an exception during the
// conversion can leave earlier pixels converted.
int convertEntry(const char* from, const char* to, float* rgba, int64_t pixels, const StillReply* reply) {
    return guarded(reply, "cannot convert colours from", from,
                   [&] { return convertColourSpace(from, to, rgba, pixels); });
}

// Filled by position, so the entries must keep the field order of StillLibrary.
const StillLibrary kTable = {GLIMMERFLIGHT_STILL_LIBRARY_VERSION,
                             sizeof(StillLibrary),
                             readEntry,
                             sizeEntry,
                             writeEntry,
                             colourSpaceEntry,
                             convertEntry};

}  // namespace

// C linkage keeps the symbol name free of the namespace, for lookup by name. The table is static:
// the caller must not free it.
extern "C" __attribute__((visibility("default"))) const StillLibrary* glimmerflightStillLibrary() { return &kTable; }

}  // namespace gf
