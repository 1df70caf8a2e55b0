// The memory blocks behind the handles a host gives an effect.
#ifndef GLIMMERFLIGHT_HOSTKIT_HANDLE_STORE_H
#define GLIMMERFLIGHT_HOSTKIT_HANDLE_STORE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "host/host_api.h"

namespace gf {

// Every handle made and not yet disposed of; what is left goes with the store.
// A handle is the address of a pointer to its block, as the protocol has it.
struct HandleStore {
    // New blocks start as this byte (a test host picks a pattern that shows
    // bytes the effect forgot to write).
    uint8_t fillByte = 0;
    // Blocks larger than this are refused: sequence data is small.
    uint64_t maxBytes = uint64_t(1) << 31;

    // A new block of the size; nullptr when refused or out of memory.
    PF_Handle make(uint64_t size);
    bool owns(PF_Handle handle) const { return blocks.count(handle) != 0; }
    // The block's size in bytes, 0 for a handle the store never made.
    size_t sizeOf(PF_Handle handle) const;
    // The block the store made for the handle, whatever the handle now points at.
    uint8_t* blockOf(PF_Handle handle) const;
    // Frees the block; false (and nothing freed) for a handle not in the store.
    bool dispose(PF_Handle handle);
    size_t size() const { return blocks.size(); }
    size_t count(PF_Handle handle) const { return blocks.count(handle); }
    void clear() {
        blocks.clear();
        retired.clear();
    }

    int64_t made = 0, disposed = 0;

private:
    struct Block {
        void* block = nullptr;  // what the handle points at
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    std::map<PF_Handle, std::unique_ptr<Block>> blocks;
    // The last few disposed blocks, kept a while so that a new handle never
    // has the address of one just disposed of (a stale handle stays stale).
    std::deque<std::unique_ptr<Block>> retired;
};

}  // namespace gf

#endif
