// Renders a fixed table of scenes through the page's host and prints one
// line per scene: its name and the SHA-256 of its frame. Built natively and
// for node, the two outputs must be the same.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/web_host.h"

using namespace gf;

namespace {

struct Scene {
    const char* name;
    int32_t width, height;
    int pictureBits;
    bool deep;
    std::vector<int64_t> frames;  // rendered in this order; the last is hashed
    uint32_t fpsNum, fpsDen;
    // Control values by name in the effect's own units; the rest keep their defaults.
    std::vector<std::pair<const char*, double>> values;
};

// A picture with colour ramps, a soft alpha edge and fully transparent holes.
std::vector<uint16_t> picture(int32_t width, int32_t height, int bits) {
    const uint32_t full = bits == 16 ? 65535u : 255u;
    std::vector<uint16_t> s(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = &s[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint16_t>(full * uint32_t(x) / uint32_t(width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint16_t>(full * uint32_t(y) / uint32_t(height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint16_t>((uint32_t(x) * 7919u + uint32_t(y) * 104729u) % (full + 1));
            const bool hole = (x / 9 + y / 7) % 5 == 0;
            p[3] = hole ? 0 : static_cast<uint16_t>(full - full * uint32_t(y % 32) / 64u);
        }
    }
    return s;
}

int32_t rawOf(const WebControl& c, double value) {
    if (c.paramType == PF_Param_SLIDER) return static_cast<int32_t>(value);
    return static_cast<int32_t>(value * 65536.0);
}

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> table = {
        {"defaults 8-bit frame 0", 96, 54, 8, false, {0}, 24, 1, {}},
        {"defaults 8-bit frame 10", 96, 54, 8, false, {10}, 24, 1, {}},
        {"16-bit picture deep frame 7", 96, 54, 16, true, {7}, 24, 1, {}},
        {"8-bit picture deep", 61, 47, 8, true, {5}, 30, 1, {}},
        {"16-bit picture 8-bit frame", 61, 47, 16, false, {5}, 30, 1, {}},
        {"grid 1 size 20", 80, 60, 8, false, {3}, 24, 1, {{"Grid Spacing", 1}, {"Size", 20}}},
        {"grid 32 size 400", 80, 60, 8, false, {3}, 24, 1, {{"Grid Spacing", 32}, {"Size", 400}}},
        {"16-bit grid 32 size 400", 80, 60, 16, true, {3}, 24, 1, {{"Grid Spacing", 32}, {"Size", 400}}},
        {"scatter phase blend", 64, 48, 8, false, {12}, 25, 1,
         {{"Scatter", -250.5}, {"Phase", 33.25}, {"Blend w. Original", 0.5}}},
        {"played in order 0..24", 64, 48, 8, false,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 24, 1,
         {{"Speed", 1.75}}},
        {"played back and forth", 64, 48, 16, true, {5, 6, 7, 3, 4, 9}, 24, 1, {{"Speed", -2.5}}},
        {"odd frame rate", 33, 17, 8, false, {48}, 30000, 1001, {{"Speed", 0.01}}},
        {"cold frame 10000", 40, 30, 8, false, {10000}, 60, 1, {{"Speed", 4.99}}},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    WebHost host;
    const std::string startError = host.start();
    if (!startError.empty()) {
        std::fprintf(stderr, "scene runner: %s\n", startError.c_str());
        return 1;
    }
    // The controls as the page learns them, for the page's own tests.
    if (argc == 2 && std::string(argv[1]) == "--controls") {
        std::printf("%s\n", controlsJson(host.controls()).c_str());
        return 0;
    }
    std::vector<int32_t> defaults;
    for (const WebControl& c : host.controls()) defaults.push_back(c.dephault);
    for (const Scene& scene : scenes()) {
        std::string error = host.setPicture(scene.width, scene.height, scene.pictureBits,
                                            picture(scene.width, scene.height, scene.pictureBits));
        WebFrameRequest r;
        r.fpsNum = scene.fpsNum;
        r.fpsDen = scene.fpsDen;
        r.deep = scene.deep;
        r.raws = defaults;
        for (const auto& [name, value] : scene.values) {
            bool found = false;
            for (size_t i = 0; i < host.controls().size(); ++i) {
                if (host.controls()[i].name == name) {
                    r.raws[i] = rawOf(host.controls()[i], value);
                    found = true;
                }
            }
            if (!found) error = std::string("no control named ") + name;
        }
        for (int64_t frame : scene.frames) {
            if (!error.empty()) break;
            r.frame = frame;
            error = host.render(r);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "scene runner: %s: %s\n", scene.name, error.c_str());
            return 1;
        }
        std::printf("%s %dx%d/%d %s\n", host.frameHash().c_str(), host.frameWidth(), host.frameHeight(),
                    host.frameBitDepth(), scene.name);
    }

    // A host callback that throws in the middle of a frame: the effect must
    // catch it and refuse the frame, and the next frame must render as if
    // nothing happened. Built for WebAssembly, this needs wasm exceptions.
    for (const HostCall call : {HostCall::Checkout, HostCall::NewWorld, HostCall::Progress}) {
        WebHost thrown;
        if (!thrown.start().empty()) return 1;
        thrown.setPicture(64, 48, 8, picture(64, 48, 8));
        WebFrameRequest r;
        r.frame = 9;
        for (const WebControl& c : thrown.controls()) r.raws.push_back(c.dephault);
        bool armed = true;
        thrown.watchCalls([&](const HostCallInfo& info) -> PF_Err {
            if (armed && info.call == call) {
                armed = false;
                throw std::runtime_error("a host callback failed");
            }
            return PF_Err_NONE;
        });
        const std::string refused = thrown.render(r);
        thrown.watchCalls(nullptr);
        const std::string again = thrown.render(r);
        std::printf("%s refused: %s, then %s %s\n", armed ? "never called" : "thrown", refused.c_str(),
                    again.empty() ? thrown.frameHash().c_str() : again.c_str(),
                    call == HostCall::Checkout ? "(checkout)" : call == HostCall::NewWorld ? "(new world)" : "(progress)");
    }
    return 0;
}
