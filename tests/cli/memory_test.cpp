// Peak memory of whole runs on a large input (8192 x 8192, 16 bits a sample,
// a few hundred kilobytes of PNG): measured as the peak resident set of the
// program run as a child, it stays within the plan the memory budget makes,
// and a budget that cannot hold one frame is refused before the pixels are
// read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/memory_budget.h"
#include "imageio/png_io.h"
#include "imageio/still_library.h"
#include "imageio/still_output.h"
#include "platform/platform.h"
#include "tests/cli_test_util.h"

using namespace gf;

// Declared here because POSIX leaves that to the program; runMeasured passes it on so the child
// runs with the test's own environment.
extern char** environ;

namespace {

// At 8 bytes a pixel the samples of one such frame take 8192 * 8192 * 8 bytes = 512 MiB, far above
// the 200 MiB a refused run may reach.
constexpr int kSide = 8192;
constexpr int64_t kMiB = int64_t(1) << 20;

// The input, written once for every case, row by row (all zeros).
const std::string& bigInput() {
    // A function static, built before the path because the lambda below uses it, and kept so the
    // input stays for each later case.
    static ScratchDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("zeros16.png");
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The callback clears kSide * 8 = 65536 bytes, one whole row at four 16-bit samples a
        // pixel.
        const std::string error =
            writePngRows(fd, p, kSide, kSide, 16, 6, [](int32_t, uint8_t* row) { std::memset(row, 0, kSide * 8); }).message;
        close(fd);
        // Not an ASSERT, which returns no value and so cannot stand in a lambda that returns a
        // string. The failure is charged to the case that first asks for the input.
        if (!error.empty()) ADD_FAILURE() << error;
        return p;
    }();
    return path;
}

// A status left at -1 means the child was not started or not reaped; WIFEXITED is false for it, so
// the test stops there.
struct Measured {
    int status = -1;
    int64_t peakBytes = 0;
    std::string said;
};

// Runs args[0] as a child with both output streams in logPath, waits for it, and returns its raw
// wait status, peak resident set and log text. args[0] must be a path, as posix_spawn does not
// search PATH.
Measured runMeasured(const std::vector<std::string>& args, const std::string& logPath) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn; the cast only meets posix_spawn's
    // signature.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so descriptor 1 is already the log when 2 is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    Measured m;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&actions);
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children reaped so far.
    if (wait4(pid, &m.status, 0, &usage) != pid) return m;
    m.peakBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    const std::vector<uint8_t> log = fileBytes(logPath);
    m.said.assign(log.begin(), log.end());
    return m;
}

// A zero leaves its option off the command line, and the test then plans with the matching
// default.
struct MemoryRow {
    const char* name;
    int64_t frames;
    int jobs;           // 0: the default
    int64_t limit;      // 0: the default
    bool refused;
    StillFormat still = StillFormat::png;
    int instances = 0;  // effect instances; 0: the default
};

class MemoryRun : public ::testing::TestWithParam<MemoryRow> {};

// Makes the same plan in this process that the child should make, runs the child, and checks peak
// <= plan <= limit.
TEST_P(MemoryRun, PeakWithinThePlannedBudget) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
#ifdef GLIMMERFLIGHT_SANITIZED
    GTEST_SKIP() << "under a sanitizer the peak is the sanitizer's, not the program's";
