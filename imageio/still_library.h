// The table of functions between the program and the still-format module
// (glimmerflight-stills.so), which holds every call into the imaging library
// so that a run reading and writing PNG alone never loads it. Plain C types
// only: no exception, no standard-library object crosses it.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_LIBRARY_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_LIBRARY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostkit/host_error.h"

namespace gf {

extern "C" {

// Raised whenever a function, a field or a meaning changes; the program
// refuses a module of any other version.
#define GLIMMERFLIGHT_STILL_LIBRARY_VERSION 5u
// The one symbol the module exports.
#define GLIMMERFLIGHT_STILL_LIBRARY_SYMBOL "glimmerflightStillLibrary"

// What a function returns.
enum {
    kStillDone = 0,
    kStillFailed = 1,    // the message says why, naming the file
    kStillStopped = 2,   // the reply's samples call gave no buffer; the caller knows why
    kStillNoMemory = 3,  // an allocation failed inside the module
};

// How the module answers the caller, on the caller's stack.
struct StillReply {
    void* context;
    // The reason of a failure, naming the file.
    void (*message)(void* context, const char* text, size_t length);
    // Reading only: called once with the picture's size and depth (8 or 16)
    // before any pixel is read; returns room for width * height * 4 samples,
    // or null to stop the read.
    uint16_t* (*samples)(void* context, int32_t width, int32_t height, int bitDepth);
    // Reading only, may be null: called before samples when the file says
    // by its samples or its tags which encoding its colours hold (a
    // ColourSpace value), where its format's convention could be wrong.
    void (*encoding)(void* context, int32_t colour);
    // Reading only, may be null: called after the samples of a picture of
    // half or float samples with the number of pixels that had a colour
    // sample at or above 1.0 before the samples' range held it at 1.0.
    void (*clipped)(void* context, int64_t pixels);
    // Reading only, from the caller: how to take a picture of half or float
    // samples. With floatForEffect 0 they are held to 0..1 and scaled to 16
    // bits; otherwise their colours are encoded to sRGB for the effect
    // (effectSampleOf) from givenColour when it is a ColourSpace value, else
    // from the encoding the file declares, else from conventionColour.
    int32_t floatForEffect;
    int32_t givenColour;
    int32_t conventionColour;
    // Reading only, from the caller, may be null or empty: with
    // floatForEffect, the OpenColorIO space a float picture's values hold
    // (over givenColour), converted to the configuration's scene-linear
    // light before they are encoded for the effect.
    const char* colourName;
};

// Straight-colour RGBA samples, 8 or 16 bits each, in 16-bit storage.
struct StillPicture {
    int32_t width;
    int32_t height;
    int32_t bitDepth;
    const uint16_t* samples;
    size_t sampleCount;
};

// StillSettings for the formats the module writes; text is not terminated.
struct StillText {
    const char* text;
    size_t length;
};
struct StillWriteSettings {
    int32_t format;  // StillFormat's value
    int32_t backgroundGiven;
    uint8_t background[3];
    uint32_t parNum, parDen;
    StillText software;
    StillText description;
    StillText fileName;
    // ColourSpace's value: the encoding the samples hold, but for OpenEXR,
    // whose samples arrive sRGB-encoded and are re-encoded to it as floats.
    int32_t colour;
    // When not empty, the OpenColorIO space the samples already hold (colour
    // is then ignored): the file is tagged with its name and no profile.
    StillText colourName;
};

struct StillLibrary {
    uint32_t version;  // GLIMMERFLIGHT_STILL_LIBRARY_VERSION
    uint32_t size;     // sizeof(StillLibrary) as the module was built
    // readStill's contract for a file the library's reader of that name
    // ("tiff", "openexr" ...) reads; never the library's guess. A picture
    // whose decode needs more than memoryLimit bytes (when above 0) is
    // refused from its header. Called in the still decoder only.
    int (*read)(const char* reader, const char* path, int64_t maxPixels, int64_t memoryLimit, const StillReply* reply);
    // The picture's size from its header.
    int (*readSize)(const char* reader, const char* path, int32_t* width, int32_t* height, const StillReply* reply);
    // writeStill's contract for every format but PNG: into fd when it is
    // open (path then only names the file), otherwise to path.
    int (*write)(intptr_t fd, const char* path, const StillPicture* picture, const StillWriteSettings* settings,
                 const StillReply* reply);
    // A colour space of the active OpenColorIO configuration ($OCIO): done
    // with the message the configuration's own name for it (a space in any
    // letter case, or a role), else failed with the message saying which
    // configuration is in use, or that none is, and some spaces it has.
    int (*colourSpace)(const char* name, const StillReply* reply);
    // The colours (not alpha) of pixels RGBA floats converted in place
    // between two such spaces; an empty name is the configuration's
    // scene_linear role, the program's linear light.
    int (*convertColours)(const char* from, const char* to, float* rgba, int64_t pixels, const StillReply* reply);
};

typedef const StillLibrary* (*StillLibraryEntry)();
}

// The module's file name, and where the program looks for it: beside the
// program, or installed in the package's library folder.
constexpr const char kStillLibraryName[] = "glimmerflight-stills.so";

// Sets table to the loaded module's, loading it on first use (once for the
// process, from any thread); fails as Input, table null, when it cannot be
// loaded or is of another version.
HostError stillLibrary(const StillLibrary*& table);

// Sets path to where the module is (or would be) loaded from, without
// loading it; fails as Input when there is none.
HostError stillLibraryPath(std::string& path);

// Whether the module has been loaded by this process.
bool stillLibraryLoaded();

// Loads the module from path rather than from beside the program, for
// programs that are not installed with it (the tests); before the first use.
void useStillLibraryAt(const std::string& path);

}  // namespace gf

#endif
