// Reads the effect's "PIPL" registration resource back into its properties,
// treating the bytes as untrusted: a module file can hold anything.
#ifndef GLIMMERFLIGHT_PIPL_PIPL_READER_H
#define GLIMMERFLIGHT_PIPL_PIPL_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipl/pipl_constants.h"


struct PiplProperty {
    std::string vendor;  // four-character codes as written, e.g. "8BIM"
    std::string key;
    uint32_t id = 0;
    std::vector<uint8_t> data;  // without the record's padding
};

struct PiplInfo {
    std::vector<PiplProperty> properties;  // in resource order, unknown keys too
    std::string kind;                      // "eFKT" for an effect
    std::string name;
    std::string category;
    std::string entryPointX64;  // empty when the module names none for Windows x64
    std::string matchName;
    uint32_t interfaceMajor = 0;  // ePVR: the effect interface version the module was written for
    uint32_t interfaceMinor = 0;  // eSVR
    uint32_t version = 0;         // eVER, packed
    uint16_t info = 0;            // eINF
    uint32_t globalFlags = 0;     // eGLO
    uint32_t globalFlags2 = 0;    // aeFL

    bool isEffect() const { return kind == "eFKT"; }
};

// Fails with a reason when the list is truncated, a record overruns the
// bytes, a known property has the wrong size or an unterminated string, or a
// known property appears twice.
bool decodePipl(const uint8_t* bytes, size_t size, PiplInfo& info, std::string& error);

// The decoded properties as `inspect` prints them, one per line.
std::string describePipl(const PiplInfo& info);

// The raw bytes as hexadecimal, 16 bytes a line.
std::string hexDump(const std::vector<uint8_t>& bytes);

#endif
