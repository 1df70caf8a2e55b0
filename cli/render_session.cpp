// The render run: the session set up around the effect, then the frame loop.
#include "cli/render_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "imageio/png_io.h"
#include "imageio/still_output.h"
#include "platform/platform.h"
#include "platform/temp_file.h"

// An output that is not a file (a folder, a link, a device, a FIFO, a
// socket) is refused, never replaced, and a missing or read-only folder is
// found by creating and removing a temporary file there, as the frames will
// be written; the output's own name is not touched.
HostError checkOutputWritable(const std::string& path) {
    const std::string refusal = refusalToReplace(path);
    if (!refusal.empty()) return HostError::input("-o: " + refusal);
    TempFile probe;
    const std::string error = createTempFile(path, probe);
    discardTempFile(probe);
    if (!error.empty()) return HostError::input("cannot write " + path + ": " + error);
    return HostError::none();
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

HostError effectFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return HostError::failure(codeFailure(host, what, code));
}

}  // namespace

void RenderStats::print(std::ostream& err, double total) const {
    const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
    char line[160];
    auto phase = [&](const char* name, double seconds, const char* note) {
        std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame%s\n", name, seconds,
                      seconds / n, note);
        err << line;
    };
    const std::string threads = jobs > 0 ? ", summed over " + std::to_string(jobs) + " writer threads" : "";
    phase("decode", decode, "  (read and convert the input)");
    phase("effect render", render, "");
    phase("encode", encode, jobs > 0 ? (threads + " (includes the encoder's file writes)").c_str() : "  (to the video encoder)");
    phase("write", write, jobs > 0 ? (threads + " (put in place)").c_str() : "  (the video encoder finishing)");
    if (jobs > 0) phase("render waits", wait, "  (for a frame buffer while every one is being written)");
    std::snprintf(line, sizeof line, "glimmerflight: stats: %-13s %9.3f s %9.4f s per frame, %.2f frames per second\n",
                  "total", total, total / n, frames > 0 && total > 0 ? static_cast<double>(frames) / total : 0.0);
    err << line;
}

RenderSession::RenderSession(RenderOptions& options, std::ostream& err) : options_(options), err_(err) {}

RenderSession::~RenderSession() {
    if (host_) {
        if (sequenceUp_) host_->send(PF_Cmd_SEQUENCE_SETDOWN);
        if (globalUp_) host_->send(PF_Cmd_GLOBAL_SETDOWN);
    }
}

HostError RenderSession::open() {
    // SIGINT, SIGTERM and SIGHUP from here on only ask the run to stop; it
    // then cleans up and exits with 128 + the signal's number.
    installInterruptHandler();
    if (options_.video != VideoFormat::none) {
        encoder_ = findProgramOnPath("ffmpeg");
        if (encoder_.empty()) return HostError::usage(missingEncoderMessage(options_.video));
    }
    start_ = Clock::now();
    const std::string firstOutput = options_.pattern.pathFor(options_.firstFrame);
    HostError error = checkOutputWritable(firstOutput);
    // A format that needs the still-format module fails here, as its first
    // frame's write would, when the module cannot be loaded.
    if (!error.failed() && options_.video == VideoFormat::none) {
        const std::string notReady = stillOutputReady(options_.still, firstOutput);
        if (!notReady.empty()) error = HostError::failure(notReady);
    }
    if (!error.failed()) error = readInput();
    if (!error.failed()) error = setUpEffect();
    if (!error.failed()) error = startOutput();
    return error;
}

