// The command-line host against hostile output targets, stop signals, a
// planted effect module and odd inputs: the built program started with an
// argument vector (no shell), its exit status, its message, what it leaves in
// the output folder and whether the files it must not touch are untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imageio/png_io.h"
#include "imageio/still_input.h"
#include "platform/platform.h"
#include "tests/cli_test_util.h"
#include "tests/support/child.h"

using namespace gf;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint16_t> noise(int width, int height, uint32_t seed) {
    std::vector<uint16_t> rgba(static_cast<size_t>(width) * height * 4);
    for (uint16_t& v : rgba) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint16_t>((seed >> 16) & 0xFF);
    }
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

mode_t kindOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

void writeScript(const std::string& path, const std::string& body) {
    writeTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

#define NEED_EFFECT() \
    if (kEffectPath == nullptr) GTEST_SKIP() << "no effect module in this build"

// ---------------------------------------------------------------------------
// Hostile output targets.

struct Target {
    ScratchDir dir;
    std::string out;     // the output folder
    std::string output;  // the -o argument
    std::string victim;  // a file elsewhere that must stay as it is
    std::vector<std::string> extra;  // further options
    std::vector<std::string> env;    // further environment
    std::vector<std::string> planted;  // names planted in the output folder, left alone
    std::string victimBytes = "private data of someone else\n";

    Target() : out(dir.file("out")), output(dir.file("out") + "/frame.png"), victim(dir.file("victim")) {
        mkdir(out.c_str(), 0777);
        writeTextFile(victim, victimBytes);
        chmod(victim.c_str(), 0600);
        writeRgbaPng(dir.file("in.png"), 24, 16, 8, noise(24, 16, 7));
    }
};

struct TargetRow {
    const char* name;
    std::function<bool(Target&)> setup;  // false: cannot be made here (the row is skipped)
    int status;
    const char* message;                  // fragment of the message, "" for a successful run
    std::function<void(const Target&)> check;  // what must hold of the output afterwards
};

// The names a run in any process would once have used for its temporary.
void plantAtPidNames(Target& t, const std::string& finalName) {
    for (int pid = 1; pid <= 32768; ++pid) {
        const std::string name = finalName + "." + std::to_string(pid) + ".tmp";
        if (symlink(t.victim.c_str(), (t.out + "/" + name).c_str()) == 0) t.planted.push_back(name);
    }
}

void expectRegularPng(const std::string& path) {
    EXPECT_EQ(kindOf(path), S_IFREG) << path;
    PngImage image;
    EXPECT_EQ(readPng(path, image).message, "") << path;
}

// A still of another format than PNG, complete and of the input's size.
void expectRegularStill(const std::string& path) {
    EXPECT_EQ(kindOf(path), S_IFREG) << path;
    PngImage image;
    EXPECT_EQ(readStill(path, image).message, "") << path;
    EXPECT_EQ(image.width, 24) << path;
    EXPECT_EQ(image.height, 16) << path;
}

// Frames 0..2 of a still format, with links planted at each one's pid names.
bool plantedStillFrames(Target& t, const std::string& ending) {
    t.output = t.out + "/f%d" + ending;
    t.extra = {"--frames", "0:2"};
    for (int f = 0; f < 3; ++f) plantAtPidNames(t, "f" + std::to_string(f) + ending);
    return true;
}

void expectStillFrames(const Target& t, const std::string& ending) {
    for (int f = 0; f < 3; ++f) expectRegularStill(t.out + "/f" + std::to_string(f) + ending);
}

const TargetRow kTargetRows[] = {
    {"links planted at every pid temporary name of TIFF frames", [](Target& t) { return plantedStillFrames(t, ".tif"); },
     0, "", [](const Target& t) { expectStillFrames(t, ".tif"); }},
    {"links planted at every pid temporary name of OpenEXR frames",
     [](Target& t) { return plantedStillFrames(t, ".exr"); }, 0, "",
     [](const Target& t) { expectStillFrames(t, ".exr"); }},
    {"links planted at every pid temporary name of DPX frames", [](Target& t) { return plantedStillFrames(t, ".dpx"); },
     0, "", [](const Target& t) { expectStillFrames(t, ".dpx"); }},
    {"links planted at every pid temporary name of JPEG frames", [](Target& t) { return plantedStillFrames(t, ".jpg"); },
     0, "", [](const Target& t) { expectStillFrames(t, ".jpg"); }},
    {"TIFF output is a link to another file",
     [](Target& t) {
         t.output = t.out + "/frame.tif";
         return symlink(t.victim.c_str(), t.output.c_str()) == 0;
     },
     2, "is a symbolic link", [](const Target& t) { EXPECT_EQ(linkTarget(t.output), t.victim); }},
    {"a later OpenEXR frame's name is a FIFO",
     [](Target& t) {
         t.output = t.out + "/f%d.exr";
         t.extra = {"--frames", "0:3"};
         return mkfifo((t.out + "/f2.exr").c_str(), 0600) == 0;
     },
     1, "frame 2: cannot write",
     [](const Target& t) {
         expectRegularStill(t.out + "/f0.exr");
         expectRegularStill(t.out + "/f1.exr");
         EXPECT_EQ(kindOf(t.out + "/f2.exr"), S_IFIFO);
         EXPECT_FALSE(fileExists(t.out + "/f3.exr"));
     }},
    {"links planted at every pid temporary name",
     [](Target& t) {
         plantAtPidNames(t, "frame.png");
         return true;
     },
     0, "", [](const Target& t) { expectRegularPng(t.output); }},
    {"links planted at every pid temporary name of a run of frames",
     [](Target& t) {
         t.output = t.out + "/f%d.png";
         t.extra = {"--frames", "0:2"};
         for (const char* name : {"f0.png", "f1.png", "f2.png"}) plantAtPidNames(t, name);
         return true;
     },
     0, "",
     [](const Target& t) {
         for (const char* name : {"f0.png", "f1.png", "f2.png"}) expectRegularPng(t.out + "/" + name);
     }},
    {"links planted at every pid temporary name of a video",
     [](Target& t) {
         // A stand-in encoder that writes where it is told, as ffmpeg does.
         mkdir(t.dir.file("bin").c_str(), 0755);
         writeScript(t.dir.file("bin/ffmpeg"), "for a; do last=$a; done\ncat > \"${last#file:}\"\n");
         t.env = {"PATH=" + t.dir.file("bin") + ":/usr/bin:/bin"};
         t.output = t.out + "/clip.mp4";
         t.extra = {"--frames", "0:1"};
         plantAtPidNames(t, "clip.mp4");
         return true;
     },
     0, "",
     [](const Target& t) {
         EXPECT_EQ(kindOf(t.out + "/clip.mp4"), S_IFREG);
         EXPECT_EQ(fileBytes(t.out + "/clip.mp4").size(), 2u * 24 * 16 * 3) << "two frames of RGB";
     }},
    {"output is a link to another file",
     [](Target& t) { return symlink(t.victim.c_str(), t.output.c_str()) == 0; }, 2, "is a symbolic link",
     [](const Target& t) { EXPECT_EQ(linkTarget(t.output), t.victim); }},
    {"output is a dangling link",
     [](Target& t) { return symlink(t.dir.file("created-through-the-link").c_str(), t.output.c_str()) == 0; }, 2,
     "is a symbolic link",
     [](const Target& t) {
         EXPECT_EQ(linkTarget(t.output), t.dir.file("created-through-the-link"));
         EXPECT_FALSE(fileExists(t.dir.file("created-through-the-link")));
     }},
    {"output is a link to a device", [](Target& t) { return symlink("/dev/null", t.output.c_str()) == 0; }, 2,
     "is a symbolic link", [](const Target& t) { EXPECT_EQ(linkTarget(t.output), "/dev/null"); }},
    {"output is a FIFO", [](Target& t) { return mkfifo(t.output.c_str(), 0600) == 0; }, 2, "is a FIFO",
     [](const Target& t) { EXPECT_EQ(kindOf(t.output), S_IFIFO); }},
    {"output is a folder", [](Target& t) { return mkdir(t.output.c_str(), 0755) == 0; }, 2, "is a folder",
     [](const Target& t) {
         EXPECT_EQ(kindOf(t.output), S_IFDIR);
         EXPECT_EQ(namesIn(t.output), std::vector<std::string>{});
     }},
    {"video output is a folder",
     [](Target& t) {
         t.output = t.out + "/clip.mp4";
         mkdir(t.dir.file("bin").c_str(), 0755);
         writeScript(t.dir.file("bin/ffmpeg"), "for a; do last=$a; done\ncat > \"${last#file:}\"\n");
         t.env = {"PATH=" + t.dir.file("bin") + ":/usr/bin:/bin"};
         return mkdir(t.output.c_str(), 0755) == 0;
     },
     2, "is a folder", [](const Target& t) { EXPECT_EQ(kindOf(t.output), S_IFDIR); }},
    {"output is a device node",
     [](Target& t) { return mknod(t.output.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, 2, "is a device",
     [](const Target& t) { EXPECT_EQ(kindOf(t.output), S_IFCHR); }},
    {"output is a socket",
     [](Target& t) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (t.output.size() >= sizeof address.sun_path) return false;
         std::strcpy(address.sun_path, t.output.c_str());
         const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return made;
     },
     2, "is a socket", [](const Target& t) { EXPECT_EQ(kindOf(t.output), S_IFSOCK); }},
    {"a later frame's name is a FIFO",
     [](Target& t) {
         t.output = t.out + "/f%d.png";
         t.extra = {"--frames", "0:3"};
         t.planted = {};
         return mkfifo((t.out + "/f2.png").c_str(), 0600) == 0;
     },
     1, "frame 2: cannot write",
     [](const Target& t) {
         expectRegularPng(t.out + "/f0.png");
         expectRegularPng(t.out + "/f1.png");
         EXPECT_EQ(kindOf(t.out + "/f2.png"), S_IFIFO);
         EXPECT_FALSE(fileExists(t.out + "/f3.png"));
     }},
    {"255-byte output name",
     [](Target& t) {
         t.output = t.out + "/" + std::string(251, 'n') + ".png";
         return true;
     },
     0, "", [](const Target& t) { expectRegularPng(t.output); }},
};

void PrintTo(const TargetRow& row, std::ostream* os) { *os << row.name; }

class HostileTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(HostileTarget, VictimUntouchedStatusAndNothingLeftBehind) {
    NEED_EFFECT();
    const TargetRow& row = GetParam();
    Target t;
    if (!row.setup(t)) GTEST_SKIP() << "cannot make this target here: " << std::strerror(errno);
    const std::vector<std::string> before = namesIn(t.out);
    std::vector<std::string> args = {kExePath, "render", t.dir.file("in.png"), "-o", t.output, "--quiet",
                                     "--effect", kEffectPath};
    args.insert(args.end(), t.extra.begin(), t.extra.end());
    Child child(args, t.dir.file("log"), t.env);
    ASSERT_GT(child.pid, 0);
    const int status = child.wait(60);
    const std::string said = child.output();
    EXPECT_EQ(exitCodeOf(status), row.status) << said;
    if (row.status == 0) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(row.message), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // The victim keeps its bytes and its mode; it is still a regular file.
    EXPECT_EQ(kindOf(t.victim), S_IFREG);
    EXPECT_EQ(fileBytes(t.victim), std::vector<uint8_t>(t.victimBytes.begin(), t.victimBytes.end()));
    // Nothing but the outputs is new in the folder: no temporary is left.
    std::vector<std::string> added;
    for (const std::string& name : namesIn(t.out))
        if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
    for (const std::string& name : added) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_EQ(kindOf(t.out + "/" + name), S_IFREG) << name;
    }
    // Refused before rendering: nothing written at all.
    if (row.status == 2) {
        EXPECT_EQ(added, std::vector<std::string>{});
    }
    // Every planted link is still there, pointing where it pointed.
    for (const std::string& name : t.planted) {
        ASSERT_EQ(linkTarget(t.out + "/" + name), t.victim) << name;
    }
    row.check(t);
}

INSTANTIATE_TEST_SUITE_P(Robust, HostileTarget, ::testing::ValuesIn(kTargetRows),
                         [](const ::testing::TestParamInfo<TargetRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Two runs writing the same frames into one folder from different PID
// namespaces (as containers sharing a folder do) both have process id 1.
TEST(HostileTarget, RunsInSeparatePidNamespacesDoNotCollide) {
    NEED_EFFECT();
    ScratchDir dir;
    // Frames of a few hundred kilobytes, so that the two runs' writes overlap.
    writeRgbaPng(dir.file("in.png"), 320, 240, 8, noise(320, 240, 3));
    mkdir(dir.file("out").c_str(), 0755);
    if (std::system("unshare --pid --fork true 2>/dev/null") != 0) GTEST_SKIP() << "no PID namespaces here";
    std::vector<Child> runs;
    for (int i = 0; i < 2; ++i)
        runs.emplace_back(std::vector<std::string>{"/usr/bin/unshare", "--pid", "--fork", kExePath, "render",
                                                   dir.file("in.png"), "-o", dir.file("out/f%03d.png"), "--frames",
                                                   "0:39", "--blend", "1", "--jobs", "1", "--quiet", "--effect", kEffectPath},
                          dir.file("log" + std::to_string(i)));
    for (Child& run : runs) EXPECT_EQ(exitCodeOf(run.wait(120)), 0) << run.output();
    // The frames of one run alone, for comparison.
    mkdir(dir.file("alone").c_str(), 0755);
    Child alone({kExePath, "render", dir.file("in.png"), "-o", dir.file("alone/f%03d.png"), "--frames", "0:39",
                 "--blend", "1", "--jobs", "1", "--quiet", "--effect", kEffectPath},
                dir.file("log-alone"));
    ASSERT_EQ(exitCodeOf(alone.wait(120)), 0) << alone.output();
    const std::vector<std::string> names = namesIn(dir.file("out"));
    EXPECT_EQ(names, namesIn(dir.file("alone")));
    for (const std::string& name : names)
        EXPECT_EQ(fileBytes(dir.file("out/" + name)), fileBytes(dir.file("alone/" + name))) << name;
}

// ---------------------------------------------------------------------------
// Stop signals at a random point of a run.

struct SignalCase {
    int sig;
    bool video;
};

TEST(StopSignals, AtARandomPointNothingHalfWrittenAndNoEncoderLeft) {
    NEED_EFFECT();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const SignalCase cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false},
                                {SIGTERM, true},  {SIGHUP, true},  {SIGINT, true}, {SIGKILL, true}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.video ? ", video" : ", PNG frames"));
        ScratchDir dir;
        writeRgbaPng(dir.file("in.png"), 96, 64, 8, noise(96, 64, 11));
        const std::string out = dir.file("out");
        mkdir(out.c_str(), 0755);
        std::vector<std::string> env;
        std::string output = out + "/f%06d.png";
        if (c.video) {
            // The stand-in encoder tells its process id, reads the frames into
            // the file it is handed, and then, as ffmpeg finishing a long
            // encode, carries on after its input ends.
            mkdir(dir.file("bin").c_str(), 0755);
            writeScript(dir.file("bin/ffmpeg"), "echo $$ > '" + dir.file("encoder.pid") +
                                                    ".new'; mv '" + dir.file("encoder.pid") + ".new' '" +
                                                    dir.file("encoder.pid") + "'\nfor a; do last=$a; done\n"
                                                    "cat > \"${last#file:}\"; exec sleep 60\n");
            env.push_back("PATH=" + dir.file("bin") + ":/usr/bin:/bin");
            output = out + "/clip.mp4";
        }
        Child run({kExePath, "render", dir.file("in.png"), "-o", output, "--frames", "0:100000", "--grid", "1",
                   "--quiet", "--effect", kEffectPath},
                  dir.file("log"), env);
        ASSERT_GT(run.pid, 0);
        pid_t encoder = -1;
        if (c.video) {
            ASSERT_TRUE(waitUntil(30, [&] { return fileExists(dir.file("encoder.pid")); })) << run.output();
            encoder = std::stoi(readLines(dir.file("encoder.pid")).at(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
        } else {
            // A random frame of the first few appears, then the signal.
            const int frame = std::uniform_int_distribution<int>(1, 8)(random);
            char name[32];
            std::snprintf(name, sizeof name, "/f%06d.png", frame);
            ASSERT_TRUE(waitUntil(30, [&] { return fileExists(out + name); })) << run.output();
        }
        ASSERT_EQ(kill(run.pid, c.sig), 0);
        const int status = run.wait(30);
        if (c.sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            EXPECT_EQ(exitCodeOf(status), 128 + c.sig) << run.output();
            EXPECT_NE(run.output().find("interrupted"), std::string::npos) << run.output();
        }
        if (encoder > 0) {
            EXPECT_TRUE(waitUntil(10, [&] { return processGone(encoder); })) << "encoder " << encoder << " still runs";
        }
        const std::vector<std::string> names = namesIn(out);
        if (c.video) {
            EXPECT_EQ(names, std::vector<std::string>{}) << "no video and no temporary";
        } else {
            // The frames before the stop, each complete, numbered from 0 without a gap.
            ASSERT_GE(names.size(), 1u);
            for (size_t i = 0; i < names.size(); ++i) {
                char expected[32];
                std::snprintf(expected, sizeof expected, "f%06zu.png", i);
                ASSERT_EQ(names[i], expected);
                PngImage image;
                EXPECT_EQ(readPng(out + "/" + names[i], image).message, "") << names[i];
            }
        }
    }
}

// The clip decoder goes with the host, even when the host is killed outright:
// a stand-in decoder that tells its process id and then never sends a frame
// keeps the host waiting on it when the signal comes.
TEST(StopSignals, ClipDecoderGoneWithTheHost) {
    NEED_EFFECT();
    if (findProgramOnPath("ffmpeg").empty() || findProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed (package ffmpeg)";
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        const RunResult made = runShell("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=25:duration=0.4 "
                                        "-c:v libx264 -pix_fmt yuv420p -y '" + dir.file("in.mp4") + "'");
        ASSERT_EQ(made.code, 0) << made.out;
        mkdir(dir.file("bin").c_str(), 0755);
        writeScript(dir.file("bin/ffmpeg"), "echo $$ > '" + dir.file("decoder.pid") + ".new'; mv '" +
                                                dir.file("decoder.pid") + ".new' '" + dir.file("decoder.pid") +
                                                "'\nexec sleep 60\n");
        const std::string out = dir.file("out");
        mkdir(out.c_str(), 0755);
        Child run({kExePath, "render", dir.file("in.mp4"), "-o", out + "/f%06d.png", "--quiet", "--effect",
                   kEffectPath},
                  dir.file("log"), {"PATH=" + dir.file("bin") + ":/usr/bin:/bin"});
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(waitUntil(30, [&] { return fileExists(dir.file("decoder.pid")); })) << run.output();
        const pid_t decoder = std::stoi(readLines(dir.file("decoder.pid")).at(0));
        ASSERT_EQ(kill(run.pid, sig), 0);
        const int status = run.wait(30);
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            // Stopped while the first frame is decoded: the same 128 + signal as any stop.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status << run.output();
            EXPECT_NE(run.output().find("interrupted"), std::string::npos) << run.output();
        }
        const bool gone = waitUntil(10, [&] { return processGone(decoder); });
        EXPECT_TRUE(gone) << "decoder " << decoder << " still runs";
        if (!gone) kill(decoder, SIGKILL);
    }
}

