// Video and animated-picture output: the frames of a render go to ffmpeg as
// raw pixels on its standard input, and its file replaces the output path
// only when it finished without error.
#ifndef GLIMMERFLIGHT_VIDEO_VIDEO_OUTPUT_H
#define GLIMMERFLIGHT_VIDEO_VIDEO_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imageio/png_io.h"
#include "platform/temp_file.h"
#include "platform/subprocess.h"
#include "host/host_api.h"

struct WorkPool;

namespace gf {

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
// "#rrggbb" in hexadecimal digits of either case; fails as Usage with the reason.
HostError parseBackgroundColour(const std::string& text, BackgroundColour& colour);

struct VideoSettings {
    VideoFormat format = VideoFormat::none;
    int32_t width = 0, height = 0;
    bool deep = false;    // 16-bit samples on the pipe
    bool opaque = true;   // composited over the background, no alpha sent
    BackgroundColour background;
    uint32_t fpsNum = 24, fpsDen = 1;
    int crf = -1;             // H.264 / VP9 quality; -1: the format's default (18, 30)
    bool chroma444 = false;   // full-resolution chroma for H.264 and VP9
    int32_t parNum = 1;       // pixel aspect ratio, as the sample aspect ratio
    uint32_t parDen = 1;
    // The clip whose audio streams are copied in (none when empty), from
    // audioStart seconds for audioSeconds; audioCodecs are its streams' codecs.
    std::string audioSource;
    std::vector<std::string> audioCodecs;
    double audioStart = 0, audioSeconds = 0;

    // Bytes of one frame on the pipe.
    size_t frameBytes() const;
};

// ffmpeg's arguments after its program name. The output is handed over as
// "file:" + target, so that no part of a path can be taken for an option, a
// protocol or a format; the format is named with -f, not guessed from it.
// mp4, webm and mov are converted with the BT.709 matrix to limited range
// and tagged so (primaries, transfer, matrix, range); the GIF palette is
// made from the RGB frames as before. An aspect other than 1/1 is set as the
// sample aspect ratio. Audio is copied where the container takes the codec,
// otherwise encoded (AAC, or Opus in webm).
std::vector<std::string> encoderArguments(const VideoSettings& settings, const std::string& target);

// One rendered frame as the encoder reads it: rows top to bottom, samples
// red, green, blue (and alpha unless opaque), 8 bits, or 16 bits
// little-endian when deep. Opaque frames are laid over the background with
// straight alpha, rounded to nearest: (c a + b (full - a) + full / 2) / full.
// With a pool, bands of rows are packed on its threads: the same bytes.
void packVideoFrame(const PF_EffectWorld& world, const VideoSettings& settings, std::vector<uint8_t>& bytes,
                    WorkPool* pool = nullptr);
// The same for a frame read back from a PNG the render wrote at the
// settings' depth: its samples are those the world gave, so the bytes are too.
void packVideoFrame(const PngImage& image, const VideoSettings& settings, std::vector<uint8_t>& bytes);

// The encoder of one render run. The video goes into a temporary file this
// program creates beside the output (the encoder is handed that very file,
// never a name it would create itself) and is put in place when the encoder
// succeeds; on every other way out the encoder is stopped and the temporary
// removed. A frame is packed by the caller and written to the encoder by a
// feeding thread of the writer's own, so the next frame renders while the
// encoder takes this one: two packed frames in memory at most.
struct VideoWriter {
    VideoSettings settings;
    std::string path;
    TempFile temporary;
    Subprocess process;  // the encoder: raw frames on its input, its messages to a log
    std::vector<uint8_t> frame;  // the frame being packed
    bool running = false;

    VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter();

    // Starts program (found on the PATH) writing the video for outputPath,
    // into a temporary this program makes beside it; fails with the reason.
    HostError start(const std::string& program, const VideoSettings& videoSettings, const std::string& outputPath);
    // Sends one frame; fails as interrupted after Ctrl-C, otherwise with why
    // the encoder stopped (the partial video is then removed).
    HostError addFrame(const PF_EffectWorld& world);
    HostError addImage(const PngImage& image);
    // Ends the input, waits for the encoder and puts its file in place.
    HostError finish();
    void abandon();

private:
    std::vector<uint8_t> sending;  // the frame the feeding thread writes
    // Packs a frame in bands: packing one thread alone would hold up the
    // render of the next frame longer than the effect takes to draw it.
    std::unique_ptr<WorkPool> packers;
    std::thread feeder;
    std::mutex feedLock;
    std::condition_variable fed;
    bool pending = false;  // sending holds a frame not yet written
    bool quit = false;
    HostError feedError;  // the first write that did not succeed

    HostError sendFrame();
    void feed();
    // Waits for the frame being written and ends the feeding thread; the
    // first write's failure, if any.
    HostError stopFeeding();
    // After a failed write: the encoder's own last words, no file left.
    HostError encoderFailed(const HostError& error);
};

// The effect's render threads when a run writes a video and no limit is
// given: the encoder is the slowest stage and wants the cores, and the
// effect at its defaults draws a 1080p frame on two threads well within
// the encoder's time for it.
constexpr int kRenderThreadsBesideEncoder = 2;

// The ffmpeg encoder name for one audio stream of codec in format, or "copy".
std::string audioCodecFor(VideoFormat format, const std::string& codec);

// The highest --crf the format's video codec takes: 51 for H.264, 63 for
// VP9; 0 for the formats without one (mov, gif).
int maxCrfFor(VideoFormat format);

// The message for a missing encoder, telling how to install it.
std::string missingEncoderMessage(VideoFormat format);

}  // namespace gf

#endif