HostError RenderSession::readInput() {
    // The buffers of the whole run are known from the input's size: a run
    // that cannot hold one frame within the budget is refused before any
    // frame is read (a still's from its header, before its pixels).
    const int64_t memoryLimit = options_.memoryLimit > 0 ? options_.memoryLimit : defaultMemoryLimit();
    std::string memoryRefusal;
    bool streamed = false, clip = false;
    auto plan = [&](int32_t width, int32_t height, int bitDepth) -> std::string {
        RunShape shape;
        shape.inputWidth = width;
        shape.inputHeight = height;
        shape.downsampleX = options_.downsampleX;
        shape.downsampleY = options_.downsampleY;
        shape.deep = options_.depth ? options_.depth == 16 : bitDepth == 16;
        shape.frames = options_.lastFrame - options_.firstFrame + 1;
        shape.video = options_.video != VideoFormat::none;
        shape.opaqueVideo = options_.backgroundGiven || !videoFormatHasAlpha(options_.video);
        shape.streamedInput = streamed;
        shape.clipInput = clip;
        shape.still = options_.still;
        shape.pngCompression = options_.pngCompression;
        plan_ = planRun(shape, memoryLimit, options_.jobs > 0 ? options_.jobs : usableProcessors());
        if (plan_.jobs > 0) return {};
        memoryRefusal = "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                        (shape.deep ? "16" : "8") + " bits needs " + formatBytes(plan_.bytes) +
                        ", more than the memory limit of " + formatBytes(memoryLimit) + " (--memory-limit)";
        return memoryRefusal;
    };
    const std::string inputError = openInput(options_, input_, plan);
    if (!inputError.empty()) return HostError::input(memoryRefusal.empty() ? inputError : memoryRefusal);
    deep_ = options_.depth ? options_.depth == 16 : input_.deep;
    // Again with what the input turned out to be: a sequence's or clip's
    // frame count, and its frames read beside the render.
    streamed = !input_.still();
    clip = input_.kind == InputKind::clip;
    if (!plan(input_.width, input_.height, input_.deep ? 16 : 8).empty()) return HostError::input(memoryRefusal);
    // A sequence's first frame was read to learn its size; it is read again below.
    if (!input_.still()) input_.first = PngImage{};
    if (input_.still()) {
        image_ = std::move(input_.first);
    } else {
        std::string readError = input_.start(options_.fpsNum, options_.fpsDen, deep_);
        if (readError.empty()) readError = input_.frame(options_.firstFrame, image_);
        // A stop while the first frame is decoded is a stop like any other
        // (128 + the signal), not a bad input.
        if (readError == "interrupted") return stopped("frame " + std::to_string(options_.firstFrame));
        if (!readError.empty()) return HostError::input(readError);
    }
    const std::string existing = checkNoOverwrite(options_);
    if (!existing.empty()) return HostError::usage(existing);
    // The effect reads its thread limit from the environment when it first renders.
    if (options_.renderThreads > 0) {
        setEnvironmentVariable("GLIMMERFLIGHT_RENDER_THREADS", std::to_string(options_.renderThreads));
    }
    HostError error = module_.load(options_.effect);
    if (error.failed()) return error;
    layerFromImage(image_, options_.downsampleX, options_.downsampleY, deep_, layer_);
    if (input_.still()) image_ = PngImage{};
    stats_.decode = secondsSince(start_);
    return HostError::none();
}

HostError RenderSession::setUpEffect() {
    host_ = std::make_unique<EffectHost>(module_.module.entry);
    EffectHost& host = *host_;
    host.setTimeBase(options_.timeScale(), options_.timeStep());
    host.setScales(options_.downsampleX, options_.downsampleY, options_.parNum, options_.parDen);
    bindControls(host, options_.tracks);

    const int64_t frameCount = options_.lastFrame - options_.firstFrame + 1;
    progress_ = std::make_unique<ProgressDisplay>(err_, !options_.quiet && stderrIsTerminal(), frameCount);
    ProgressDisplay& progress = *progress_;
    host.onProgress = [&progress](int32_t current, int32_t total) {
        progress.rows(current, total);
        return interruptRequested();
    };
    // Once a stop is asked, parameter reads are refused: an effect summing a
    // long history of values then stops at once instead of reading on.
    host.onCall = [](const HostCallInfo& call) -> PF_Err {
        return call.call == HostCall::Checkout && interruptRequested() ? kHostInterrupted : PF_Err_NONE;
    };
    // Every input --max-pixels accepts can have its worlds.
    host.worlds.maxPixels = std::max<int64_t>(host.worlds.maxPixels, kPngMaxPixelsCeiling);

    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    globalUp_ = true;
    if (code != PF_Err_NONE) return effectFailure(host, "global setup", code);
    code = host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) return effectFailure(host, "parameter setup", code);
    const std::string paramsError = checkRegisteredParams(host);
    if (!paramsError.empty()) return HostError::failure(paramsError);
    // The control options are checked against what the effect registered.
    controls_ = controlsFromParams(host.addedParams);
    const std::string controlsError = resolveControls(controls_, options_);
    if (!controlsError.empty()) return HostError::usage(controlsError);
    host.prepareRender(static_cast<double>(options_.firstFrame), layer_.world);
    code = host.send(PF_Cmd_SEQUENCE_SETUP);
    sequenceUp_ = true;
    if (code != PF_Err_NONE) return effectFailure(host, "sequence setup", code);
    return HostError::none();
}

