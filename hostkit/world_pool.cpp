// Scratch worlds handed out and taken back by the world suite.
#include "hostkit/world_pool.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "hostkit/work_threads.h"

namespace gf {

namespace {
// Hands out scratch pixel memory as effect worlds and keeps what comes back for reuse. make takes
// a free block of the exact byte size or allocates one, sets its bytes as the pool's settings ask,
// and fills in the world; giveBack finds the block again by its pixel pointer. The pool owns the
// memory throughout, so a world is usable only until it is given back or the pool is destroyed.
// The block list has no lock, so calls on one pool must not overlap.
constexpr size_t kAlignment = 64;

// One memset cut into parts for the kit's threads.
struct ByteFill {
    uint8_t* data;
    uint8_t value;
    size_t size;
    static void part(void* context, int index, int parts) {
        const ByteFill& f = *static_cast<const ByteFill*>(context);
        // Part ends on cache lines, so that no two threads write one line.
        const size_t lines = (f.size + kAlignment - 1) / kAlignment;
        // For 1000 bytes in 3 parts there are 16 lines, so the parts start at 0, 320 and 640, and
        // the last end, 1024, is cut to 1000.
        const size_t from = lines * index / parts * kAlignment;
        size_t to = lines * (index + 1) / parts * kAlignment;
        if (to > f.size) to = f.size;
        if (from < to) std::memset(f.data + from, f.value, to - from);
    }
};

void setBytes(uint8_t* data, uint8_t value, size_t size, int threads) {
    // The parts read this record from the stack, which works because kitRunParts returns only
    // after the last part has.
    ByteFill f{data, value, size};
    kitRunParts(&ByteFill::part, &f, kitPartsFor(size, threads));
}
}  // namespace

PF_Err WorldPool::make(int32_t width, int32_t height, bool clear, PF_EffectWorld& world, int threads) {
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > maxPixels ||
        static_cast<int64_t>(width) * 4 + rowPadding > INT32_MAX || rowPadding < 0)
        return PF_Err_OUT_OF_MEMORY;
    const size_t rowbytes = static_cast<size_t>(width) * 4 + static_cast<size_t>(rowPadding);
    const size_t size = rowbytes * static_cast<size_t>(height);
    Block* found = nullptr;
    // Only the byte size has to match: without padding, a 100 x 50 world can reuse the block of a
    // 50 x 100 one.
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
        // An address 16 past a 64-byte boundary moves on by 48; the outer remainder turns a step
        // of 64 into 0 for one already aligned.
        b.data = b.storage.get() + (kAlignment - address % kAlignment) % kAlignment;
        b.size = size;
        blocks.push_back(std::move(b));
        // Taken after push_back, which may move the list's records; the pixels stay where they
        // are.
        found = &blocks.back();
        fresh = true;
    }
    found->busy = true;
    if (clear || uncleared == UnclearedWorld::Zero) {
        setBytes(found->data, 0, size, threads);
    } else if (uncleared == UnclearedWorld::Fill) {
        setBytes(found->data, fillByte, size, threads);
    } else if (fresh) {
        setBytes(found->data, 0, size, threads);  // touch the pages now, and never hand out indeterminate bytes
    }
    world = PF_EffectWorld{};
    world.data = found->data;
    world.rowbytes = static_cast<int32_t>(rowbytes);
    world.width = width;
    world.height = height;
    return PF_Err_NONE;
}

bool WorldPool::giveBack(const void* data) {
    // Only busy blocks match, so giving the same world back twice returns false the second time.
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.busy && b.data == data; });
    if (data == nullptr || it == blocks.end()) return false;
    it->busy = false;
    // Keep the few most recently freed blocks; drop the oldest free ones beyond that.
    size_t free = 0;
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
        if (!b->busy) ++free;
    while (free > keepFree) {
        // Blocks stand in the order they were allocated, and the one just returned is passed over.
        // If it is the only free one, the search finds nothing and the loop must stop before
        // erase.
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

}  // namespace gf
