// The glimmerflight Python module: the effect applied to NumPy arrays through
// the host kit, frame for frame what the command line renders.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/controls.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_world.h"
#include "imageio/png_io.h"
#include "imageio/world_image.h"
#include "shell/main_entry.h"

namespace py = pybind11;

namespace {

// A failure of the effect or of the host around it: glimmerflight.Error.
struct EffectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A Python exception (KeyboardInterrupt) is pending: raised where the
// interpreter's lock is held again.
struct Interrupted {};

// The interpreter's main thread, the only one its signal handlers run on.
unsigned long mainThreadIdent = 0;

// True on the main thread, called with the interpreter's lock held.
bool onMainThread() { return PyThread_get_thread_ident() == mainThreadIdent; }

// Runs the interpreter's signal handlers; true when one raised (Ctrl-C).
// Called without the lock.
bool signalRaised() {
    py::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}

// The command line's limits on --fps (N/D).
constexpr int64_t kMaxFpsNum = 42949672;
constexpr int64_t kMaxFpsDen = 21474836;

// The keyword a control takes: its command-line option without the dashes.
std::string keywordOf(const ControlInfo& control) { return control.option.substr(2); }

// The controls as the effect registers them, learnt once from an instance
// set up and down again for the purpose.
const std::vector<ControlInfo>& registeredControls() {
    static const std::vector<ControlInfo> controls = [] {
        EffectHost host(&MainEntry);
        bindControls(host, nullptr);
        PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
        std::string problem;
        if (code != PF_Err_NONE) problem = "global setup: " + host.describeFailure(code);
        if (problem.empty() && (code = host.send(PF_Cmd_PARAMS_SETUP)) != PF_Err_NONE)
            problem = "parameter setup: " + host.describeFailure(code);
        if (problem.empty()) problem = checkRegisteredParams(host);
        std::vector<ControlInfo> found = controlsFromParams(host.addedParams);
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        if (!problem.empty()) throw EffectError(problem);
        return found;
    }();
    return controls;
}

// A whole number from Python (int or NumPy integer, not bool); false for anything else.
bool wholeNumber(py::handle value, int64_t& out) {
    if (PyBool_Check(value.ptr())) return false;
    if (PyFloat_Check(value.ptr())) {
        const double v = PyFloat_AsDouble(value.ptr());
        if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.0e15) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (!index) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

int64_t wholeIn(py::handle value, const std::string& name, int64_t low, int64_t high) {
    int64_t v = 0;
    if (!wholeNumber(value, v) || v < low || v > high)
        throw py::value_error(name + ": " + std::string(py::repr(value)) + " is not a whole number " +
                              std::to_string(low) + ".." + std::to_string(high));
    return v;
}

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
        text = std::string(py::repr(py::handle(number)));
        Py_DECREF(number);
        // A whole float is a whole number for an integer control (grid=8.0).
        if (control.form == ControlForm::Integer && std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
            text = std::to_string(static_cast<int64_t>(v));
    }
    int32_t raw = 0;
    const std::string error = parseControlValue(control, text, raw);
    if (!error.empty()) throw py::value_error(where + ": " + error);
    return raw;
}

// A control's track from a number, a string or a keyframe dict {frame: value}.
ControlTrack controlTrack(const ControlInfo& control, py::handle value) {
    const std::string name = keywordOf(control);
    ControlTrack track;
    if (!py::isinstance<py::dict>(value)) {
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
    std::sort(track.keys.begin(), track.keys.end(),
              [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    for (size_t i = 1; i < track.keys.size(); ++i)
        if (track.keys[i].frame == track.keys[i - 1].frame)
            throw py::value_error(name + ": two keyframes at frame " + std::to_string(track.keys[i].frame));
    return track;
}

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

// A pair of whole numbers from (n, d), a Fraction or a whole number.
void ratio(py::handle value, const std::string& name, int64_t& num, int64_t& den) {
    if (PyBool_Check(value.ptr())) {
        // True is 1 to Python, not a rate.
    } else if (py::isinstance<py::tuple>(value) && py::len(value) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
        if (wholeNumber(pair[0], num) && wholeNumber(pair[1], den)) return;
    } else if (py::hasattr(value, "numerator") && py::hasattr(value, "denominator")) {
        if (wholeNumber(value.attr("numerator"), num) && wholeNumber(value.attr("denominator"), den)) return;
    } else if (wholeNumber(value, num)) {
        den = 1;
        return;
    }
    throw py::value_error(name + ": " + std::string(py::repr(value)) +
                          " is not a whole number, an (N, D) pair or a Fraction");
}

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
    ratio(par, "par", n, d);
    // 1/100 <= N/D <= 100, compared without division.
    if (n < 1 || d < 1 || n > std::numeric_limits<int32_t>::max() || d > std::numeric_limits<uint32_t>::max() ||
        n * 100 < d || n > d * 100)
        throw py::value_error("par: " + std::string(py::repr(par)) + " must lie within 1/100..100");
    s.parNum = static_cast<int32_t>(n);
    s.parDen = static_cast<uint32_t>(d);
    s.maxPixels = wholeIn(maxPixels, "max_pixels", 1, kPngMaxPixelsCeiling);

    const std::vector<ControlInfo>& known = registeredControls();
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
        s.tracks[found] = controlTrack(known[static_cast<size_t>(found)], item.second);
    }
    return s;
}

// An H x W x 3 or 4 array of uint8 or uint16, checked with the interpreter's
// lock held; its pixels are read later without it. Any strides are read, so
// a slice or a transposed view needs no copy of its own.
struct LayerView {
    const uint8_t* base = nullptr;
    py::ssize_t strideY = 0, strideX = 0, strideC = 0;
    int32_t width = 0, height = 0;
    int channels = 4;
    bool eight = true;
    py::object keepAlive;  // the array, while its pixels are read
};

LayerView viewOf(py::handle object, const RenderSettings& settings) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error("the layer must be a NumPy array, not " + std::string(py::str(object.get_type())));
    const py::array array = py::reinterpret_borrow<py::array>(object);
    const bool eight = array.dtype().is(py::dtype::of<uint8_t>());
    const bool sixteen = array.dtype().is(py::dtype::of<uint16_t>());
    if (!eight && !sixteen)
        throw py::value_error("the layer's dtype is " + std::string(py::str(array.dtype())) +
                              "; it must be uint8 or uint16 (native byte order)");
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4)) {
        std::string shape;
        for (py::ssize_t i = 0; i < array.ndim(); ++i) shape += (i ? " x " : "") + std::to_string(array.shape(i));
        throw py::value_error("the layer's shape is (" + shape + "); it must be height x width x 3 or 4");
    }
    const int64_t height = array.shape(0), width = array.shape(1);
    if (width < 1 || height < 1) throw py::value_error("the layer has no pixels");
    if (width > kPngMaxSide || height > kPngMaxSide || width * height > settings.maxPixels)
        throw py::value_error("the layer of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is larger than max_pixels (" + std::to_string(settings.maxPixels) +
                              ", as the command line's --max-pixels) or " + std::to_string(kPngMaxSide) +
                              " pixels a side");
    LayerView view;
    view.base = static_cast<const uint8_t*>(array.data());
    view.strideY = array.strides(0);
    view.strideX = array.strides(1);
    view.strideC = array.strides(2);
    view.width = static_cast<int32_t>(width);
    view.height = static_cast<int32_t>(height);
    view.channels = static_cast<int>(array.shape(2));
    view.eight = eight;
    view.keepAlive = py::reinterpret_borrow<py::object>(object);
    return view;
}

