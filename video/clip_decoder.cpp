// The clip's decoder: ffmpeg's arguments for it and the reader of its frames.
#include "video/clip_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gf {

namespace {

// How much earlier than the first frame wanted a seek lands: the fps filter
// picks each frame from the clip's frames around its time only, so every
// frame it needs is decoded after a lead of two seconds.
constexpr double kSeekLeadSeconds = 2;

std::string secondsText(double seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9f", seconds);
    return text;
}

}  // namespace

int64_t decoderStartFrame(int64_t firstFrame, uint32_t fpsNum, uint32_t fpsDen) {
    if (firstFrame <= 0 || fpsNum == 0) return 0;
    return double(firstFrame) * fpsDen / fpsNum > 2 * kSeekLeadSeconds ? firstFrame : 0;
}

std::vector<std::string> decoderArguments(const std::string& path, uint32_t fpsNum, uint32_t fpsDen, bool deep,
                                          const ClipOrientation& orientation, int64_t startFrame,
                                          double startSeconds, int threads, bool rgbOnly) {
    const std::string rate = std::to_string(fpsNum) + "/" + std::to_string(fpsDen);
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-noautorotate"};
    std::string filters = "fps=" + rate;
    if (startFrame > 0) {
        // The clip's own times (-copyts), and the frames laid from its first
        // frame's time as they are from the start, then counted off.
        const double at = double(startFrame) * fpsDen / fpsNum;
        args.insert(args.end(), {"-ss", secondsText(at - kSeekLeadSeconds), "-copyts"});
        filters = "fps=fps=" + rate + ":start_time=" + secondsText(startSeconds) +
                  ",trim=start_frame=" + std::to_string(startFrame);
    }
    // The display matrix is applied here, the same on every ffmpeg version
    // (its own turning ignores mirroring on some).
    if (!orientation.filters().empty()) filters += "," + orientation.filters();
    if (threads > 0) args.insert(args.end(), {"-threads", std::to_string(threads)});
    for (const std::string& limit : clipInputLimits()) args.push_back(limit);
    args.insert(args.end(), {"-i", "file:" + path, "-map", "0:v:0", "-an", "-sn", "-dn",
                             "-vf", filters, "-sws_flags", kDecoderScaling,
                             "-f", "rawvideo", "-pix_fmt",
                             deep ? (rgbOnly ? "rgb48le" : "rgba64le") : (rgbOnly ? "rgb24" : "rgba"), "pipe:1"});
    return args;
}

HostError ClipReader::start(const std::string& ffmpeg, const std::string& path, const ClipInfo& info,
                            uint32_t fpsNum, uint32_t fpsDen, bool deepFrames, int64_t firstFrame) {
    width = info.width;
    height = info.height;
    deep = deepFrames;
    next = decoderStartFrame(firstFrame, fpsNum, fpsDen);
    promised = clipFramesAt(info, fpsNum, fpsDen);
    rgbOnly = info.opaque;
    process.output = ChildStream::pipe;
    process.error = ChildStream::log;
    // Whole frames are several megabytes: a larger pipe means fewer switches.
    process.pipeBytes = size_t(1) << 20;
    const HostError error =
        process.start(ffmpeg, decoderArguments(path, fpsNum, fpsDen, deep, info.orientation, next, info.startSeconds,
                                               threads, rgbOnly));
    if (error.failed()) return error.within("cannot start the video decoder " + ffmpeg + ": ");
    return HostError::none();
}

namespace {

// How many bytes of the pipe are read at once: a few rows, small enough to
// stay in the cache between the read and their conversion.
constexpr size_t kPipeChunkBytes = size_t(256) << 10;

}  // namespace

