// Commands of the glimmerflight program and the render run that drives the
// effect module frame by frame.
#include "cli/app.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "imageio/frame_writer.h"
#include "imageio/world_image.h"
#include "platform/module_loader.h"
#include "cli/numbers.h"
#include "cli/option_table.h"
#include "cli/inspect.h"
#include "platform/platform.h"
#include "imageio/png_io.h"
#include "cli/progress.h"
#include "cli/render_options.h"
#include "video/video_output.h"
#include "hostkit/effect_host.h"

#ifndef GLIMMERFLIGHT_VERSION
#define GLIMMERFLIGHT_VERSION "2.1.0"
#endif

namespace {

std::string moduleFor(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const std::string folder = executableFolder();
    const std::string beside = folder + defaultEffectModuleName();
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    // Installed, the module lives in the library folder, at a fixed place
    // relative to the program's folder (packaging/glimmerflight.cmake).
    std::error_code ignored;
    if (!folder.empty() && !std::filesystem::exists(std::filesystem::u8path(beside), ignored)) {
        const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + defaultEffectModuleName();
        if (std::filesystem::exists(std::filesystem::u8path(installed), ignored)) return installed;
    }
#endif
    return beside;
}

// Loads and unloads the module around one command.
struct ModuleScope {
    EffectModule module;
    ~ModuleScope() { unloadEffectModule(module); }
};

// Messages quote arguments and file names; their control characters are shown
// as '?' so that a message stays one line and cannot drive the terminal.
void failLine(std::ostream& err, const std::string& message) {
    std::string line = message;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    err << "glimmerflight: " << line << '\n';
}

std::string codeFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return what + ": error " + std::to_string(code) + ": " + host.describeFailure(code);
}

// Options of about and params: only --effect.
int parseModuleOnlyOptions(const std::vector<std::string>& args, std::string& effect, std::ostream& err) {
    const unsigned command = args[0] == "about" ? kCmdAbout : kCmdParams;
    RenderOptions options;
    const std::string error = parseCommandLine(command, std::vector<std::string>(args.begin() + 1, args.end()), options);
    if (!error.empty()) {
        failLine(err, error);
        return kExitUsage;
    }
    effect = options.effect;
    return kExitOk;
}

// The controls the effect registers, for the usage; the reason when the module
// cannot say.
std::vector<ControlInfo> registeredControls(const std::string& effect, std::string& error) {
    ModuleScope scope;
    error = loadEffectModule(moduleFor(effect), scope.module);
    if (!error.empty()) return {};
    EffectHost host(scope.module.entry);
    bindControls(host, nullptr);
    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    if (code == PF_Err_NONE) {
        code = host.send(PF_Cmd_PARAMS_SETUP);
        if (code != PF_Err_NONE) error = codeFailure(host, "parameter setup", code);
        else error = checkRegisteredParams(host);
    } else {
        error = codeFailure(host, "global setup", code);
    }
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return error.empty() ? controlsFromParams(host.addedParams) : std::vector<ControlInfo>();
}

void printHelp(std::ostream& out, const std::string& effect) {
    std::string error;
    const std::vector<ControlInfo> controls = registeredControls(effect, error);
    printUsage(out, controls, error);
}

int runAbout(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string effect;
    if (int code = parseModuleOnlyOptions(args, effect, err)) return code;
    ModuleScope scope;
    const std::string path = moduleFor(effect);
    const std::string loadError = loadEffectModule(path, scope.module);
    if (!loadError.empty()) {
        failLine(err, loadError);
        return kExitFailure;
    }
    EffectHost host(scope.module.entry);
    const PF_Err code = host.send(PF_Cmd_ABOUT);
    if (code != PF_Err_NONE) {
        failLine(err, codeFailure(host, "about", code));
        return kExitFailure;
    }
    std::string text = host.out.return_msg;
    for (char& c : text)
        if (c == '\r') c = '\n';
    out << text << '\n';
    return kExitOk;
}

const char* typeName(int32_t type) {
    switch (type) {
        case PF_Param_SLIDER: return "integer slider";
        case PF_Param_FIX_SLIDER: return "number slider";
        case PF_Param_ANGLE: return "angle";
        default: return "other";
    }
}

std::string pad(std::string text, size_t width) {
    if (text.size() < width) text += std::string(width - text.size(), ' ');
    return text;
}