// The view's samples into RGBA, four a pixel; a missing alpha is opaque.
// Rows whose pixels lie packed (the common, contiguous case) are read with
// fixed offsets, which the compiler vectorises; any other strides sample by sample.
template <class Sample, int Channels>
void readSamples(const LayerView& view, uint16_t* to) {
    constexpr uint16_t opaque = std::numeric_limits<Sample>::max();
    const bool packed = view.strideC == py::ssize_t(sizeof(Sample)) &&
                        view.strideX == py::ssize_t(sizeof(Sample)) * Channels;
    for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* row = view.base + y * view.strideY;
        if (packed) {
            for (int32_t x = 0; x < view.width; ++x, to += 4) {
                Sample v[Channels];
                std::memcpy(v, row + static_cast<size_t>(x) * sizeof v, sizeof v);
                for (int c = 0; c < Channels; ++c) to[c] = v[c];
                if (Channels == 3) to[3] = opaque;
            }
            continue;
        }
        for (int32_t x = 0; x < view.width; ++x, to += 4) {
            const uint8_t* from = row + x * view.strideX;
            for (int c = 0; c < Channels; ++c) {
                Sample v;
                std::memcpy(&v, from + c * view.strideC, sizeof v);
                to[c] = v;
            }
            if (Channels == 3) to[3] = opaque;
        }
    }
}

