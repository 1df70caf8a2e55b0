// What the farm tests on a throwaway cluster share: the cluster a fixture
// started for the run (its SLURM_CONF in GLIMMERFLIGHT_SLURM_CLUSTER_FILE),
// a small animated layer, one sequential render to compare with, and the
// farm command line.
#ifndef GLIMMERFLIGHT_TESTS_FARM_CLUSTER_SUPPORT_H
#define GLIMMERFLIGHT_TESTS_FARM_CLUSTER_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli_test_util.h"
#include "tests/farm/farm_layer.h"

namespace gf {

namespace {


// The cluster's SLURM_CONF, or empty with the reason why there is none.
std::string clusterConf(std::string& why) {
    std::ifstream in(GLIMMERFLIGHT_SLURM_CLUSTER_FILE);
    std::string line;
    std::getline(in, line);
    if (line.compare(0, 5, "conf=") == 0) return line.substr(5);
    why = line.empty() ? "no throwaway Slurm cluster was started for this run (farm_cluster_start)" : line;
    return {};
}

#define NEED_CLUSTER()                                                         \
    std::string whyNot;                                                        \
    const std::string slurmConf = clusterConf(whyNot);                         \
    if (slurmConf.empty()) GTEST_SKIP() << whyNot;                             \
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";        \
    EnvSetting confSetting("SLURM_CONF", slurmConf)

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string words(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += " " + quote(a);
    return line;
}

std::string frameName(const std::string& folder, int64_t f) {
    char name[32];
    std::snprintf(name, sizeof name, "/f_%04lld.png", static_cast<long long>(f));
    return folder + name;
}

const std::vector<std::string> kAnimation = {"--speed", "0=0.5,100=-2,239=3", "--scatter", "0=60,120=350,239=-150"};

// One sequential render of frames 0..last into folder, with the animation
// and any further render options.
void renderSequential(const std::string& input, const std::string& folder, int64_t last,
                      const std::vector<std::string>& extra = {}) {
    ASSERT_EQ(runShell("mkdir -p " + quote(folder)).code, 0);
    std::vector<std::string> args = {"render", input, "-o", folder + "/f_%04d.png", "--frames",
                                     "0:" + std::to_string(last), "--effect", kEffectPath, "--quiet"};
    args.insert(args.end(), kAnimation.begin(), kAnimation.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
}

std::vector<std::string> farmArgs(const std::string& input, const std::string& output, int64_t last, int64_t chunk,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"farm", input, "-o", output, "--frames", "0:" + std::to_string(last),
                                     "--chunk", std::to_string(chunk), "--cpus-per-task", "1", "--poll", "1",
                                     "--effect", kEffectPath};
    args.insert(args.end(), kAnimation.begin(), kAnimation.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string jobIdIn(const std::string& text) {
    const std::string key = "submitted job ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(at + key.size(), end - at - key.size());
}

// Waits up to seconds for path to hold text; returns its content.
std::string waitForText(const std::string& path, const std::string& text, int seconds) {
    std::string content;
    for (int i = 0;; ++i) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        content = s.str();
        if (content.find(text) != std::string::npos || i >= seconds * 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return content;
}

// Frames 0..last in folder are byte for byte those of the sequential render.
void expectSameFrames(const std::string& folder, const std::string& sequential, int64_t last) {
    int same = 0;
    for (int64_t f = 0; f <= last; ++f) {
        const std::vector<uint8_t> expected = fileBytes(frameName(sequential, f));
        ASSERT_FALSE(expected.empty());
        if (fileBytes(frameName(folder, f)) == expected) ++same;
        else ADD_FAILURE() << "frame " << f << " differs from the sequential render";
    }
    EXPECT_EQ(same, last + 1);
}

}  // namespace

}  // namespace gf

#endif
