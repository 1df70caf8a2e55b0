// Fuzz target: any text read as ffprobe's two answers about a clip (its
// streams, then its key frames), and the frame numbers the render takes
// from them at the render's rate. The first byte cuts the input in two;
// the last bytes pick the render's rate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "video/clip_input.h"

using namespace gf;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "ffprobe fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = size_t(data[0]) * text.size() / 255;
    const std::string streams = text.substr(0, cut), keyFrames = text.substr(cut);

    ClipInfo info;
    const std::string probeError = parseProbeOutput(streams, info).message;
    if (!probeError.empty()) {
        if (probeError.find('\n') != std::string::npos) fault("a refusal of more than one line");
        // A refused answer leaves the record as it was; go on with a usable
        // stream so that the key frames are read against one.
        info = ClipInfo();
        info.width = 64;
        info.height = 48;
        info.fpsNum = 25;
        info.frames = 100;
    } else if (info.width < 1 || info.height < 1 || info.width > 32768 || info.height > 32768 || info.fpsNum == 0 ||
               info.fpsDen == 0 || info.frames < 1) {
        fault("an accepted stream without a usable size, rate or frame count");
    }
    const std::string keyError = parseKeyFrames(keyFrames, info).message;
    if (keyError.find('\n') != std::string::npos) fault("a refusal of more than one line");
    if (keyError.empty() && info.sizeChangeSeconds != -1 && !(info.sizeChangeSeconds >= 0))
        fault("a size change at a negative or undefined time");

    const uint8_t* tail = data + size - (size >= 8 ? 8 : size);
    uint32_t num = 1, den = 1;
    for (size_t i = 0; i < 4 && tail + i < data + size; ++i) num = num * 256 + tail[i];
    for (size_t i = 4; i < 8 && tail + i < data + size; ++i) den = den * 256 + tail[i];
    const uint32_t rates[][2] = {{25, 1}, {30000, 1001}, {num ? num : 1, den ? den : 1}, {0xFFFFFFFFu, 1},
                                 {1, 0xFFFFFFFFu}};
    for (const auto& r : rates) {
        if (clipFramesAt(info, r[0], r[1]) < 1) fault("a clip with frames that has none at another rate");
        if (firstFrameOfOtherSize(info, r[0], r[1]) < -1) fault("a size change before the first frame");
    }
    return 0;
}
