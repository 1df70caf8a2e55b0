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

#include "tests/cli_test_util.h"

namespace {

// The cluster's SLURM_CONF, or empty with the reason why there is none.
std::string clusterConf(std::string& why) {
    std::ifstream in(GLIMMERFLIGHT_SLURM_CLUSTER_FILE);
    std::string line;
    std::getline(in, line);
    if (line.compare(0, 5, "conf=") == 0) return line.substr(5);
    // A missing file and an empty one both leave the line empty and get the general reason; any
    // other text in the file is itself the reason.
    why = line.empty() ? "no throwaway Slurm cluster was started for this run (farm_cluster_start)" : line;
    return {};
}

// Stands at the top of a test body, since a skip returns from the function it is in and the names
// declared here must last as long as the test. confSetting then keeps SLURM_CONF set for every
// program the test starts. The effect path is checked before farmArgs or renderSequential turns it
// into a string, which needs a non-null pointer.
#define NEED_CLUSTER()                                                         \
    std::string whyNot;                                                        \
    const std::string slurmConf = clusterConf(whyNot);                         \
    if (slurmConf.empty()) GTEST_SKIP() << whyNot;                             \
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";        \
    EnvSetting confSetting("SLURM_CONF", slurmConf)

// The colours vary along x, along y and with their product, so swapped or shifted pixels show up.
// Alpha runs from 128 to 255, so the layer is partly transparent but nowhere empty.
void writeLayer(const std::string& path, int width, int height) {
    std::vector<uint16_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<uint16_t>(x * 255 / width), static_cast<uint16_t>(y * 255 / height),
                                     static_cast<uint16_t>((x * y) % 256), static_cast<uint16_t>(128 + (x + y) % 128)});
    writeRgbaPng(path, width, height, 8, rgba);
}

std::string quote(const std::string& word) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it ends the quoted part, adds an
    // escaped quote and starts again: it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string words(const std::vector<std::string>& args) {
    std::string line;
    // Each word brings its own leading space, so the result can follow a quoted program path
    // directly.
    for (const std::string& a : args) line += " " + quote(a);
    return line;
}

std::string frameName(const std::string& folder, int64_t f) {
    char name[32];
    // Must give the same names as the f_%04d.png pattern passed to the program: frame 25 is
    // /f_0025.png.
    std::snprintf(name, sizeof name, "/f_%04lld.png", static_cast<long long>(f));
    return folder + name;
}

// Both controls change over frames 0 to 239, so a chunk that counted its keys from its own first
// frame would not match the sequential render.
const std::vector<std::string> kAnimation = {"--speed", "0=0.5,100=-2,239=3", "--scatter", "0=60,120=350,239=-150"};

// One sequential render of frames 0..last into folder.
void renderSequential(const std::string& input, const std::string& folder, int64_t last) {
    ASSERT_EQ(runShell("mkdir -p " + quote(folder)).code, 0);
    std::vector<std::string> args = {"render", input, "-o", folder + "/f_%04d.png", "--frames",
                                     "0:" + std::to_string(last), "--effect", kEffectPath, "--quiet"};
    args.insert(args.end(), kAnimation.begin(), kAnimation.end());
    const RunResult r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
}

std::vector<std::string> farmArgs(const std::string& input, const std::string& output, int64_t last, int64_t chunk) {
    std::vector<std::string> args = {"farm", input, "-o", output, "--frames", "0:" + std::to_string(last),
                                     "--chunk", std::to_string(chunk), "--cpus-per-task", "1", "--poll", "1",
                                     "--effect", kEffectPath};
    // The animation matches the one in renderSequential; with different values no farm frame could
    // equal its reference. Callers append further options to the returned list.
    args.insert(args.end(), kAnimation.begin(), kAnimation.end());
    return args;
}

