// Python values read as the command line reads its options: whole numbers,
// ratios, each control's number, text or keyframes, and the settings of a
// render; the module's error types and the interpreter's main thread.
#ifndef GLIMMERFLIGHT_PYTHON_PY_VALUES_H
#define GLIMMERFLIGHT_PYTHON_PY_VALUES_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "imageio/png_io.h"

namespace gf {

namespace glimmerpy {

namespace py = pybind11;

// A failure of the effect or of the host around it: glimmerflight.Error.
struct EffectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A Python exception (KeyboardInterrupt) is pending: raised where the
// interpreter's lock is held again.
struct Interrupted {};

// The interpreter's main thread, the only one its signal handlers run on
// (set when the module is imported).
extern unsigned long mainThreadIdent;

// True on the main thread, called with the interpreter's lock held.
bool onMainThread();

// Runs the interpreter's signal handlers; true when one raised (Ctrl-C).
// Called without the lock.
bool signalRaised();

// The keyword a control takes: its command-line option without the dashes.
std::string keywordOf(const ControlInfo& control);

// The controls as the effect registers them, learnt once from an instance
// set up and down again for the purpose.
const std::vector<ControlInfo>& registeredControls();

// A whole number from Python (int or NumPy integer, not bool); false for anything else.
bool wholeNumber(py::handle value, int64_t& out);
// A whole number within low..high, or a ValueError or TypeError naming it.
int64_t wholeIn(py::handle value, const std::string& name, int64_t low, int64_t high);

// Everything about a render but the layer and the frame: the time base, the
// scales, the depth and each control's track.
struct RenderSettings {
    uint32_t fpsNum = 24, fpsDen = 1;
    int depth = 0;  // 8 or 16; 0 follows the layer's dtype
    int32_t downsampleX = 1, downsampleY = 1;
    int32_t parNum = 1;
    uint32_t parDen = 1;
    int64_t maxPixels = kPngMaxPixels;
    ControlTrack tracks[kControlCount];

    int32_t timeOf(int64_t frame) const { return static_cast<int32_t>(int64_t(100) * frame * fpsDen); }

    // A frame the host's 32-bit time can name.
    void checkFrame(int64_t frame) const {
        const int64_t last = std::numeric_limits<int32_t>::max() / (int64_t(100) * fpsDen);
        if (frame < 0 || frame > last)
            throw py::value_error("frame " + std::to_string(frame) + " lies outside 0.." + std::to_string(last) +
                                  " (100 x frame x the fps denominator must stay below 2^31)");
    }
};

// The settings of a render from the module's keyword arguments.
RenderSettings settingsFrom(py::handle fps, py::handle depth, py::handle downsample, py::handle par,
                            py::handle maxPixels, const py::kwargs& controls);

}  // namespace glimmerpy

}  // namespace gf

#endif
