// The colour encodings of still pictures at the edges of a run: the effect
// works on display-referred (sRGB-encoded) samples, so pictures in other
// encodings are converted when read and before they are written.
#ifndef GLIMMERFLIGHT_IMAGEIO_COLOUR_TRANSFER_H
#define GLIMMERFLIGHT_IMAGEIO_COLOUR_TRANSFER_H

#include <cstdint>
#include <string>

#include "imageio/png_io.h"

namespace gf {

// The encodings named by --input-colorspace and --output-colorspace; all
// three share the Rec. 709 primaries and white (D65) and differ only in the
// transfer function.
enum class ColourSpace { srgb, linear, rec709 };

// "srgb", "linear" or "rec709" (any letter case); false for any other name.
bool parseColourSpace(const std::string& name, ColourSpace& space);
const char* colourSpaceName(ColourSpace space);

// The encodings as functions of 0..1 (values outside are held at the ends).
double srgbFromLinear(double linear);
double linearFromSrgb(double encoded);
double rec709FromLinear(double linear);
double linearFromRec709(double encoded);

// The colour samples (not alpha) of image, re-encoded from one encoding to
// the other at the image's depth, each rounded to the nearest sample.
// Returns the number of pixels with a colour sample at full scale before the
// conversion: in a linear picture, light at or above 1.0 that was clipped.
int64_t convertColour(PngImage& image, ColourSpace from, ColourSpace to);

// A value 0..1 in encoding from as the same light in encoding to, unrounded:
// the level a float file holds for a sample of the effect's picture.
double reencoded(double value, ColourSpace from, ColourSpace to);

// A value of a float picture held in encoding from, as the 16-bit sample
// (0..65535) that stands for the effect's 16-bit value (0..32768) nearest to
// its sRGB encoding: one rounding from the file's value to the effect's, so
// that dark light keeps all the precision the effect's values have. NaN
// counts as 0; values outside 0..1 are held at the ends.
uint16_t effectSampleOf(double value, ColourSpace from);

// The encoding a still file holds by convention: OpenEXR and Radiance HDR
// are scene-linear, every other format sRGB-encoded.
ColourSpace conventionalColourSpace(const std::string& path);

}  // namespace gf

#endif