HostError RenderSession::startOutput() {
    if (options_.video != VideoFormat::none) {
        VideoSettings settings;
        settings.format = options_.video;
        settings.width = layer_.world.width;
        settings.height = layer_.world.height;
        settings.deep = deep_;
        settings.opaque = options_.backgroundGiven || !videoFormatHasAlpha(options_.video);
        settings.background = options_.background;
        settings.fpsNum = options_.fpsNum;
        settings.fpsDen = options_.fpsDen;
        settings.crf = options_.crf;
        settings.chroma444 = options_.chroma444;
        lowestTerms(options_.parNum, options_.parDen, settings.parNum, settings.parDen);
        if (input_.kind == InputKind::clip && !input_.clip.audioCodecs.empty()) {
            // The sound of the rendered span, from the clip's own time.
            const int64_t frames = options_.lastFrame - options_.firstFrame + 1;
            settings.audioSource = input_.path;
            settings.audioCodecs = input_.clip.audioCodecs;
            settings.audioStart = double(options_.firstFrame) * options_.fpsDen / options_.fpsNum;
            settings.audioSeconds = double(frames) * options_.fpsDen / options_.fpsNum;
        }
        const std::string path = options_.pattern.pathFor(options_.firstFrame);
        const HostError error = video_.start(encoder_, settings, path);
        if (error.failed()) return error;
        output_.allocate(layer_.world.width, layer_.world.height, deep_);
        return HostError::none();
    }
    // Still frames are encoded and written on their own threads while the
    // next frames render; the effect itself stays on this one. As many
    // writers and frame buffers as the memory plan holds.
    StillSettings still;
    still.format = options_.still;
    still.pngCompression = options_.pngCompression;
    still.backgroundGiven = options_.backgroundGiven;
    still.background[0] = options_.background.red;
    still.background[1] = options_.background.green;
    still.background[2] = options_.background.blue;
    int32_t parNum = 1;
    lowestTerms(options_.parNum, options_.parDen, parNum, still.parDen);
    still.parNum = static_cast<uint32_t>(parNum);
    still.software = "Glimmerflight " GLIMMERFLIGHT_VERSION;
    writer_ = std::make_unique<FrameWriter>(plan_.jobs, still, layer_.world.width, layer_.world.height, deep_,
                                            plan_.worlds, plan_.bandThreads);
    stats_.jobs = plan_.jobs;
    return HostError::none();
}

HostError RenderSession::afterWrites(const HostError& error) {
    const std::string writeError = writer_ ? writer_->finish() : std::string();
    return writeError.empty() ? error : HostError::failure(writeError);
}

HostError RenderSession::stopped(const std::string& where, bool frameDropped) {
    // The frames rendered before the stop are still put in place, as a run of
    // one frame at a time would have; the encoder is ended, no temporary left.
    const char* const what = video_.running ? ": interrupted; no video written"
                             : frameDropped ? ": interrupted; no file written for this frame"
                                            : ": interrupted";
    const HostError error = afterWrites(HostError::interrupted(where + what));
    video_.abandon();
    return error;
}

HostError RenderSession::run() {
    if (options_.preroll && options_.firstFrame > 0) {
        const HostError error = preroll();
        if (error.failed()) return error;
    }
    for (int64_t frame = options_.firstFrame; frame <= options_.lastFrame; ++frame) {
        const HostError error = renderFrame(frame);
        if (error.failed()) return error;
    }
    return HostError::none();
}