// The view's pixels as the RGBA image the command line reads from a PNG
// file of that depth.
void imageInto(const LayerView& view, PngImage& image) {
    image.width = view.width;
    image.height = view.height;
    image.bitDepth = view.eight ? 8 : 16;
    image.samples.resize(static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4);
    uint16_t* to = image.samples.data();
    if (view.eight) view.channels == 4 ? readSamples<uint8_t, 4>(view, to) : readSamples<uint8_t, 3>(view, to);
    else view.channels == 4 ? readSamples<uint16_t, 4>(view, to) : readSamples<uint16_t, 3>(view, to);
}

PngImage imageOf(const LayerView& view) {
    PngImage image;
    imageInto(view, image);
    return image;
}

// The world's pixels as an H x W x 4 RGBA array: uint8 for an 8-bit world,
// uint16 on the 0..65535 scale for a 16-bit one, as the command line writes them.
template <class Sample>
void arrayFromWorld(const PF_EffectWorld& world, Sample* to) {
    const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
    const auto* base = static_cast<const uint8_t*>(world.data);
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x, to += 4) worldPixelSamples(row, x, deep, to);
    }
}

// A new array for the rendered frame, of the world's depth.
py::array newFrameArray(int32_t width, int32_t height, bool deep) {
    const std::vector<py::ssize_t> shape = {height, width, 4};
    if (deep) return py::array_t<uint16_t>(shape);
    return py::array_t<uint8_t>(shape);
}

void fillFrameArray(const PF_EffectWorld& world, py::array& frame, bool deep) {
    if (deep) arrayFromWorld(world, static_cast<uint16_t*>(frame.mutable_data()));
    else arrayFromWorld(world, static_cast<uint8_t*>(frame.mutable_data()));
}

// One effect instance set up for a run of frames, as the command line sets
// up each of its instances, and set down when it goes. Frames must come in
// ascending order; the ones skipped are rendered on a 1 x 1 layer and
// discarded, so the sequence state at each full frame is the one a run
// rendering every frame from frame 0 has (the command line's --preroll).
struct EffectInstance {
    const RenderSettings& settings;
    EffectHost host;
    bool deep;
    bool interruptible = false;  // on the interpreter's main thread
    bool globalUp = false, sequenceUp = false;
    int64_t next = 0;  // the first frame not yet rendered
    HostWorld tinyLayer, tinyOutput;

    EffectInstance(const RenderSettings& s, bool deepWorlds) : settings(s), host(&MainEntry), deep(deepWorlds) {}

    // Sets the instance up to render from firstFrame, as the command line's
    // run does; with preroll, frames 0 .. firstFrame - 1 are rendered first
    // on the 1 x 1 layer. Whatever was set up is set down by the destructor,
    // also after a failure here.
    void start(int64_t firstFrame, const PF_EffectWorld& layer, bool preroll) {
        host.setTimeBase(100u * settings.fpsNum, static_cast<int32_t>(100u * settings.fpsDen));
        host.setScales(settings.downsampleX, settings.downsampleY, settings.parNum, settings.parDen);
        bindControls(host, settings.tracks);
        host.worlds.maxPixels = std::max<int64_t>(host.worlds.maxPixels, kPngMaxPixelsCeiling);
        tinyLayer.allocate(1, 1, deep);
        tinyOutput.allocate(1, 1, deep);
        PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
        globalUp = true;
        if (code != PF_Err_NONE) fail("global setup", code);
        code = host.send(PF_Cmd_PARAMS_SETUP);
        if (code != PF_Err_NONE) fail("parameter setup", code);
        const std::string paramsError = checkRegisteredParams(host);
        if (!paramsError.empty()) throw EffectError(paramsError);
        host.prepareRender(static_cast<double>(firstFrame), layer);
        code = host.send(PF_Cmd_SEQUENCE_SETUP);
        sequenceUp = true;
        if (code != PF_Err_NONE) fail("sequence setup", code);
        next = preroll ? 0 : firstFrame;
    }
    ~EffectInstance() {
        if (sequenceUp) host.send(PF_Cmd_SEQUENCE_SETDOWN);
        if (globalUp) host.send(PF_Cmd_GLOBAL_SETDOWN);
    }
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    [[noreturn]] void fail(const std::string& what, PF_Err code) const {
        throw EffectError(what + ": error " + std::to_string(code) + ": " + host.describeFailure(code));
    }

