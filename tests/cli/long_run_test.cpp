// A long run of the command-line host in one process: its memory stays flat,
// and the travel it carries from frame to frame ends where a fresh render of
// the last frame, re-integrated from time zero, ends.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli_test_util.h"

using namespace gf;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // freed memory is held in quarantine, so the peak grows
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Measured {
    int status = -1;
    long peakKilobytes = 0;
};

// Runs the program with its output thrown away and reports its exit status
// and peak resident size.
Measured runMeasured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kExePath));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measured m;
    const pid_t pid = fork();
    if (pid == 0) {
        execv(kExePath, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        m.status = WEXITSTATUS(status);
        m.peakKilobytes = usage.ru_maxrss;
    }
    return m;
}

std::vector<uint16_t> pattern(int width, int height) {
    std::vector<uint16_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint16_t>((i * 37) % 256);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = (i / 4) % 3 ? 255 : 0;
    return rgba;
}

TEST(CliLongRun, MemoryFlatAndTravelAsAFreshRender) {
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    const std::string input = dir.file("in.png");
    writeRgbaPng(input, 16, 12, 8, pattern(16, 12));
    // Writers are started as frames wait for them, so a short run may start
    // fewer than a long one, each with its compressor: two writers, which
    // both runs reach, leave only what the frames themselves add.
    const std::vector<std::string> common = {"--quiet", "--effect", kEffectPath, "--speed", "1.5", "--scatter", "20",
                                             "--jobs", "2"};

    auto render = [&](const std::string& frames, const std::string& output) {
        std::vector<std::string> args = {"render", input, "-o", output, "--frames", frames};
        args.insert(args.end(), common.begin(), common.end());
        return runMeasured(args);
    };
    const Measured shortRun = render("0:19", dir.file("short_%d.png"));
    ASSERT_EQ(shortRun.status, 0);
    const Measured longRun = render("0:2499", dir.file("long_%d.png"));
    ASSERT_EQ(longRun.status, 0);
    // Frame 2499 alone: no frame before it was rendered, so its travel is summed
    // again from time zero through the host.
    const Measured fresh = render("2499", dir.file("fresh_%d.png"));
    ASSERT_EQ(fresh.status, 0);

    const std::vector<uint8_t> last = fileBytes(dir.file("long_2499.png"));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last, fileBytes(dir.file("fresh_2499.png")));
    // The travel changes the picture from frame to frame.
    EXPECT_NE(last, fileBytes(dir.file("long_2498.png")));

    if (!kAddressSanitizer) {
        // The long run may peak at most 2 MiB above the short one: under a
        // kilobyte for each of its 2480 further frames.
        EXPECT_LT(longRun.peakKilobytes - shortRun.peakKilobytes, 2048)
            << "short run " << shortRun.peakKilobytes << " KiB, long run " << longRun.peakKilobytes << " KiB";
    }
}

}  // namespace
