// The farm command on a throwaway cluster of three nodes, each slurmd in a
// network namespace of its own (scripts/slurm-local.sh --nodes 3): the
// chunks spread over the nodes, and a node lost while its chunks render
// costs time, not frames.
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <set>

#include "tests/farm/cluster_support.h"

using namespace gf;

namespace {

// The cluster's folder (where slurm.conf lies) and node K's namespace.
std::string clusterFolder(const std::string& conf) { return conf.substr(0, conf.rfind('/')); }

std::string nodeNamespace(const std::string& conf, int node) {
    std::ifstream in(clusterFolder(conf) + "/network");
    std::string net;
    in >> net;
    return net.empty() ? std::string() : "gf" + net + "n" + std::to_string(node);
}

// Whether a glimmerflight process runs in the namespace (a chunk renders there).
bool chunkRunsIn(const std::string& ns) {
    const RunResult pids = runShell("ip netns pids " + quote(ns));
    std::istringstream list(pids.out);
    std::string pid;
    while (list >> pid) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "glimmerflight") return true;
    }
    return false;
}

// The nodes the tasks of a job ran on, from the controller's records.
std::set<std::string> nodesOf(const std::string& job) {
    const RunResult r = runShell("scontrol -o show job " + job);
    std::set<std::string> nodes;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(" NodeList=");
        if (at == std::string::npos) continue;
        const size_t start = at + 10, end = line.find(' ', start);
        const std::string node = line.substr(start, end - start);
        if (node != "(null)") nodes.insert(node);
    }
    return nodes;
}

TEST(FarmNodes, ChunksSpreadOverTheNodes) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    renderSequential(dir.file("in.png"), dir.file("seq"), 89);
    const std::string out = dir.file("out");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    // Nine tasks of one processor each are more than one node holds.
    const RunResult r = runExe(words(farmArgs(dir.file("in.png"), out + "/f_%04d.png", 89, 10)));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string job = jobIdIn(r.out);
    ASSERT_FALSE(job.empty()) << r.out;
    const std::set<std::string> nodes = nodesOf(job);
    EXPECT_GE(nodes.size(), 2u) << "the chunks ran on " << nodes.size() << " node(s)";
    expectSameFrames(out, dir.file("seq"), 89);
}

TEST(FarmNodes, ExrPlateSequenceToExrFrames) {
    NEED_CLUSTER();
    ScratchDir dir;
    // A 16-bit plate that changes from frame to frame, numbered from 1001 as
    // film plates are, in half-float OpenEXR.
    const int width = 48, height = 30, count = 30;
    for (int n = 0; n < count; ++n) {
        std::vector<uint16_t> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgba.insert(rgba.end(), {static_cast<uint16_t>((x * 1300 + n * 2000) % 65536),
                                         static_cast<uint16_t>(y * 2100), static_cast<uint16_t>((x * y * 40) % 65536),
                                         static_cast<uint16_t>(20000 + (x + n) * 900)});
        const std::string png = dir.file("src_" + std::to_string(n) + ".png");
        writeRgbaPng(png, width, height, 16, rgba);
        const RunResult made = runExe(words({"render", png, "-o", dir.file("plate_" + std::to_string(1001 + n) + ".exr"),
                                             "--blend", "1", "--effect", kEffectPath, "--quiet"}));
        ASSERT_EQ(made.code, 0) << made.out;
    }
    const std::string plate = dir.file("plate_%04d.exr");
    // The plate's own numbers: frames 1001..1030 read plate_1001.exr ...
    // and are written as f_1001.exr ..., in one run and on the farm alike.
    const std::string frames = "1001:" + std::to_string(1000 + count);
    const std::string seq = dir.file("seq"), out = dir.file("out");
    ASSERT_EQ(runShell("mkdir " + quote(seq) + " " + quote(out)).code, 0);
    std::vector<std::string> sequential = {"render", plate, "-o", seq + "/f_%04d.exr", "--frames", frames,
                                           "--effect", kEffectPath, "--quiet"};
    sequential.insert(sequential.end(), kAnimation.begin(), kAnimation.end());
    RunResult r = runExe(words(sequential));
    ASSERT_EQ(r.code, 0) << r.out;
    auto onTheFarm = [&](bool resume) {
        std::vector<std::string> args = farmArgs(plate, out + "/f_%04d.exr", count - 1, 7);
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--frames") args[i + 1] = frames;
        if (resume) args.push_back("--resume");
        return runExe(words(args));
    };
    r = onTheFarm(false);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("all 30 frames 1001 to 1030 are there and complete (5 chunks)"), std::string::npos) << r.out;
    for (int f = 1001; f <= 1000 + count; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/f_%04d.exr", f);
        const std::vector<uint8_t> expected = fileBytes(seq + name);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_TRUE(fileBytes(out + name) == expected) << name << " differs from the sequential render";
    }
    // A frame cut short is found and rendered again by --resume.
    const std::string cut = out + "/f_1009.exr";
    ASSERT_EQ(truncate(cut.c_str(), 100), 0);
    r = onTheFarm(true);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("resuming 1 of 5 chunks"), std::string::npos) << r.out;
    EXPECT_TRUE(fileBytes(cut) == fileBytes(seq + "/f_1009.exr"));
}

TEST(FarmNodes, LostNodeCostsTimeNotFrames) {
    NEED_CLUSTER();
    const std::string ns = nodeNamespace(slurmConf, 2);
    ASSERT_FALSE(ns.empty()) << "the cluster in " << clusterFolder(slurmConf) << " has no nodes' network";
    ScratchDir dir;
    // Frames heavy enough (big soft stars) that a chunk renders for a second
    // or more, so that node 2 is lost in the middle of one.
    writeLayer(dir.file("in.png"), 960, 540);
    const std::vector<std::string> heavy = {"--grid", "8", "--size", "400"};
    const int64_t last = 359;
    renderSequential(dir.file("in.png"), dir.file("seq"), last, heavy);
    const std::string out = dir.file("out");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", last, 40, heavy);
    ASSERT_EQ(runShell("( " + quote(kExePath) + words(args) + " > " + quote(dir.file("log")) + " 2>&1; echo $? > " +
                       quote(dir.file("rc")) + " ) >/dev/null 2>&1 & echo started")
                  .code,
              0);
    // Node 2 goes the moment a chunk of its own has started, and a little
    // after, so that frames of that chunk are half written.
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; ++i) {
        seen = chunkRunsIn(ns);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen) << "no chunk started on node 2 within 30 s: " << waitForText(dir.file("log"), "", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string script = std::string(GLIMMERFLIGHT_SOURCE_DIR) + "/scripts/slurm-local.sh";
    const RunResult lost = runShell("bash " + quote(script) + " lose " + quote(clusterFolder(slurmConf)) + " 2");
    ASSERT_EQ(lost.code, 0) << lost.out;

    // The controller notices within seconds; the requeued tasks wait a
    // couple of minutes before Slurm starts them again elsewhere.
    const std::string rc = waitForText(dir.file("rc"), "\n", 480);
    const std::string log = waitForText(dir.file("log"), "", 0);
    ASSERT_EQ(rc, "0\n") << log;
    EXPECT_NE(log.find(") was requeued by Slurm"), std::string::npos) << log;
    EXPECT_NE(log.find("are there and complete"), std::string::npos) << log;
    expectSameFrames(out, dir.file("seq"), last);
    const std::set<std::string> nodes = nodesOf(jobIdIn(log));
    EXPECT_EQ(nodes.count("node2"), 0u) << "a chunk is still recorded on the lost node";
}

}  // namespace
