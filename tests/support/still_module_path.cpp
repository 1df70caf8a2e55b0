// Compiled into every test program that reads or writes stills in-process.
#include "imageio/still_library.h"

using namespace gf;

namespace gf {

#ifdef GLIMMERFLIGHT_STILLS_PATH
namespace {
// A test program is not beside the still-format module as the program is:
// it names the built one before any test reads or writes a still.
const bool stillLibraryNamed = (useStillLibraryAt(GLIMMERFLIGHT_STILLS_PATH), true);
}  // namespace
#endif

}  // namespace gf
