// Video output through ffmpeg: the format table, the encoder's arguments, the
// frames as raw pixels and the writer that puts a finished file in place.
#include "video/video_output.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>

#include "imageio/world_image.h"
#include "parallel/work_pool.h"
#include "platform/file_name.h"
#include "platform/platform.h"
#include "video/clip_input.h"
#include "video/symmetric_scaling.h"

namespace gf {

namespace {

// Threads beside the caller's that pack a frame: enough that packing takes
// well under the effect's time for a frame at the defaults, few enough to
// leave the encoder its cores.
constexpr int kPackWorkers = 3;

// The encoder's colour conversion threads.
constexpr int kEncoderScaleThreads = 4;

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which parseBackgroundColour
// takes as its sign to refuse the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Straight colour over an opaque background, rounded to nearest.
inline uint32_t over(uint32_t colour, uint32_t alpha, uint32_t background, uint32_t full) {
    // The sum fits 32 bits even for 16-bit samples: at most 65535 * 65535 + 32767 = 4294868992,
    // below 2^32. In 8 bits, colour 200 with alpha 128 over black is (25600 + 0 + 127) / 255 =
    // 100.
    return (colour * alpha + background * (full - alpha) + full / 2) / full;
}

// Writes one sample and moves out past it, so that calls in a row fill the frame. Deep samples go
// low byte first, as the "le" pixel formats in encoderArguments promise: 0x1234 becomes 34 12.
void putSample(uint8_t*& out, uint32_t value, bool deep) {
    if (deep) {
        *out++ = static_cast<uint8_t>(value & 0xFF);
        *out++ = static_cast<uint8_t>(value >> 8);
    } else {
        *out++ = static_cast<uint8_t>(value);
    }
}

}  // namespace

VideoFormat videoFormatFor(const std::string& path) {
    if (hasEnding(path, ".mp4")) return VideoFormat::mp4;
    if (hasEnding(path, ".webm")) return VideoFormat::webm;
    if (hasEnding(path, ".mov")) return VideoFormat::mov;
    if (hasEnding(path, ".gif")) return VideoFormat::gif;
    return VideoFormat::none;
}

bool videoFormatHasAlpha(VideoFormat format) { return format == VideoFormat::webm || format == VideoFormat::mov; }

const char* videoFormatName(VideoFormat format) {
    switch (format) {
        case VideoFormat::mp4: return "mp4";
        case VideoFormat::webm: return "webm";
        case VideoFormat::mov: return "mov";
        case VideoFormat::gif: return "gif";
        case VideoFormat::none: break;
    }
    // A path without a video extension stands for PNG frames, hence this name for none.
    return "png";
}

HostError parseBackgroundColour(const std::string& text, BackgroundColour& colour) {
    int digits[6];
    bool ok = text.size() == 7 && text[0] == '#';
    for (size_t i = 0; ok && i < 6; ++i) ok = (digits[i] = hexDigit(text[i + 1])) >= 0;
    if (!ok)
        return HostError::usage("--background: '" + text +
                                "' is not a colour #rrggbb (hexadecimal, e.g. #000000 for black)");
    colour.red = static_cast<uint8_t>(digits[0] * 16 + digits[1]);
    colour.green = static_cast<uint8_t>(digits[2] * 16 + digits[3]);
    colour.blue = static_cast<uint8_t>(digits[4] * 16 + digits[5]);
    return HostError::none();
}

size_t VideoSettings::frameBytes() const {
    // Widened before multiplying, so that the product is not formed in 32-bit int. A 1920x1080
    // frame takes 6220800 bytes as opaque 8-bit and 16588800 as deep with alpha. The size has to
    // agree with the pixel format in encoderArguments and with what packFrame writes, or ffmpeg
    // would cut the stream into frames at the wrong places.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (opaque ? 3u : 4u) * (deep ? 2u : 1u);
}

std::string audioCodecFor(VideoFormat format, const std::string& codec) {
    auto among = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (codec == n) return true;
        // Reached when the list has no match. PCM has many variants, so it is known by its prefix,
        // and it counts for mov alone: "pcm_s16le" is copied into mov but becomes aac in mp4 and
        // libopus in webm.
        return codec.compare(0, 4, "pcm_") == 0 && format == VideoFormat::mov;
    };
    switch (format) {
        case VideoFormat::mp4: return among({"aac", "mp3", "ac3", "eac3", "alac", "opus", "flac"}) ? "copy" : "aac";
        case VideoFormat::webm: return among({"opus", "vorbis"}) ? "copy" : "libopus";
        case VideoFormat::mov: return among({"aac", "mp3", "ac3", "alac"}) ? "copy" : "aac";
        case VideoFormat::gif:
        case VideoFormat::none: break;
    }
    return "copy";
}