    PF_Err send(int64_t frame, const PF_EffectWorld& layer, const PF_EffectWorld& output) {
        host.in.current_time = settings.timeOf(frame);
        host.prepareRender(static_cast<double>(frame), layer);
        // The effect gets a copy of the record; the pixels are read from the host's own.
        PF_EffectWorld handed = output;
        return host.send(PF_Cmd_RENDER, &handed);
    }

    // Brings the sequence state to frame (next <= frame) through discarded renders.
    void skipTo(int64_t frame) {
        for (; next < frame; ++next) {
            // A pre-roll of millions of frames takes seconds: Ctrl-C stops it.
            if (interruptible && (next & 0xFFFF) == 0xFFFF && signalRaised()) throw Interrupted{};
            const PF_Err code = send(next, tinyLayer.world, tinyOutput.world);
            if (code != PF_Err_NONE) fail("pre-roll frame " + std::to_string(next), code);
        }
    }

    void render(int64_t frame, const PF_EffectWorld& layer, HostWorld& output) {
        skipTo(frame);
        output.allocate(layer.width, layer.height, deep);
        const PF_Err code = send(frame, layer, output.world);
        if (code != PF_Err_NONE) fail("frame " + std::to_string(frame), code);
        next = frame + 1;
    }
};

py::array render(py::handle layerObject, py::handle frameObject, py::handle fps, py::handle depth,
                 py::handle downsample, py::handle par, bool preroll, py::handle maxPixels, const py::kwargs& controls) {
    const RenderSettings settings = settingsFrom(fps, depth, downsample, par, maxPixels, controls);
    const int64_t frame = wholeIn(frameObject, "frame", 0, std::numeric_limits<int32_t>::max());
    settings.checkFrame(frame);
    const LayerView view = viewOf(layerObject, settings);
    const bool deep = settings.depth ? settings.depth == 16 : !view.eight;
    const int32_t width = (view.width + settings.downsampleX - 1) / settings.downsampleX;
    const int32_t height = (view.height + settings.downsampleY - 1) / settings.downsampleY;
    py::array result = newFrameArray(width, height, deep);
    const bool interruptible = onMainThread();
    try {
        py::gil_scoped_release released;
        HostWorld layer, output;
        layerFromImage(imageOf(view), settings.downsampleX, settings.downsampleY, deep, layer);
        EffectInstance effect(settings, deep);
        effect.interruptible = interruptible;
        // Without the pre-roll the frame renders as a range started fresh at it does.
        effect.start(frame, layer.world, preroll);
        effect.render(frame, layer.world, output);
        fillFrameArray(output.world, result, deep);
    } catch (const Interrupted&) {
        throw py::error_already_set();
    }
    return result;
}

// Frames of one animation through one effect instance: in order through the
// effect's incremental path, any other frame exactly through a fresh
// instance and a pre-roll (or discarded renders up to it, going forward).
class Sequence {
public:
    Sequence(py::object source, py::handle fps, py::handle frames, py::handle depth, py::handle downsample,
             py::handle par, py::handle maxPixels, const py::kwargs& controls)
        : settings_(settingsFrom(fps, depth, downsample, par, maxPixels, controls)) {
        if (!frames.is_none()) frames_ = wholeIn(frames, "frames", 0, std::numeric_limits<int32_t>::max());
        if (PyCallable_Check(source.ptr()) && !py::isinstance<py::array>(source)) {
            callable_ = std::move(source);
        } else {
            // A fixed layer is copied once: later changes to the array do not reach the frames.
            const LayerView view = viewOf(source, settings_);
            deep_ = settings_.depth ? settings_.depth == 16 : !view.eight;
            fixed_ = std::make_unique<HostWorld>();
            layerFromImage(imageOf(view), settings_.downsampleX, settings_.downsampleY, deep_, *fixed_);
            depthKnown_ = true;
        }
    }

