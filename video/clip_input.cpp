// Clip input through ffprobe and ffmpeg child processes.
#include "video/clip_input.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "platform/file_name.h"

namespace {

// The line of ffprobe's output from begin on, without its carriage return;
// false once the output is read.
bool nextLine(const std::string& text, size_t& begin, std::string& line) {
    if (begin >= text.size()) return false;
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    line.assign(text, begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

bool parseRate(const std::string& text, uint32_t& num, uint32_t& den) {
    const size_t slash = text.find('/');
    uint64_t n = 0, d = 1;
    if (slash == std::string::npos ? !parseCount(text, n)
                                   : !parseCount(text.substr(0, slash), n) || !parseCount(text.substr(slash + 1), d))
        return false;
    if (n == 0 || d == 0 || n > 0xFFFFFFFFu || d > 0xFFFFFFFFu) return false;
    num = static_cast<uint32_t>(n);
    den = static_cast<uint32_t>(d);
    return true;
}

// x toward zero as a whole frame number, for numbers computed from what
// ffprobe says: past int64's range it is held at the range's ends and NaN
// reads as 0, where a plain conversion would be undefined.
int64_t frameNumberOf(long double x) {
    if (std::isnan(x)) return 0;
    if (x >= 0x1p63L) return std::numeric_limits<int64_t>::max();
    if (x < -0x1p63L) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

}  // namespace

bool isClipName(const std::string& path) {
    for (const char* ending : {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi", ".mxf", ".mpg", ".mpeg", ".ts", ".gif",
                               ".y4m"}) {
        if (hasEnding(path, ending)) return true;
    }
    return false;
}

std::vector<std::string> clipInputLimits() {
    // Demuxer names as ffmpeg lists them; "mov" stands for its whole family
    // (mp4, m4v, 3gp ...). Manifests and playlists (dash, hls, concat) are
    // left out: they name other files or URLs, which the clip would then read.
    return {"-protocol_whitelist", "file,pipe", "-format_whitelist",
            "mov,matroska,avi,mxf,mpeg,mpegts,mpegvideo,gif,yuv4mpegpipe"};
}

std::vector<std::string> probeArguments(const std::string& path) {
    std::vector<std::string> a = {"-v", "error", "-count_packets", "-show_entries",
            "stream=index,codec_type,codec_name,width,height,r_frame_rate,nb_read_packets,pix_fmt,bits_per_raw_sample",
            "-of", "default=noprint_wrappers=0"};
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.push_back("file:" + path);
    return a;
}

std::string parseProbeOutput(const std::string& text, ClipInfo& info) {
    ClipInfo result;
    bool haveVideo = false;
    std::map<std::string, std::string> fields;
    size_t begin = 0;
    std::string line;
    while (nextLine(text, begin, line)) {
        if (line == "[STREAM]") {
            fields.clear();
        } else if (line == "[/STREAM]") {
            if (fields["codec_type"] == "audio") {
                result.audioCodecs.push_back(fields["codec_name"]);
            } else if (fields["codec_type"] == "video" && !haveVideo) {
                uint64_t w = 0, h = 0, packets = 0;
                if (!parseCount(fields["width"], w) || !parseCount(fields["height"], h) || w == 0 || h == 0 ||
                    w > 32768 || h > 32768)
                    return "its video stream has no usable size";
                if (!parseRate(fields["r_frame_rate"], result.fpsNum, result.fpsDen))
                    return "its video stream has no usable frame rate ('" + fields["r_frame_rate"] + "')";
                if (!parseCount(fields["nb_read_packets"], packets)) return "its frames cannot be counted";
                uint64_t bits = 0;
                const std::string& pixels = fields["pix_fmt"];
                result.deep = (parseCount(fields["bits_per_raw_sample"], bits) && bits > 8) ||
                              pixels.find("10") != std::string::npos || pixels.find("12") != std::string::npos ||
                              pixels.find("16") != std::string::npos || pixels.find("64") != std::string::npos ||
                              pixels.find("48") != std::string::npos;
                result.width = static_cast<int32_t>(w);
                result.height = static_cast<int32_t>(h);
                result.frames = static_cast<int64_t>(packets);
                haveVideo = true;
            }
        } else {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (!haveVideo) return "it has no video stream";
    if (result.frames <= 0) return "its video stream has no frames";
    info = std::move(result);
    return {};
}

std::vector<std::string> keyFrameArguments(const std::string& path) {
    std::vector<std::string> a = {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
            "frame=pts_time,width,height", "-of", "csv=p=0"};
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.push_back("file:" + path);
    return a;
}

std::string parseKeyFrames(const std::string& text, ClipInfo& info) {
    bool first = true;
    double start = 0;
    int32_t width = 0, height = 0;
    size_t begin = 0;
    std::string line;
    while (nextLine(text, begin, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        // ffprobe writes the entries in its own order: time, width, height.
        const size_t a = line.find(','), b = line.find(',', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos) return "ffprobe's key frame line '" + line + "' is not time,width,height";
        uint64_t w = 0, h = 0;
        if (!parseCount(line.substr(a + 1, b - a - 1), w) || !parseCount(line.substr(b + 1), h))
            return "ffprobe's key frame line '" + line + "' is not time,width,height";
        char* stop = nullptr;
        const std::string timeText = line.substr(0, a);
        const double time = std::strtod(timeText.c_str(), &stop);
        // "inf" and "nan" read as numbers but are no time: such a line is
        // taken as untimed, as N/A is.
        const bool timed = stop && *stop == '\0' && !timeText.empty() && std::isfinite(time);
        if (first) {
            start = timed ? time : 0;
            width = static_cast<int32_t>(w);
            height = static_cast<int32_t>(h);
            first = false;
            continue;
        }
        if (int64_t(w) != width || int64_t(h) != height) {
            info.sizeChangeSeconds = timed && time > start && std::isfinite(time - start) ? time - start : 0;
            info.changedWidth = static_cast<int32_t>(w);
            info.changedHeight = static_cast<int32_t>(h);
            return {};
        }
    }
    info.sizeChangeSeconds = -1;
    return {};
}

int64_t firstFrameOfOtherSize(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen) {
    if (info.sizeChangeSeconds < 0) return -1;
    // The first frame whose time f x D / N reaches the change (a thousandth
    // of a frame allowed for the timestamps' rounding).
    // A change too late for any frame number is held at the last one, never
    // wrapped to a negative "no change".
    return frameNumberOf(std::ceil(info.sizeChangeSeconds * fpsNum / fpsDen - 0.001));
}

std::string probeClip(const std::string& ffprobe, const std::string& path, ClipInfo& info) {
    std::string output;
    std::string error = runForOutput(ffprobe, probeArguments(path), output);
    if (!error.empty()) return "cannot read the clip " + path + ": ffprobe: " + error;
    std::string reason = parseProbeOutput(output, info);
    if (!reason.empty()) return "cannot read the clip " + path + ": " + reason;
    error = runForOutput(ffprobe, keyFrameArguments(path), output);
    if (!error.empty()) return "cannot read the clip " + path + ": ffprobe: " + error;
    reason = parseKeyFrames(output, info);
    if (!reason.empty()) return "cannot read the clip " + path + ": " + reason;
    return {};
}

int64_t clipFramesAt(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen) {
    if (uint64_t(fpsNum) * info.fpsDen == uint64_t(info.fpsNum) * fpsDen) return info.frames;
    // frames x (fpsNum / fpsDen) / (clipNum / clipDen), in 128 bits of headroom by long double.
    const long double scaled = static_cast<long double>(info.frames) * fpsNum * info.fpsDen /
                               (static_cast<long double>(fpsDen) * info.fpsNum);
    const int64_t frames = frameNumberOf(scaled);
    return frames > 0 ? frames : 1;
}

std::vector<std::string> decoderArguments(const std::string& path, uint32_t fpsNum, uint32_t fpsDen, bool deep) {
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.insert(a.end(), {"-i", "file:" + path, "-map", "0:v:0", "-an", "-sn", "-dn",
                       "-vf", "fps=" + std::to_string(fpsNum) + "/" + std::to_string(fpsDen),
                       "-f", "rawvideo", "-pix_fmt", deep ? "rgba64le" : "rgba", "pipe:1"});
    return a;
}

std::string ClipReader::start(const std::string& ffmpeg, const std::string& path, const ClipInfo& info,
                              uint32_t fpsNum, uint32_t fpsDen, bool deepFrames) {
    width = info.width;
    height = info.height;
    deep = deepFrames;
    next = 0;
    const std::string error = startReader(ffmpeg, decoderArguments(path, fpsNum, fpsDen, deep), process);
    if (!error.empty()) return "cannot start the video decoder " + ffmpeg + ": " + error;
    return {};
}

std::string ClipReader::read(int64_t frame, PngImage& image) {
    const size_t samples = size_t(width) * size_t(height) * 4;
    bytes.resize(samples * (deep ? 2 : 1));
    while (next <= frame) {
        size_t got = 0;
        const std::string result = readFromChild(process, bytes.data(), bytes.size(), got);
        if (result == "interrupted") return result;
        if (result == "end") {
            const std::string ended = finishReader(process);
            if (!ended.empty()) return "the video decoder failed: " + ended;
            // A frame of another size shows as a short or misaligned read.
            if (got != 0) return "the clip's frame " + std::to_string(next) + " is not " + std::to_string(width) +
                                 " x " + std::to_string(height) + " pixels like its first";
            return "the clip ended at frame " + std::to_string(next);
        }
        if (!result.empty()) return "cannot read the video decoder's frames: " + result;
        ++next;
    }
    image.width = width;
    image.height = height;
    image.bitDepth = deep ? 16 : 8;
    image.samples.resize(samples);
    if (deep) {
        for (size_t i = 0; i < samples; ++i)
            image.samples[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    } else {
        for (size_t i = 0; i < samples; ++i) image.samples[i] = bytes[i];
    }
    return {};
}
