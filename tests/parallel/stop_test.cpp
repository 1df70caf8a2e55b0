// Stopping while blocked: a stand-in decoder that sends a few frames and then
// nothing, and a stand-in encoder that never reads, each keep the program
// waiting on a pipe while its band and writer threads are busy; SIGINT,
// SIGTERM and SIGHUP must each end the run within 2 s with 128 + the signal,
// every time, whichever thread the kernel hands the signal to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/built_programs.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/png_files.h"

using namespace gf;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool onPath(const char* program) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

void writeScript(const std::string& path, const std::string& body) {
    writeTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// The program started with PATH set to bin first, its output in log.
Child startProgram(std::vector<std::string> args, const std::string& bin, const std::string& log) {
    args.insert(args.begin(), kExePath);
    return Child(args, log, {"PATH=" + bin + ":/usr/bin:/bin"});
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// True when every thread of pid sleeps (blocked in a wait, none running).
bool everyThreadSleeps(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const RunResult list = runShell("ls '" + tasks + "'");
    if (list.code != 0 || list.out.empty()) return false;
    size_t at = 0;
    while (at < list.out.size()) {
        const size_t end = list.out.find('\n', at);
        const std::string tid = list.out.substr(at, end - at);
        at = end == std::string::npos ? list.out.size() : end + 1;
        if (tid.empty()) continue;
        std::ifstream in(tasks + "/" + tid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
    }
    return true;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint16_t> noise(int width, int height, uint32_t seed) {
    std::vector<uint16_t> rgba(size_t(width) * height * 4);
    uint32_t state = seed;
    for (uint16_t& v : rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(state >> 24);
    }
    return rgba;
}

// Large enough for the effect's band threads, small enough to start quickly.
constexpr int kWidth = 512, kHeight = 384;
constexpr int kRounds = 20;
constexpr double kBound = 2.0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum class Stall { decoder, encoder };

struct StopCase {
    const char* name;
    Stall stall;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWhileBlocked : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWhileBlocked, EveryStopSignalEndsTheRunInTime) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    const StopCase& c = GetParam();
    if (c.stall == Stall::decoder && (!onPath("ffmpeg") || !onPath("ffprobe")))
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    ScratchDir dir;
    mkdir(dir.file("bin").c_str(), 0755);
    const std::string pidFile = dir.file("child.pid");
    const std::string tellPid = "echo $$ > '" + pidFile + ".new'; mv '" + pidFile + ".new' '" + pidFile + "'\n";
    std::vector<std::string> args;
    if (c.stall == Stall::decoder) {
        // A real clip for ffprobe; the stand-in decoder sends its first eight
        // frames and then nothing.
        const RunResult made = runShell("/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
                                        "x" + std::to_string(kHeight) +
                                        ":rate=24:duration=4 -c:v libx264 -pix_fmt yuv420p -y '" + dir.file("in.mp4") +
                                        "'");
        ASSERT_EQ(made.code, 0) << made.out;
        writeScript(dir.file("bin/ffmpeg"), tellPid + "head -c " + std::to_string(8 * kWidth * kHeight * 4) +
                                                " /dev/urandom\nexec sleep 60\n");
        args = {"render", dir.file("in.mp4"), "-o", dir.file("out/f%04d.png")};
    } else {
        // The stand-in encoder reads a frame's worth and then never again: the
        // program's writes fill the pipe.
        writeRgbaPng(dir.file("in.png"), kWidth, kHeight, 8, noise(kWidth, kHeight, 7));
        writeScript(dir.file("bin/ffmpeg"), "head -c " + std::to_string(kWidth * kHeight * 3) + " > /dev/null\n" +
                                                tellPid + "exec sleep 60\n");
        args = {"render", dir.file("in.png"), "-o", dir.file("out/clip.mp4"), "--frames", "0:100000"};
    }
    args.insert(args.end(), {"--grid", "1", "--quiet", "--effect", kEffectPath});
    for (int round = 0; round < kRounds; ++round) {
        for (int sig : kSignals) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", round " + std::to_string(round));
            const std::string out = dir.file("out");
            runShell("rm -rf '" + out + "' '" + pidFile + "'");
            mkdir(out.c_str(), 0755);
            Child program = startProgram(args, dir.file("bin"), dir.file("log"));
            const pid_t run = program.pid;
            ASSERT_GT(run, 0);
            ASSERT_TRUE(waitUntil(60, [&] { return fileExists(pidFile); })) << textOf(dir.file("log"));
            const pid_t child = std::stoi(readLines(pidFile).at(0));
            if (round % 2 == 1) {
                // Every thread blocked: on the decoder that sends nothing more,
                // or on the encoder's full pipe.
                EXPECT_TRUE(waitUntil(30, [&] { return everyThreadSleeps(run); })) << "the program never waits";
            } else if (c.stall == Stall::decoder) {
                // Busy: frames of the eight rendered and written (a different
                // one each round), the rest on their way, when the signal comes.
                char name[32];
                std::snprintf(name, sizeof name, "/f%04d.png", round % 6);
                ASSERT_TRUE(waitUntil(60, [&] { return fileExists(out + name); })) << textOf(dir.file("log"));
            }
            ASSERT_EQ(kill(run, sig), 0);
            const Clock::time_point sent = Clock::now();
            const int status = program.wait(30);
            const double took = secondsSince(sent);
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", " << textOf(dir.file("log"));
            EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << textOf(dir.file("log"));
            EXPECT_LT(took, kBound) << "the run took " << took << " s to stop";
            const bool gone = waitUntil(10, [&] { return processGone(child); });
            EXPECT_TRUE(gone) << "the stand-in " << child << " still runs";
            if (!gone) kill(child, SIGKILL);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, StopWhileBlocked,
                         ::testing::Values(StopCase{"decoder", Stall::decoder}, StopCase{"encoder", Stall::encoder}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
