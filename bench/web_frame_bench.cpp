// The page's host rendering full-size frames, built natively and for
// WebAssembly: one line per scene with the best time per frame of a few
// runs and the frame's SHA-256, so that the two builds compare in speed and
// prove the same pixels on frames large enough for the splat's vector path.
// Usage: web_frame_bench [RUNS [SCENE]]   (natively, GLIMMERFLIGHT_RENDER_THREADS=1 for one thread);
// SCENE keeps only the scenes whose name contains it, for profiling one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "web/web_host.h"

using namespace gf;

namespace {

struct Scene {
    const char* name;
    int32_t width, height;
    bool deep;
    std::vector<std::pair<const char*, double>> values;  // by control name; the rest keep their defaults
};

// A picture with colour ramps and a soft alpha edge, 8-bit samples.
std::vector<uint16_t> picture(int32_t width, int32_t height) {
    std::vector<uint16_t> s(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = &s[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint16_t>(255u * uint32_t(x) / uint32_t(width - 1));
            p[1] = static_cast<uint16_t>(255u * uint32_t(y) / uint32_t(height - 1));
            p[2] = static_cast<uint16_t>((uint32_t(x) * 7919u + uint32_t(y) * 104729u) % 256u);
            p[3] = static_cast<uint16_t>(255u - 255u * uint32_t(y % 32) / 64u);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const std::vector<Scene> scenes = {
        {"1080p 8-bit defaults", 1920, 1080, false, {}},
        {"1080p 8-bit grid 1", 1920, 1080, false, {{"Grid Spacing", 1}}},
        {"1080p 8-bit size 400", 1920, 1080, false, {{"Size", 400}}},
        {"1080p 16-bit size 400", 1920, 1080, true, {{"Size", 400}}},
    };
    WebHost host;
    const std::string startError = host.start();
    if (!startError.empty()) {
        std::fprintf(stderr, "web frame bench: %s\n", startError.c_str());
        return 1;
    }
    for (const Scene& scene : scenes) {
        if (only && !std::strstr(scene.name, only)) continue;
        std::string error = host.setPicture(scene.width, scene.height, 8, picture(scene.width, scene.height));
        WebFrameRequest r;
        r.deep = scene.deep;
        r.frame = 3;
        for (const WebControl& c : host.controls()) r.raws.push_back(c.dephault);
        for (const auto& [name, value] : scene.values) {
            for (size_t i = 0; i < host.controls().size(); ++i) {
                const WebControl& c = host.controls()[i];
                if (c.name == name)
                    r.raws[i] = c.paramType == PF_Param_SLIDER ? static_cast<int32_t>(value)
                                                                : static_cast<int32_t>(value * 65536.0);
            }
        }
        double best = 0;
        for (int run = 0; run < runs && error.empty(); ++run) {
            const auto start = std::chrono::steady_clock::now();
            error = host.render(r);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (run == 0 || ms < best) best = ms;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "web frame bench: %s: %s\n", scene.name, error.c_str());
            return 1;
        }
        std::printf("%s %.2f ms %s\n", host.frameHash().c_str(), best, scene.name);
    }
    return 0;
}
