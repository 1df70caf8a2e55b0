// Video clips as input: what ffprobe says of a clip, and its frames decoded
// by an ffmpeg child as raw RGBA on a pipe.
#ifndef GLIMMERFLIGHT_VIDEO_CLIP_INPUT_H
#define GLIMMERFLIGHT_VIDEO_CLIP_INPUT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "hostkit/host_error.h"
#include "platform/subprocess.h"
#include "video/symmetric_scaling.h"

namespace gf {

// True for the endings read as clips (any letter case): .mp4, .mov, .m4v,
// .mkv, .webm, .avi, .mxf, .mpg, .mpeg, .ts, .gif, .y4m.
bool isClipName(const std::string& path);

// How a clip's display matrix shows its stored picture: transposed (rows
// becoming columns) first, then mirrored left to right and top to bottom.
struct ClipOrientation {
    bool transpose = false, mirrorX = false, mirrorY = false;
    bool operator==(const ClipOrientation& o) const {
        return transpose == o.transpose && mirrorX == o.mirrorX && mirrorY == o.mirrorY;
    }
    // ffmpeg's filters that turn the stored picture into the shown one
    // ("transpose=0,hflip"), empty when it is shown as stored.
    std::string filters() const;
};

// Reads ffprobe's display matrix (nine integers, the first two rows 16.16)
// into an orientation. Fails with the reason for a matrix that does not
// turn by whole quarter turns.
HostError orientationOfMatrix(const int64_t (&matrix)[9], ClipOrientation& orientation);

struct ClipInfo {
    int32_t width = 0, height = 0;    // as shown: the display matrix applied
    int32_t storedWidth = 0, storedHeight = 0;
    ClipOrientation orientation;
    uint32_t fpsNum = 0, fpsDen = 1;  // the first video stream's frame rate
    uint32_t averageNum = 0, averageDen = 1;  // its average rate; 0 when not known
    int64_t frames = 0;               // its frame count at fpsNum / fpsDen
    int64_t packets = 0;              // its packets (frames stored; some may share a time)
    double startSeconds = 0;          // the first video packet's time
    // How long its first packet waits between decoding and showing (its
    // time less its decoding time): the wait of every frame in a stream of
    // one rate, which dates packets that carry only a decoding time.
    double decodeDelaySeconds = 0;
    // From the first video packet's time to the end of the last one; -1 when
    // not known (then the frames are the packets).
    double durationSeconds = -1;
    double formatSeconds = -1;        // the container's duration, -1 when not known
    double formatStartSeconds = 0;    // the container's first time (its earliest stream's)
    bool deep = false;                // more than 8 bits per sample
    // Its pixel format has no alpha (YUV, planar RGB or grey without one):
    // every frame is opaque, so the decoder need not send alpha.
    bool opaque = false;
    std::vector<std::string> audioCodecs;  // one per audio stream, in order
    // Where the picture first changes size (ffmpeg would scale it back to
    // the first size): seconds after the first frame, -1 when it never does.
    double sizeChangeSeconds = -1;
    int32_t changedWidth = 0, changedHeight = 0;