#endif
    const MemoryRow& row = GetParam();
    const int64_t limit = row.limit ? row.limit : defaultMemoryLimit();
    RunShape shape;
    shape.inputWidth = shape.inputHeight = kSide;
    shape.deep = true;
    shape.frames = row.frames;
    shape.still = row.still;
    // The program loads the still-format module before it plans a run that
    // writes another format, and counts it then; so does the plan here.
    if (row.still != StillFormat::png) {
        const StillLibrary* library = nullptr;
        const HostError loaded = stillLibrary(library);
        ASSERT_FALSE(loaded.failed()) << loaded.message;
        ASSERT_NE(library, nullptr);
    }
    const RunPlan plan = planRun(shape, limit, row.jobs ? row.jobs : usableProcessors(),
                                 row.instances ? row.instances : automaticInstances(shape));
    // Only rows on the machine's default budget should come here; a plan of no writers means there
    // is nothing to measure.
    if (!row.refused && plan.jobs == 0) GTEST_SKIP() << "this machine's default budget cannot hold a frame";

    ScratchDir dir;
    const std::string ending = row.still == StillFormat::png ? "png" : stillFormatName(row.still);
    std::vector<std::string> args = {kExePath, "render", bigInput(), "-o", dir.file("f%d." + ending), "--quiet",
                                     "--effect", kEffectPath, "--frames", "0:" + std::to_string(row.frames - 1)};
    if (row.jobs) args.insert(args.end(), {"--jobs", std::to_string(row.jobs)});
    // Passed in whole MiB, so a row's limit must be a multiple of one: 2560 * kMiB becomes
    // "2560M".
    if (row.limit) args.insert(args.end(), {"--memory-limit", std::to_string(row.limit / kMiB) + "M"});
    if (row.instances) args.insert(args.end(), {"--instances", std::to_string(row.instances)});
    const Measured m = runMeasured(args, dir.file("log"));
    ASSERT_TRUE(WIFEXITED(m.status)) << m.said;
    const std::string planned = std::to_string(plan.jobs) + " writers, " + std::to_string(plan.worlds) +
                                " frame buffers, " + std::to_string(plan.lanes) + " instances, " +
                                std::to_string(plan.bytes / kMiB) + " MiB planned";
    SCOPED_TRACE(planned + "; peak " + std::to_string(m.peakBytes / kMiB) + " MiB");
    if (row.refused) {
        EXPECT_EQ(WEXITSTATUS(m.status), 2) << m.said;
        EXPECT_NE(m.said.find("more than the memory limit"), std::string::npos) << m.said;
        // Refused from the header: not even the input's samples were made.
        EXPECT_LT(m.peakBytes, 200 * kMiB);
        // The log alone may remain: a refused run leaves no output file, not even a partial one.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
        return;
    }
    EXPECT_EQ(WEXITSTATUS(m.status), 0) << m.said;
    // The frames and the log: six frames make seven names, and a leftover temporary file would
    // make eight.
    EXPECT_EQ(dir.names().size(), static_cast<size_t>(row.frames) + 1);
    EXPECT_LE(m.peakBytes, plan.bytes) << "a buffer the plan does not count";
    EXPECT_LE(plan.bytes, limit);
    std::printf("%s: peak %lld MiB, planned %s, budget %lld MiB\n", row.name,
                static_cast<long long>(m.peakBytes / kMiB), planned.c_str(), static_cast<long long>(limit / kMiB));
}

const MemoryRow kMemoryRows[] = {
    {"one frame", 1, 0, 0, false},
    {"six frames", 6, 0, 0, false},
    {"six frames four writers", 6, 4, 0, false},
    {"six frames in 2 GiB", 6, 0, int64_t(2048) * kMiB, false},
    {"six frames three instances", 6, 4, 0, false, StillFormat::png, 3},
    {"six frames, three instances asked in 2.5 GiB (one fits)", 6, 0, int64_t(2560) * kMiB, false, StillFormat::png,
     3},
    {"one frame cannot fit 1 GiB", 1, 0, int64_t(1024) * kMiB, true},
    {"two TIFF frames, the imaging library loaded", 2, 0, 0, false, StillFormat::tiff},
};

INSTANTIATE_TEST_SUITE_P(Robust, MemoryRun, ::testing::ValuesIn(kMemoryRows),
                         [](const ::testing::TestParamInfo<MemoryRow>& info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, so "six
                             // frames in 2 GiB" becomes six_frames_in_2_GiB. Row names must still
                             // differ after this.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
