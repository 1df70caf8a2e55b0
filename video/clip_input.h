// Video clips as input: what ffprobe says of a clip, and its frames decoded
// by an ffmpeg child as raw RGBA on a pipe.
#ifndef GLIMMERFLIGHT_VIDEO_CLIP_INPUT_H
#define GLIMMERFLIGHT_VIDEO_CLIP_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "video/reader_process.h"

// True for the endings read as clips (any letter case): .mp4, .mov, .m4v,
// .mkv, .webm, .avi, .mxf, .mpg, .mpeg, .ts, .gif, .y4m.
bool isClipName(const std::string& path);

struct ClipInfo {
    int32_t width = 0, height = 0;
    uint32_t fpsNum = 0, fpsDen = 1;  // the first video stream's frame rate
    int64_t frames = 0;               // its frame count
    bool deep = false;                // more than 8 bits per sample
    std::vector<std::string> audioCodecs;  // one per audio stream, in order
    // Where the picture first changes size (ffmpeg would scale it back to
    // the first size): seconds after the first frame, -1 when it never does.
    double sizeChangeSeconds = -1;
    int32_t changedWidth = 0, changedHeight = 0;
};

// The input options that keep ffprobe and ffmpeg to the clip itself: local
// files and pipes only, and only the container formats read as clips, so
// that a manifest or playlist named like a clip cannot make them read other
// files or the network. They go before the clip's name.
std::vector<std::string> clipInputLimits();

// ffprobe's arguments for a clip: the first video stream's size, rate,
// packets counted, and every audio stream's codec; the clip is handed over as
// "file:" + path so that no part of it is taken for an option or a protocol.
std::vector<std::string> probeArguments(const std::string& path);
// Reads ffprobe's "key=value" sections. Returns an empty string on success,
// otherwise the reason.
std::string parseProbeOutput(const std::string& text, ClipInfo& info);
// ffprobe's arguments that list the size and time of every key frame, where
// a clip can change size; only those frames are decoded.
std::vector<std::string> keyFrameArguments(const std::string& path);
// Reads that list ("time,width,height" lines) into sizeChangeSeconds and the
// changed size. Returns an empty string on success, otherwise the reason.
std::string parseKeyFrames(const std::string& text, ClipInfo& info);
// The first render frame at fpsNum / fpsDen that shows the changed size, or
// -1 when the size never changes.
int64_t firstFrameOfOtherSize(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen);

// Runs ffprobe (a full path) on the clip, both queries.
std::string probeClip(const std::string& ffprobe, const std::string& path, ClipInfo& info);

// The frames a clip has at another frame rate: frames x (new rate / clip
// rate), rounded down, and at least one for a clip that has any.
int64_t clipFramesAt(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen);

// ffmpeg's arguments that write the first video stream at the render's rate
// (frames resampled by time, as the fps filter does) as raw RGBA, 8 bits or
// 16 little-endian when deep, on standard output.
std::vector<std::string> decoderArguments(const std::string& path, uint32_t fpsNum, uint32_t fpsDen, bool deep);

// The decoder of one render run: frames come in order; frames before the
// first asked for are read and passed over.
struct ClipReader {
    ReaderProcess process;
    int32_t width = 0, height = 0;
    bool deep = false;
    int64_t next = 0;  // the frame the next read gives
    std::vector<uint8_t> bytes;

    ClipReader() = default;
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;
    ~ClipReader() { killReader(process); }

    std::string start(const std::string& ffmpeg, const std::string& path, const ClipInfo& info, uint32_t fpsNum,
                      uint32_t fpsDen, bool deepFrames);
    // Reads frame (at least next) as an RGBA image of 8 or 16 bits.
    std::string read(int64_t frame, PngImage& image);
    void stop() { killReader(process); }
};

#endif
