// Video output through ffmpeg: the format table, the encoder's arguments, the
// frames as raw pixels and the writer that puts a finished file in place.
#include "video/video_output.h"

#include <cstdio>
#include <cstring>

#include "imageio/world_image.h"
#include "platform/platform.h"

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Straight colour over an opaque background, rounded to nearest.
inline uint32_t over(uint32_t colour, uint32_t alpha, uint32_t background, uint32_t full) {
    return (colour * alpha + background * (full - alpha) + full / 2) / full;
}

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
    const std::string lower = lowerCase(path);
    if (endsWith(lower, ".mp4")) return VideoFormat::mp4;
    if (endsWith(lower, ".webm")) return VideoFormat::webm;
    if (endsWith(lower, ".mov")) return VideoFormat::mov;
    if (endsWith(lower, ".gif")) return VideoFormat::gif;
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
    return "png";
}

std::string parseBackgroundColour(const std::string& text, BackgroundColour& colour) {
    int digits[6];
    bool ok = text.size() == 7 && text[0] == '#';
    for (size_t i = 0; ok && i < 6; ++i) ok = (digits[i] = hexDigit(text[i + 1])) >= 0;
    if (!ok) return "--background: '" + text + "' is not a colour #rrggbb (hexadecimal, e.g. #000000 for black)";
    colour.red = static_cast<uint8_t>(digits[0] * 16 + digits[1]);
    colour.green = static_cast<uint8_t>(digits[2] * 16 + digits[3]);
    colour.blue = static_cast<uint8_t>(digits[4] * 16 + digits[5]);
    return {};
}

size_t VideoSettings::frameBytes() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (opaque ? 3u : 4u) * (deep ? 2u : 1u);
}

std::vector<std::string> encoderArguments(const VideoSettings& s, const std::string& target) {
    const char* input = s.deep ? (s.opaque ? "rgb48le" : "rgba64le") : (s.opaque ? "rgb24" : "rgba");
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                  "-f", "rawvideo", "-pix_fmt", input,
                                  "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
                                  "-framerate", std::to_string(s.fpsNum) + "/" + std::to_string(s.fpsDen),
                                  "-i", "pipe:0"};
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", s.background.red, s.background.green, s.background.blue);
    const std::vector<std::string> codec = [&]() -> std::vector<std::string> {
        switch (s.format) {
            case VideoFormat::mp4:
                // 4:2:0 needs even sides: an odd side gets one row or column
                // of background.
                return {"-vf", std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x") + hex,
                        "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                        "-movflags", "+faststart", "-f", "mp4"};
            case VideoFormat::webm:
                return {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-row-mt", "1",
                        "-pix_fmt", s.opaque ? "yuv420p" : "yuva420p", "-f", "webm"};
            case VideoFormat::mov:
                return {"-c:v", "prores_ks", "-profile:v", s.opaque ? "3" : "4444",
                        "-pix_fmt", s.opaque ? "yuv422p10le" : "yuva444p10le", "-f", "mov"};
            case VideoFormat::gif:
                // One palette for the whole animation, made from its frames.
                return {"-filter_complex", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse",
                        "-loop", "0", "-f", "gif"};
            case VideoFormat::none: break;
        }
        return {};
    }();
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back("-y");
    a.push_back("file:" + target);
    return a;
}

void packVideoFrame(const PF_EffectWorld& world, const VideoSettings& s, std::vector<uint8_t>& bytes) {
    bytes.resize(s.frameBytes());
    uint8_t* out = bytes.data();
    const auto* base = static_cast<const uint8_t*>(world.data);
    const uint32_t full = s.deep ? 65535 : 255;
    const uint32_t scale = s.deep ? 257 : 1;
    const uint32_t back[3] = {s.background.red * scale, s.background.green * scale, s.background.blue * scale};
    for (int32_t y = 0; y < world.height; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes);
        for (int32_t x = 0; x < world.width; ++x) {
            uint32_t rgba[4];
            worldPixelSamples(row, x, s.deep, rgba);
            if (s.opaque) {
                for (int c = 0; c < 3; ++c) putSample(out, over(rgba[c], rgba[3], back[c], full), s.deep);
            } else {
                for (int c = 0; c < 4; ++c) putSample(out, rgba[c], s.deep);
            }
        }
    }
}

HostError VideoWriter::start(const std::string& program, const VideoSettings& videoSettings,
                             const std::string& outputPath, const std::string& temporaryPath) {
    settings = videoSettings;
    path = outputPath;
    temporary = temporaryPath;
    const HostError error = startEncoder(program, encoderArguments(settings, temporary), process);
    if (error.failed()) return error.within("cannot start the video encoder " + program + ": ");
    running = true;
    return HostError::none();
}

HostError VideoWriter::addFrame(const PF_EffectWorld& world) {
    packVideoFrame(world, settings, frame);
    const HostError error = writeToEncoder(process, frame.data(), frame.size());
    if (!error.failed() || error.kind == HostError::Kind::Interrupted) return error;
    // The encoder stopped reading: its own last words say why.
    const HostError ended = finishEncoder(process);
    running = false;
    removeFileQuietly(temporary);
    return HostError::failure("video encoder failed: " + (ended.failed() ? ended.message : error.message) +
                              "; no video written");
}

HostError VideoWriter::finish() {
    const HostError ended = finishEncoder(process);
    running = false;
    if (ended.failed()) {
        removeFileQuietly(temporary);
        return HostError::failure("video encoder failed: " + ended.message + "; no video written");
    }
    const std::string reason = replaceFile(temporary, path);
    if (!reason.empty()) {
        removeFileQuietly(temporary);
        return HostError::failure("cannot write " + path + ": " + reason);
    }
    return HostError::none();
}

void VideoWriter::abandon() {
    if (!running) return;
    killEncoder(process);
    running = false;
    removeFileQuietly(temporary);
}

std::string missingEncoderMessage(VideoFormat format) {
    return std::string(".") + videoFormatName(format) +
           " output needs ffmpeg, which is not on the PATH; install it (on Debian: apt-get install ffmpeg) "
           "or write PNG frames instead";
}
