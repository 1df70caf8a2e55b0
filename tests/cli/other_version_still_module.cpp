// A still-format module of a version the program does not know, for the
// tests of the program's refusal; it must never be called.
#include <cstdlib>

#include "imageio/still_library.h"

using namespace gf;

namespace {

int neverRead(const char*, const char*, int64_t, int64_t, const StillReply*) { std::abort(); }
int neverSize(const char*, const char*, int32_t*, int32_t*, const StillReply*) { std::abort(); }
int neverWrite(intptr_t, const char*, const StillPicture*, const StillWriteSettings*, const StillReply*) {
    std::abort();
}
int neverFind(const char*, const StillReply*) { std::abort(); }
int neverConvert(const char*, const char*, float*, int64_t, const StillReply*) { std::abort(); }

const StillLibrary kTable = {GLIMMERFLIGHT_STILL_LIBRARY_VERSION + 98,
                             sizeof(StillLibrary),
                             neverRead,
                             neverSize,
                             neverWrite,
                             neverFind,
                             neverConvert};

}  // namespace

extern "C" __attribute__((visibility("default"))) const StillLibrary* glimmerflightStillLibrary() { return &kTable; }
