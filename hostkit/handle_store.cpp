// Handle blocks: made zeroed (or in the store's pattern), freed once.
#include "hostkit/handle_store.h"

#include <cstring>
#include <new>

namespace gf {

PF_Handle HandleStore::make(uint64_t size) {
    if (size > maxBytes) return nullptr;
    auto block = std::make_unique<Block>();
    // An empty request still gets one real byte, so its handle points at a non-null block while
    // sizeOf reports 0.
    const size_t bytes = static_cast<size_t>(size ? size : 1);
    block->bytes.reset(new (std::nothrow) uint8_t[bytes]);
    if (!block->bytes) return nullptr;
    std::memset(block->bytes.get(), fillByte, bytes);
    block->block = block->bytes.get();
    block->size = static_cast<size_t>(size);
    // The handle is the address of a field inside the heap-allocated Block, so moving the
    // unique_ptr into the map, or later into retired, leaves it unchanged.
    PF_Handle handle = &block->block;
    blocks[handle] = std::move(block);
    ++made;
    return handle;
}

size_t HandleStore::sizeOf(PF_Handle handle) const {
    auto it = blocks.find(handle);
    return it == blocks.end() ? 0 : it->second->size;
}

bool HandleStore::dispose(PF_Handle handle) {
    auto it = blocks.find(handle);
    if (it == blocks.end()) return false;
    // Moved, not freed: the ninth block to arrive here pushes out and frees the oldest.
    retired.push_back(std::move(it->second));
    blocks.erase(it);
    if (retired.size() > 8) retired.pop_front();
    ++disposed;
    return true;
}

uint8_t* HandleStore::blockOf(PF_Handle handle) const {
    auto it = blocks.find(handle);
    return it == blocks.end() ? nullptr : it->second->bytes.get();
}

}  // namespace gf
