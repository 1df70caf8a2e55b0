// OpenEXR files read back with the OpenEXR library for the tests: each
// attribute's type and value, and the half floats' bits.
#ifndef GLIMMERFLIGHT_TESTS_IMAGEIO_EXR_FILES_H
#define GLIMMERFLIGHT_TESTS_IMAGEIO_EXR_FILES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gf {

struct ExrFile {
    std::map<std::string, std::string> attributes;  // name: type and value
    std::vector<uint16_t> halves;                   // RGBA, the bits of each
    int32_t width = 0, height = 0;
};

ExrFile readExr(const std::string& path);

}  // namespace gf

#endif
