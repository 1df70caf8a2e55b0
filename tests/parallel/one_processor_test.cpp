// The program on one processor: a 1080p render started with an affinity mask
// of one processor runs no more threads than one processor needs (the main
// thread and one writer), counted in /proc while it runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/built_programs.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"

using namespace gf;

namespace {

int threadsOf(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// Starts the program on the first processor of this process's mask and
// returns the most threads seen in it while it ran, and its exit status.
struct Observed {
    int mostThreads = 0;
    int status = -1;
};
Observed runOnOneProcessor(const std::vector<std::string>& args) {
    cpu_set_t all;
    CPU_ZERO(&all);
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kExePath));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof one, &one);
        execv(kExePath, argv.data());
        _exit(127);
    }
    Observed seen;
    if (pid < 0) return seen;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            seen.status = status;
            return seen;
        }
        seen.mostThreads = std::max(seen.mostThreads, threadsOf(pid));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

TEST(OneProcessor, A1080pRenderRunsTheThreadsOfOneProcessor) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    constexpr int kWidth = 1920, kHeight = 1080;
    struct Row {
        const char* name;
        int depth;
        const char* output;
    };
    const Row rows[] = {
        {"8-bit PNG frames", 8, "frame_%04d.png"},
        {"16-bit PNG frames", 16, "deep_%04d.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> rgba(size_t(kWidth) * kHeight * 4);
        const uint32_t full = row.depth == 8 ? 255 : 65535;
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % (full + 1));
        const std::string input = dir.file(std::string("in") + std::to_string(row.depth) + ".png");
        writeRgbaPng(input, kWidth, kHeight, row.depth, rgba);
        const Observed seen = runOnOneProcessor(
            {"render", input, "-o", dir.file(row.output), "--frames", "0:5", "--effect", kEffectPath, "--quiet"});
        ASSERT_TRUE(WIFEXITED(seen.status));
        EXPECT_EQ(WEXITSTATUS(seen.status), 0);
        // The main thread renders, one writer writes: a band, fill or deflate
        // thread more would only wait for the one processor.
        EXPECT_GE(seen.mostThreads, 1);
        EXPECT_LE(seen.mostThreads, 2);
    }
}

}  // namespace
