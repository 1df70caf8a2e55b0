// The PNG writer's inner parts, shared by its files only: the row filters
// and the joining of the deflated bands' sums.
#ifndef GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_PARTS_H
#define GLIMMERFLIGHT_IMAGEIO_PNG_WRITER_PARTS_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"
#include "imageio/png_writer.h"

namespace gf {

// Rows firstRow .. firstRow + rows - 1 of the world, each as its filter byte
// and filtered samples, into out; rowBuffers holds two rows of raw samples.
void pngFilterRows(const PF_EffectWorld& world, PngRowFilter filter, int32_t firstRow, int32_t rows,
                   uint8_t* rowBuffers, uint8_t* out);

// Zlib's sum of the bytes of two pieces from the sums of each; len2 is the second's length.
uint32_t pngAdlerJoin(uint32_t first, uint32_t second, size_t len2);

}  // namespace gf

#endif
