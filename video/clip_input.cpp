// Clip input through ffprobe and ffmpeg child processes.
#include "video/clip_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <map>

#include "platform/file_name.h"

namespace gf {

namespace {

// The line of ffprobe's output from begin on, without its carriage return;
// false once the output is read.
bool nextLine(const std::string& text, size_t& begin, std::string& line) {
    // The last line may lack its newline; begin then lands one past the end, so the test must be
    // >= and not ==. For "a\nb" begin goes 0, 2, 4 while the size is 3. A newline at the very end
    // yields no extra empty line.
    if (begin >= text.size()) return false;
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    line.assign(text, begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Takes plain digits only, so a sign, a space, "N/A" or an empty field is refused. The limit of 18
// digits keeps the value below 10^18, which fits uint64_t here and int64_t where the packet count
// is later cast. After a refusal value may hold a partial number.
bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

// Takes "30000/1001" as well as a bare "25", which becomes 25/1. A zero on either side is refused
// because the clip's numerator is a divisor in clipFramesAt, and the 32-bit limit lets that
// function multiply two such numbers in 64 bits. num and den are written only on success.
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

// A time in seconds as ffprobe writes it; false for "N/A" and the like.
bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (!stop || *stop != '\0' || !std::isfinite(value)) return false;
    seconds = value;
    return true;
}

// One row of ffprobe's display matrix: "00000001:        65536           0           0".
bool parseMatrixRow(const std::string& line, int64_t* row) {
    if (line.size() < 10 || line[8] != ':') return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    const char* p = line.c_str() + 9;
    for (int k = 0; k < 3; ++k) {
        char* stop = nullptr;
        const long long v = std::strtoll(p, &stop, 10);
        if (stop == p) return false;
        row[k] = v;
        p = stop;
    }
    return true;
}

// The pixel formats known to carry no alpha; any other (rgba, yuva420p,
// pal8 with its transparent entries ...) is read with its alpha.
bool pixelsWithoutAlpha(const std::string& pixels) {
    for (const char* family : {"yuv4", "yuvj4", "nv12", "nv21", "nv16", "nv24", "gbrp", "gray"}) {
        if (pixels.compare(0, std::strlen(family), family) == 0) return true;
    }
    return false;
}

}  // namespace

std::string ClipOrientation::filters() const {
    std::string f;
    // A plain transpose: pixel (x, y) of the shown picture is (y, x) of the stored one.
    if (transpose) f = "transpose=cclock_flip";
    if (mirrorX) f += std::string(f.empty() ? "" : ",") + "hflip";
    if (mirrorY) f += std::string(f.empty() ? "" : ",") + "vflip";
    return f;
}

HostError orientationOfMatrix(const int64_t (&m)[9], ClipOrientation& orientation) {
    // A stored point (p, q) is shown at (a p + c q, b p + d q), y downwards.
    const int64_t a = m[0], b = m[1], c = m[3], d = m[4];
    ClipOrientation o;
    if (a != 0 && d != 0 && b == 0 && c == 0) {
        o.mirrorX = a < 0;
        o.mirrorY = d < 0;
    } else if (a == 0 && d == 0 && b != 0 && c != 0) {
        o.transpose = true;
        o.mirrorX = c < 0;
        o.mirrorY = b < 0;
    } else if (a == 0 && b == 0 && c == 0 && d == 0) {
        orientation = ClipOrientation{};  // an empty matrix: shown as stored
        return HostError::none();
    } else {
        const double degrees =
            std::atan2(static_cast<double>(b), static_cast<double>(a)) * 180.0 / 3.14159265358979323846;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", -degrees);
        return HostError::input(std::string("its display matrix turns the picture by ") + text +
                                " degrees, not a whole number of quarter turns");
    }
    orientation = o;
    return HostError::none();
}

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
            "stream=index,codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,start_time,nb_read_packets,"
            "pix_fmt,bits_per_raw_sample:stream_side_data=side_data_type,displaymatrix:format=duration,start_time",
            "-of", "default=noprint_wrappers=0"};
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.push_back("file:" + path);
    return a;
}

