// The sample conversions between host worlds and PNG images.
#include "imageio/world_image.h"

#include <cstdlib>
#include <cstring>

#include "hostkit/work_threads.h"

namespace gf {

namespace {

// The layer's rows from every downsample-th pixel of the image, RGBA to the
// world's ARGB through convert into Out samples. One loop per form, with no
// test of depth inside it: a 1920 x 1080 layer is made in about a quarter
// of the time a loop asking per pixel needs. The rows are cut into parts for
// the kit's threads: the layer is made before the first frame renders, when
// nothing else runs beside it.
template <typename Out, typename Convert>
struct LayerFill {
    const PngImage& image;
    int32_t downsampleX, downsampleY;
    HostWorld& layer;
    Convert convert;

    static void part(void* context, int index, int parts) {
        const LayerFill& f = *static_cast<const LayerFill*>(context);
        auto* base = static_cast<uint8_t*>(f.layer.world.data);
        const size_t step = static_cast<size_t>(f.downsampleX) * 4;
        const int64_t height = f.layer.world.height;
        const int32_t first = static_cast<int32_t>(height * index / parts);
        const int32_t end = static_cast<int32_t>(height * (index + 1) / parts);
        for (int32_t y = first; y < end; ++y) {
            uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(f.layer.world.rowbytes);
            const uint16_t* from = f.image.pixel(0, y * f.downsampleY);
            for (int32_t x = 0; x < f.layer.world.width; ++x) {
                const uint16_t* s = from + static_cast<size_t>(x) * step;
                const Out argb[4] = {f.convert(s[3]), f.convert(s[0]), f.convert(s[1]), f.convert(s[2])};
                std::memcpy(row + static_cast<size_t>(x) * sizeof argb, argb, sizeof argb);
            }
        }
    }
};

template <typename Out, typename Convert>
void fillLayer(const PngImage& image, int32_t downsampleX, int32_t downsampleY, HostWorld& layer, Convert convert) {
    LayerFill<Out, Convert> fill{image, downsampleX, downsampleY, layer, convert};
    // The effect's thread limit bounds these threads too.
    const int threads = kitDefaultThreads(std::getenv("GLIMMERFLIGHT_RENDER_THREADS"));
    int parts = kitPartsFor(layer.bytes.size(), threads);
    if (parts > layer.world.height) parts = layer.world.height;
    kitRunParts(&LayerFill<Out, Convert>::part, &fill, parts < 1 ? 1 : parts);
}

}  // namespace

void layerFromImage(const PngImage& image, int32_t downsampleX, int32_t downsampleY, bool deep, HostWorld& layer) {
    const int32_t width = (image.width + downsampleX - 1) / downsampleX;
    const int32_t height = (image.height + downsampleY - 1) / downsampleY;
    layer.allocate(width, height, deep);
    static_assert(sizeof(PF_Pixel) == 4 && sizeof(PF_Pixel16) == 8, "worlds hold four samples a pixel, alpha first");
    const bool sixteen = image.bitDepth == 16;
    if (deep && sixteen) {
        fillLayer<uint16_t>(image, downsampleX, downsampleY, layer, [](uint32_t v) { return png16ToWorld16(v); });
    } else if (deep) {
        fillLayer<uint16_t>(image, downsampleX, downsampleY, layer, [](uint32_t v) { return png8ToWorld16(v); });
    } else if (sixteen) {
        fillLayer<uint8_t>(image, downsampleX, downsampleY, layer, [](uint32_t v) { return png16ToWorld8(v); });
    } else {
        fillLayer<uint8_t>(image, downsampleX, downsampleY, layer,
                           [](uint32_t v) { return static_cast<uint8_t>(v); });
    }
}

void imageFromWorld(const PF_EffectWorld& world, PngImage& image) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    image.width = world.width;
    image.height = world.height;
    image.bitDepth = deep ? 16 : 8;
    image.samples.resize(static_cast<size_t>(world.width) * static_cast<size_t>(world.height) * 4);
    const auto* base = static_cast<const uint8_t*>(world.data);
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x) {
            worldPixelSamples(row, x, deep, image.pixel(x, y));
        }
    }
}

}  // namespace gf