int maxCrfFor(VideoFormat format) {
    if (format == VideoFormat::mp4) return 51;
    if (format == VideoFormat::webm) return 63;
    return 0;
}

std::vector<std::string> encoderArguments(const VideoSettings& s, const std::string& target) {
    const char* input = s.deep ? (s.opaque ? "rgb48le" : "rgba64le") : (s.opaque ? "rgb24" : "rgba");
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                  "-f", "rawvideo", "-pix_fmt", input,
                                  "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
                                  "-framerate", std::to_string(s.fpsNum) + "/" + std::to_string(s.fpsDen),
                                  "-i", "pipe:0", "-sws_flags", kEncoderScaling};
    const bool withAudio = !s.audioSource.empty() && !s.audioCodecs.empty() && s.format != VideoFormat::gif;
    if (withAudio) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.6f", s.audioStart);
        a.insert(a.end(), {"-ss", seconds});
        std::snprintf(seconds, sizeof seconds, "%.6f", s.audioSeconds);
        a.insert(a.end(), {"-t", seconds});
        const std::vector<std::string> limits = clipInputLimits();
        a.insert(a.end(), limits.begin(), limits.end());
        a.insert(a.end(), {"-i", "file:" + s.audioSource, "-map", "0:v", "-map", "1:a"});
        for (size_t i = 0; i < s.audioCodecs.size(); ++i) {
            const std::string codec = audioCodecFor(s.format, s.audioCodecs[i]);
            a.insert(a.end(), {"-c:a:" + std::to_string(i), codec});
        }
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", s.background.red, s.background.green, s.background.blue);
    // The RGB frames become BT.709 limited-range YUV, tagged as such: HD
    // players take untagged video for BT.709 and would shift the colours of
    // anything converted with another matrix.
    std::string filters;
    if (s.format == VideoFormat::mp4 && !s.chroma444) {
        // 4:2:0 needs even sides: an odd side gets one row or column of background.
        filters = std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x") + hex + ",";
    }
    // The frames carry the tags too: some encoders (ProRes) take them from
    // the frames rather than from the output options.
    if (s.format != VideoFormat::gif)
        // The conversion runs on ffmpeg's one thread that also reads the
        // pipe and hands frames to the codec: sliced over a few threads it
        // stops holding up the codec's own (the same bytes, bitexact).
        filters += std::string("scale=out_color_matrix=bt709:out_range=tv:flags=") + kEncoderScaling +
                   ":threads=" + std::to_string(kEncoderScaleThreads) + ","
                   "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv";
    if (s.parNum != 1 || s.parDen != 1) {
        if (!filters.empty()) filters += ",";
        filters += "setsar=" + std::to_string(s.parNum) + "/" + std::to_string(s.parDen);
    }
    const std::vector<std::string> tags = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                           "-color_trc", "bt709", "-color_range", "tv"};
    const std::string crf = std::to_string(s.crf >= 0 ? s.crf : (s.format == VideoFormat::webm ? 30 : 18));
    std::vector<std::string> codec;
    switch (s.format) {
        case VideoFormat::mp4:
            codec = {"-vf", filters, "-c:v", "libx264", "-preset", "medium", "-crf", crf,
                     "-pix_fmt", s.chroma444 ? "yuv444p" : "yuv420p", "-movflags", "+faststart"};
            codec.insert(codec.end(), tags.begin(), tags.end());
            codec.insert(codec.end(), {"-f", "mp4"});
            break;
        case VideoFormat::webm:
            codec = {"-vf", filters, "-c:v", "libvpx-vp9", "-crf", crf, "-b:v", "0", "-row-mt", "1", "-pix_fmt",
                     s.opaque ? (s.chroma444 ? "yuv444p" : "yuv420p") : "yuva420p"};
            codec.insert(codec.end(), tags.begin(), tags.end());
            codec.insert(codec.end(), {"-f", "webm"});
            break;
        case VideoFormat::mov:
            codec = {"-vf", filters, "-c:v", "prores_ks", "-profile:v", s.opaque ? "3" : "4444",
                     "-pix_fmt", s.opaque ? "yuv422p10le" : "yuva444p10le"};
            codec.insert(codec.end(), tags.begin(), tags.end());
            codec.insert(codec.end(), {"-f", "mov"});
            break;
        case VideoFormat::gif: {
            // One palette for the whole animation, made from its frames.
            std::string graph = "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse";
            if (!filters.empty()) graph = filters + "," + graph;
            codec = {"-filter_complex", graph, "-loop", "0", "-f", "gif"};
            break;
        }
        case VideoFormat::none: break;
    }
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back("-y");
    a.push_back("file:" + target);
    return a;
}