    // The rate varies: its average is not its nominal rate.
    bool variableRate() const {
        return averageNum != 0 && uint64_t(averageNum) * fpsDen != uint64_t(fpsNum) * averageDen;
    }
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
// Reads ffprobe's "key=value" sections; fails with the reason.
HostError parseProbeOutput(const std::string& text, ClipInfo& info);
// ffprobe's arguments that list the size and time of every key frame, where
// a clip can change size; only those frames are decoded.
std::vector<std::string> keyFrameArguments(const std::string& path);
// Reads that list ("time,width,height" lines) into sizeChangeSeconds and the
// changed size; fails with the reason.
HostError parseKeyFrames(const std::string& text, ClipInfo& info);
// The first render frame at fpsNum / fpsDen that shows the changed size, or
// -1 when the size never changes.
int64_t firstFrameOfOtherSize(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen);

// ffprobe's arguments that list the first video stream's packets (time,
// decoding time and duration) from `fromSeconds` on, for the end of its last
// one; with onlyFirst, its first packet alone.
std::vector<std::string> lastPacketArguments(const std::string& path, double fromSeconds, bool onlyFirst = false);
// Reads the first packet ("pts,dts,duration") into decodeDelaySeconds.
void parseFirstPacket(const std::string& text, ClipInfo& info);
// Reads that list ("pts,dts,duration" lines) into durationSeconds and
// frames. Packets without a time (MPEG program streams date only some) are
// dated by their decoding time plus decodeDelaySeconds; fails with the
// reason.
HostError parseLastPackets(const std::string& text, ClipInfo& info);

// Runs ffprobe (a full path) on the clip, every query. Fails as input with
// what is wrong with the clip, as interrupted after a stop request.
HostError probeClip(const std::string& ffprobe, const std::string& path, ClipInfo& info);

// The frames a clip has at a frame rate, as ffmpeg's fps filter gives them:
// its duration x the rate, rounded to the nearest (the packets x (rate / clip
// rate), rounded down, when the duration is not known); at least one.
int64_t clipFramesAt(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen);

// ffmpeg's arguments that write the first video stream at the render's rate
// (frames resampled by time, as the fps filter does) as raw RGBA, 8 bits or
// 16 little-endian when deep, on standard output.
// The display matrix is applied (ffmpeg's own turning off).
// From startFrame on (0: the start): the decoder seeks to the key frame
// before a point a little earlier, keeps the clip's own times, and the fps
// filter lays its frames from startSeconds (the clip's first frame) as a
// decode from the start does, dropping those before startFrame.
// threads, when above 0, holds the decoder to that many threads of its own
// (an input option, before the clip's name); 0 leaves them to ffmpeg. With
// rgbOnly the frames come as RGB without alpha (rgb24, rgb48le), a quarter
// fewer bytes through the pipe: for an opaque clip, whose alpha is full.
std::vector<std::string> decoderArguments(const std::string& path, uint32_t fpsNum, uint32_t fpsDen, bool deep,
                                          const ClipOrientation& orientation = {}, int64_t startFrame = 0,
                                          double startSeconds = 0, int threads = 0, bool rgbOnly = false);

// The decoder's threads when its frames go on to a video encoder: the
// encoder is the slowest stage then, and a decoder with a thread a
// processor takes cores it needs; four still decode faster than it encodes.
constexpr int kClipDecoderThreadsBesideEncoder = 4;

// The frame a decoder for a render from firstFrame starts at: firstFrame
// when it lies far enough into the clip that seeking saves decoding, else 0.
int64_t decoderStartFrame(int64_t firstFrame, uint32_t fpsNum, uint32_t fpsDen);

// The decoder of one render run: frames come in order from the first asked
// for; the decoder seeks to it (decoderStartFrame), or reads the frames
// before it and passes them over.
struct ClipReader {
    Subprocess process;  // the decoder: frames on its output, its messages to a log
    int32_t width = 0, height = 0;
    bool deep = false;
    int64_t next = 0;  // the frame the next read gives
    int64_t promised = 0;  // the clip's frames at the run's rate
    int threads = 0;  // the decoder's own threads, set before start; 0: ffmpeg's choice
    bool rgbOnly = false;  // the pipe carries RGB of an opaque clip; rows are handed on as RGBA
    std::vector<uint8_t> bytes;  // a few rows of the pipe at a time
    std::vector<uint8_t> rgbaRow;  // a row of an RGB pipe with its full alpha added
    // The decoder's last frame kept whole, shown on when the decoder ends one
    // frame short of the promised count.
    std::vector<uint8_t> lastFrame;

    // Fails with the reason, as interrupted after a stop request.
    HostError start(const std::string& ffmpeg, const std::string& path, const ClipInfo& info, uint32_t fpsNum,
                      uint32_t fpsDen, bool deepFrames, int64_t firstFrame = 0);
    // Reads frame (at least next) as an RGBA image of 8 or 16 bits. Fails
    // as interrupted after a stop request (its message then "interrupted"),
    // otherwise with the reason.
    HostError read(int64_t frame, PngImage& image);
    // The same frame handed over row by row as it leaves the pipe: takeRow(y,
    // row) for y = 0 .. height - 1, the row's RGBA samples 8 bits each, or 16
    // little-endian when deep; the row is valid during the call only. The
    // frame never sits whole in memory on the way.
    using RowTaker = std::function<void(int32_t y, const uint8_t* row)>;
    HostError readRows(int64_t frame, const RowTaker& takeRow);
    void stop() { process.kill(); }
};

}  // namespace gf

#endif