// A late frame of a long keyframe list: each of the 21 million values summed
// for it is found by bisection (a walk from the first key took over a minute).
TEST(Keyframes, LateFrameOfALongKeyListRendersQuickly) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 16, 16, 8, noise(16, 16, 5));
    std::string keys;
    for (int k = 0; k < 11000; ++k) keys += (k ? "," : "") + std::to_string(k * 1900) + "=" + (k % 2 ? "2" : "-1");
    const Clock::time_point start = Clock::now();
    Child run({kExePath, "render", dir.file("in.png"), "-o", dir.file("f.png"), "--frames", "21000000", "--speed",
               keys, "--quiet", "--effect", kEffectPath},
              dir.file("log"));
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(exitCodeOf(run.wait(170)), 0) << run.output();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
#ifdef GLIMMERFLIGHT_SANITIZED
    const double bound = 60;  // instrumented code runs several times slower
#else
    const double bound = 15;
#endif
    EXPECT_LT(seconds, bound) << "took " << seconds << " s";
    EXPECT_TRUE(fileExists(dir.file("f.png")));
}

// ---------------------------------------------------------------------------
// The effect module is never loaded by a name the current folder decides.

// Runs args in a child with an empty /proc and cwd as its current folder;
// returns false when this system cannot give a process a /proc of its own.
bool runWithoutProc(const std::vector<std::string>& args, const std::string& cwd, const std::string& logPath,
                    int& status) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(77);
        if (chdir(cwd.c_str()) != 0) _exit(78);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const char* env[] = {"PATH=/nonexistent", nullptr};
        execve(argv[0], argv.data(), const_cast<char**>(env));
        _exit(79);
    }
    waitpid(pid, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 77);
}

