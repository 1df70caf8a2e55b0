// Video and animated-picture output: the frames of a render go to ffmpeg as
// raw pixels on its standard input, and its file replaces the output path
// only when it finished without error.
#ifndef GLIMMERFLIGHT_VIDEO_VIDEO_OUTPUT_H
#define GLIMMERFLIGHT_VIDEO_VIDEO_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "video/video_process.h"
#include "host/host_api.h"

enum class VideoFormat { none, mp4, webm, mov, gif };

// The format an output path asks for by its extension (any letter case);
// none for every other path, which then names PNG frames.
VideoFormat videoFormatFor(const std::string& path);
// mp4 and gif cannot carry alpha; webm (VP9) and mov (ProRes 4444) can.
bool videoFormatHasAlpha(VideoFormat format);
const char* videoFormatName(VideoFormat format);

struct BackgroundColour {
    uint8_t red = 0, green = 0, blue = 0;
};
// "#rrggbb" in hexadecimal digits of either case. Returns an empty string on
// success, otherwise the reason.
std::string parseBackgroundColour(const std::string& text, BackgroundColour& colour);

struct VideoSettings {
    VideoFormat format = VideoFormat::none;
    int32_t width = 0, height = 0;
    bool deep = false;    // 16-bit samples on the pipe
    bool opaque = true;   // composited over the background, no alpha sent
    BackgroundColour background;
    uint32_t fpsNum = 24, fpsDen = 1;

    // Bytes of one frame on the pipe.
    size_t frameBytes() const;
};

// ffmpeg's arguments after its program name. The output is handed over as
// "file:" + target, so that no part of a path can be taken for an option, a
// protocol or a format; the format is named with -f, not guessed from it.
std::vector<std::string> encoderArguments(const VideoSettings& settings, const std::string& target);

// One rendered frame as the encoder reads it: rows top to bottom, samples
// red, green, blue (and alpha unless opaque), 8 bits, or 16 bits
// little-endian when deep. Opaque frames are laid over the background with
// straight alpha, rounded to nearest: (c a + b (full - a) + full / 2) / full.
void packVideoFrame(const PF_EffectWorld& world, const VideoSettings& settings, std::vector<uint8_t>& bytes);

// The encoder of one render run. The video is written under a temporary
// name beside the output and renamed when the encoder succeeds; on every
// other way out the encoder is stopped and the temporary file removed.
struct VideoWriter {
    VideoSettings settings;
    std::string path, temporary;
    EncoderProcess process;
    std::vector<uint8_t> frame;
    bool running = false;

    VideoWriter() = default;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter() { abandon(); }

    // Starts program (found on the PATH) writing to path; fails with the reason.
    HostError start(const std::string& program, const VideoSettings& videoSettings, const std::string& outputPath,
                    const std::string& temporaryPath);
    // Sends one frame; fails as interrupted after Ctrl-C, otherwise with why
    // the encoder stopped (the partial video is then removed).
    HostError addFrame(const PF_EffectWorld& world);
    // Ends the input, waits for the encoder and puts its file in place.
    HostError finish();
    void abandon();
};

// The message for a missing encoder, telling how to install it.
std::string missingEncoderMessage(VideoFormat format);

#endif
