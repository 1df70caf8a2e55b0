// Scratch worlds handed out and taken back by the world suite.
#include "hostkit/world_pool.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {
constexpr size_t kAlignment = 64;
}

PF_Err WorldPool::make(int32_t width, int32_t height, bool clear, PF_EffectWorld& world) {
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > maxPixels ||
        static_cast<int64_t>(width) * 4 + rowPadding > INT32_MAX || rowPadding < 0)
        return PF_Err_OUT_OF_MEMORY;
    const size_t rowbytes = static_cast<size_t>(width) * 4 + static_cast<size_t>(rowPadding);
    const size_t size = rowbytes * static_cast<size_t>(height);
    Block* found = nullptr;
    for (Block& b : blocks)
        if (!b.busy && b.size == size) {
            found = &b;
            break;
        }
    bool fresh = false;
    if (!found) {
        Block b;
        b.storage.reset(new (std::nothrow) uint8_t[size + kAlignment]);
        if (!b.storage) return PF_Err_OUT_OF_MEMORY;
        const auto address = reinterpret_cast<uintptr_t>(b.storage.get());
        b.data = b.storage.get() + (kAlignment - address % kAlignment) % kAlignment;
        b.size = size;
        blocks.push_back(std::move(b));
        found = &blocks.back();
        fresh = true;
    }
    found->busy = true;
    if (clear || uncleared == UnclearedWorld::Zero) {
        std::memset(found->data, 0, size);
    } else if (uncleared == UnclearedWorld::Fill) {
        std::memset(found->data, fillByte, size);
    } else if (fresh) {
        std::memset(found->data, 0, size);  // touch the pages now, and never hand out indeterminate bytes
    }
    world = PF_EffectWorld{};
    world.data = found->data;
    world.rowbytes = static_cast<int32_t>(rowbytes);
    world.width = width;
    world.height = height;
    return PF_Err_NONE;
}

bool WorldPool::giveBack(const void* data) {
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.busy && b.data == data; });
    if (data == nullptr || it == blocks.end()) return false;
    it->busy = false;
    // Keep the few most recently freed blocks; drop the oldest free ones beyond that.
    size_t free = 0;
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
        if (!b->busy) ++free;
    while (free > keepFree) {
        auto oldest = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return !b.busy && b.data != data; });
        if (oldest == blocks.end()) break;
        blocks.erase(oldest);
        --free;
    }
    return true;
}

size_t WorldPool::live() const {
    return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.busy; }));
}