TEST(ModuleLoader, WithoutProcNeverLoadsFromTheCurrentFolder) {
    NEED_EFFECT();
    if (kProbePath == nullptr || !*kProbePath) GTEST_SKIP() << "no probe module in this build";
#ifdef GLIMMERFLIGHT_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime reads its options and checks leaks through /proc";
#endif
    ScratchDir dir;
    // The current folder holds a module under the default name, and a copy of
    // the program itself, started by a name without a folder.
    std::filesystem::copy_file(kProbePath, dir.file("Glimmerflight.so"));
    std::filesystem::copy_file(kExePath, dir.file("glimmerflight"));
    chmod(dir.file("glimmerflight").c_str(), 0755);
    struct Row {
        const char* name;
        std::string program;
        int status;
        const char* says;
    };
    const Row rows[] = {
        // Started by its absolute path: the module beside it, not the planted one.
        {"started by its absolute path", kExePath, 0, "Glimmerflight"},
        // Started by a bare name: its folder cannot be known, so nothing is loaded.
        {"started by a bare name", "glimmerflight", 1, "name the module with --effect PATH"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int status = 0;
        if (!runWithoutProc({row.program, "about"}, dir.path, dir.file("log"), status))
            GTEST_SKIP() << "cannot mount an empty /proc here (needs root and mount namespaces)";
        const std::vector<uint8_t> log = fileBytes(dir.file("log"));
        const std::string said(log.begin(), log.end());
        EXPECT_EQ(exitCodeOf(status), row.status) << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        EXPECT_EQ(said.find("Probe effect"), std::string::npos) << "the planted module ran: " << said;
    }
}

// ---------------------------------------------------------------------------
// Inputs that cannot be rewound.

TEST(OddInputs, PngFromAPipeRendersAsFromAFile) {
    NEED_EFFECT();
    ScratchDir dir;
    writeRgbaPng(dir.file("in.png"), 40, 30, 16, noise(40, 30, 9));
    Child fromFile({kExePath, "render", dir.file("in.png"), "-o", dir.file("a.png"), "--quiet", "--effect", kEffectPath},
                   dir.file("log-a"));
    ASSERT_EQ(exitCodeOf(fromFile.wait(60)), 0) << fromFile.output();
    // The picture arrives on a pipe, which cannot seek.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Child fromPipe({kExePath, "render", "/dev/stdin", "-o", dir.file("b.png"), "--quiet", "--effect", kEffectPath},
                   dir.file("log-b"), {}, ends[0]);
    close(ends[0]);
    const std::vector<uint8_t> bytes = fileBytes(dir.file("in.png"));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    close(ends[1]);
    const int status = fromPipe.wait(60);
    ASSERT_EQ(exitCodeOf(status), 0) << fromPipe.output();
    EXPECT_EQ(fileBytes(dir.file("b.png")), fileBytes(dir.file("a.png")));
}

}  // namespace
