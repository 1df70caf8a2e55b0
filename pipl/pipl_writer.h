// Lays out the bytes of the effect's "PIPL" registration resource from its identity.
#ifndef GLIMMERFLIGHT_PIPL_PIPL_WRITER_H
#define GLIMMERFLIGHT_PIPL_PIPL_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "pipl/pipl_constants.h"

// What the host learns about the effect without running it.
struct PiplIdentity {
    std::string name;        // listed name
    std::string matchName;   // name the host matches saved projects by
    std::string category;    // the host's localisable category string
    std::string entryPoint;  // exported function the host calls on Windows x64
    uint32_t version = 0;    // packed effect version, as reported at global setup
    uint32_t globalFlags = 0;
    uint32_t globalFlags2 = 0;
};


// Fills bytes with the property list. Fails, with a reason in error, when a
// string cannot be represented (too long for a length byte, or containing a
// zero byte that would cut it short).
bool buildPipl(const PiplIdentity& identity, std::vector<uint8_t>& bytes, std::string& error);

#endif