    py::array frame(py::handle frameObject) {
        const int64_t frame = wholeIn(frameObject, "frame", 0, std::numeric_limits<int32_t>::max());
        settings_.checkFrame(frame);
        if (frames_ >= 0 && frame >= frames_)
            throw py::index_error("frame " + std::to_string(frame) + " is past the sequence's " +
                                  std::to_string(frames_) + " frames");
        LayerView view;
        if (!fixed_) {
            view = viewOf(callable_(frame), settings_);
            // Written before the first render only, with the interpreter's lock held.
            if (!depthKnown_) {
                deep_ = settings_.depth ? settings_.depth == 16 : !view.eight;
                width_ = view.width;
                height_ = view.height;
                depthKnown_ = true;
            } else if (view.width != width_ || view.height != height_) {
                throw py::value_error("frame " + std::to_string(frame) + ": the layer is " +
                                      std::to_string(view.width) + " x " + std::to_string(view.height) +
                                      " pixels, the sequence's first was " + std::to_string(width_) + " x " +
                                      std::to_string(height_));
            }
        }
        const int32_t width = fixed_ ? fixed_->world.width : (width_ + settings_.downsampleX - 1) / settings_.downsampleX;
        const int32_t height =
            fixed_ ? fixed_->world.height : (height_ + settings_.downsampleY - 1) / settings_.downsampleY;
        py::array result = newFrameArray(width, height, deep_);
        const bool interruptible = onMainThread();
        try {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> guard(mutex_);
            // A footage frame goes through buffers kept from one frame to the next.
            if (!fixed_) {
                imageInto(view, image_);
                layerFromImage(image_, settings_.downsampleX, settings_.downsampleY, deep_, layer_);
            }
            const PF_EffectWorld& layer = fixed_ ? fixed_->world : layer_.world;
            try {
                if (!effect_ || frame < effect_->next) {
                    effect_.reset();
                    effect_ = std::make_unique<EffectInstance>(settings_, deep_);
                    effect_->start(frame, layer, true);
                }
                effect_->interruptible = interruptible;
                effect_->render(frame, layer, output_);
            } catch (...) {
                // An instance that failed midway is not trusted with the next frame.
                effect_.reset();
                throw;
            }
            fillFrameArray(output_.world, result, deep_);
        } catch (const Interrupted&) {
            throw py::error_already_set();
        }
        return result;
    }

    int64_t length() const {
        if (frames_ < 0) throw py::type_error("the Sequence was made without frames=: it has no length");
        return frames_;
    }
    int64_t frames() const { return frames_; }
    bool footage() const { return !fixed_; }

private:
    RenderSettings settings_;
    int64_t frames_ = -1;
    py::object callable_;
    std::unique_ptr<HostWorld> fixed_;
    bool deep_ = false, depthKnown_ = false;
    int32_t width_ = 0, height_ = 0;
    std::mutex mutex_;
    std::unique_ptr<EffectInstance> effect_;
    PngImage image_;
    HostWorld layer_, output_;
};

// Frames 0, 1, 2, ... of a Sequence: up to its frames= count, or for a
// callable layer until it raises IndexError or StopIteration (footage ended).
struct SequenceIterator {
    Sequence& sequence;
    py::object keepAlive;
    int64_t next = 0;

    py::array advance() {
        if (sequence.frames() >= 0 && next >= sequence.frames()) throw py::stop_iteration();
        try {
            py::array frame = sequence.frame(py::int_(next));
            ++next;
            return frame;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_IndexError) || e.matches(PyExc_StopIteration)) throw py::stop_iteration();
            throw;
        }
    }
};

py::list controls() {
    py::list list;
    for (int i = 0; i < kControlCount; ++i) {
        const ControlInfo& c = registeredControls()[static_cast<size_t>(i)];
        const bool integer = c.form == ControlForm::Integer;
        auto value = [&](int64_t raw) -> py::object {
            if (integer) return py::int_(raw);
            return py::float_(static_cast<double>(raw) / 65536.0);
        };
        py::dict d;
        d["name"] = c.name;
        d["keyword"] = keywordOf(c);
        d["kind"] = integer ? "integer" : c.form == ControlForm::Angle ? "angle" : "number";
        d["min"] = value(c.rawMin);
        d["max"] = value(c.rawMax);
        d["default"] = value(c.rawDefault);
        d["range"] = c.rangeText;
        d["percent"] = c.percentAllowed;
        d["description"] = kControlOptions[i].picture;
        list.append(d);
    }
    return list;
}