HostError RenderSession::preroll() {
    // The travel the effect keeps depends only on the Speed values and the
    // order of the frames, never on the layer: a 1 x 1 layer brings the
    // sequence state to where a run from frame 0 has it.
    EffectHost& host = *host_;
    HostWorld tinyLayer, tinyOutput;
    tinyLayer.allocate(1, 1, deep_);
    tinyOutput.allocate(1, 1, deep_);
    const int64_t total = options_.firstFrame;
    progress_->prerollTotal = total;
    for (int64_t frame = 0; frame < total; ++frame) {
        host.in.current_time = options_.timeOf(frame);
        host.prepareRender(static_cast<double>(frame), tinyLayer.world);
        tinyOutput.clear();
        PF_EffectWorld handed = tinyOutput.world;
        const PF_Err code = host.send(PF_Cmd_RENDER, &handed);
        const std::string where = "pre-roll frame " + std::to_string(frame);
        if (interruptRequested()) return stopped(where);
        if (code != PF_Err_NONE) return effectFailure(host, where, code);
        progress_->prerollFrame(frame + 1, total);
    }
    return HostError::none();
}

HostError RenderSession::renderFrame(int64_t frame) {
    EffectHost& host = *host_;
    const std::string where = "frame " + std::to_string(frame);
    if (interruptRequested()) return stopped(where);
    progress_->beginFrame(frame);
    if (!input_.still() && frame != options_.firstFrame) {
        const Clock::time_point decodeStart = Clock::now();
        const std::string readError = input_.frame(frame, image_);
        if (readError == "interrupted") return stopped(where);
        if (!readError.empty()) return afterWrites(HostError::failure(readError));
        layerFromImage(image_, options_.downsampleX, options_.downsampleY, deep_, layer_);
        stats_.decode += secondsSince(decodeStart);
    }
    host.in.current_time = options_.timeOf(frame);
    host.prepareRender(static_cast<double>(frame), layer_.world);
    HostWorld& target = writer_ ? writer_->take() : output_;
    if (!writer_) output_.clear();
    // The effect gets a copy of the record; the file is written from the
    // host's own, whatever the effect did to the copy.
    PF_EffectWorld handed = target.world;
    const Clock::time_point renderStart = Clock::now();
    const PF_Err code = host.send(PF_Cmd_RENDER, &handed);
    stats_.render += secondsSince(renderStart);
    if (interruptRequested()) return stopped(where);
    if (code != PF_Err_NONE) return afterWrites(effectFailure(host, where, code));
    if (writer_) {
        writer_->submit(frame, options_.pattern.pathFor(frame), controlsText(controls_, options_.tracks, frame));
        if (writer_->failed()) return HostError::failure(writer_->finish());
    } else {
        const Clock::time_point encodeStart = Clock::now();
        const HostError error = video_.addFrame(output_.world);
        stats_.encode += secondsSince(encodeStart);
        if (error.kind == HostError::Kind::Interrupted) return stopped(where);
        if (error.failed()) return error.within(where + ": ");
    }
    ++stats_.frames;
    progress_->endFrame();
    return HostError::none();
}

HostError RenderSession::finish() {
    const std::string afterLast = "after frame " + std::to_string(options_.lastFrame);
    if (writer_) {
        const std::string writeError = writer_->finish();
        if (interruptRequested()) return stopped(afterLast, false);
        if (!writeError.empty()) return HostError::failure(writeError);
        const FrameWriteTimes times = writer_->times();
        stats_.encode = times.encode;
        stats_.write = times.write;
        stats_.wait = writer_->waitSeconds();
        stats_.jobs = std::max(1, writer_->writerThreads());
    }
    if (video_.running) {
        if (interruptRequested()) return stopped(afterLast, false);
        const Clock::time_point finishStart = Clock::now();
        const HostError error = video_.finish();
        stats_.write += secondsSince(finishStart);
        if (error.kind == HostError::Kind::Interrupted)
            return HostError::interrupted(afterLast + ": interrupted; no video written");
        if (error.failed()) return error;
    }
    sequenceUp_ = false;
    PF_Err code = host_->send(PF_Cmd_SEQUENCE_SETDOWN);
    if (code != PF_Err_NONE) return effectFailure(*host_, "sequence setdown", code);
    globalUp_ = false;
    code = host_->send(PF_Cmd_GLOBAL_SETDOWN);
    if (code != PF_Err_NONE) return effectFailure(*host_, "global setdown", code);
    return HostError::none();
}

void RenderSession::clearProgress() {
    if (progress_) progress_->clear();
}

void RenderSession::report(std::ostream& err) const {
    if (!options_.quiet && progress_) err << "glimmerflight: " << progress_->summary() << '\n';
    if (options_.stats) stats_.print(err, secondsSince(start_));
}