HostError parseProbeOutput(const std::string& text, ClipInfo& info) {
    ClipInfo result;
    bool haveVideo = false;
    std::map<std::string, std::string> fields;
    int64_t matrix[9] = {};
    int matrixRows = 0;  // rows of the stream's display matrix read so far
    size_t begin = 0;
    std::string line;
    while (nextLine(text, begin, line)) {
        if (line == "[STREAM]" || line == "[FORMAT]") {
            fields.clear();
            matrixRows = 0;
        } else if (line == "[/FORMAT]") {
            double seconds = 0;
            if (parseSeconds(fields["duration"], seconds) && seconds > 0) result.formatSeconds = seconds;
            if (parseSeconds(fields["start_time"], seconds)) result.formatStartSeconds = seconds;
        } else if (matrixRows < 3 && fields.count("displaymatrix") && parseMatrixRow(line, matrix + 3 * matrixRows)) {
            ++matrixRows;
        } else if (line == "[/STREAM]") {
            if (fields["codec_type"] == "audio") {
                result.audioCodecs.push_back(fields["codec_name"]);
            } else if (fields["codec_type"] == "video" && !haveVideo) {
                uint64_t w = 0, h = 0, packets = 0;
                if (!parseCount(fields["width"], w) || !parseCount(fields["height"], h) || w == 0 || h == 0 ||
                    w > 32768 || h > 32768)
                    return HostError::input("its video stream has no usable size");
                if (!parseRate(fields["r_frame_rate"], result.fpsNum, result.fpsDen))
                    return HostError::input("its video stream has no usable frame rate ('" + fields["r_frame_rate"] + "')");
                if (!parseCount(fields["nb_read_packets"], packets)) return HostError::input("its frames cannot be counted");
                uint64_t bits = 0;
                const std::string& pixels = fields["pix_fmt"];
                result.deep = (parseCount(fields["bits_per_raw_sample"], bits) && bits > 8) ||
                              pixels.find("10") != std::string::npos || pixels.find("12") != std::string::npos ||
                              pixels.find("16") != std::string::npos || pixels.find("64") != std::string::npos ||
                              pixels.find("48") != std::string::npos;
                result.opaque = pixelsWithoutAlpha(pixels);
                if (!parseRate(fields["avg_frame_rate"], result.averageNum, result.averageDen))
                    result.averageNum = 0, result.averageDen = 1;
                if (!parseSeconds(fields["start_time"], result.startSeconds)) result.startSeconds = 0;
                if (matrixRows == 3) {
                    const HostError turned = orientationOfMatrix(matrix, result.orientation);
                    if (turned.failed()) return turned;
                } else if (matrixRows != 0) {
                    return HostError::input("its display matrix cannot be read");
                }
                result.storedWidth = static_cast<int32_t>(w);
                result.storedHeight = static_cast<int32_t>(h);
                result.width = static_cast<int32_t>(result.orientation.transpose ? h : w);
                result.height = static_cast<int32_t>(result.orientation.transpose ? w : h);
                result.frames = static_cast<int64_t>(packets);
                result.packets = static_cast<int64_t>(packets);
                haveVideo = true;
            }
        } else {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (!haveVideo) return HostError::input("it has no video stream");
    if (result.frames <= 0) return HostError::input("its video stream has no frames");
    info = std::move(result);
    return HostError::none();
}

std::vector<std::string> keyFrameArguments(const std::string& path) {
    std::vector<std::string> a = {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
            "frame=pts_time,width,height", "-of", "csv=p=0"};
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.push_back("file:" + path);
    return a;
}

HostError parseKeyFrames(const std::string& text, ClipInfo& info) {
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
        if (a == std::string::npos || b == std::string::npos) return HostError::input("ffprobe's key frame line '" + line + "' is not time,width,height");
        uint64_t w = 0, h = 0;
        if (!parseCount(line.substr(a + 1, b - a - 1), w) || !parseCount(line.substr(b + 1), h))
            return HostError::input("ffprobe's key frame line '" + line + "' is not time,width,height");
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
            // As shown, like the clip's own size.
            info.changedWidth = static_cast<int32_t>(info.orientation.transpose ? h : w);
            info.changedHeight = static_cast<int32_t>(info.orientation.transpose ? w : h);
            return HostError::none();
        }
    }
    info.sizeChangeSeconds = -1;
    return HostError::none();
}