HostError ClipReader::readRows(int64_t frame, const RowTaker& takeRow) {
    const size_t sampleBytes = deep ? 2 : 1;
    const size_t rowBytes = size_t(width) * (rgbOnly ? 3 : 4) * sampleBytes;
    const size_t frameBytes = rowBytes * size_t(height);
    // A row of the pipe as RGBA: as it is, or with the full alpha of an
    // opaque clip added after each pixel's colour.
    if (rgbOnly) rgbaRow.assign(size_t(width) * 4 * sampleBytes, 0xFF);
    const auto giveRow = [&](int32_t y, const uint8_t* row) {
        if (!rgbOnly) return takeRow(y, row);
        uint8_t* to = rgbaRow.data();
        if (deep) {
            for (int32_t x = 0; x < width; ++x, row += 6, to += 8) std::memcpy(to, row, 6);
        } else {
            for (int32_t x = 0; x < width; ++x, row += 3, to += 4) std::memcpy(to, row, 3);
        }
        takeRow(y, rgbaRow.data());
    };
    const size_t chunkRows = std::max<size_t>(1, kPipeChunkBytes / rowBytes);
    bytes.resize(chunkRows * rowBytes);
    while (next <= frame) {
        const bool wanted = next == frame;
        // Kept for showing on: the frame before the promised last one.
        const bool keep = next == promised - 2;
        if (keep) lastFrame.resize(frameBytes);
        size_t done = 0;  // bytes of this frame read
        for (int32_t y = 0; y < height;) {
            const int32_t rows = static_cast<int32_t>(std::min<size_t>(chunkRows, size_t(height - y)));
            size_t got = 0;
            const HostError result = process.read(bytes.data(), size_t(rows) * rowBytes, got);
            if (result.isInterrupted()) return result;
            if (result.isEndOfStream()) {
                const HostError ended = process.finish();
                if (ended.isInterrupted()) return ended;
                if (ended.failed()) return HostError::failure("the video decoder failed: " + ended.message);
                // A frame of another size shows as a short or misaligned read.
                if (done + got != 0)
                    return HostError::input("the clip's frame " + std::to_string(next) + " is not " +
                                            std::to_string(width) + " x " + std::to_string(height) +
                                            " pixels like its first");
                // The clip's length in frames is rounded from its duration; a
                // decoder that rounds the other way leaves the last frame to
                // show on, as the fps filter shows a frame until the next.
                if (next > 0 && next == promised - 1 && frame == next) {
                    ++next;
                    // A decoder that gave nothing at all leaves blank rows,
                    // alpha 0 too.
                    if (lastFrame.size() != frameBytes) {
                        const std::vector<uint8_t> blank(size_t(width) * 4 * sampleBytes, 0);
                        for (int32_t r = 0; r < height; ++r) takeRow(r, blank.data());
                        return HostError::none();
                    }
                    for (int32_t r = 0; r < height; ++r) giveRow(r, lastFrame.data() + size_t(r) * rowBytes);
                    return HostError::none();
                }
                return HostError::input("the clip ended at frame " + std::to_string(next));
            }
            if (result.failed())
                return HostError::failure("cannot read the video decoder's frames: " + result.message);
            if (keep) std::memcpy(lastFrame.data() + done, bytes.data(), got);
            if (wanted) {
                for (int32_t r = 0; r < rows; ++r) giveRow(y + r, bytes.data() + size_t(r) * rowBytes);
            }
            done += got;
            y += rows;
        }
        ++next;
    }
    return HostError::none();
}

HostError ClipReader::read(int64_t frame, PngImage& image) {
    const size_t samples = size_t(width) * size_t(height) * 4;
    const size_t rowSamples = size_t(width) * 4;
    image.width = width;
    image.height = height;
    image.bitDepth = deep ? 16 : 8;
    image.samples.resize(samples);
    uint16_t* const out = image.samples.data();
    return readRows(frame, [&](int32_t y, const uint8_t* row) {
        uint16_t* to = out + size_t(y) * rowSamples;
        if (deep) {
            for (size_t i = 0; i < rowSamples; ++i)
                to[i] = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
        } else {
            for (size_t i = 0; i < rowSamples; ++i) to[i] = row[i];
        }
    });
}

}  // namespace gf
