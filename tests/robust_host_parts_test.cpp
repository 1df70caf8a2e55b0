// The parts of the command-line host that keep it safe, one by one: the
// memory plan, text bound for a terminal, keyframe lookup, the processors a
// run may use, a write that fails for want of space, and the temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/controls.h"
#include "cli/memory_budget.h"
#include "cli/numbers.h"
#include "cli/render_options.h"
#include "cli/terminal_text.h"
#include "imageio/png_io.h"
#include "platform/platform.h"
#include "platform/temp_file.h"
#include "tests/cli_test_util.h"

namespace {

// Checks the host's helpers one at a time, mostly from tables that set an input beside the wanted
// result, with SCOPED_TRACE naming the row in a failure. Parsers return an error string, empty
// when they accept, and store their value through a reference. The memory plan is held against
// runMemoryBytes, and the keyframe lookup against a slower walk through the keys. The last tests
// work on the real system with a processor mask, a device node and scratch folders, and skip where
// the first two cannot be had.
constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;

TEST(MemoryLimit, SizesAndTheirUnits) {
    struct Row {
        const char* text;
        int64_t bytes;  // 0: refused
    };
    // Units are powers of 1024 and bare digits are bytes, so 1536M is 1536 x 1048576 = 1610612736.
    // 1024T, or 2^50 bytes, is accepted and 1025T refused. The long row of nines is more than
    // int64_t can hold, so overflow has to be noticed while reading.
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
        const std::string error = parseMemorySize(row.text, bytes);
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
    // 16384 x 16384 is 268435456, so that count is accepted and one more is refused. Without
    // options the limits are kPngMaxPixels and 0. Giving the memory limit twice is an error even
    // when both values are good.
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
        const std::string error = parseRenderOptions(args, o);
        if (!row.error.empty()) {
            // With start 0, rfind can match at the beginning alone, so this is a prefix test: more
            // text may follow the expected words.
            EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(o.maxPixels, row.maxPixels);
        EXPECT_EQ(o.memoryLimit, row.memoryLimit);
    }
}

// The plan keeps to the budget: as many writers as asked when they fit,
// fewer writers, then fewer frame buffers, and a refusal only when one frame
// cannot fit; never more buffers than frames.
TEST(MemoryPlan, WritersAndBuffersWithinTheBudget) {
    RunShape hd;
    hd.inputWidth = 1920;
    hd.inputHeight = 1080;
    hd.frames = 100;
    // A frame of 8192 x 8192 has 67108864 pixels; with four 16-bit channels, 8 bytes a pixel, one
    // buffer is 512 MiB. Halving both sides, as the last shape does, leaves 128 MiB.
    RunShape deep8k;
    deep8k.inputWidth = deep8k.inputHeight = 8192;
    deep8k.deep = true;
    deep8k.frames = 6;
    RunShape single = deep8k;
    single.frames = 1;
    RunShape video = deep8k;
    video.video = true;
    video.frames = 50;
    RunShape halved = deep8k;
    halved.downsampleX = halved.downsampleY = 2;

    struct Row {
        const char* name;
        RunShape shape;
        int64_t budget;
        int wanted;
        int jobs, worlds;
    };
    // With room to spare the plan has two buffers more than writers, capped at the frame count: 8
    // writers get 10 buffers, but 3 frames give 3 and 3. A smaller budget takes writers first,
    // then buffers: 2 GiB leaves 1 and 2, 1.5 GiB leaves 1 and 1. Zero writers means refused.
    const Row rows[] = {
        {"small frames, room for all", hd, 8 * kGiB, 8, 8, 10},
        {"small frames, more writers than frames", [&] { RunShape s = hd; s.frames = 3; return s; }(), 8 * kGiB, 8, 3, 3},
        {"deep 8192 squared, room for all six", deep8k, 6 * kGiB, 4, 4, 6},
        {"deep 8192 squared in 2 GiB: one writer, two buffers", deep8k, 2 * kGiB, 15, 1, 2},
        {"deep 8192 squared in 1.5 GiB: one buffer", deep8k, 1536 * kMiB, 15, 1, 1},
        {"deep 8192 squared in 1 GiB: refused", deep8k, kGiB, 15, 0, 0},
        {"one frame takes one buffer", single, 6 * kGiB, 15, 1, 1},
        {"video: one buffer and the packed frame", video, 6 * kGiB, 15, 1, 1},
        {"downsampled by 2: a quarter of each buffer", halved, 768 * kMiB, 15, 2, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunPlan plan = planRun(row.shape, row.budget, row.wanted);
        EXPECT_EQ(plan.jobs, row.jobs);
        EXPECT_EQ(plan.worlds, row.worlds);
        if (plan.jobs > 0) {
            EXPECT_LE(plan.bytes, row.budget);
            EXPECT_EQ(plan.bytes, runMemoryBytes(row.shape, plan.jobs, plan.worlds));
            // One more writer or buffer would not have fitted, or was not wanted.
            if (plan.jobs < row.wanted && plan.jobs < row.shape.frames && !row.shape.video) {
                // The next step up is one more writer with its two spare buffers, hence jobs + 3.
                // For the halved shape that is 3 writers and 5 buffers, which must exceed 768 MiB.
                // Plans held down by the request, the frame count or video are left out, since the
                // budget did not stop them.
                EXPECT_GT(runMemoryBytes(row.shape, plan.jobs + 1, std::min<int64_t>(plan.jobs + 3, row.shape.frames)),
                          row.budget);
            }
        } else {
            EXPECT_GT(plan.bytes, row.budget) << "the refusal says what one frame needs";
            EXPECT_EQ(plan.bytes, runMemoryBytes(row.shape, 1, 1));
        }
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
    // While the input is decoded its samples (8 bytes a pixel) and the layer coexist.
    RunShape one = s;
    one.frames = 1;
    EXPECT_GE(runMemoryBytes(one, 1, 1), int64_t(4000) * 3000 * (8 + 4));
}

TEST(TerminalText, ControlsShownAsQuestionMarks) {
    struct Row {
        const char* name;
        std::string text, shown;
    };
    // A C1 control in well-formed UTF-8 becomes one mark, while malformed input gets one mark per
    // byte: C2 9B gives one, the overlong C0 9B two, the surrogate ED A0 80 three. Two literals
    // are split after \x9b because a hex escape swallows the hex digits that follow it, here the 3
    // and the 1.
    const Row rows[] = {
        {"plain", "frame_0001.png", "frame_0001.png"},
        {"newline and escape", "a\nb\x1b[2J", "a?b?[2J"},
        {"DEL", "x\x7fy", "x?y"},
        {"C1 CSI in UTF-8", "a\xc2\x9b" "31m", "a?31m"},
        {"C1 first and last in UTF-8", "\xc2\x80\xc2\x9f", "??"},
        {"lone C1 byte", "a\x9b" "31m", "a?31m"},
        {"U+00A0 and beyond stay", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x8c\x9f", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x8c\x9f"},
        {"overlong form of ESC", "\xc0\x9b", "??"},
        {"cut sequence", "ab\xe2\x82", "ab??"},
        {"surrogate", "\xed\xa0\x80", "???"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(printableText(row.text), row.shown);
    }
}

// The value between keys by walking them from the first, as it was done.
int32_t walkedValue(const std::vector<Keyframe>& keys, double frame) {
    // Needs at least one key, in rising order of frame. Beyond either end the end's value holds; a
    // single key is both ends, so keys[1] is not read then.
    if (frame <= static_cast<double>(keys.front().frame)) return keys.front().raw;
    if (frame >= static_cast<double>(keys.back().frame)) return keys.back().raw;
    // The frame now lies strictly between the first and last keys, so the loop stops at the last
    // key at the latest.
    size_t next = 1;
    while (static_cast<double>(keys[next].frame) < frame) ++next;
    const Keyframe& a = keys[next - 1];
    const Keyframe& b = keys[next];
    if (frame == static_cast<double>(b.frame)) return b.raw;
    // The difference is taken in double, where two int32_t values cannot overflow. With raw 0 at
    // frame 10 and raw 8 at frame 14, frame 11 gives 0 + 8 x 1 / 4 = 2.
    return static_cast<int32_t>(roundHalfAway(a.raw + (double(b.raw) - a.raw) * (frame - double(a.frame)) /
                                                          (double(b.frame) - double(a.frame))));
}

TEST(Keyframes, BisectionGivesTheValuesOfTheWalk) {
    std::mt19937 random(20261223);
    for (int keysCount : {1, 2, 3, 7, 64, 1000}) {
        SCOPED_TRACE(std::to_string(keysCount) + " keys");
        ControlTrack track;
        int64_t frame = std::uniform_int_distribution<int>(0, 5)(random);
        for (int k = 0; k < keysCount; ++k) {
            track.keys.push_back({frame, std::uniform_int_distribution<int32_t>(-5 * 65536, 5 * 65536)(random)});
            // Steps of at least 1 keep the key frames strictly rising, so walkedValue does not
            // divide by zero. After the loop, frame lies past the last key and serves below as a
            // probe beyond the end.
            frame += std::uniform_int_distribution<int>(1, 40)(random);
        }
        std::vector<double> frames = {-1, 0, 0.5, double(frame), double(frame) + 7.25};
        for (const Keyframe& key : track.keys) {
            frames.push_back(double(key.frame));
            frames.push_back(double(key.frame) - 0.5);
            frames.push_back(double(key.frame) + 0.25);
        }
        for (int i = 0; i < 200; ++i) frames.push_back(std::uniform_real_distribution<double>(-3, double(frame) + 3)(random));
        for (double f : frames) {
            ASSERT_EQ(track.valueAt(f), walkedValue(track.keys, f)) << "frame " << f;
        }
    }
}

TEST(Processors, TheAffinityMaskCounts) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int available = CPU_COUNT(&all);
    EXPECT_EQ(usableProcessors(), available);
    if (available < 2) GTEST_SKIP() << "one processor only";
    // On a thread of its own, so that this process keeps its mask: the first two allowed processors.
    int seen = 0;
    // Pid 0 means the calling thread, so the new mask binds this thread alone. The join has to
    // come before seen is read, as the lambda writes it by reference. If the mask cannot be set,
    // seen stays 0 and the check fails.
    std::thread([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        int added = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++added;
            }
        if (sched_setaffinity(0, sizeof two, &two) == 0) seen = usableProcessors();
    }).join();
    EXPECT_EQ(seen, 2);
}

// A disk that is full: the device that answers every write with ENOSPC,
// made in a scratch folder.
TEST(PngWrite, AFullDiskSaysWhy) {
    ScratchDir dir;
    const std::string full = dir.file("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    // The samples come to 2 x 2 x 4 x 2 = 32 bytes and 700 x 700 x 4 x 2 = 3920000. Output as
    // small as the first may sit in a buffer until the final flush, so an error that shows up late
    // must be reported too.
    for (int side : {2, 700}) {
        SCOPED_TRACE(std::to_string(side) + " pixels square");
        PngImage image;
        image.width = image.height = side;
        image.bitDepth = 16;
        image.samples.assign(size_t(side) * side * 4, 0);
        uint32_t seed = 1;
        // Noise keeps compression from shrinking the large image to almost nothing. The seed wraps
        // modulo 2^32 and its upper half is the sample: the first step gives 1103527590, which
        // shifted right by 16 is 16838.
        for (uint16_t& v : image.samples) v = static_cast<uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
        const std::string error = writePng(full, image, 0);
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_EQ(error.rfind("cannot write " + full + ": ", 0), 0u) << error;
    }
}

// The temporary never replaces what appeared at the final name meanwhile
// unless it is a file, and leaves nothing of itself behind either way.
TEST(TempFiles, CommitRefusesWhatAppearedMeanwhile) {
    struct Row {
        const char* name;
        std::function<bool(const std::string& path, const std::string& victim)> plant;  // false: no final name
        bool committed;
    };
    // A free name or a plain file leads to a commit; a link, a FIFO and a folder are refused.
    // Following the link would show as changed bytes in the victim.
    const Row rows[] = {
        {"nothing there", [](const std::string&, const std::string&) { return false; }, true},
        {"a file there", [](const std::string& p, const std::string&) { writeTextFile(p, "old"); return true; }, true},
        {"a link to a victim", [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()) == 0; },
         false},
        {"a FIFO", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        {"a folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        // The victim lies beside the out folder, not inside it, so the listing of out shows just
        // the final name and whatever the commit left behind.
        const std::string victim = dir.file("victim");
        writeTextFile(victim, "keep");
        mkdir(dir.file("out").c_str(), 0755);
        const std::string path = dir.file("out/frame.png");
        TempFile file;
        ASSERT_EQ(createTempFile(path, file), "");
        ASSERT_TRUE(file.open());
        if (file.fd >= 0) {
            ASSERT_EQ(write(static_cast<int>(file.fd), "new", 3), 3);
        }
        // Planted after the temporary exists and before the commit, so a check made at creation
        // alone would miss it.
        row.plant(path, victim);
        const std::string error = commitTempFile(file, path);
        EXPECT_EQ(error.empty(), row.committed) << error;
        EXPECT_FALSE(file.open());
        EXPECT_EQ(fileBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
        const std::vector<std::string> names = [&] {
            std::vector<std::string> n;
            for (const auto& e : std::filesystem::directory_iterator(dir.file("out"))) n.push_back(e.path().filename());
            return n;
        }();
        // The refused rows expect frame.png as well: there it is the planted object, still in
        // place.
        EXPECT_EQ(names, std::vector<std::string>{"frame.png"}) << "no temporary left";
        if (row.committed) {
            struct stat info;
            // lstat examines the name itself, where stat would follow a link and report the file
            // behind it.
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(fileBytes(path), std::vector<uint8_t>({'n', 'e', 'w'}));
        }
    }
}

}  // namespace
