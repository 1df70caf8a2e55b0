// The functions the page's worker calls: one host and one effect instance
// per module, driven with buffers that live in the module's memory.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "web/web_host.h"

namespace gf {

namespace {

struct Page {
    WebHost host;
    std::string startError;
    bool started = false;
    std::string controlsJson;
    std::string error, hash;
    std::vector<uint16_t> picture;
    std::vector<int32_t> values;
    std::vector<uint8_t> display;
};

Page& page() {
    static Page p;
    return p;
}

}  // namespace

extern "C" {

// The controls as the effect registered them, as JSON; null when setup
// failed (gf_error says why).
EMSCRIPTEN_KEEPALIVE const char* gf_controls() {
    Page& p = page();
    if (!p.started) {
        p.startError = p.host.start();
        p.started = true;
        if (p.startError.empty()) {
            p.controlsJson = controlsJson(p.host.controls());
            p.values.assign(p.host.controls().size(), 0);
        }
    }
    p.error = p.startError;
    return p.startError.empty() ? p.controlsJson.c_str() : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* gf_error() { return page().error.c_str(); }

// Room for a picture of width x height RGBA samples, filled by the caller.
EMSCRIPTEN_KEEPALIVE uint16_t* gf_picture_buffer(int32_t width, int32_t height) {
    Page& p = page();
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 26)) return nullptr;
    p.picture.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return p.picture.data();
}

EMSCRIPTEN_KEEPALIVE int gf_set_picture(int32_t width, int32_t height, int bitDepth) {
    Page& p = page();
    p.error = p.host.setPicture(width, height, bitDepth, std::move(p.picture));
    p.picture.clear();
    return p.error.empty() ? 0 : 1;
}

// One raw value per control, set by the caller before gf_render.
EMSCRIPTEN_KEEPALIVE int32_t* gf_values() { return page().values.data(); }

EMSCRIPTEN_KEEPALIVE int gf_render(double frame, uint32_t fpsNum, uint32_t fpsDen, int deep) {
    Page& p = page();
    WebFrameRequest r;
    r.frame = static_cast<int64_t>(frame);
    r.fpsNum = fpsNum;
    r.fpsDen = fpsDen;
    r.deep = deep != 0;
    r.raws = p.values;
    p.error = static_cast<double>(r.frame) == frame ? p.host.render(r) : "the frame is not a whole number";
    return p.error.empty() ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE int32_t gf_frame_width() { return page().host.frameWidth(); }
EMSCRIPTEN_KEEPALIVE int32_t gf_frame_height() { return page().host.frameHeight(); }
EMSCRIPTEN_KEEPALIVE int gf_frame_bit_depth() { return page().host.frameBitDepth(); }
EMSCRIPTEN_KEEPALIVE const uint16_t* gf_frame_samples() { return page().host.frameSamples().data(); }

EMSCRIPTEN_KEEPALIVE const char* gf_frame_hash() {
    Page& p = page();
    p.hash = p.host.frameHash();
    return p.hash.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* gf_frame_over(int red, int green, int blue) {
    Page& p = page();
    p.host.frameOver(static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue), p.display);
    return p.display.data();
}

}  // extern "C"

}  // namespace gf
