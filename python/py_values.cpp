// Python values read as the command line reads its options.
#include "python/py_values.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>

#include "hostkit/effect_host.h"
#include "shell/main_entry.h"

namespace gf {

namespace glimmerpy {

// Turns the arguments of a Python call into one RenderSettings, raising a Python error that names
// the argument when a value does not fit. settingsFrom drives the work: the time base, scales and
// limits go through ratio and wholeIn, both resting on wholeNumber, while each control keyword
// passes through controlTrack to controlRaw, which hands option text to parseControlValue. The
// list from registeredControls supplies the keywords, forms and defaults. The value readers need
// the interpreter's lock held, whereas signalRaised takes it itself.
unsigned long mainThreadIdent = 0;

bool onMainThread() { return PyThread_get_thread_ident() == mainThreadIdent; }

bool signalRaised() {
    // PyErr_CheckSignals needs the lock. When it returns nonzero the exception stays pending on
    // this thread, so the caller has to raise it rather than carry on.
    py::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}

// The command line's limits on --fps (N/D).
constexpr int64_t kMaxFpsNum = 42949672;
// The largest denominator with which timeOf can still name frame 1: 100 x 1 x 21474836 is
// 2147483600, just below 2^31. One more would leave only frame 0.
constexpr int64_t kMaxFpsDen = 21474836;

// Drops the first two characters, so --speed becomes speed; an option shorter than that makes
// substr throw.
std::string keywordOf(const ControlInfo& control) { return control.option.substr(2); }

// The controls as the effect registers them, learnt once from an instance
// set up and down again for the purpose.
const std::vector<ControlInfo>& registeredControls() {
    // A throw inside the initializer leaves the static unset, so a failed setup is tried again on
    // the next call instead of being remembered as an empty list.
    static const std::vector<ControlInfo> controls = [] {
        EffectHost host(&MainEntry);
        bindControls(host, nullptr);
        PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
        std::string problem;
        if (code != PF_Err_NONE) problem = "global setup: " + host.describeFailure(code);
        // Each later step runs only while no problem is recorded, so the first failure is the one
        // reported.
        if (problem.empty() && (code = host.send(PF_Cmd_PARAMS_SETUP)) != PF_Err_NONE)
            problem = "parameter setup: " + host.describeFailure(code);
        if (problem.empty()) problem = checkRegisteredParams(host).message;
        std::vector<ControlInfo> found = controlsFromParams(host.addedParams);
        // Sent even after a failure, before the throw below, so the instance is set down on both
        // paths.
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        if (!problem.empty()) throw EffectError(problem);
        return found;
    }();
    return controls;
}

// A whole number from Python (int or NumPy integer, not bool); false for anything else.
bool wholeNumber(py::handle value, int64_t& out) {
    // Tested first because bool is a subclass of int and would otherwise pass as 0 or 1.
    if (PyBool_Check(value.ptr())) return false;
    if (PyFloat_Check(value.ptr())) {
        const double v = PyFloat_AsDouble(value.ptr());
        // Whole floats are taken too: 24.0 gives 24 and 23.976 is refused. The 9.0e15 bound lies
        // below 2^53, where a double still holds each whole number exactly, and keeps the cast in
        // range.
        if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.0e15) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (!index) {
        // The failure is reported by the return value, so the Python error must not stay pending
        // into the next interpreter call.
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // -1 is both a valid result and the error mark, so only a pending exception tells them apart.
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

int64_t wholeIn(py::handle value, const std::string& name, int64_t low, int64_t high) {
    int64_t v = 0;
    // Both bounds are inclusive. Callers narrow the result to 32 bits on the strength of them.
    if (!wholeNumber(value, v) || v < low || v > high)
        throw py::value_error(name + ": " + std::string(py::repr(value)) + " is not a whole number " +
                              std::to_string(low) + ".." + std::to_string(high));
    return v;
}

namespace {

// One value of a control as the command line would read it: a number is
// read through its shortest exact text (Python's repr), so 2.5 here is
// --speed 2.5 there to the bit; a string is taken as the option's text ("50%").
int32_t controlRaw(const ControlInfo& control, py::handle value, const std::string& where) {
    std::string text;
    if (py::isinstance<py::str>(value)) {
        text = value.cast<std::string>();
    } else if (PyBool_Check(value.ptr())) {
        throw py::value_error(where + ": " + std::string(py::repr(value)) + " is not a number");
    } else if (PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr())) {
        int64_t v = 0;
        if (!wholeNumber(value, v)) throw py::value_error(where + ": " + std::string(py::repr(value)) + " is too large");
        text = std::to_string(v);
    } else {
        PyObject* number = PyNumber_Float(value.ptr());
        if (!number) {
            PyErr_Clear();
            throw py::value_error(where + ": " + std::string(py::repr(value)) + " is not a number");
        }
        const double v = PyFloat_AsDouble(number);
        // The repr is taken of the converted float, not of the value itself, whose own type may
        // print differently.
        text = std::string(py::repr(py::handle(number)));
        Py_DECREF(number);
        // A whole float is a whole number for an integer control (grid=8.0).
        if (control.form == ControlForm::Integer && std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
            text = std::to_string(static_cast<int64_t>(v));
    }
    int32_t raw = 0;
    const HostError error = parseControlValue(control, text, raw);
    if (error.failed()) throw py::value_error(where + ": " + error.message);
    return raw;
}

// A control's track from a number, a string or a keyframe dict {frame: value}.
ControlTrack controlTrack(const ControlInfo& control, py::handle value) {
    const std::string name = keywordOf(control);
    ControlTrack track;
    if (!py::isinstance<py::dict>(value)) {
        // A plain value is a track with a single key at frame 0.
        track.keys.push_back({0, controlRaw(control, value, name)});
        return track;
    }
    const py::dict keys = py::reinterpret_borrow<py::dict>(value);
    if (keys.size() == 0) throw py::value_error(name + ": no keyframes in the dict");
    for (const auto item : keys) {
        const int64_t frame =
            wholeIn(item.first, name + ": keyframe frame", 0, std::numeric_limits<int32_t>::max());
        track.keys.push_back({frame, controlRaw(control, item.second, name + ": keyframe " + std::to_string(frame))});
    }
    // A dict keeps insertion order, so the keys are sorted by frame; this also puts equal frames
    // side by side for the check below.
    std::sort(track.keys.begin(), track.keys.end(),
              [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    // Python already merges equal keys such as 5 and 5.0, but distinct objects whose __index__
    // gives the same number can still meet here.
    for (size_t i = 1; i < track.keys.size(); ++i)
        if (track.keys[i].frame == track.keys[i - 1].frame)
            throw py::value_error(name + ": two keyframes at frame " + std::to_string(track.keys[i].frame));
    return track;
}

// A pair of whole numbers from (n, d), a Fraction or a whole number.
void ratio(py::handle value, const std::string& name, int64_t& num, int64_t& den) {
    // Must come before the numerator test: True has a numerator and denominator and would be read
    // as 1/1. The empty branch falls through to the error.
    if (PyBool_Check(value.ptr())) {
        // True is 1 to Python, not a rate.
    } else if (py::isinstance<py::tuple>(value) && py::len(value) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
        if (wholeNumber(pair[0], num) && wholeNumber(pair[1], den)) return;
    } else if (py::hasattr(value, "numerator") && py::hasattr(value, "denominator")) {
        // Python's int has both attributes, so 24 is read here as 24/1.
        if (wholeNumber(value.attr("numerator"), num) && wholeNumber(value.attr("denominator"), den)) return;
    } else if (wholeNumber(value, num)) {
        // Reached by whole floats such as 24.0, which have no numerator.
        den = 1;
        return;
    }
    throw py::value_error(name + ": " + std::string(py::repr(value)) +
                          " is not a whole number, an (N, D) pair or a Fraction");
}

}  // namespace

RenderSettings settingsFrom(py::handle fps, py::handle depth, py::handle downsample, py::handle par,
                            py::handle maxPixels, const py::kwargs& controls) {
    RenderSettings s;
    int64_t n = 0, d = 1;
    ratio(fps, "fps", n, d);
    if (n < 1 || n > kMaxFpsNum || d < 1 || d > kMaxFpsDen)
        throw py::value_error("fps: " + std::string(py::repr(fps)) + " is not N or N/D with N 1..42949672 and D 1..21474836");
    s.fpsNum = static_cast<uint32_t>(n);
    s.fpsDen = static_cast<uint32_t>(d);
    if (!depth.is_none()) {
        int64_t v = 0;
        if (!wholeNumber(depth, v) || (v != 8 && v != 16))
            throw py::value_error("depth: " + std::string(py::repr(depth)) + " is not 8 or 16");
        s.depth = static_cast<int>(v);
    }
    if (py::isinstance<py::tuple>(downsample) && py::len(downsample) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(downsample);
        s.downsampleX = static_cast<int32_t>(wholeIn(pair[0], "downsample", 1, 64));
        s.downsampleY = static_cast<int32_t>(wholeIn(pair[1], "downsample", 1, 64));
    } else {
        s.downsampleX = s.downsampleY = static_cast<int32_t>(wholeIn(downsample, "downsample", 1, 64));
    }
    // n and d are reused safely since ratio sets both or throws. The 32-bit limits are tested
    // before the products, which therefore fit in 64 bits: (1, 100) passes with 100 against 100,
    // (1, 101) fails.
    ratio(par, "par", n, d);
    // 1/100 <= N/D <= 100, compared without division.
    if (n < 1 || d < 1 || n > std::numeric_limits<int32_t>::max() || d > std::numeric_limits<uint32_t>::max() ||
        n * 100 < d || n > d * 100)
        throw py::value_error("par: " + std::string(py::repr(par)) + " must lie within 1/100..100");
    s.parNum = static_cast<int32_t>(n);
    s.parDen = static_cast<uint32_t>(d);
    s.maxPixels = wholeIn(maxPixels, "max_pixels", 1, kPngMaxPixelsCeiling);

    const std::vector<ControlInfo>& known = registeredControls();
    // Each control starts with its default at frame 0; tracks and known share one index.
    for (int i = 0; i < kControlCount; ++i) s.tracks[i].keys.push_back({0, known[static_cast<size_t>(i)].rawDefault});
    for (const auto item : controls) {
        const std::string name = py::str(item.first);
        int found = -1;
        for (int i = 0; i < kControlCount; ++i)
            if (keywordOf(known[static_cast<size_t>(i)]) == name) found = i;
        if (found < 0) {
            std::string names;
            for (const ControlInfo& c : known) names += (names.empty() ? "" : ", ") + keywordOf(c);
            throw py::type_error("unknown keyword '" + name + "'; the controls are " + names);
        }
        // Replaces the whole track, default key included, so a dict starting at frame 10 has no
        // key at 0.
        s.tracks[found] = controlTrack(known[static_cast<size_t>(found)], item.second);
    }
    return s;
}

}  // namespace glimmerpy

}  // namespace gf