ino_t inodeOf(const std::string& path) {
    struct stat info;
    // A file replaced by a new one normally has another inode number, which shows a rewrite even
    // when the bytes are equal. 0 stands for a path that cannot be read.
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string jobIdIn(const std::string& text) {
    const std::string key = "submitted job ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    // Takes the digits right after the key: "submitted job 42" gives "42", and text without digits
    // there gives an empty string, which the callers treat as a failure.
    size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(at + key.size(), end - at - key.size());
}

TEST(FarmCluster, ChunkedFramesEqualOneSequentialRender) {
    NEED_CLUSTER();
    ScratchDir dir;
    writeLayer(dir.file("in.png"), 24, 16);
    renderSequential(dir.file("in.png"), dir.file("seq"), 239);
    // One frame per chunk, a size that does not divide 240 (34 chunks of 7 and a last one of 2)
    // and one that does (4 chunks of 60).
    for (int64_t chunk : {1, 7, 60}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const std::string folder = dir.file("chunk" + std::to_string(chunk));
        ASSERT_EQ(runShell("mkdir " + quote(folder)).code, 0);
        std::vector<std::string> args = farmArgs(dir.file("in.png"), folder + "/f_%04d.png", 239, chunk);
        const RunResult r = runExe(words(args));
        ASSERT_EQ(r.code, 0) << r.out;
        // Rounds 240 frames up to whole chunks: 240, 246 / 7 = 35 and 299 / 60 = 4.
        EXPECT_NE(r.out.find(std::to_string((239 + chunk) / chunk) + " chunk"), std::string::npos) << r.out;
        int same = 0;
        for (int64_t f = 0; f <= 239; ++f) {
            const std::vector<uint8_t> expected = fileBytes(frameName(dir.file("seq"), f));
            // A missing file reads as empty, so without this check two missing frames would count
            // as equal.
            ASSERT_FALSE(expected.empty());
            if (fileBytes(frameName(folder, f)) == expected) ++same;
            else ADD_FAILURE() << "frame " << f << " differs from the sequential render";
        }
        EXPECT_EQ(same, 240);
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
    // Chunks of 10 put the blocked frame 25 into chunk 2, frames 20 to 29, which is the one the
    // report must name.
    const std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", 59, 10);
    RunResult r = runExe(words(args));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("chunk 2 (frames 20 to 29) failed"), std::string::npos) << r.out;
    // The farm folder sits beside the frames and is named after the output pattern, with ####
    // where %04d stood.
    const std::string log = out + "/f_####.png.farm/chunk-2.log";
    EXPECT_NE(r.out.find("log: " + log), std::string::npos) << r.out;
    EXPECT_NE(runShell("cat " + quote(log)).out.find("f_0025.png"), std::string::npos);
    EXPECT_EQ(r.out.find("chunk 1 "), std::string::npos) << r.out;
    // Every other chunk's frames are there and right.
    std::map<int64_t, ino_t> before;
    for (int64_t f = 0; f <= 59; ++f) {
        // The failed chunk may have written some of its frames before it stopped, so nothing is
        // asserted about them here.
        if (f >= 20 && f <= 29) continue;
        EXPECT_EQ(fileBytes(frameName(out, f)), fileBytes(frameName(dir.file("seq"), f))) << "frame " << f;
        before[f] = inodeOf(frameName(out, f));
    }

    // The obstacle has to go before the resume, or chunk 2 would fail again in the same way.
    ASSERT_EQ(rmdir(frameName(out, 25).c_str()), 0);
    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    r = runExe(words(resume));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("resuming 1 of 6 chunks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 chunk of up to 10 frames"), std::string::npos) << r.out;
    for (int64_t f = 0; f <= 59; ++f) {
        EXPECT_EQ(fileBytes(frameName(out, f)), fileBytes(frameName(dir.file("seq"), f))) << "frame " << f;
        // Frames outside the failed chunk were not written again.
        if (before.count(f)) {
            // Equal bytes alone would not show whether a finished chunk had been rendered a second
            // time.
            EXPECT_EQ(inodeOf(frameName(out, f)), before[f]) << "frame " << f;
        }
    }
    // Nothing left to resume now.
    r = runExe(words(resume));
    // With every chunk done, a further resume counts as success and not as an error.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("nothing to resume"), std::string::npos) << r.out;
}