int64_t firstFrameOfOtherSize(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen) {
    if (info.sizeChangeSeconds < 0) return -1;
    // The first frame whose time f x D / N reaches the change (a thousandth
    // of a frame allowed for the timestamps' rounding).
    // A change too late for any frame number is held at the last one, never
    // wrapped to a negative "no change".
    return frameNumberOf(std::ceil(info.sizeChangeSeconds * fpsNum / fpsDen - 0.001));
}

std::vector<std::string> lastPacketArguments(const std::string& path, double fromSeconds, bool onlyFirst) {
    std::vector<std::string> a = {"-v", "error", "-select_streams", "v:0"};
    if (onlyFirst) {
        a.insert(a.end(), {"-read_intervals", "%+#1"});
    } else if (fromSeconds > 0) {
        char from[64];
        std::snprintf(from, sizeof from, "%.6f%%", fromSeconds);
        a.insert(a.end(), {"-read_intervals", from});
    }
    a.insert(a.end(), {"-show_entries", "packet=pts_time,dts_time,duration_time", "-of", "csv=p=0"});
    for (const std::string& limit : clipInputLimits()) a.push_back(limit);
    a.push_back("file:" + path);
    return a;
}

namespace {

// One packet line as ffprobe writes it: time, decoding time, duration; each
// may be N/A.
struct PacketTimes {
    double pts = 0, dts = 0, duration = 0;
    bool hasPts = false, hasDts = false, hasDuration = false;
};

PacketTimes packetTimes(std::string line) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    PacketTimes p;
    const size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1);
    p.hasPts = parseSeconds(line.substr(0, a), p.pts);
    if (a != std::string::npos) p.hasDts = parseSeconds(line.substr(a + 1, b - a - 1), p.dts);
    if (b != std::string::npos) p.hasDuration = parseSeconds(line.substr(b + 1), p.duration) && p.duration > 0;
    return p;
}

}  // namespace

void parseFirstPacket(const std::string& text, ClipInfo& info) {
    size_t begin = 0;
    std::string line;
    while (nextLine(text, begin, line)) {
        if (line.empty()) continue;
        const PacketTimes p = packetTimes(line);
        info.decodeDelaySeconds = p.hasPts && p.hasDts && p.pts > p.dts ? p.pts - p.dts : 0;
        return;
    }
}

HostError parseLastPackets(const std::string& text, ClipInfo& info) {
    // A packet without a duration lasts one frame of the nominal rate.
    const double frameSeconds = info.fpsNum ? double(info.fpsDen) / info.fpsNum : 0;
    bool timed = false, untimed = false, decoded = false;
    double end = 0, decodedEnd = 0;
    size_t begin = 0;
    std::string line;
    while (nextLine(text, begin, line)) {
        if (line.empty()) continue;
        const PacketTimes p = packetTimes(line);
        const double duration = p.hasDuration ? p.duration : frameSeconds;
        if (p.hasPts) {
            if (!timed || p.pts + duration > end) end = p.pts + duration;
            timed = true;
        } else {
            untimed = true;
        }
        // In a stream of one rate the frame shown last is shown one decode
        // delay after the packet decoded last.
        if (p.hasDts) {
            const double shown = p.dts + info.decodeDelaySeconds + duration;
            if (!decoded || shown > decodedEnd) decodedEnd = shown;
            decoded = true;
        }
    }
    // Where some packets carry no time, the last of them may be the frame
    // shown last; their decoding times tell when it is shown.
    if (untimed && decoded && (!timed || decodedEnd > end)) {
        end = decodedEnd;
        timed = true;
    }
    if (!timed) return HostError::none();
    const double duration = end - info.startSeconds;
    if (!(duration > 0)) return HostError::none();
    info.durationSeconds = duration;
    info.frames = clipFramesAt(info, info.fpsNum, info.fpsDen);
    return HostError::none();
}

