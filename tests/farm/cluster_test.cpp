// The farm command against the throwaway one-node cluster that
// tests/farm/cluster.sh starts for the run (scripts/slurm-local.sh): chunked
// renders byte-identical to one sequential render, a failing chunk and
// --resume, a cancelled pending task, and a video assembled by the
// dependent job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/farm/cluster_support.h"

using namespace gf;

namespace {

// Runs the farm command as a real program against the cluster and compares what it leaves on disk
// with a sequential render. Each test draws a small layer into its own scratch folder, starts the
// farm, then checks exit codes, printed text and output. NEED_CLUSTER has to come first, since it
// skips the test without a cluster or effect module and sets SLURM_CONF for the programs started
// later. The helper here gives a file's inode number, or 0 when stat fails, so that a test can
// tell a replaced frame from an untouched one.
ino_t inodeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(FarmCluster, ChunkedFramesEqualOneSequentialRender) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    renderSequential(dir.file("in.png"), dir.file("seq"), 239);
    // One frame per chunk, a size that does not divide the 240 frames, and one that does.
    for (int64_t chunk : {1, 7, 60}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const std::string folder = dir.file("chunk" + std::to_string(chunk));
        ASSERT_EQ(runShell("mkdir " + quote(folder)).code, 0);
        std::vector<std::string> args = farmArgs(dir.file("in.png"), folder + "/f_%04d.png", 239, chunk);
        const RunResult r = runExe(words(args));
        ASSERT_EQ(r.code, 0) << r.out;
        // The chunk count is rounded up: for 7 it is (239 + 7) / 7 = 35, the last chunk holding
        // only two frames; for 60 it is 299 / 60 = 4.
        EXPECT_NE(r.out.find(std::to_string((239 + chunk) / chunk) + " chunk"), std::string::npos) << r.out;
        expectSameFrames(folder, dir.file("seq"), 239);
    }
}

TEST(FarmCluster, FailedChunkIsNamedAndResumeRendersOnlyIt) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    renderSequential(dir.file("in.png"), dir.file("seq"), 59);
    const std::string out = dir.file("out");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    // Frame 25 cannot be written: a folder stands in its place.
    ASSERT_EQ(mkdir(frameName(out, 25).c_str(), 0755), 0);
    const std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", 59, 10);
    RunResult r = runExe(words(args));
    EXPECT_EQ(r.code, 1) << r.out;
    // Chunks count from 0, so frame 25 belongs to chunk 25 / 10 = 2.
    EXPECT_NE(r.out.find("chunk 2 (frames 20 to 29) failed"), std::string::npos) << r.out;
    // The farm folder is named after the output pattern, with %04d written as four # signs.
    const std::string log = out + "/f_####.png.farm/chunk-2.log";
    EXPECT_NE(r.out.find("log: " + log), std::string::npos) << r.out;
    EXPECT_NE(runShell("cat " + quote(log)).out.find("f_0025.png"), std::string::npos);
    EXPECT_EQ(r.out.find("chunk 1 "), std::string::npos) << r.out;
    // Every other chunk's frames are there and right.
    std::map<int64_t, ino_t> before;
    for (int64_t f = 0; f <= 59; ++f) {
        // How many of the failed chunk's frames exist depends on how far it got, so they are not
        // checked yet.
        if (f >= 20 && f <= 29) continue;
        EXPECT_EQ(fileBytes(frameName(out, f)), fileBytes(frameName(dir.file("seq"), f))) << "frame " << f;
        // A frame rendered again would have the same bytes, so the inode number serves as the mark
        // of a replaced file.
        before[f] = inodeOf(frameName(out, f));
    }

    // With the folder still there, the resumed chunk would fail at the same frame. rmdir takes
    // only an empty folder, so this also shows that nothing was put inside.
    ASSERT_EQ(rmdir(frameName(out, 25).c_str()), 0);
    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    r = runExe(words(resume));
    ASSERT_EQ(r.code, 0) << r.out;
    // 60 frames in tens make six chunks, of which only chunk 2 is left.
    EXPECT_NE(r.out.find("resuming 1 of 6 chunks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 chunk of up to 10 frames"), std::string::npos) << r.out;
    for (int64_t f = 0; f <= 59; ++f) {
        EXPECT_EQ(fileBytes(frameName(out, f)), fileBytes(frameName(dir.file("seq"), f))) << "frame " << f;
        // Frames outside the failed chunk were not written again.
        if (before.count(f)) {
            EXPECT_EQ(inodeOf(frameName(out, f)), before[f]) << "frame " << f;
        }
    }
    // Nothing left to resume now.
    r = runExe(words(resume));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("nothing to resume"), std::string::npos) << r.out;
}

