// ICC profiles (version 2.1, display class, RGB to XYZ by matrix and
// curves) for the encodings a still file can hold, so that colour-managed
// readers of formats without other colour tags (TIFF) know what it holds.
#ifndef GLIMMERFLIGHT_IMAGEIO_ICC_PROFILE_H
#define GLIMMERFLIGHT_IMAGEIO_ICC_PROFILE_H

#include <cstdint>
#include <vector>

#include "imageio/colour_transfer.h"

namespace gf {

// Rec. 709 primaries, D65 white adapted to the profile connection space's
// D50, and the encoding's transfer curve (a straight line for linear). The
// same bytes every time: the date in the header is fixed.
std::vector<uint8_t> iccProfileFor(ColourSpace space);

// The encoding an RGB profile's red curve (rTRC) gives its samples: linear
// for a straight line (no entries, a gamma of 1.0, or a parametric gamma of
// 1.0), rec709 for the BT.709 curve as iccProfileFor draws it, srgb for any
// other curve. False when the bytes hold no such curve.
bool iccProfileEncoding(const uint8_t* profile, size_t size, ColourSpace& space);

}  // namespace gf

#endif