namespace {

// One ffprobe query, started at once and its whole output collected later,
// so that a clip's queries run side by side (each is mostly ffprobe's own
// start-up) while their answers are still read in order. Its messages go to
// a log whose last line tells why it failed.
struct ProbeRun {
    Subprocess probe;
    HostError started;

    void start(const std::string& ffprobe, const std::vector<std::string>& args) {
        probe.output = ChildStream::pipe;
        probe.error = ChildStream::log;
        started = probe.start(ffprobe, args);
    }
    HostError collect(std::string& output) {
        HostError error = started;
        if (!error.failed()) error = probe.readAll(output);
        if (error.failed()) {
            probe.kill();
            return error;
        }
        return probe.finish();
    }
};

}  // namespace

HostError probeClip(const std::string& ffprobe, const std::string& path, ClipInfo& info) {
    const std::string about = "cannot read the clip " + path + ": ";
#ifdef _WIN32
    // The decoder's pipe is not watched for stops there yet.
    (void)ffprobe;
    (void)info;
    return HostError::input(about + "clip input is not available in the Windows build (use an image sequence)");
#endif
    // What went wrong, as the answer: a stop stays a stop.
    const auto refuse = [&](const HostError& error, const char* who) {
        return error.isInterrupted() ? error : HostError::input(about + who + error.message);
    };
    // Every query that needs nothing from another's answer starts now; the
    // whole list of packets is wanted for a short clip, and is the fallback
    // for a long one. Those not needed end with their runs.
    ProbeRun streams, keyFrames, firstPacket, allPackets;
    streams.start(ffprobe, probeArguments(path));
    keyFrames.start(ffprobe, keyFrameArguments(path));
    firstPacket.start(ffprobe, lastPacketArguments(path, 0, true));
    allPackets.start(ffprobe, lastPacketArguments(path, 0));
    std::string output;
    HostError error = streams.collect(output);
    if (error.failed()) return refuse(error, "ffprobe: ");
    error = parseProbeOutput(output, info);
    if (error.failed()) return refuse(error, "");
    error = keyFrames.collect(output);
    if (error.failed()) return refuse(error, "ffprobe: ");
    error = parseKeyFrames(output, info);
    if (error.failed()) return refuse(error, "");
    error = firstPacket.collect(output);
    if (error.failed()) return refuse(error, "ffprobe: ");
    parseFirstPacket(output, info);
    // The end of the last packet, from the last half minute of the clip
    // (all of it when that finds none, or the length is not known).
    const double from = info.formatSeconds > 30 ? info.startSeconds + info.formatSeconds - 30 : 0;
    for (const double start : {from, 0.0}) {
        if (start > 0) {
            ProbeRun lastPackets;
            lastPackets.start(ffprobe, lastPacketArguments(path, start));
            error = lastPackets.collect(output);
        } else {
            error = allPackets.collect(output);
        }
        // A clip that cannot seek: read it whole.
        if (error.failed() && !error.isInterrupted() && start > 0) continue;
        if (error.failed()) return refuse(error, "ffprobe: ");
        error = parseLastPackets(output, info);
        if (error.failed()) return refuse(error, "");
        if (info.durationSeconds > 0 || start == 0) break;
    }
    return HostError::none();
}

int64_t clipFramesAt(const ClipInfo& info, uint32_t fpsNum, uint32_t fpsDen) {
    if (info.durationSeconds > 0 && fpsDen != 0) {
        const long double frames = static_cast<long double>(info.durationSeconds) * fpsNum / fpsDen;
        const int64_t rounded = frames < 9e18L ? std::llround(frames) : INT64_MAX;
        return rounded > 0 ? rounded : 1;
    }
    if (uint64_t(fpsNum) * info.fpsDen == uint64_t(info.fpsNum) * fpsDen) return info.frames;
    // frames x (fpsNum / fpsDen) / (clipNum / clipDen), in 128 bits of headroom by long double.
    const long double scaled = static_cast<long double>(info.frames) * fpsNum * info.fpsDen /
                               (static_cast<long double>(fpsDen) * info.fpsNum);
    const int64_t frames = frameNumberOf(scaled);
    return frames > 0 ? frames : 1;
}

}  // namespace gf
