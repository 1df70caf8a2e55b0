// Colour spaces of the active OpenColorIO configuration ($OCIO) as the
// imaging library knows them, and conversions between them and the
// configuration's scene-linear space, which the program takes as its own
// linear light (Rec. 709 primaries, D65).
#include "stills/still_colour.h"

#include <OpenImageIO/color.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace gf {

namespace {

std::string activeConfigPath() {
    const char* path = std::getenv("OCIO");
    return path ? path : "";
}

// One configuration for the process, read again when $OCIO changes (a
// program running several jobs in one process), with its processors.
struct ActiveConfig {
    std::mutex lock;
    std::string path;
    std::unique_ptr<OIIO::ColorConfig> config;
    std::string error;
    std::map<std::pair<std::string, std::string>, OIIO::ColorProcessorHandle> processors;

    // Under lock: the configuration of $OCIO, or null with error set.
    OIIO::ColorConfig* current() {
        const std::string now = activeConfigPath();
        if (!config || now != path) {
            path = now;
            processors.clear();
            error.clear();
            config = std::make_unique<OIIO::ColorConfig>(now);
            if (config->has_error()) error = config->geterror();
        }
        return error.empty() ? config.get() : nullptr;
    }
};

ActiveConfig& active() {
    static ActiveConfig instance;
    return instance;
}

std::string configDescription() {
    const std::string path = activeConfigPath();
    return path.empty() ? std::string("no OpenColorIO configuration: set OCIO")
                        : "the OpenColorIO configuration " + path;
}

// The space a name stands for: one of the configuration's spaces (as the
// library compares them, in any letter case) or a role; empty if none.
std::string spaceNamed(const OIIO::ColorConfig& config, const std::string& name) {
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    for (const std::string& space : config.getColorSpaceNames())
        if (lower(space) == lower(name)) return space;
    const char* role = config.getColorSpaceNameByRole(name);
    return role ? role : "";
}

}  // namespace

HostError findColourSpace(const std::string& name, std::string& space) {
    if (!OIIO::ColorConfig::supportsOpenColorIO())
        return HostError::usage("the imaging library of this build has no OpenColorIO support");
    // Without a configuration the library offers its own few spaces, which
    // are the program's srgb, linear and rec709: nothing more to find.
    if (activeConfigPath().empty()) return HostError::usage(configDescription());
    ActiveConfig& a = active();
    std::lock_guard<std::mutex> hold(a.lock);
    const OIIO::ColorConfig* config = a.current();
    if (!config) return HostError::usage("cannot read " + configDescription() + ": " + a.error);
    if (!config->getColorSpaceNameByRole("scene_linear"))
        return HostError::usage(configDescription() +
                                " names no scene_linear role, which the program takes as its linear light");
    space = spaceNamed(*config, name);
    if (!space.empty()) return HostError::none();
    std::string known;
    const std::vector<std::string> names = config->getColorSpaceNames();
    const size_t shown = names.size() < 6 ? names.size() : 6;
    for (size_t i = 0; i < shown; ++i) known += (i ? ", " : "") + names[i];
    if (names.size() > shown) known += " ... (" + std::to_string(names.size()) + " in all)";
    return HostError::usage("not srgb, linear or rec709, nor a colour space of " + configDescription() +
                            (known.empty() ? "" : ", which has " + known));
}

HostError convertColourSpace(const std::string& from, const std::string& to, float* rgba, int64_t pixels) {
    ActiveConfig& a = active();
    OIIO::ColorProcessorHandle processor;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        const OIIO::ColorConfig* config = a.current();
        if (!config) return HostError::failure("cannot read " + configDescription() + ": " + a.error);
        const char* linear = config->getColorSpaceNameByRole("scene_linear");
        const std::string source = from.empty() && linear ? linear : from;
        const std::string target = to.empty() && linear ? linear : to;
        auto& cached = a.processors[{source, target}];
        if (!cached) cached = config->createColorProcessor(source, target);
        processor = cached;
        if (!processor) {
            a.processors.erase({source, target});
            std::string why = a.config->geterror();
            return HostError::failure("cannot convert colours from " + source + " to " + target + " in " +
                                      configDescription() + (why.empty() ? "" : ": " + why));
        }
    }
    // Processors are shared between threads; applying one changes nothing in it.
    constexpr int64_t kRow = 1 << 16;
    for (int64_t at = 0; at < pixels; at += kRow) {
        const int64_t n = pixels - at < kRow ? pixels - at : kRow;
        processor->apply(rgba + at * 4, static_cast<int>(n), 1, 4, sizeof(float), 4 * sizeof(float),
                         OIIO::AutoStride);
    }
    return HostError::none();
}

}  // namespace gf
