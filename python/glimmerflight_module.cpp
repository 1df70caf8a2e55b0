// The glimmerflight Python module: the effect applied to NumPy arrays through
// the host kit, frame for frame what the command line renders.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_world.h"
#include "imageio/png_io.h"
#include "imageio/world_image.h"
#include "python/py_pixels.h"
#include "python/py_values.h"
#include "shell/main_entry.h"

namespace gf {

namespace py = pybind11;
using namespace glimmerpy;

namespace {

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
        const HostError paramsError = checkRegisteredParams(host);
        if (paramsError.failed()) throw EffectError(paramsError.message);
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

}  // namespace gf
