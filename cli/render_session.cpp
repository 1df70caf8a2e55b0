// The render run: the session set up around the effect, then the frame loop.
#include "cli/render_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "imageio/png_io.h"
#include "platform/platform.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A missing or read-only output folder is found before any frame is rendered,
// by creating and removing the first frame's temporary file.
HostError checkOutputWritable(const std::string& path) {
    const std::string temporary = temporaryFor(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return HostError::input("cannot write " + path + ": " + std::strerror(errno));
    std::fclose(file);
    removeFileQuietly(temporary);
    return HostError::none();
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
    phase("decode", decode, "  (read and convert the input, once)");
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
    if (options_.video != VideoFormat::none) {
        encoder_ = findProgramOnPath("ffmpeg");
        if (encoder_.empty()) return HostError::usage(missingEncoderMessage(options_.video));
    }
    start_ = Clock::now();
    HostError error = readInput();
    if (!error.failed()) error = setUpEffect();
    if (!error.failed()) error = startOutput();
    return error;
}

HostError RenderSession::readInput() {
    PngImage image;
    const std::string readError = readPng(options_.input, image, options_.maxPixels);
    if (!readError.empty()) return HostError::input(readError);
    deep_ = options_.depth ? options_.depth == 16 : image.bitDepth == 16;
    HostError error = checkOutputWritable(options_.pattern.pathFor(options_.firstFrame));
    if (error.failed()) return error;
    error = module_.load(options_.effect);
    if (error.failed()) return error;
    layerFromImage(image, options_.downsampleX, options_.downsampleY, deep_, layer_);
    image = PngImage{};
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

    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    globalUp_ = true;
    if (code != PF_Err_NONE) return effectFailure(host, "global setup", code);
    code = host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) return effectFailure(host, "parameter setup", code);
    const std::string paramsError = checkRegisteredParams(host);
    if (!paramsError.empty()) return HostError::failure(paramsError);
    // The control options are checked against what the effect registered.
    const std::string controlsError = resolveControls(controlsFromParams(host.addedParams), options_);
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
        const std::string path = options_.pattern.pathFor(options_.firstFrame);
        const HostError error = video_.start(encoder_, settings, path, temporaryFor(path));
        if (error.failed()) return error;
        output_.allocate(layer_.world.width, layer_.world.height, deep_);
        return HostError::none();
    }
    // PNG frames are encoded and written on their own threads while the
    // next frames render; the effect itself stays on this one.
    const int64_t frameCount = options_.lastFrame - options_.firstFrame + 1;
    int jobs = options_.jobs;
    if (jobs == 0) {
        // One per processor, but no more than keep the frames in flight
        // (the world, its samples and the encoder's rows) within about 1 GiB.
        const int64_t pixels = int64_t(layer_.world.width) * layer_.world.height;
        const int64_t perFrame = pixels * (deep_ ? 8 + 8 + 8 : 4 + 8 + 4);
        const int64_t byMemory = perFrame > 0 ? (int64_t(1) << 30) / perFrame : 1;
        jobs = static_cast<int>(std::min<int64_t>(std::thread::hardware_concurrency(), byMemory));
    }
    if (jobs < 1) jobs = 1;
    if (static_cast<int64_t>(jobs) > frameCount) jobs = static_cast<int>(frameCount);
    writer_ = std::make_unique<FrameWriter>(jobs, options_.pngCompression, layer_.world.width, layer_.world.height,
                                            deep_);
    stats_.jobs = jobs;
    return HostError::none();
}

HostError RenderSession::afterWrites(const HostError& error) {
    const std::string writeError = writer_ ? writer_->finish() : std::string();
    return writeError.empty() ? error : HostError::failure(writeError);
}

HostError RenderSession::run() {
    installInterruptHandler();
    for (int64_t frame = options_.firstFrame; frame <= options_.lastFrame; ++frame) {
        const HostError error = renderFrame(frame);
        if (error.failed()) return error;
    }
    return HostError::none();
}

HostError RenderSession::renderFrame(int64_t frame) {
    EffectHost& host = *host_;
    const std::string where = "frame " + std::to_string(frame);
    const char* const interrupted = video_.running ? ": interrupted; no video written"
                                                   : ": interrupted; no file written for this frame";
    progress_->beginFrame(frame);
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
    if (interruptRequested()) return afterWrites(HostError::interrupted(where + interrupted));
    if (code != PF_Err_NONE) return afterWrites(effectFailure(host, where, code));
    if (writer_) {
        writer_->submit(frame, options_.pattern.pathFor(frame));
        if (writer_->failed()) return HostError::failure(writer_->finish());
    } else {
        const Clock::time_point encodeStart = Clock::now();
        const HostError error = video_.addFrame(output_.world);
        stats_.encode += secondsSince(encodeStart);
        if (error.kind == HostError::Kind::Interrupted) return HostError::interrupted(where + interrupted);
        if (error.failed()) return error.within(where + ": ");
    }
    ++stats_.frames;
    progress_->endFrame();
    return HostError::none();
}

HostError RenderSession::finish() {
    if (writer_) {
        const std::string writeError = writer_->finish();
        if (!writeError.empty()) return HostError::failure(writeError);
        const FrameWriteTimes times = writer_->times();
        stats_.encode = times.encode;
        stats_.write = times.write;
        stats_.wait = writer_->waitSeconds();
        stats_.jobs = std::max(1, writer_->writerThreads());
    }
    if (video_.running) {
        const Clock::time_point finishStart = Clock::now();
        const HostError error = video_.finish();
        stats_.write += secondsSince(finishStart);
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