// Waits up to seconds for path to hold text; returns its content.
std::string waitForText(const std::string& path, const std::string& text, int seconds) {
    std::string content;
    for (int i = 0;; ++i) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        content = s.str();
        // The file is read before the time is checked, so 0 seconds still gives one read, and an
        // empty text matches at once. After a timeout the content so far is returned, and the
        // caller has to check it.
        if (content.find(text) != std::string::npos || i >= seconds * 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return content;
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
    // The inner shell writes the exit code to rc once the farm command ends. The outer redirection
    // keeps the background job off runShell's pipe; if it held that pipe open, runShell would wait
    // for the whole farm run, while the tasks wait to be released below.
    ASSERT_EQ(runShell("( " + quote(kExePath) + words(args) + " > " + quote(dir.file("log")) + " 2>&1; echo $? > " +
                       quote(dir.file("rc")) + " ) >/dev/null 2>&1 & echo started")
                  .code,
              0);
    const std::string job = jobIdIn(waitForText(dir.file("log"), "submitted job", 30));
    ASSERT_FALSE(job.empty()) << waitForText(dir.file("log"), "", 0);
    // Cancelled while the job is still held, so task 1 cannot have started; releasing first would
    // let it render before the cancel arrives. With 3 frames a chunk, task 1 stands for frames 3
    // to 5.
    ASSERT_EQ(runShell("scancel " + job + "_1").code, 0);
    ASSERT_EQ(runShell("scontrol release " + job).code, 0);
    // The newline is the end of what echo writes, so waiting for it avoids reading rc after the
    // shell has created it but before the code is in it.
    const std::string rc = waitForText(dir.file("rc"), "\n", 120);
    const std::string log = waitForText(dir.file("log"), "", 0);
    EXPECT_EQ(rc, "1\n") << log;
    EXPECT_NE(log.find("chunk 1 (frames 3 to 5) failed: vanished"), std::string::npos) << log;
    EXPECT_EQ(log.find("chunk 0 "), std::string::npos) << log;
    // The other chunks did render.
    EXPECT_TRUE(fileExists(frameName(out, 0)));
    EXPECT_TRUE(fileExists(frameName(out, 11)));
    // Frame 4 lies in the middle of the cancelled chunk.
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
    // The space and the quotes check that the output path survives every shell it passes through
    // on its way to the tasks.
    const std::string out = dir.file("out dir 'quoted'");
    ASSERT_EQ(runShell("mkdir " + quote(out)).code, 0);
    // 30 frames in chunks of 8 give four chunks, the last with only 6 frames.
    std::vector<std::string> args = farmArgs(dir.file("in.png"), out + "/f_%04d.png", 29, 8);
    args.push_back("--no-wait");
    RunResult r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string job = jobIdIn(r.out);
    ASSERT_FALSE(job.empty()) << r.out;
    EXPECT_NE(r.out.find("glimmerflight farm --status " + job), std::string::npos) << r.out;
    // The loop takes 3 as "not finished yet" and starts from it so that the status is asked at
    // least once. It waits half a second between up to 120 tries; a job still at 3 after that
    // fails the check below.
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
    std::vector<std::string> render = {"render", dir.file("in.png"), "-o", dir.file("one.mp4"), "--frames", "0:47",
                                       "--effect", kEffectPath, "--quiet", "--fps", "25"};
    render.insert(render.end(), kAnimation.begin(), kAnimation.end());
    RunResult r = runExe(words(render));
    ASSERT_EQ(r.code, 0) << r.out;
    // A name with a space and a percent sign ("%%" in -o).
    const std::string film = dir.file("farm 100% film.mp4");
    // In -o a percent sign starts a frame number, so a literal one is doubled here, while film
    // holds the name on disk with a single sign.
    std::vector<std::string> args = farmArgs(dir.file("in.png"), dir.file("farm 100%% film.mp4"), 47, 10);
    args.insert(args.end(), {"--fps", "25"});
    r = runExe(words(args));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("encode job"), std::string::npos) << r.out;
    // Compares decoded pixels instead of the video files, whose container data may differ although
    // the pictures are the same.
    auto decoded = [&](const std::string& video) {
        const std::string raw = video + ".rgb";
        const RunResult d = runShell("ffmpeg -v error -i " + quote(video) + " -f rawvideo -pix_fmt rgb24 -y " + quote(raw));
        EXPECT_EQ(d.code, 0) << d.out;
        return fileBytes(raw);
    };
    const std::vector<uint8_t> expected = decoded(dir.file("one.mp4"));
    // 32 by 20 pixels of 3 bytes for 48 frames, 92160 bytes. This makes sure the reference is
    // complete, so two empty or equally short results cannot pass as equal.
    ASSERT_EQ(expected.size(), size_t(32) * 20 * 3 * 48);
    // Compared inside EXPECT_TRUE so that a mismatch does not print raw video bytes.
    EXPECT_TRUE(decoded(film) == expected);
    // The frames were removed after the encode.
    EXPECT_EQ(runShell("ls " + quote(film + ".farm/frames") + " | wc -l").out, "0\n");
}

}  // namespace
