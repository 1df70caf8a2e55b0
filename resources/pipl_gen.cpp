// Build-time tool: writes the registration resource's bytes from the effect's
// identity header, so that the resource and global setup report the same values.
#include <cstdio>
#include <string>
#include <vector>

#include "pipl/pipl_writer.h"
#include "shell/effect_identity.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "pipl_gen");
        return 2;
    }
    PiplIdentity identity;
    identity.name = kEffectName;
    identity.matchName = kEffectMatchName;
    identity.category = kEffectCategory;
    identity.entryPoint = kEntryPointName;
    identity.version = kEffectVersion;
    identity.globalFlags = static_cast<uint32_t>(kGlobalOutFlags);
    identity.globalFlags2 = static_cast<uint32_t>(kGlobalOutFlags2);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!buildPipl(identity, bytes, error)) {
        std::fprintf(stderr, "pipl_gen: %s\n", error.c_str());
        return 1;
    }
    // Written whole or not at all, so that a failed run leaves no stale resource.
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr) {
        std::perror(partial.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
