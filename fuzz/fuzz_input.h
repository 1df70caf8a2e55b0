// Reads a fuzz input as a stream of small decisions; an exhausted input reads
// as zeros, so every input is a complete program for the harness.
#ifndef GLIMMERFLIGHT_FUZZ_INPUT_H
#define GLIMMERFLIGHT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gf {

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    FuzzInput(const uint8_t* d, size_t n) : data(d), size(n) {}

    bool empty() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // A value in [0, n) for n > 0.
    uint32_t below(uint32_t n) { return n ? byte() % n : 0; }
    // Either one of the given interesting values or any 32-bit value.
    template <size_t N>
    int32_t pick(const int32_t (&table)[N]) {
        const uint8_t choice = byte();
        return choice < N ? table[choice] : (choice < 0xC0 ? table[choice % N] : i32());
    }
};

}  // namespace gf

#endif