TEST(FarmCluster, CancelledPendingTaskIsAFailure) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    const std::string out = dir.file("out");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    // Held, every task stays pending until released; the farm command waits
    // in the background meanwhile.
    std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", 11, 3);
    args.push_back("--sbatch-arg=--hold");
    // The & and the redirected streams let this shell return at once while the farm command waits.
    // Its exit code is written to rc only after it ends, and the newline from echo marks that file
    // as complete.
    ASSERT_EQ(runShell("( " + quote(kExePath) + words(args) + " > " + quote(dir.file("log")) + " 2>&1; echo $? > " +
                       quote(dir.file("rc")) + " ) >/dev/null 2>&1 & echo started")
                  .code,
              0);
    const std::string job = jobIdIn(waitForText(dir.file("log"), "submitted job", 30));
    ASSERT_FALSE(job.empty()) << waitForText(dir.file("log"), "", 0);
    // Cancelled before the release, or the task could start and no longer be pending. The suffix
    // _1 picks array task 1, which renders chunk 1.
    ASSERT_EQ(runShell("scancel " + job + "_1").code, 0);
    ASSERT_EQ(runShell("scontrol release " + job).code, 0);
    const std::string rc = waitForText(dir.file("rc"), "\n", 120);
    // An empty text is found at once, so this just reads the log as it stands.
    const std::string log = waitForText(dir.file("log"), "", 0);
    EXPECT_EQ(rc, "1\n") << log;
    EXPECT_NE(log.find("chunk 1 (frames 3 to 5) failed: vanished"), std::string::npos) << log;
    EXPECT_EQ(log.find("chunk 0 "), std::string::npos) << log;
    // The other chunks did render.
    EXPECT_TRUE(fileExists(frameName(out, 0)));
    // Frame 11 ends the last chunk, 9 to 11, while frame 4 lies in the cancelled one, 3 to 5.
    EXPECT_TRUE(fileExists(frameName(out, 11)));
    EXPECT_FALSE(fileExists(frameName(out, 4)));
    // Asked later, the job's status says the same.
    const RunResult status = runExe("farm --status " + job);
    EXPECT_EQ(status.code, 1) << status.out;
    EXPECT_NE(status.out.find("chunk 1 (frames 3 to 5) failed"), std::string::npos) << status.out;
}

TEST(FarmCluster, NoWaitThenStatus) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    renderSequential(dir.file("in.png"), dir.file("seq"), 29);
    // The space and the quotes would break any command line on the way to the chunks that does not
    // quote the path.
    const std::string out = dir.file("out dir 'quoted'");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    // 30 frames in eights make four chunks, the last with frames 24 to 29.
    std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", 29, 8);
    args.push_back("--no-wait");
    RunResult r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string job = jobIdIn(r.out);
    ASSERT_FALSE(job.empty()) << r.out;
    EXPECT_NE(r.out.find("glimmerflight farm --status " + job), std::string::npos) << r.out;
    // Code 3 is taken as not finished yet, and starting from it makes the loop run at least once.
    // With 120 tries and half a second between them it waits about a minute, plus the time of the
    // commands; a job still unfinished then fails the check for 0 below.
    int code = 3;
    for (int i = 0; i < 120 && code == 3; ++i) {
        r = runExe("farm --status " + job);
        code = r.code;
        if (code == 3) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(code, 0) << r.out;
    EXPECT_NE(r.out.find("all 30 frames 0 to 29 are there"), std::string::npos) << r.out;
    for (int64_t f = 0; f <= 29; ++f)
        EXPECT_EQ(fileBytes(frameName(out, f)), fileBytes(frameName(dir.file("seq"), f))) << "frame " << f;
}

