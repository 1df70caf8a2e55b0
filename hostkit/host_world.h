// A world whose pixels the host owns, with padded rows.
#ifndef GLIMMERFLIGHT_HOSTKIT_HOST_WORLD_H
#define GLIMMERFLIGHT_HOSTKIT_HOST_WORLD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace gf {

// Pixels are alpha, red, green, blue; 16 bits per channel when deep. Rows
// carry kRowPadding bytes past their pixels, as a host's may: an effect that
// ignores rowbytes shows at once instead of by chance.
struct HostWorld {
    static constexpr int32_t kRowPadding = 16;

    std::vector<uint8_t> bytes;
    PF_EffectWorld world = {};

    HostWorld() = default;
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;
    // A cleared world of the given size.
    void allocate(int32_t width, int32_t height, bool deep, int32_t rowPadding = kRowPadding);
    void clear();
    bool deep() const { return (world.world_flags & PF_WorldFlag_DEEP) != 0; }
    uint8_t* row(int32_t y) { return bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes); }
    // Pixel bytes only, row by row, padding left out.
    std::vector<uint8_t> pixelBytes() const;
};

}  // namespace gf

#endif
