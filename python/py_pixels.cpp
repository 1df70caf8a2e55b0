// NumPy arrays and the command line's images and worlds.
#include "python/py_pixels.h"

#include <cstring>
#include <string>
#include <vector>

#include "imageio/world_image.h"

namespace gf {

namespace glimmerpy {

// Checks type, dtype, shape and size before taking raw pointers, and reports a mismatch as a
// Python exception, so the interpreter's lock must be held. No pixels are copied here; imageInto
// reads them later through the view.
LayerView viewOf(py::handle object, const RenderSettings& settings) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error("the layer must be a NumPy array, not " + std::string(py::str(object.get_type())));
    const py::array array = py::reinterpret_borrow<py::array>(object);
    // These compare dtype identity, so a byte-swapped uint16 array matches neither and is refused;
    // readSamples copies samples as native bytes.
    const bool eight = array.dtype().is(py::dtype::of<uint8_t>());
    const bool sixteen = array.dtype().is(py::dtype::of<uint16_t>());
    if (!eight && !sixteen)
        throw py::value_error("the layer's dtype is " + std::string(py::str(array.dtype())) +
                              "; it must be uint8 or uint16 (native byte order)");
    // The dimension count is tested first because shape(2) throws for an array with fewer than
    // three dimensions.
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4)) {
        std::string shape;
        for (py::ssize_t i = 0; i < array.ndim(); ++i) shape += (i ? " x " : "") + std::to_string(array.shape(i));
        throw py::value_error("the layer's shape is (" + shape + "); it must be height x width x 3 or 4");
    }
    const int64_t height = array.shape(0), width = array.shape(1);
    if (width < 1 || height < 1) throw py::value_error("the layer has no pixels");
    // The sides are tested before the product, and the narrowing to int32_t below relies on these
    // limits.
    if (width > kPngMaxSide || height > kPngMaxSide || width * height > settings.maxPixels)
        throw py::value_error("the layer of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is larger than max_pixels (" + std::to_string(settings.maxPixels) +
                              ", as the command line's --max-pixels) or " + std::to_string(kPngMaxSide) +
                              " pixels a side");
    LayerView view;
    view.base = static_cast<const uint8_t*>(array.data());
    // Strides are in bytes and may be negative: for array[::-1] the base is the row last in memory
    // and strideY steps backwards.
    view.strideY = array.strides(0);
    view.strideX = array.strides(1);
    view.strideC = array.strides(2);
    view.width = static_cast<int32_t>(width);
    view.height = static_cast<int32_t>(height);
    view.channels = static_cast<int>(array.shape(2));
    view.eight = eight;
    // The view holds a reference to the array, so the memory behind base outlives the caller's own
    // handle.
    view.keepAlive = py::reinterpret_borrow<py::object>(object);
    return view;
}

namespace {

// The view's samples into RGBA, four a pixel; a missing alpha is opaque.
// Rows whose pixels lie packed (the common, contiguous case) are read with
// fixed offsets, which the compiler vectorises; any other strides sample by sample.
template <class Sample, int Channels>
void readSamples(const LayerView& view, uint16_t* to) {
    // Samples keep their source range, so opaque is 255 for uint8_t and 65535 for uint16_t,
    // matching the bitDepth imageInto sets.
    constexpr uint16_t opaque = std::numeric_limits<Sample>::max();
    // Only the layout within a row matters here: uint16 RGB is packed with strideC 2 and strideX
    // 6. Gaps between rows or reversed rows still take the fast path, as each row is located
    // through strideY.
    const bool packed = view.strideC == py::ssize_t(sizeof(Sample)) &&
                        view.strideX == py::ssize_t(sizeof(Sample)) * Channels;
    for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* row = view.base + y * view.strideY;
        if (packed) {
            for (int32_t x = 0; x < view.width; ++x, to += 4) {
                Sample v[Channels];
                std::memcpy(v, row + static_cast<size_t>(x) * sizeof v, sizeof v);
                for (int c = 0; c < Channels; ++c) to[c] = v[c];
                if (Channels == 3) to[3] = opaque;
            }
            continue;
        }
        for (int32_t x = 0; x < view.width; ++x, to += 4) {
            const uint8_t* from = row + x * view.strideX;
            for (int c = 0; c < Channels; ++c) {
                Sample v;
                // Copied with memcpy because a NumPy view may place 16-bit samples at odd
                // addresses.
                std::memcpy(&v, from + c * view.strideC, sizeof v);
                to[c] = v;
            }
            if (Channels == 3) to[3] = opaque;
        }
    }
}

// The world's pixels, four samples a pixel, into the array's.
template <class Sample>
void arrayFromWorld(const PF_EffectWorld& world, Sample* to) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const auto* base = static_cast<const uint8_t*>(world.data);
    for (int32_t y = 0; y < world.height; ++y) {
        // Rows are located by rowbytes, which may include padding, while the destination advances
        // without gaps.
        const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x, to += 4) worldPixelSamples(row, x, deep, to);
    }
}

}  // namespace

// Uses no Python calls, so it can run with the interpreter's lock released. Resizing reuses the
// image's storage, which spares Sequence an allocation for each footage frame of the same size.
void imageInto(const LayerView& view, PngImage& image) {
    image.width = view.width;
    image.height = view.height;
    image.bitDepth = view.eight ? 8 : 16;
    image.samples.resize(static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4);
    uint16_t* to = image.samples.data();
    if (view.eight) view.channels == 4 ? readSamples<uint8_t, 4>(view, to) : readSamples<uint8_t, 3>(view, to);
    else view.channels == 4 ? readSamples<uint16_t, 4>(view, to) : readSamples<uint16_t, 3>(view, to);
}

PngImage imageOf(const LayerView& view) {
    PngImage image;
    imageInto(view, image);
    return image;
}

// The array is contiguous, height first, and its samples are uninitialised until fillFrameArray or
// the caller writes them.
py::array newFrameArray(int32_t width, int32_t height, bool deep) {
    const std::vector<py::ssize_t> shape = {height, width, 4};
    if (deep) return py::array_t<uint16_t>(shape);
    return py::array_t<uint8_t>(shape);
}

// The flag must be the one given to newFrameArray, since it picks the pointer type: 16-bit writes
// into a uint8 array would run past its end. The array must also match the world's width and
// height.
void fillFrameArray(const PF_EffectWorld& world, py::array& frame, bool deep) {
    if (deep) arrayFromWorld(world, static_cast<uint16_t*>(frame.mutable_data()));
    else arrayFromWorld(world, static_cast<uint8_t*>(frame.mutable_data()));
}

}  // namespace glimmerpy

}  // namespace gf
