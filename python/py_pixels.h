// NumPy arrays and the command line's images and worlds: a layer read from
// an array of any strides, a rendered frame into a new array.
#ifndef GLIMMERFLIGHT_PYTHON_PY_PIXELS_H
#define GLIMMERFLIGHT_PYTHON_PY_PIXELS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "host/host_api.h"
#include "imageio/png_io.h"
#include "python/py_values.h"

namespace gf {

namespace glimmerpy {

// An H x W x 3 or 4 array of uint8 or uint16, checked with the interpreter's
// lock held; its pixels are read later without it. Any strides are read, so
// a slice or a transposed view needs no copy of its own.
struct LayerView {
    const uint8_t* base = nullptr;
    py::ssize_t strideY = 0, strideX = 0, strideC = 0;
    int32_t width = 0, height = 0;
    int channels = 4;
    bool eight = true;
    py::object keepAlive;  // the array, while its pixels are read
};

// The array's view, checked against the settings' pixel limit and depth.
LayerView viewOf(py::handle object, const RenderSettings& settings);

// The view's pixels as the RGBA image the command line reads from a PNG
// file of that depth: into an image kept from frame to frame, or a new one.
void imageInto(const LayerView& view, PngImage& image);
PngImage imageOf(const LayerView& view);

// A new array for the rendered frame, of the world's depth.
py::array newFrameArray(int32_t width, int32_t height, bool deep);

// The world's pixels as an H x W x 4 RGBA array: uint8 for an 8-bit world,
// uint16 on the 0..65535 scale for a 16-bit one, as the command line writes them.
void fillFrameArray(const PF_EffectWorld& world, py::array& frame, bool deep);

}  // namespace glimmerpy

}  // namespace gf

#endif