py::array readPngFile(const std::string& path, py::handle maxPixels) {
    const int64_t limit = wholeIn(maxPixels, "max_pixels", 1, kPngMaxPixelsCeiling);
    PngImage image;
    std::string error;
    {
        py::gil_scoped_release released;
        error = readPng(path, image, limit).message;
    }
    if (!error.empty()) throw py::value_error(error);
    const bool sixteen = image.bitDepth == 16;
    py::array result = newFrameArray(image.width, image.height, sixteen);
    if (sixteen) {
        std::memcpy(result.mutable_data(), image.samples.data(), image.samples.size() * sizeof(uint16_t));
    } else {
        auto* to = static_cast<uint8_t*>(result.mutable_data());
        for (size_t i = 0; i < image.samples.size(); ++i) to[i] = static_cast<uint8_t>(image.samples[i]);
    }
    return result;
}

void writePngFile(const std::string& path, py::handle array, int compression) {
    if (compression < 0 || compression > 9) throw py::value_error("compression must lie within 0..9");
    RenderSettings any;
    any.maxPixels = kPngMaxPixelsCeiling;
    const LayerView view = viewOf(array, any);
    std::string error;
    {
        py::gil_scoped_release released;
        error = writePng(path, imageOf(view), compression).message;
    }
    if (!error.empty()) throw py::value_error(error);
}

}  // namespace

PYBIND11_MODULE(glimmerflight, m) {
    m.doc() = "The Glimmerflight star field effect on NumPy arrays, frame for frame what the glimmerflight "
              "command line renders.";
    py::register_exception<EffectError>(m, "Error", PyExc_RuntimeError);
    mainThreadIdent = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    m.attr("MAX_PIXELS") = py::int_(kPngMaxPixels);

    m.def("controls", &controls,
          "The effect's six controls as it registers them: a list of dicts with name, keyword, kind, min, max, "
          "default, range, percent and description.");
    m.def("render", &render, py::arg("layer"), py::arg("frame"), py::arg("fps") = 24, py::arg("depth") = py::none(),
          py::arg("downsample") = 1, py::arg("par") = 1, py::arg("preroll") = true,
          py::arg("max_pixels") = kPngMaxPixels,
          "render(layer, frame, fps=24, depth=None, downsample=1, par=1, preroll=True, max_pixels=MAX_PIXELS, "
          "**controls) -> a new H x W x 4 array.\n\n"
          "layer: H x W x 4 (or x 3, then opaque) uint8 or uint16 (0..65535). depth: 8 or 16, by default the "
          "layer's. Controls are keywords named like the command line's options (scatter, speed, phase, grid, "
          "size, blend), each a number, an option text such as '50%', or a keyframe dict {frame: value}. With "
          "preroll (the default) the frame is the one a run from frame 0 renders, as render --preroll; "
          "without, the one a range started fresh at it renders.");
    py::class_<Sequence>(m, "Sequence",
                         "Sequence(layer_or_callable, fps=24, frames=None, depth=None, downsample=1, par=1, "
                         "max_pixels=MAX_PIXELS, **controls): seq[frame] renders any frame exactly; frames in "
                         "order go through the effect's incremental path. A callable layer is called with each "
                         "frame number and returns that frame's array.")
        .def(py::init<py::object, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      const py::kwargs&>(),
             py::arg("layer"), py::arg("fps") = 24, py::arg("frames") = py::none(), py::arg("depth") = py::none(),
             py::arg("downsample") = 1, py::arg("par") = 1, py::arg("max_pixels") = kPngMaxPixels)
        .def("__getitem__", &Sequence::frame, py::arg("frame"))
        .def("__len__", &Sequence::length)
        .def("__iter__", [](py::object self) {
            Sequence& sequence = self.cast<Sequence&>();
            // One picture and no count would give frames without end.
            if (sequence.frames() < 0 && !sequence.footage())
                throw py::type_error("a Sequence of one array iterates only with frames=; ask for seq[frame] instead");
            return SequenceIterator{sequence, self, 0};
        });
    py::class_<SequenceIterator>(m, "SequenceIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &SequenceIterator::advance);
    m.def("read_png", &readPngFile, py::arg("path"), py::arg("max_pixels") = kPngMaxPixels,
          "read_png(path) -> H x W x 4 RGBA array, uint8 or uint16 by the file's depth, read as the command line "
          "reads its input.");
    m.def("write_png", &writePngFile, py::arg("path"), py::arg("array"), py::arg("compression") = 1,
          "write_png(path, array, compression=1): an H x W x 3 or 4 uint8 or uint16 array as an RGBA PNG file.");
}
