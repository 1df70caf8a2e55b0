// Scratch worlds for the world suite: memory kept and reused between frames.
#ifndef GLIMMERFLIGHT_HOSTKIT_WORLD_POOL_H
#define GLIMMERFLIGHT_HOSTKIT_WORLD_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_api.h"

namespace gf {

// What a world not asked to be cleared holds when handed out.
enum class UnclearedWorld {
    Zero,  // cleared all the same: nothing left in memory can reach a frame
    Fill,  // every byte the pool's fill byte, to show reads the effect must not make
    Keep,  // whatever the reused memory held: the least work, for timing
};

// 8-bit ARGB worlds with 64-byte aligned rows of width * 4 + rowPadding bytes.
// Given-back memory stays in the pool (at most keepFree blocks) and is reused
// by the next world of the same byte size, so a frame's depth buffer costs a
// clear, not fresh pages.
struct WorldPool {
    int32_t rowPadding = 0;
    UnclearedWorld uncleared = UnclearedWorld::Zero;
    uint8_t fillByte = 0;
    size_t keepFree = 4;
    // Worlds of more pixels than this are refused as out of memory.
    int64_t maxPixels = int64_t(1) << 28;

    // Fills the record with a new world; PF_Err_OUT_OF_MEMORY when it cannot.
    // A large world's bytes are set on up to threads of the kit's threads.
    PF_Err make(int32_t width, int32_t height, bool clear, PF_EffectWorld& world, int threads = 1);
    // Takes a world back by its pixels; false when the pool never gave them.
    bool giveBack(const void* data);
    size_t live() const;

    WorldPool() = default;
    WorldPool(const WorldPool&) = delete;
    WorldPool& operator=(const WorldPool&) = delete;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> storage;
        uint8_t* data = nullptr;  // aligned start of the pixels
        size_t size = 0;          // usable bytes from data
        bool busy = false;
    };
    std::vector<Block> blocks;
};

}  // namespace gf

#endif
