// The memory a render run holds and the plan that keeps it within
// --memory-limit, and the options that bound a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/memory_budget.h"
#include "imageio/still_input.h"
#include "cli/render_options.h"
#include "imageio/png_io.h"
#include "platform/platform.h"
#include "video/video_output.h"

using namespace gf;

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;

TEST(MemoryLimit, SizesAndTheirUnits) {
    struct Row {
        const char* text;
        int64_t bytes;  // 0: refused
    };
    const Row rows[] = {
        {"1073741824", kGiB},  {"4G", 4 * kGiB},     {"4g", 4 * kGiB},  {"1536M", 1536 * kMiB},
        {"512k", 512 * 1024},  {"1T", 1024 * kGiB},  {"1024T", int64_t(1) << 50},
        {"1025T", 0},          {"0", 0},             {"0G", 0},         {"", 0},
        {"G", 0},              {"-1G", 0},           {"1.5G", 0},       {"4GB", 0},
        {" 4G", 0},            {"99999999999999999999", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("'") + row.text + "'");
        int64_t bytes = -1;
        const std::string error = parseMemorySize(row.text, bytes).message;
        if (row.bytes == 0) {
            EXPECT_NE(error, "");
            EXPECT_NE(error.find("--memory-limit"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(bytes, row.bytes);
        }
    }
}

// The options that bound a run: the pixel limit goes no higher than the
// host's worlds hold (16384 x 16384), the memory limit takes units.
TEST(MemoryLimit, RenderOptions) {
    struct Row {
        std::vector<std::string> extra;
        std::string error;  // empty: accepted
        int64_t maxPixels, memoryLimit;
    };
    const Row rows[] = {
        {{}, "", kPngMaxPixels, 0},
        {{"--max-pixels", "268435456"}, "", int64_t(1) << 28, 0},
        {{"--max-pixels", "268435457"}, "--max-pixels: '268435457' is not a pixel count 1..268435456", 0, 0},
        {{"--max-pixels", "1073741824"}, "--max-pixels: '1073741824' is not a pixel count 1..268435456", 0, 0},
        {{"--memory-limit", "3G"}, "", kPngMaxPixels, 3 * kGiB},
        {{"--memory-limit=700M"}, "", kPngMaxPixels, 700 * kMiB},
        {{"--memory-limit", "0"}, "--memory-limit: '0' is not a size", 0, 0},
        {{"--memory-limit", "1G", "--memory-limit", "2G"}, "--memory-limit given more than once", 0, 0},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        SCOPED_TRACE(args.back());
        RenderOptions o;
        const std::string error = parseRenderOptions(args, o).message;
        if (!row.error.empty()) {
            EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(o.maxPixels, row.maxPixels);
        EXPECT_EQ(o.memoryLimit, row.memoryLimit);
    }
}

// The plan keeps to the budget: as many writers as asked when they fit
// (fewer, on band threads, when fewer keep the threads busy on frames of
// many bands), fewer writers, then fewer frame buffers, and a refusal only when one frame
// cannot fit; never more buffers than frames.
TEST(MemoryPlan, WritersAndBuffersWithinTheBudget) {
    RunShape hd;
    hd.inputWidth = 1920;
    hd.inputHeight = 1080;
    hd.frames = 100;
    RunShape deep8k;
    deep8k.inputWidth = deep8k.inputHeight = 8192;
    deep8k.deep = true;
    deep8k.frames = 6;
    RunShape single = deep8k;
    single.frames = 1;
    RunShape video = deep8k;
    video.video = true;
    video.frames = 50;
    RunShape tiny;  // one band a frame: a writer each thread
    tiny.inputWidth = 320;
    tiny.inputHeight = 240;
    tiny.frames = 3;
    RunShape halved = deep8k;
    halved.downsampleX = halved.downsampleY = 2;

    struct Row {
        const char* name;
        RunShape shape;
        int64_t budget;
        int wanted;
        int jobs, worlds;
    };
    const Row rows[] = {
        {"1080p, room for all: two writers in bands, no spare buffer", hd, 8 * kGiB, 8, 2, 3},
        {"frames of one band, more writers than frames", tiny, 8 * kGiB, 8, 3, 3},
        {"deep 8192 squared, room for all six", deep8k, 6 * kGiB, 4, 4, 6},
        {"deep 8192 squared in 2 GiB: one writer, two buffers", deep8k, 2 * kGiB, 15, 1, 2},
        {"deep 8192 squared in 1.5 GiB: one buffer", deep8k, 1536 * kMiB, 15, 1, 1},
        {"deep 8192 squared in 1 GiB: refused", deep8k, kGiB, 15, 0, 0},
        {"one frame takes one buffer", single, 6 * kGiB, 15, 1, 1},
        {"one writer thread asked for: one, with no band threads", deep8k, 6 * kGiB, 1, 1, 3},
        {"two writer threads for one frame: one writer", single, 6 * kGiB, 2, 1, 1},
        {"video: one buffer and the packed frame", video, 6 * kGiB, 15, 1, 1},
        // The budget's margin over the decode is the imaging library's share of
        // the baseline and two writers' band buffers (some 18 MiB each).
        {"downsampled by 2: a quarter of each buffer", halved, 800 * kMiB + stillLibraryBytes(), 15, 2, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunPlan plan = planRun(row.shape, row.budget, row.wanted);
        EXPECT_EQ(plan.jobs, row.jobs);
        EXPECT_EQ(plan.worlds, row.worlds);
        if (plan.jobs > 0) {
            EXPECT_LE(plan.bytes, row.budget);
            EXPECT_EQ(plan.bytes, runMemoryBytes(row.shape, plan.jobs, plan.worlds, plan.bandThreads));
            // One more writer or buffer would not have fitted, even with one band thread, or was not wanted.
            const int busy = frameWriters(static_cast<int32_t>((row.shape.inputWidth + row.shape.downsampleX - 1) /
                                                               row.shape.downsampleX),
                                          static_cast<int32_t>((row.shape.inputHeight + row.shape.downsampleY - 1) /
                                                               row.shape.downsampleY),
                                          row.shape.deep, row.shape.still, row.wanted);
            if (plan.jobs < std::min(row.wanted, busy) && plan.jobs < row.shape.frames && !row.shape.video) {
                EXPECT_GT(
                    runMemoryBytes(row.shape, plan.jobs + 1, std::min<int64_t>(plan.jobs + 3, row.shape.frames), 1),
                    row.budget);
            }
            // The writers' threads in all, band threads included, are no
            // more than asked for; band threads are given up only when
            // twice as many would not fit.
            EXPECT_LE(plan.jobs * plan.bandThreads, std::max(row.wanted, 1));
            const int allBands = frameBandThreads(plan.jobs, row.wanted);
            EXPECT_GE(plan.bandThreads, 1);
            EXPECT_LE(plan.bandThreads, allBands);
            if (plan.bandThreads < allBands && !row.shape.video) {
                EXPECT_GT(runMemoryBytes(row.shape, plan.jobs, plan.worlds, std::min(2 * plan.bandThreads, allBands)),
                          row.budget);
            }
        } else {
            EXPECT_GT(plan.bytes, row.budget) << "the refusal says what one frame needs";
            EXPECT_EQ(plan.bytes, runMemoryBytes(row.shape, 1, 1, 1));
        }
    }
}

// Effect instances within the budget: as many as asked when they fit, never
// more than the frames, given up before writers are, each with a frame

// --jobs N is the writers' threads in all: up to four, N writers of one
// thread each while frames are plenty; more threads are shared out as band
// threads of two writers when a frame has bands enough for them, as every
// writer holds a frame; fewer writers deflating in bands on the threads
// the others leave when frames are few, never more than N threads nor more
// than the processors.
TEST(MemoryPlan, WriterThreadsAreWhatJobsAsks) {
    RunShape hd;
    hd.inputWidth = 1920;
    hd.inputHeight = 1080;
    hd.frames = 100;
    RunShape oneFrame = hd;
    oneFrame.frames = 1;
    const int processors = usableProcessors();
    struct Row {
        const char* name;
        RunShape shape;
        int wanted;
        int jobs, bandThreads;
    };
    const Row rows[] = {
        {"one thread", hd, 1, 1, 1},
        {"one thread, one frame", oneFrame, 1, 1, 1},
        {"two threads, one frame: one writer in bands on both", oneFrame, 2, 1, std::min(2, processors)},
        {"every processor, one frame", oneFrame, processors, 1, processors},
        {"three threads, many frames: three writers", hd, 3, std::min<int>(3, 100), 1},
        {"fifteen threads, many frames: two writers in bands", hd, 15, 2, std::min(15, processors) / 2},
        {"fifteen threads, frames of one band: fifteen writers", [&] { RunShape s = hd; s.inputHeight = 30; return s; }(),
         15, 15, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunPlan plan = planRun(row.shape, 8 * kGiB, row.wanted);
        EXPECT_EQ(plan.jobs, row.jobs);
        EXPECT_EQ(plan.bandThreads, row.bandThreads);
    }
}
// buffer of its own beside the writers'.
TEST(MemoryPlan, InstancesWithinTheBudget) {
    RunShape hd;
    hd.inputWidth = 1920;
    hd.inputHeight = 1080;
    hd.frames = 100;
    RunShape few = hd;
    few.frames = 3;
    RunShape deep8k;
    deep8k.inputWidth = deep8k.inputHeight = 8192;
    deep8k.deep = true;
    deep8k.frames = 24;
    RunShape clip = hd;
    clip.streamedInput = clip.clipInput = true;
    struct Row {
        const char* name;
        RunShape shape;
        int64_t budget;
        int wantedJobs, wantedLanes;
        int jobs, lanes, worlds;
    };
    const Row rows[] = {
        {"1080p, room for all: two writers in bands", hd, 8 * kGiB, 8, 4, 2, 4, 6},
        {"1080p clip, room for all", clip, 8 * kGiB, 8, 4, 2, 4, 6},
        {"no more lanes than frames", few, 8 * kGiB, 2, 5, 2, 3, 3},
        {"deep 8192 squared in 4 GiB: writers kept, lanes given up", deep8k, 4 * kGiB, 3, 4, 3, 1, 5},
        {"deep 8192 squared in 4.5 GiB: two lanes", deep8k, 4608 * kMiB, 3, 4, 3, 2, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunPlan plan = planRun(row.shape, row.budget, row.wantedJobs, row.wantedLanes);
        EXPECT_EQ(plan.jobs, row.jobs);
        EXPECT_EQ(plan.lanes, row.lanes);
        EXPECT_EQ(plan.worlds, row.worlds);
        EXPECT_LE(plan.bytes, row.budget);
        EXPECT_EQ(plan.bytes, runMemoryBytes(row.shape, plan.jobs, plan.worlds, plan.bandThreads, plan.lanes));
        if (plan.lanes < row.wantedLanes && plan.lanes < row.shape.frames) {
            EXPECT_GT(runMemoryBytes(row.shape, plan.jobs, std::min<int64_t>(plan.jobs + plan.lanes + 2, row.shape.frames),
                                     1, plan.lanes + 1),
                      row.budget)
                << "one more lane would not have fitted";
        }
    }
}

// The effect's threads a frame when none are asked for: a short run's
// instances split the processors between them (they render side by side from
// the first frame to the last), a long run's take half that, and one
// instance of a short run, or a video, is left the effect's own default.
TEST(MemoryPlan, RenderThreadsShareTheProcessors) {
    const int processors = usableProcessors();
    auto run = [](int64_t frames, bool video = false) {
        RunShape s;
        s.inputWidth = 1920;
        s.inputHeight = 1080;
        s.frames = frames;
        s.video = video;
        return s;
    };
    const int64_t shortRun = std::max<int64_t>(2 * processors - 1, 1);
    const int64_t longRun = int64_t(2) * processors;
    struct Row {
        const char* name;
        RunShape shape;
        int lanes, threads;
    };
    const Row rows[] = {
        {"one instance, short run: the effect's default", run(shortRun), 1, 0},
        {"video: a few beside the encoder", run(longRun, true), 3, kRenderThreadsBesideEncoder},
        {"three instances, short run: a third each", run(shortRun), 3, std::max(1, processors / 3)},
        {"two instances, two frames: a half each", run(2), 2, std::max(1, processors / 2)},
        {"more instances than processors: one each", run(shortRun), processors + 1, 1},
        {"three instances, long run: a sixth each", run(longRun), 3, std::max(1, processors / 6)},
        {"one instance, long run: half", run(longRun), 1, std::max(1, processors / 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(automaticRenderThreads(row.shape, row.lanes), row.threads);
    }
}

// Every buffer grows the count: a run with more of anything needs more.
TEST(MemoryPlan, EveryBufferCounts) {
    RunShape s;
    s.inputWidth = 4000;
    s.inputHeight = 3000;
    s.frames = 20;
    const int64_t base = runMemoryBytes(s, 2, 4);
    EXPECT_GT(runMemoryBytes(s, 3, 4), base) << "a writer";
    EXPECT_GT(runMemoryBytes(s, 2, 5), base) << "a frame buffer";
    RunShape deep = s;
    deep.deep = true;
    EXPECT_GT(runMemoryBytes(deep, 2, 4), base) << "16-bit worlds";
    // The layer, the frame buffers and the depth buffer at least, 4 bytes a pixel each.
    EXPECT_GE(base, int64_t(4000) * 3000 * 4 * (1 + 4 + 1));
    // Each effect instance: its depth buffer (4 bytes a pixel) at least; with
    // a sequence also a layer of its own read ahead.
    EXPECT_GE(runMemoryBytes(s, 2, 4, 0, 3) - runMemoryBytes(s, 2, 4, 0, 2), int64_t(4000) * 3000 * 4) << "a lane";
    RunShape streamed = s;
    streamed.streamedInput = true;
    EXPECT_GE(runMemoryBytes(streamed, 2, 4, 0, 3) - runMemoryBytes(streamed, 2, 4, 0, 2), int64_t(4000) * 3000 * 8)
        << "a lane of a sequence";
    EXPECT_GT(runMemoryBytes(streamed, 2, 4, 0, 1), runMemoryBytes(s, 2, 4, 0, 1)) << "the frame read ahead";
    // While the input is decoded its samples (8 bytes a pixel) and the layer coexist.
    RunShape one = s;
    one.frames = 1;
    EXPECT_GE(runMemoryBytes(one, 1, 1), int64_t(4000) * 3000 * (8 + 4));
}

}  // namespace