TEST(FarmCluster, VideoFromTheDependentJobEqualsOneRender) {
    NEED_CLUSTER();
    if (runShell("command -v ffmpeg").code != 0) GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 32, 20);
    // The encoder options must match those given to the farm below, or the decoded pictures would
    // differ for that reason alone.
    std::vector<std::string> render = {"render", dir.file("in.png"), "-o", dir.file("one.mp4"), "--frames", "0:47",
                                       "--effect", kEffectPath, "--quiet", "--fps", "25", "--crf", "23",
                                       "--chroma", "444"};
    render.insert(render.end(), kAnimation.begin(), kAnimation.end());
    RunResult r = runExe(words(render));
    ASSERT_EQ(r.code, 0) << r.out;
    // A name with a space and a percent sign ("%%" in -o).
    const std::string film = dir.file("farm 100% film.mp4");
    std::vector<std::string> args = farmArgs(dir.file("in.png"), dir.file("farm 100%% film.mp4"), 47, 10);
    // The encoder's options reach the encode job.
    args.insert(args.end(), {"--fps", "25", "--crf", "23", "--chroma", "444"});
    r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("encode job"), std::string::npos) << r.out;
    // Videos are compared as decoded RGB frames, so differences in the container alone do not
    // count.
    auto decoded = [&](const std::string& video) {
        const std::string raw = video + ".rgb";
        const RunResult d = runShell("ffmpeg -v error -i " + quote(video) + " -f rawvideo -pix_fmt rgb24 -y " + quote(raw));
        EXPECT_EQ(d.code, 0) << d.out;
        return fileBytes(raw);
    };
    const std::vector<uint8_t> expected = decoded(dir.file("one.mp4"));
    // 32 * 20 pixels, 3 bytes each, 48 frames: 92160 bytes. This keeps two equally short decodes
    // from passing as equal.
    ASSERT_EQ(expected.size(), size_t(32) * 20 * 3 * 48);
    // Compared inside EXPECT_TRUE so that a failure does not print the video's bytes.
    EXPECT_TRUE(decoded(film) == expected);
    // The frames were removed after the encode.
    EXPECT_EQ(runShell("ls " + quote(film + ".farm/frames") + " | wc -l").out, "0\n");
}

}  // namespace

// Each chunk renders the job that was asked for: every render option given
// to the farm reaches the chunks' command lines, so the frames are a
// sequential render's, byte for byte, for any output format.
TEST(FarmCluster, RenderOptionsReachEveryChunk) {
    NEED_CLUSTER();
    struct Row {
        const char* name;
        const char* ending;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        // Frames without alpha over the colour asked for.
        {"background under jpeg", ".jpg", {"--background", "#ff8000"}},
        {"scales, depth and controls", ".png", {"--downsample", "2x1", "--par", "4/3", "--depth", "16", "--grid", "3"}},
        {"compression and instances", ".png", {"--png-compression", "0", "--instances", "2", "--blend", "25%"}},
    };
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own pair of folders, so no row can pass on frames left by an earlier
        // one.
        const std::string one = dir.file("one" + std::to_string(n)), farm = dir.file("farm" + std::to_string(n));
        ++n;
        ASSERT_EQ(runShell("mkdir " + quote(one) + " " + quote(farm)).code, 0);
        std::vector<std::string> render = {"render", dir.file("in.png"), "-o", one + "/f_%04d" + row.ending,
                                           "--frames", "0:11", "--effect", kEffectPath, "--quiet"};
        // The animation comes before the row's options, the same order farmArgs uses.
        render.insert(render.end(), kAnimation.begin(), kAnimation.end());
        render.insert(render.end(), row.options.begin(), row.options.end());
        RunResult r = runExe(words(render));
        ASSERT_EQ(r.code, 0) << r.out;
        // 12 frames in fives make chunks of 5, 5 and 2, so the options are also tested on a short
        // last chunk.
        r = runExe(words(farmArgs(dir.file("in.png"), farm + "/f_%04d" + row.ending, 11, 5, row.options)));
        ASSERT_EQ(r.code, 0) << r.out;
        for (int64_t f = 0; f <= 11; ++f) {
            char name[32];
            // frameName always ends in .png, so the name is built here without an ending and the
            // row's own is added.
            std::snprintf(name, sizeof name, "/f_%04lld", static_cast<long long>(f));
            const std::vector<uint8_t> expected = fileBytes(one + name + row.ending);
            // An empty reference would let an empty farm frame count as equal.
            ASSERT_FALSE(expected.empty()) << "frame " << f;
            EXPECT_TRUE(fileBytes(farm + name + row.ending) == expected) << "frame " << f;
        }
    }
}
