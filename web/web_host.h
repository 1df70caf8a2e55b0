// The page's host: one effect instance driven frame by frame with the
// controls the page sets, and the frame it made in PNG sample form.
#ifndef GLIMMERFLIGHT_WEB_WEB_HOST_H
#define GLIMMERFLIGHT_WEB_WEB_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostkit/effect_host.h"

namespace gf {

// What the page shows for one control, as the effect registered it.
struct WebControl {
    std::string name;
    int32_t paramType = 0;  // PF_Param_*
    int32_t validMin = 0, validMax = 0, sliderMin = 0, sliderMax = 0, dephault = 0;
    int32_t precision = 0;
    bool percent = false;
};

// The values of one frame: everything the command line would be given.
struct WebFrameRequest {
    int64_t frame = 0;
    uint32_t fpsNum = 24, fpsDen = 1;
    bool deep = false;
    std::vector<int32_t> raws;  // one raw value per control, in parameter order
};

struct WebHostState;

struct WebHost {
    WebHost();
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Global and parameter setup; an empty string on success, else the reason.
    std::string start();
    const std::vector<WebControl>& controls() const { return controls_; }

    // The picture, RGBA samples of bitDepth 8 or 16 (held in 16-bit storage),
    // as the command line reads it from a PNG file.
    std::string setPicture(int32_t width, int32_t height, int bitDepth, std::vector<uint16_t> samples);

    // Renders one frame. Frames asked for in order with unchanged Speed and
    // frame rate take the effect's incremental path; any other change starts
    // a fresh sequence, so the frame is the one a cold render gives.
    std::string render(const WebFrameRequest& request);

    // The last frame in PNG sample order: RGBA, 8 or 16 bits (frameBitDepth).
    int32_t frameWidth() const;
    int32_t frameHeight() const;
    int frameBitDepth() const;
    const std::vector<uint16_t>& frameSamples() const;
    // SHA-256 of the frame's samples as a PNG file holds them unfiltered:
    // bytes for 8 bits, big-endian pairs for 16 bits, rows top to bottom.
    std::string frameHash() const;
    // Sees every callback the effect makes before it is served; a non-zero
    // code refuses it (see EffectHost::onCall). For tests of the host.
    void watchCalls(std::function<PF_Err(const HostCallInfo&)> hook);
    // Parameter reads the effect made through the host so far: a frame in
    // order reads none, a cold one sums Speed over every earlier frame.
    int64_t checkouts() const;
    // The frame laid over an opaque colour, 8-bit RGBA for display.
    void frameOver(uint8_t red, uint8_t green, uint8_t blue, std::vector<uint8_t>& rgba) const;

private:
    std::unique_ptr<WebHostState> state_;
    std::vector<WebControl> controls_;
};

// The controls as a JSON array of objects: name, type ("fixed", "integer",
// "angle"), validMin, validMax, sliderMin, sliderMax, default (raw values),
// precision and percent.
std::string controlsJson(const std::vector<WebControl>& controls);

}  // namespace gf

#endif
