// Host-owned worlds.
#include "hostkit/host_world.h"

#include <cstring>

namespace gf {

void HostWorld::allocate(int32_t width, int32_t height, bool deep, int32_t rowPadding) {
    const int32_t pixelSize = deep ? 8 : 4;
    // The stride in bytes: a deep world 100 wide with 16 bytes of padding gets 100 * 8 + 16 = 816.
    const int32_t rowbytes = width * pixelSize + rowPadding;
    // Grown from empty, so cleared by calloc alone.
    decltype(bytes)().swap(bytes);
    bytes.resize(static_cast<size_t>(rowbytes) * static_cast<size_t>(height));
    world = PF_EffectWorld{};
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    // Points into the vector's storage, so copies of this record are good only until the next
    // allocate.
    world.data = bytes.data();
    world.rowbytes = rowbytes;
    world.width = width;
    world.height = height;
}

void HostWorld::clear() { std::memset(bytes.data(), 0, bytes.size()); }

std::vector<uint8_t> HostWorld::pixelBytes() const {
    std::vector<uint8_t> result;
    // Stops short of the padding: of each 816-byte row in a deep world 100 wide, 800 bytes are
    // copied.
    const size_t rowLength = static_cast<size_t>(world.width) * (deep() ? 8 : 4);
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* r = bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        result.insert(result.end(), r, r + rowLength);
    }
    return result;
}

}  // namespace gf