namespace {

// Packs rows [firstRow, endRow) of a frame whose pixel (x, y) samples(x, y,
// rgba) gives in output units.
template <class Samples>
void packRows(int32_t width, int32_t firstRow, int32_t endRow, const VideoSettings& s, uint8_t* bytes,
              Samples samples) {
    const size_t pixelBytes = (s.opaque ? 3u : 4u) * (s.deep ? 2u : 1u);
    uint8_t* out = bytes + static_cast<size_t>(firstRow) * static_cast<size_t>(width) * pixelBytes;
    const uint32_t full = s.deep ? 65535 : 255;
    const uint32_t scale = s.deep ? 257 : 1;
    const uint32_t back[3] = {s.background.red * scale, s.background.green * scale, s.background.blue * scale};
    for (int32_t y = firstRow; y < endRow; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t rgba[4];
            samples(x, y, rgba);
            if (s.opaque) {
                for (int c = 0; c < 3; ++c) putSample(out, over(rgba[c], rgba[3], back[c], full), s.deep);
            } else {
                for (int c = 0; c < 4; ++c) putSample(out, rgba[c], s.deep);
            }
        }
    }
}

// The common case, an 8-bit world over the background: most pixels are
// opaque (the colour itself) or holes (the background), both exactly what
// the rounded blend gives, so only the rest are blended.
void packOpaqueRows8(const PF_EffectWorld& world, int32_t firstRow, int32_t endRow, const BackgroundColour& b,
                     uint8_t* bytes) {
    const size_t width = static_cast<size_t>(world.width);
    const auto* base = static_cast<const uint8_t*>(world.data);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* in = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        uint8_t* out = bytes + static_cast<size_t>(y) * width * 3;
        for (size_t x = 0; x < width; ++x, in += 4, out += 3) {
            const uint32_t a = in[0];
            if (a == 255) {
                out[0] = in[1];
                out[1] = in[2];
                out[2] = in[3];
            } else if (a == 0) {
                out[0] = b.red;
                out[1] = b.green;
                out[2] = b.blue;
            } else {
                out[0] = static_cast<uint8_t>(over(in[1], a, b.red, 255));
                out[1] = static_cast<uint8_t>(over(in[2], a, b.green, 255));
                out[2] = static_cast<uint8_t>(over(in[3], a, b.blue, 255));
            }
        }
    }
}

struct WorldBands {
    const PF_EffectWorld* world;
    const VideoSettings* settings;
    uint8_t* bytes;
};

void packWorldBand(void* context, int part, int parts) {
    const WorldBands& job = *static_cast<const WorldBands*>(context);
    const PF_EffectWorld& world = *job.world;
    const VideoSettings& s = *job.settings;
    const int32_t first = static_cast<int32_t>(int64_t(world.height) * part / parts);
    const int32_t end = static_cast<int32_t>(int64_t(world.height) * (part + 1) / parts);
    if (s.opaque && !s.deep) {
        packOpaqueRows8(world, first, end, s.background, job.bytes);
        return;
    }
    const auto* base = static_cast<const uint8_t*>(world.data);
    packRows(world.width, first, end, s, job.bytes, [&](int32_t x, int32_t y, uint32_t rgba[4]) {
        worldPixelSamples(base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes), x, s.deep, rgba);
    });
}

}  // namespace

void packVideoFrame(const PF_EffectWorld& world, const VideoSettings& s, std::vector<uint8_t>& bytes,
                    WorkPool* pool) {
    bytes.resize(s.frameBytes());
    WorldBands job{&world, &s, bytes.data()};
    // A band of rows a part, a few parts a thread so that one slow thread
    // does not hold up the frame.
    const int parts = pool ? std::min<int>(world.height, 4 * (pool->mostWorkers + 1)) : 1;
    if (parts > 1) {
        pool->run(packWorldBand, &job, parts);
    } else {
        packWorldBand(&job, 0, 1);
    }
}

void packVideoFrame(const PngImage& image, const VideoSettings& s, std::vector<uint8_t>& bytes) {
    bytes.resize(s.frameBytes());
    packRows(image.width, 0, image.height, s, bytes.data(), [&](int32_t x, int32_t y, uint32_t rgba[4]) {
        const uint16_t* p = image.pixel(x, y);
        for (int c = 0; c < 4; ++c) rgba[c] = p[c];
    });
}

