// Fuzz target: the command line of the render command (options, values,
// keyframes, frame ranges, output patterns), parsed and then used the way the
// render run uses it, without reading or writing any file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "cli/render_options.h"
#include "hostkit/effect_host.h"
#include "shell/main_entry.h"

using namespace gf;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "cli fuzzer: %s\n", what);
    std::abort();
}

// The controls the linked-in effect registers, asked once.
const std::vector<ControlInfo>& controls() {
    static const std::vector<ControlInfo> registered = [] {
        EffectHost host(MainEntry);
        bindControls(host, nullptr);
        if (host.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE || checkRegisteredParams(host).failed())
            fault("the effect did not register its controls");
        return controlsFromParams(host.addedParams);
    }();
    return registered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Arguments are separated by zero bytes.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 64; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }

    RenderOptions options;
    const HostError error = parseRenderOptions(args, options);
    if (error.failed()) {
        if (error.kind != HostError::Kind::Usage) fault("a command line was refused other than as a usage error");
        return 0;
    }
    if (options.help) return 0;
    if (resolveControls(controls(), options).failed()) return 0;
    // --print-controls renders nothing and so needs no output.
    const bool writes = !options.printControls;
    if (options.input.empty() || (writes && options.output.empty()))
        fault("a render without input or output was accepted");
    if (options.firstFrame > options.lastFrame) fault("a frame range that runs backwards was accepted");
    if (options.fpsNum == 0 || options.fpsDen == 0) fault("a frame rate without frames was accepted");

    // What the render run asks of the options for its first and last frames.
    for (int64_t frame : {options.firstFrame, options.lastFrame}) {
        if (writes && options.pattern.pathFor(frame).empty()) fault("an empty output path");
        (void)options.timeOf(frame);
        for (const ControlTrack& track : options.tracks) {
            (void)track.valueAt(static_cast<double>(frame));
            (void)track.valueAt(static_cast<double>(frame) + 0.5);
        }
    }
    (void)options.timeScale();
    (void)options.timeStep();
    return 0;
}