int runParams(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string effect;
    if (int code = parseModuleOnlyOptions(args, effect, err)) return code;
    ModuleScope scope;
    const std::string loadError = loadEffectModule(moduleFor(effect), scope.module);
    if (!loadError.empty()) {
        failLine(err, loadError);
        return kExitFailure;
    }
    EffectHost host(scope.module.entry);
    bindControls(host, nullptr);
    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    if (code != PF_Err_NONE) {
        failLine(err, codeFailure(host, "global setup", code));
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        return kExitFailure;
    }
    code = host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) {
        failLine(err, codeFailure(host, "parameter setup", code));
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        return kExitFailure;
    }
    out << pad("option", 13) << pad("control", 19) << pad("type", 16) << pad("valid range", 22)
        << pad("slider range", 16) << "default\n";
    for (size_t i = 0; i < host.addedParams.size(); ++i) {
        const PF_ParamDef& def = host.addedParams[i];
        std::string valid, slider, dflt;
        bool percent = false;
        if (def.param_type == PF_Param_FIX_SLIDER) {
            const PF_FixedSliderDef& f = def.u.fd;
            percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            valid = formatFixed(f.valid_min) + " .. " + formatFixed(f.valid_max);
            slider = formatFixed(f.slider_min) + " .. " + formatFixed(f.slider_max);
            dflt = formatFixed(f.dephault);
            if (percent) dflt += " (" + formatFixed(int64_t(f.dephault) * 100) + "%)";
        } else if (def.param_type == PF_Param_SLIDER) {
            const PF_SliderDef& s = def.u.sd;
            valid = std::to_string(s.valid_min) + " .. " + std::to_string(s.valid_max);
            slider = std::to_string(s.slider_min) + " .. " + std::to_string(s.slider_max);
            dflt = std::to_string(s.dephault);
        } else if (def.param_type == PF_Param_ANGLE) {
            valid = "any (degrees)";
            slider = "-";
            dflt = formatFixed(def.u.ad.dephault);
        }
        if (percent) valid += " (shown as %)";
        const std::string option = i < static_cast<size_t>(kControlCount) ? kControlOptions[i].option : "";
        out << pad(option, 13) << pad(def.name, 19) << pad(typeName(def.param_type), 16) << pad(valid, 22)
            << pad(slider, 16) << dflt << '\n';
    }
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return kExitOk;
}

// Everything of one render run that needs cleaning up, in one place.
struct RenderRun {
    EffectHost& host;
    bool sequenceUp = false;
    bool globalUp = false;

    ~RenderRun() {
        if (sequenceUp) host.send(PF_Cmd_SEQUENCE_SETDOWN);
        if (globalUp) host.send(PF_Cmd_GLOBAL_SETDOWN);
    }
};

// A missing or read-only output folder is found before any frame is rendered,
// by creating and removing the first frame's temporary file.
std::string checkOutputWritable(const std::string& path) {
    const std::string temporary = temporaryFor(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
    std::fclose(file);
    removeFileQuietly(temporary);
    return {};
}

using StatsClock = std::chrono::steady_clock;

double secondsSince(StatsClock::time_point start) {
    return std::chrono::duration<double>(StatsClock::now() - start).count();
}

// Where the time of a render run went, for --stats.
struct RenderStats {
    double decode = 0, render = 0, encode = 0, write = 0, wait = 0;
    int64_t frames = 0;
    int jobs = 0;  // writer threads; 0 when the frames went to a video encoder

    void print(std::ostream& err, double total) const {
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        char line[160];
        auto phase = [&](const char* name, double seconds, const char* note) {
            std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame%s\n", name, seconds,
                          seconds / n, note);
            err << line;
        };
        const std::string threads = jobs > 0 ? ", summed over " + std::to_string(jobs) + " writer threads" : "";
        phase("decode", decode, "  (read and convert the input, once)");
        phase("effect render", render, "");
        phase("encode", encode, jobs > 0 ? (threads + " (includes the encoder's file writes)").c_str() : "  (to the video encoder)");
        phase("write", write, jobs > 0 ? (threads + " (put in place)").c_str() : "  (the video encoder finishing)");
        if (jobs > 0) phase("render waits", wait, "  (for a frame buffer while every one is being written)");
        std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame, %.2f frames per second\n",
                      "total", total, total / n, frames > 0 && total > 0 ? static_cast<double>(frames) / total : 0.0);
        err << line;
    }
};

