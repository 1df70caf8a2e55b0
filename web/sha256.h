// SHA-256, small and plain: the page names frames by the hash of their
// samples, and the tests fingerprint frames and host calls with it.
#ifndef GLIMMERFLIGHT_WEB_SHA256_H
#define GLIMMERFLIGHT_WEB_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace gf {

// Bytes are added in any pieces; hex() ends the message and gives the hash.
struct Sha256 {
    Sha256();
    void add(const void* data, size_t size);
    // The hash of everything added, as lowercase hex. Called once.
    std::string hex();

private:
    void compress();

    uint32_t h_[8];
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// SHA-256 of a byte string, as lowercase hex.
std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace gf

#endif
