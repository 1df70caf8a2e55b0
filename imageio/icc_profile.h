// ICC profiles (version 2.1, display class, RGB to XYZ by matrix and
// curves) for the encodings a still file can hold, so that colour-managed
// readers of formats without other colour tags (TIFF) know what it holds.
#ifndef GLIMMERFLIGHT_IMAGEIO_ICC_PROFILE_H
#define GLIMMERFLIGHT_IMAGEIO_ICC_PROFILE_H

#include <cstdint>
#include <vector>

#include "imageio/colour_transfer.h"

// Rec. 709 primaries, D65 white adapted to the profile connection space's
// D50, and the encoding's transfer curve (a straight line for linear). The
// same bytes every time: the date in the header is fixed.
std::vector<uint8_t> iccProfileFor(ColourSpace space);

#endif