int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    RenderOptions options;
    const std::string usageError =
        parseRenderOptions(std::vector<std::string>(args.begin() + 1, args.end()), options);
    if (!usageError.empty()) {
        failLine(err, usageError);
        return kExitUsage;
    }
    if (options.help) {
        printHelp(out, options.effect);
        return kExitOk;
    }
    std::string encoder;
    if (options.video != VideoFormat::none) {
        encoder = findProgramOnPath("ffmpeg");
        if (encoder.empty()) {
            failLine(err, missingEncoderMessage(options.video));
            return kExitUsage;
        }
    }
    const StatsClock::time_point runStart = StatsClock::now();
    RenderStats stats;
    PngImage image;
    const std::string readError = readPng(options.input, image, options.maxPixels);
    if (!readError.empty()) {
        failLine(err, readError);
        return kExitUsage;
    }
    const bool deep = options.depth ? options.depth == 16 : image.bitDepth == 16;
    const std::string outputError = checkOutputWritable(options.pattern.pathFor(options.firstFrame));
    if (!outputError.empty()) {
        failLine(err, outputError);
        return kExitUsage;
    }

    ModuleScope scope;
    const std::string loadError = loadEffectModule(moduleFor(options.effect), scope.module);
    if (!loadError.empty()) {
        failLine(err, loadError);
        return kExitFailure;
    }

    HostWorld layer, output;
    layerFromImage(image, options.downsampleX, options.downsampleY, deep, layer);
    image = PngImage{};
    stats.decode = secondsSince(runStart);

    EffectHost host(scope.module.entry);
    host.setTimeBase(options.timeScale(), options.timeStep());
    host.setScales(options.downsampleX, options.downsampleY, options.parNum, options.parDen);
    bindControls(host, options.tracks);

    const int64_t frameCount = options.lastFrame - options.firstFrame + 1;
    ProgressDisplay progress(err, !options.quiet && stderrIsTerminal(), frameCount);
    host.onProgress = [&progress](int32_t current, int32_t total) {
        progress.rows(current, total);
        return interruptRequested();
    };
    auto fail = [&](const std::string& message) {
        progress.clear();
        failLine(err, message);
        return kExitFailure;
    };

    {
        RenderRun run{host};
        PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
        run.globalUp = true;
        if (code != PF_Err_NONE) return fail(codeFailure(host, "global setup", code));
        code = host.send(PF_Cmd_PARAMS_SETUP);
        if (code != PF_Err_NONE) return fail(codeFailure(host, "parameter setup", code));
        const std::string paramsError = checkRegisteredParams(host);
        if (!paramsError.empty()) return fail(paramsError);
        // The control options are checked against what the effect registered.
        const std::string controlsError = resolveControls(controlsFromParams(host.addedParams), options);
        if (!controlsError.empty()) {
            progress.clear();
            failLine(err, controlsError);
            return kExitUsage;
        }
        host.prepareRender(static_cast<double>(options.firstFrame), layer.world);
        code = host.send(PF_Cmd_SEQUENCE_SETUP);
        run.sequenceUp = true;
        if (code != PF_Err_NONE) return fail(codeFailure(host, "sequence setup", code));

        VideoWriter video;
        if (options.video != VideoFormat::none) {
            VideoSettings settings;
            settings.format = options.video;
            settings.width = layer.world.width;
            settings.height = layer.world.height;
            settings.deep = deep;
            settings.opaque = options.backgroundGiven || !videoFormatHasAlpha(options.video);
            settings.background = options.background;
            settings.fpsNum = options.fpsNum;
            settings.fpsDen = options.fpsDen;
            const std::string path = options.pattern.pathFor(options.firstFrame);
            const std::string startError = video.start(encoder, settings, path, temporaryFor(path));
            if (!startError.empty()) return fail(startError);
            output.allocate(layer.world.width, layer.world.height, deep);
        }
        // PNG frames are encoded and written on their own threads while the
        // next frames render; the effect itself stays on this one.
        std::unique_ptr<FrameWriter> writer;
        if (!video.running) {
            int jobs = options.jobs;
            if (jobs == 0) {
                // One per processor, but no more than keep the frames in flight
                // (the world, its samples and the encoder's rows) within about 1 GiB.
                const int64_t pixels = int64_t(layer.world.width) * layer.world.height;
                const int64_t perFrame = pixels * (deep ? 8 + 8 + 8 : 4 + 8 + 4);
                const int64_t byMemory = perFrame > 0 ? (int64_t(1) << 30) / perFrame : 1;
                jobs = static_cast<int>(std::min<int64_t>(std::thread::hardware_concurrency(), byMemory));
            }
            if (jobs < 1) jobs = 1;
            if (static_cast<int64_t>(jobs) > frameCount) jobs = static_cast<int>(frameCount);
            writer = std::make_unique<FrameWriter>(jobs, options.pngCompression, layer.world.width,
                                                   layer.world.height, deep);
            stats.jobs = jobs;
        }
        // A failed write of an earlier frame is reported before anything
        // that went wrong after it.
        auto failAfterWrites = [&](const std::string& message) {
            const std::string writeError = writer ? writer->finish() : std::string();
            return fail(writeError.empty() ? message : writeError);
        };
        const char* const interrupted = video.running ? ": interrupted; no video written"
                                                      : ": interrupted; no file written for this frame";
        installInterruptHandler();
        for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
            const std::string where = "frame " + std::to_string(frame);
            progress.beginFrame(frame);
            host.in.current_time = options.timeOf(frame);
            host.prepareRender(static_cast<double>(frame), layer.world);
            HostWorld& target = writer ? writer->take() : output;
            if (!writer) output.clear();
            // The effect gets a copy of the record; the file is written from
            // the host's own, whatever the effect did to the copy.
            PF_EffectWorld handed = target.world;
            const StatsClock::time_point renderStart = StatsClock::now();
            code = host.send(PF_Cmd_RENDER, &handed);
            stats.render += secondsSince(renderStart);
            if (interruptRequested()) return failAfterWrites(where + interrupted);
            if (code != PF_Err_NONE) return failAfterWrites(codeFailure(host, where, code));
            if (writer) {
                writer->submit(frame, options.pattern.pathFor(frame));
                if (writer->failed()) return fail(writer->finish());
            } else {
                const StatsClock::time_point encodeStart = StatsClock::now();
                const std::string writeError = video.addFrame(output.world);
                stats.encode += secondsSince(encodeStart);
                if (writeError == "interrupted") return fail(where + interrupted);
                if (!writeError.empty()) return fail(where + ": " + writeError);
            }
            ++stats.frames;
            progress.endFrame();
        }
        if (writer) {
            const std::string writeError = writer->finish();
            if (!writeError.empty()) return fail(writeError);
            const FrameWriteTimes times = writer->times();
            stats.encode = times.encode;
            stats.write = times.write;
            stats.wait = writer->waitSeconds();
            stats.jobs = std::max(1, writer->writerThreads());
        }
        if (video.running) {
            const StatsClock::time_point finishStart = StatsClock::now();
            const std::string videoError = video.finish();
            stats.write += secondsSince(finishStart);
            if (!videoError.empty()) return fail(videoError);
        }

        run.sequenceUp = false;
        code = host.send(PF_Cmd_SEQUENCE_SETDOWN);
        if (code != PF_Err_NONE) return fail(codeFailure(host, "sequence setdown", code));
        run.globalUp = false;
        code = host.send(PF_Cmd_GLOBAL_SETDOWN);
        if (code != PF_Err_NONE) return fail(codeFailure(host, "global setdown", code));
    }
    progress.clear();
    if (!options.quiet) err << "glimmerflight: " << progress.summary() << '\n';
    if (options.stats) stats.print(err, secondsSince(runStart));
    return kExitOk;
}

}  // namespace

int runGlimmerflight(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.empty()) {
            failLine(err, "no command given (try --help)");
            return kExitUsage;
        }
        const std::string& command = args[0];
        if (command == "--help" || command == "-h") {
            printHelp(out, std::string());
            return kExitOk;
        }
        if (command == "--version") {
            if (args.size() != 1) {
                failLine(err, "--version takes no arguments");
                return kExitUsage;
            }
            out << "glimmerflight " GLIMMERFLIGHT_VERSION "\n";
            return kExitOk;
        }
        if (command == "render") return runRender(args, out, err);
        if (command == "about") return runAbout(args, out, err);
        if (command == "params") return runParams(args, out, err);
        if (command == "inspect") return runInspect(args, out, err);
        failLine(err, "unknown command '" + command + "' (try --help)");
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        failLine(err, "out of memory");
        return kExitFailure;
    }
}
