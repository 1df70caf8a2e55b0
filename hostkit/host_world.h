// A world whose pixels the host owns, with padded rows.
#ifndef GLIMMERFLIGHT_HOSTKIT_HOST_WORLD_H
#define GLIMMERFLIGHT_HOSTKIT_HOST_WORLD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "host/host_api.h"

namespace gf {

// Storage that comes zeroed from calloc, whose elements made without a value
// are left as they came: a large world is fresh pages the kernel zeroes as
// each is first written (in a frame's render, by its band threads side by
// side) instead of one pass over all of it on the thread that allocates.
// Only a vector grown from empty may rely on that; one that shrinks and grows
// again gets whatever its elements held.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const ZeroedAllocator<U>&) const { return false; }
};

// Pixels are alpha, red, green, blue; 16 bits per channel when deep. Rows
// carry kRowPadding bytes past their pixels, as a host's may: an effect that
// ignores rowbytes shows at once instead of by chance.
struct HostWorld {
    static constexpr int32_t kRowPadding = 16;

    std::vector<uint8_t, ZeroedAllocator<uint8_t>> bytes;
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