HostError VideoWriter::addImage(const PngImage& image) {
    packVideoFrame(image, settings, frame);
    return sendFrame();
}

HostError VideoWriter::start(const std::string& program, const VideoSettings& videoSettings,
                             const std::string& outputPath) {
    settings = videoSettings;
    path = outputPath;
    const HostError created = createTempFile(path, temporary, true);
    if (created.failed()) return HostError::failure("cannot write " + path + ": " + created.message);
    // The encoder gets the very file made here, never a name it would create.
    // Whole frames are megabytes: a pipe of 1 MiB (the default most a user
    // may ask for) takes a frame in a few writes instead of one per 64 KiB.
    process.input = ChildStream::pipe;
    process.output = ChildStream::log;
    process.error = ChildStream::output;
    process.extra = temporary.fd;
    process.pipeBytes = size_t(1) << 20;
    const HostError error = process.start(program, encoderArguments(settings, temporary.nameForChild()));
    if (error.failed()) {
        discardTempFile(temporary);
        return error.within("cannot start the video encoder " + program + ": ");
    }
    running = true;
    pending = quit = false;
    feedError = HostError::none();
    feeder = startWorkerThread([this] { feed(); });
    return HostError::none();
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() { abandon(); }

HostError VideoWriter::addFrame(const PF_EffectWorld& world) {
    if (!packers) packers = std::make_unique<WorkPool>(std::min(processorCount() - 1, kPackWorkers));
    packVideoFrame(world, settings, frame, packers.get());
    return sendFrame();
}

HostError VideoWriter::sendFrame() {
    {
        std::unique_lock<std::mutex> hold(feedLock);
        // The feeder's write ends on a stop, so this wait does too.
        fed.wait(hold, [&] { return !pending || feedError.failed(); });
        if (!feedError.failed()) {
            frame.swap(sending);
            pending = true;
        }
    }
    if (feedError.failed()) {
        const HostError error = stopFeeding();
        if (error.kind == HostError::Kind::Interrupted) return error;
        return encoderFailed(error);
    }
    fed.notify_all();
    return HostError::none();
}

void VideoWriter::feed() {
    std::unique_lock<std::mutex> hold(feedLock);
    for (;;) {
        fed.wait(hold, [&] { return pending || quit; });
        if (!pending) return;
        hold.unlock();
        const HostError error = process.write(sending.data(), sending.size());
        hold.lock();
        pending = false;
        fed.notify_all();
        if (error.failed()) {
            feedError = error;
            return;
        }
    }
}

HostError VideoWriter::stopFeeding() {
    if (!feeder.joinable()) return feedError;
    {
        std::lock_guard<std::mutex> hold(feedLock);
        quit = true;
    }
    fed.notify_all();
    feeder.join();
    return feedError;
}

HostError VideoWriter::encoderFailed(const HostError& error) {
    // The encoder stopped reading: its own last words say why.
    const HostError ended = process.finish();
    running = false;
    discardTempFile(temporary);
    return HostError::failure("video encoder failed: " + (ended.failed() ? ended.message : error.message) +
                              "; no video written");
}

HostError VideoWriter::finish() {
    const HostError written = stopFeeding();
    if (written.kind == HostError::Kind::Interrupted) {
        process.kill();
        running = false;
        discardTempFile(temporary);
        return written;
    }
    if (written.failed()) return encoderFailed(written);
    const HostError ended = process.finish();
    running = false;
    if (ended.kind == HostError::Kind::Interrupted) {
        discardTempFile(temporary);
        return ended;
    }
    if (ended.failed()) {
        discardTempFile(temporary);
        return HostError::failure("video encoder failed: " + ended.message + "; no video written");
    }
    const HostError reason = commitTempFile(temporary, path);
    if (reason.failed()) return HostError::failure("cannot write " + path + ": " + reason.message);
    return HostError::none();
}

void VideoWriter::abandon() {
    // After a stop the feeder's write has ended already; otherwise the
    // encoder takes the frame being written before it is killed.
    (void)stopFeeding();
    if (running) process.kill();
    running = false;
    discardTempFile(temporary);
}

std::string missingEncoderMessage(VideoFormat format) {
    return std::string(".") + videoFormatName(format) +
           " output needs ffmpeg, which is not on the PATH; install it (on Debian: apt-get install ffmpeg) "
           "or write PNG frames instead";
}

}  // namespace gf
