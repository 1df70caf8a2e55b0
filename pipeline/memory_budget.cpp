// The buffers of a render run and the plan that keeps them within a budget.
#include "pipeline/memory_budget.h"

#include <algorithm>
#include <cstdio>

#include "imageio/frame_writer.h"
#include "imageio/still_input.h"
#include "hostkit/host_world.h"
#include "controls/numbers.h"
#include "platform/platform.h"
#include "video/video_output.h"

namespace gf {

namespace {

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// One of jobs writers: each deflates a very large frame on its share of the processors.
int64_t writerBytes(const RunShape& s, int jobs, int bandThreads = 0) {
    return frameWriterBytes(static_cast<int32_t>(ceilDiv(s.inputWidth, s.downsampleX)),
                            static_cast<int32_t>(ceilDiv(s.inputHeight, s.downsampleY)), s.deep, s.still,
                            s.pngCompression < 0 ? kFrameDefaultCompression : s.pngCompression,
                            bandThreads > 0 ? bandThreads : frameBandThreads(jobs));
}

}  // namespace

RunBuffers runBuffers(const RunShape& s) {
    const int64_t layerWidth = ceilDiv(s.inputWidth, s.downsampleX);
    const int64_t layerHeight = ceilDiv(s.inputHeight, s.downsampleY);
    const int64_t pixelBytes = s.deep ? 8 : 4;
    RunBuffers b;
    b.baseline = (int64_t(32) << 20) + stillLibraryBytes();
    // Four 16-bit samples a pixel, and libpng's row pointers.
    b.decoded = int64_t(s.inputWidth) * s.inputHeight * 8 + int64_t(s.inputHeight) * 8;
    b.world = (layerWidth * pixelBytes + HostWorld::kRowPadding) * layerHeight;
    b.depthBuffer = layerWidth * layerHeight * 4;
    // Four samples a pixel from the decoder, one or two bytes each.
    b.clipFrame = s.clipInput ? int64_t(s.inputWidth) * s.inputHeight * 4 * (s.deep ? 2 : 1) : 0;
    b.writer = writerBytes(s, 1);
    b.videoFrame = layerWidth * layerHeight * (s.opaqueVideo ? 3 : 4) * (s.deep ? 2 : 1) + (int64_t(1) << 20);
    return b;
}

int64_t runMemoryBytes(const RunShape& shape, int jobs, int worlds, int bandThreads, int lanes) {
    const RunBuffers b = runBuffers(shape);
    lanes = std::max(lanes, 1);
    const int64_t decode = b.decoded + b.clipFrame + b.world;
    const int64_t frames = shape.video ? b.world + b.videoFrame
                                       : int64_t(std::max(worlds, 1)) * b.world +
                                             int64_t(std::max(jobs, 1)) * writerBytes(shape, std::max(jobs, 1), bandThreads);
    // A sequence's or clip's frames are read ahead on their own thread: its
    // samples, and a layer for each lane besides the one being made.
    const int64_t input = shape.streamedInput ? b.decoded + b.clipFrame : 0;
    const int64_t layers = shape.streamedInput ? int64_t(lanes) + 1 : 1;
    // Each lane: its depth buffer, its thread's stack and the effect's own state.
    const int64_t lane = b.depthBuffer + (int64_t(1) << 20);
    const int64_t render = layers * b.world + lanes * lane + frames + input;
    return b.baseline + std::max(decode, render);
}

RunPlan planRun(const RunShape& shape, int64_t budget, int wantedJobs, int wantedLanes) {
    const int64_t frames = std::max<int64_t>(shape.frames, 1);
    RunPlan plan;
    const int mostLanes = static_cast<int>(std::min<int64_t>(std::max(wantedLanes, 1), frames));
    if (shape.video) {
        plan.bytes = runMemoryBytes(shape, 0, 1);
        if (plan.bytes <= budget) plan.jobs = plan.worlds = 1;
        return plan;
    }
    // The band threads a writer of jobs may use, halved while they do not fit.
    auto fit = [&](int jobs, int worlds, RunPlan& found, int lanes = 1) {
        for (int bands = frameBandThreads(jobs, wantedJobs);; bands /= 2) {
            if (bands < 1) bands = 1;
            const int64_t bytes = runMemoryBytes(shape, jobs, worlds, bands, lanes);
            if (bytes <= budget) {
                found = RunPlan{jobs, worlds, bytes, bands, lanes};
                return true;
            }
            if (bands == 1) return false;
        }
    };
    // No more writers than keep the writing threads busy: each holds a frame.
    const int busy = frameWriters(static_cast<int32_t>(ceilDiv(shape.inputWidth, shape.downsampleX)),
                                  static_cast<int32_t>(ceilDiv(shape.inputHeight, shape.downsampleY)), shape.deep,
                                  shape.still, std::max(wantedJobs, 1), shape.exrCompression);
    const int most = static_cast<int>(std::min<int64_t>(std::min(std::max(wantedJobs, 1), busy), frames));
    // Each lane renders into a frame buffer of its own beside those of the
    // writers, and one waits spare; not when the writers share out their
    // threads as band threads, as each gives its frame back soon (measured:
    // no slower, one frame less).
    const int spare = busy < std::max(wantedJobs, 1) ? 0 : 1;
    for (int jobs = most; jobs >= 1; --jobs) {
        for (int lanes = mostLanes; lanes >= 1; --lanes) {
            const int worlds = static_cast<int>(std::min<int64_t>(jobs + lanes + spare, frames));
            if (fit(jobs, worlds, plan, lanes)) return plan;
        }
    }
    for (int worlds = static_cast<int>(std::min<int64_t>(2, frames)); worlds >= 1; --worlds) {
        if (fit(1, worlds, plan)) return plan;
    }
    plan = RunPlan{};
    plan.bytes = runMemoryBytes(shape, 1, 1, 1);
    return plan;
}

int automaticInstances(const RunShape& shape) {
    const int64_t pixels = ceilDiv(shape.inputWidth, shape.downsampleX) * ceilDiv(shape.inputHeight, shape.downsampleY);
    const int processors = usableProcessors();
    // Measured on 15 processors, 24 frames: at 1920 x 1080 the effect's
    // band threads stop scaling near 4 and a dense frame (Grid Spacing 1)
    // renders 1.5x faster on 3 or 4 instances than on one; beyond that the
    // writers are the limit and each instance only adds its buffers. At
    // 7680 x 4320 the writers are the limit from 2 on.
    // A frame the effect draws on one thread renders in microseconds: more
    // instances only start more threads (and writers woken at once).
    if (pixels < int64_t(256) * 256) return 1;
    if (pixels <= int64_t(2560) * 1600) return std::max(1, std::min(4, processors / 4));
    if (pixels <= int64_t(8192) * 4608 && processors >= 8) return 2;
    return 1;
}

int automaticRenderThreads(const RunShape& shape, int lanes) {
    const int processors = usableProcessors();
    // Measured at 1920 x 1080, 96 frames, on 2 to 15 processors: every frame
    // split over all the processors, beside writers and other instances
    // doing the same, costs more in the effect's band handling than it
    // gives (2 processors: 86 % of twice one's frame rate, 96 % with one
    // thread a frame); half the processors an instance shared out keeps
    // dense frames (Grid Spacing 1) within 3 % of that and light ones 16 %
    // faster at 15. A run of fewer frames gives each instance its share:
    // the instances start together and end together, so all of them
    // splitting every frame over every processor only adds switching
    // (24 frames at 1080p on 15 processors, 3 instances: 0.8x the time).
    // One instance keeps them all.
    lanes = std::max(lanes, 1);
    if (shape.video) return kRenderThreadsBesideEncoder;
    if (shape.frames < int64_t(2) * processors) return lanes == 1 ? 0 : std::max(1, processors / lanes);
    return std::max(1, processors / (2 * lanes));
}

int64_t defaultMemoryLimit() {
    const long long physical = physicalMemoryBytes();
    return physical > 0 ? static_cast<int64_t>(physical / 4) : int64_t(1) << 30;
}

HostError parseMemorySize(const std::string& text, int64_t& bytes) {
    const std::string bad = "--memory-limit: '" + text + "' is not a size such as 4G, 1536M or 1073741824 (bytes)";
    if (text.empty()) return HostError::usage(bad);
    int shift = 0;
    std::string digits = text;
    switch (text.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        case 'T': case 't': shift = 40; break;
        default: break;
    }
    if (shift) digits.pop_back();
    uint64_t n = 0;
    const uint64_t most = (uint64_t(1) << 50) >> shift;
    if (!parseUnsigned(digits, most, n) || n == 0) return HostError::usage(bad + ", at most 1024T");
    bytes = static_cast<int64_t>(n << shift);
    return HostError::none();
}

std::string formatBytes(int64_t bytes) {
    char text[64];
    if (bytes >= (int64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / double(int64_t(1) << 30));
    else
        std::snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(ceilDiv(bytes, int64_t(1) << 20)));
    return text;
}

}  // namespace gf
