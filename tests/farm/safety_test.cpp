// What the farm takes from others: the sbatch options a user adds, the farm
// record it reads back, and the farm folder on shared storage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "farm/manifest.h"
#include "platform/platform.h"
#include "farm/sbatch_options.h"
#include "tests/cli_test_util.h"

using namespace gf;

namespace {

// Every spelling sbatch reads as an option the farm sets, or as one that
// writes files or runs commands, is refused naming that option.
TEST(FarmSbatchArg, RefusedInEverySpellingNamingTheOption) {
    const struct {
        const char* word;
        const char* names;
    } rows[] = {
        {"--output=/tmp/clobber", "--output"},
        {"--outp=/tmp/clobber", "--output"},
        {"--o=/tmp/clobber", "--o could be any of"},
        {"--acc=proj", "could be any of --account, --acctg-freq"},
        {"--arr=0-3", "--array"},
        {"--wra=touch /tmp/x", "--wrap"},
        {"--error=/tmp/x", "--error"},
        {"--err=/tmp/x", "--error"},
        {"--open-m=append", "--open-mode"},
        {"--chd=/", "--chdir"},
        {"--dep=afterok:1", "--dependency"},
        {"--exp=ALL,LD_PRELOAD=/tmp/x.so", "--export"},
        {"--uid=0", "--uid"},
        {"-o/tmp/x", "-o (--output)"},
        {"-vo/x", "-v (--verbose) and -o (--output)"},
        {"-Qe/x", "-Q (--quiet) and -e (--error)"},
        {"-Jname", "-J (--job-name)"},
        {"-HD/tmp", "-D (--chdir)"},
        {"-a0-3", "-a (--array)"},
        {"--no-such-option=1", "no option --no-such-option"},
        {"-X", "no option -X"},
        {"script.sh", "not an sbatch option"},
        {"--", "not an sbatch option"},
        {"-", "not an sbatch option"},
        // A value left for the next word would swallow the farm's own next
        // argument or its script.
        {"--account", "--account=VALUE"},
        {"-A", "-AVALUE"},
        {"--hold=1", "takes no value"},
        {"-HAproj", "one option per"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        std::string normal = "untouched";
        const std::string refusal = readSbatchOption(row.word, normal).message;
        EXPECT_NE(refusal.find(row.names), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
        EXPECT_EQ(normal, "untouched");
    }
}

// The options on the list pass, under their full long name whatever the
// spelling, so sbatch cannot read them differently.
TEST(FarmSbatchArg, PassedUnderTheFullName) {
    const struct {
        const char* word;
        const char* normal;
    } rows[] = {
        {"--account=proj", "--account=proj"},
        {"--acco=proj", "--account=proj"},
        {"-Aproj", "--account=proj"},
        {"--qos=low", "--qos=low"},
        {"-qlow", "--qos=low"},
        {"--constraint=avx2&gpu", "--constraint=avx2&gpu"},
        {"--exclusive", "--exclusive"},
        {"--exclusive=user", "--exclusive=user"},
        {"--mem=8G", "--mem=8G"},
        {"--mem-per-c=2G", "--mem-per-cpu=2G"},
        {"--gres=gpu:1", "--gres=gpu:1"},
        {"--nice", "--nice"},
        {"--nice=100", "--nice=100"},
        {"--reservation=night", "--reservation=night"},
        {"--hold", "--hold"},
        {"-H", "--hold"},
        {"--comment=two words", "--comment=two words"},
        {"-wnode[1-3]", "--nodelist=node[1-3]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        std::string normal;
        EXPECT_EQ(readSbatchOption(row.word, normal).message, "");
        EXPECT_EQ(normal, row.normal);
    }
}

// A farm record read back holds only chunks of its own frame range, each
// once and in order, so a tampered record cannot make the farm expand
// millions of task numbers or check frames outside the run.
TEST(FarmManifest, ChunksHeldToTheRecordsOwnRange) {
    FarmManifest m;
    ASSERT_FALSE(planChunks(0, 99, 10, m.plan).failed());  // chunks 0..9
    m.frames = "/shared/f_%04d.png";
    m.arrayJob = "77";
    const auto withChunks = [&](const std::string& list) {
        FarmManifest copy = m;
        copy.chunkList = list;
        return copy.text();
    };
    const struct {
        const char* name;
        std::string text;
        bool good;
    } rows[] = {
        {"every chunk", withChunks("0-9"), true},
        {"some chunks", withChunks("0,2-4,9"), true},
        {"none (encode only)", withChunks(""), true},
        {"past the last chunk", withChunks("0-10"), false},
        {"huge range", withChunks("0-9999999"), false},
        {"the same range again", withChunks("0-9,0-9,0-9"), false},
        {"out of order", withChunks("5,3"), false},
        {"overlapping", withChunks("0-4,4-6"), false},
        {"backwards range", withChunks("6-2"), false},
        {"empty part", withChunks("1,,2"), false},
        {"not a number", withChunks("1,x"), false},
        {"negative", withChunks("-1"), false},
        {"array throttle", withChunks("0-9%2"), false},
        {"more chunks than a submission takes",
         "glimmerflight farm 1\nfirst=0\nlast=999999999\nchunk=1\nframes=/f_%d.png\nvideo=\njob=1\nchunks=\n"
         "encode=\n",
         false},
        {"a job id that is no number",
         "glimmerflight farm 1\nfirst=0\nlast=9\nchunk=5\nframes=/f_%d.png\nvideo=\njob=--help\nchunks=\nencode=\n",
         false},
        {"an encode job id that is no number",
         "glimmerflight farm 1\nfirst=0\nlast=9\nchunk=5\nframes=/f_%d.png\nvideo=/v.mp4\njob=\nchunks=\n"
         "encode=1 2\n",
         false},
        {"no job at all",
         "glimmerflight farm 1\nfirst=0\nlast=9\nchunk=5\nframes=/f_%d.png\nvideo=\njob=\nchunks=\nencode=\n", false},
        {"chunk of zero frames",
         "glimmerflight farm 1\nfirst=0\nlast=9\nchunk=0\nframes=/f_%d.png\nvideo=\njob=1\nchunks=\nencode=\n",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FarmManifest back;
        const HostError error = parseManifest(row.text, back);
        EXPECT_EQ(error.failed(), !row.good) << error.message;
        EXPECT_LT(error.message.size(), 300u);
    }
}

// PATH set for one scope and put back as it was afterwards.
struct PathSetting {
    std::string old;
    bool had;
    explicit PathSetting(const std::string& value) : had(std::getenv("PATH") != nullptr) {
        if (had) old = std::getenv("PATH");
        setenv("PATH", value.c_str(), 1);
    }
    ~PathSetting() {
        if (had) setenv("PATH", old.c_str(), 1);
        else unsetenv("PATH");
    }
};

// Slurm's clients stood in for by scripts that answer as a cluster that is
// down (or refuses a partition) would.
void writeClient(const std::string& path, const std::string& body) {
    writeTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Exit 2 when the command cannot be carried out as asked (no cluster
// answers, a partition it does not have), 1 only when a job failed or is
// unknown.
TEST(FarmCommand, NoClusterOrBadPartitionExitTwo) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    ScratchDir dir;
    const std::string down = dir.file("down"), none = dir.file("none"), forgot = dir.file("forgot");
    for (const std::string& bin : {down, none, forgot}) mkdir(bin.c_str(), 0755);
    const std::string noController =
        "echo 'slurm_load_jobs error: Unable to contact slurm controller (connect failure)' >&2; exit 1\n";
    writeClient(down + "/scontrol", noController);
    writeClient(down + "/squeue", noController);
    writeClient(down + "/sbatch",
                "for a in \"$@\"; do case $a in --partition=nope) echo 'sbatch: error: Batch job submission failed: "
                "Invalid partition name specified' >&2; exit 1;; esac; done\n"
                "echo 'sbatch: error: Batch job submission failed: Unable to contact slurm controller (connect "
                "failure)' >&2; exit 1\n");
    writeClient(forgot + "/scontrol", "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1\n");
    // A job whose farm folder anyone may write: its record is not read.
    const std::string loose = dir.file("loose"), looseFolder = dir.file("open.farm");
    mkdir(loose.c_str(), 0755);
    mkdir(looseFolder.c_str(), 0755);
    chmod(looseFolder.c_str(), 0777);
    writeTextFile(looseFolder + "/farm.txt", "glimmerflight farm 1\nfirst=0\nlast=3\nchunk=2\nframes=" + dir.file("f_%d.png") +
                                                 "\nvideo=\njob=12\nchunks=0-1\nencode=\n");
    writeClient(loose + "/scontrol", "printf 'JobId=12 JobName=glimmerflight\\n   Command=" + looseFolder +
                                         "/chunks.sh\\n'\n");
    writeRgbaPng(dir.file("in.png"), 4, 3, 8, std::vector<uint16_t>(4 * 3 * 4, 200));
    const std::vector<std::string> submit = {"farm", dir.file("in.png"), "-o", dir.file("f_%04d.png"), "--frames",
                                             "0:3", "--effect", kEffectPath, "--no-wait"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = submit;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> args;
        int code;
        const char* says;
    } rows[] = {
        {"status, controller down", down, {"farm", "--status", "12"}, 2, "no Slurm cluster answers"},
        {"status, no Slurm clients", none, {"farm", "--status", "12"}, 2, "no Slurm cluster answers"},
        {"status of a job Slurm forgot", forgot, {"farm", "--status", "12"}, 1, "Invalid job id"},
        {"status of a job whose folder others may write", loose, {"farm", "--status", "12"}, 1,
         "may be written by others"},
        {"submit, controller down", down, submit, 2, "no Slurm cluster answers"},
        {"submit to a partition it lacks", down, with({"--partition", "nope"}), 2, "--partition 'nope'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PathSetting path(row.path);
        const RunResult r = runCli(row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

// A shared folder as on a farm's storage (sticky, writable by all), a
// victim's file and frames outside it, and an sbatch that writes the chunk
// log where Slurm would: by name in --chdir, following links.
struct SharedStorage {
    ScratchDir dir;
    std::string shared = dir.file("shared"), bin = dir.file("bin"), victim = dir.file("victim.txt"),
                victimFrames = dir.file("victim_frames"), input = dir.file("in.png");
    std::string path;

    SharedStorage() {
        mkdir(shared.c_str(), 0755);
        chmod(shared.c_str(), 01777);
        mkdir(bin.c_str(), 0755);
        mkdir(victimFrames.c_str(), 0755);
        writeTextFile(victim, "the victim's words\n");
        writeTextFile(victimFrames + "/frame_000000.png", "the victim's frame\n");
        writeRgbaPng(input, 4, 3, 8, std::vector<uint16_t>(4 * 3 * 4, 200));
        writeClient(bin + "/sbatch",
                    "for a in \"$@\"; do case $a in --chdir=*) d=${a#--chdir=};; --output=*) o=${a#--output=};; "
                    "esac; done\n"
                    "log=$(printf '%s' \"$o\" | sed 's/%a/0/')\n"
                    "echo 'a chunk log' >> \"$d/$log\"\necho 4242\n");
        const char* old = std::getenv("PATH");
        path = bin + ":" + (old ? old : "/usr/bin:/bin");
    }
    // The victim's file and frames as they stand.
    std::string victims() const {
        std::ifstream a(victim), b(victimFrames + "/frame_000000.png");
        std::stringstream all;
        all << a.rdbuf() << b.rdbuf();
        return all.str();
    }
    RunResult farm(const std::string& output) const {
        const PathSetting setting(path);
        return runCli({"farm", input, "-o", output, "--frames", "0:3", "--chunk", "2", "--effect", kEffectPath,
                       "--no-wait", "--quiet"});
    }
};

struct PlantCase {
    const char* name;
    const char* output;                       // in the shared folder
    std::vector<std::string> plant;           // shell commands run there first
    int code;
    const char* says;
};

void plantAndRun(const SharedStorage& s, const std::vector<PlantCase>& rows) {
    const std::string before = s.victims();
    for (const PlantCase& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& command : row.plant)
            ASSERT_EQ(runShell("cd '" + s.shared + "' && " + command).code, 0) << command;
        const RunResult r = s.farm(s.shared + "/" + row.output);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(s.victims(), before);
    }
}

// Links and folders others may write, planted where the farm keeps its
// folder: refused before anything is submitted, the victim untouched; a
// link planted in a folder of ours is removed before Slurm writes there.
TEST(FarmFolder, LinksAndLooseFoldersRefusedVictimUnchanged) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    SharedStorage s;
    const std::string v = "'" + s.victim + "'", vf = "'" + s.victimFrames + "'";
    plantAndRun(s, {
        {"a link in the folder's place", "a_%04d.png", {"mkdir ../mine", "ln -s ../mine 'a_####.png.farm'"}, 2,
         "is a link"},
        {"a folder others may write", "b_%04d.png", {"mkdir -m 777 'b_####.png.farm'", "chmod 777 'b_####.png.farm'",
                                                     "ln -s " + v + " 'b_####.png.farm/chunk-0.log'"},
         2, "may be written by others"},
        {"video frames folder a link to the victim's", "film.mp4",
         {"mkdir -m 700 film.mp4.farm", "ln -s " + vf + " film.mp4.farm/frames"}, 2, "is a link"},
        {"a file in the folder's place", "c_%04d.png", {"ln -s " + v + " 'c_####.png.farm'"}, 2, "is a link"},
        {"a link planted at a log in a folder of ours", "d_%04d.png",
         {"mkdir -m 755 'd_####.png.farm'", "ln -s " + v + " 'd_####.png.farm/chunk-0.log'"}, 0, "submitted job 4242"},
    });
    // A folder the farm makes is its user's alone.
    const RunResult r = s.farm(s.shared + "/e_%04d.png");
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat info;
    ASSERT_EQ(lstat((s.shared + "/e_####.png.farm").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_TRUE(fileExists(s.shared + "/e_####.png.farm/chunk-0.log"));
}

// The attack of one user on another: as root, the test makes the folders
// and links as the unprivileged user nobody; the farm run by root refuses
// them and the root-owned victim stays as it was.
TEST(FarmFolder, AnotherUsersFolderRefused) {
    if (!kEffectPath) GTEST_SKIP() << "no effect module in this build";
    if (geteuid() != 0) GTEST_SKIP() << "not root: the folders of a second user cannot be made here";
    if (runShell("id -u nobody").code != 0) GTEST_SKIP() << "no user nobody on this system";
    SharedStorage s;
    const std::string v = "'" + s.victim + "'";
    const std::string asNobody = "chown -h nobody ";
    plantAndRun(s, {
        {"another user's folder with a log linked to the victim", "f_%04d.png",
         {"mkdir -m 777 'f_####.png.farm'", "ln -s " + v + " 'f_####.png.farm/chunk-0.log'",
          asNobody + "'f_####.png.farm' 'f_####.png.farm/chunk-0.log'", "chmod 700 'f_####.png.farm'"},
         2, "belongs to another user"},
        {"another user's frames folder", "film.mp4",
         {"mkdir -m 700 film.mp4.farm", "mkdir -m 755 film.mp4.farm/frames", asNobody + "film.mp4.farm/frames"}, 2,
         "belongs to another user"},
    });
}

// encode --remove-frames removes the frames it read, through their folder,
// and only regular files of its own user's: a frames folder or a frame
// swapped for a link to someone else's is refused with nothing removed.
TEST(FarmEncode, RemovesOnlyTheFramesItVerified) {
    if (findProgramOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
    ScratchDir dir;
    const std::string victimFrames = dir.file("victim_frames");
    mkdir(victimFrames.c_str(), 0755);
    const std::vector<uint16_t> grey(4 * 4 * 4, 120);
    const auto frameIn = [](const std::string& folder, int f) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06d.png", f);
        return folder + name;
    };
    for (int f = 0; f < 3; ++f) writeRgbaPng(frameIn(victimFrames, f), 4, 4, 8, grey);
    const struct {
        const char* name;
        std::string folder;
        std::vector<std::string> plant;  // shell commands run in dir first
        bool needsRoot;
        int code;
        const char* says;
    } rows[] = {
        {"frames folder a link to the victim's", dir.file("linked"), {"ln -s victim_frames linked"}, false, 2,
         "cannot open the frames' folder"},
        {"a frame a link to the victim's", dir.file("one_link"),
         {"mkdir one_link", "cp victim_frames/frame_000000.png victim_frames/frame_000002.png one_link/",
          "ln -s ../victim_frames/frame_000001.png one_link/"},
         false, 1, "not a regular file"},
        {"a frame of another user's", dir.file("foreign"),
         {"mkdir foreign", "cp victim_frames/* foreign/", "chown nobody foreign/frame_000001.png"}, true, 1,
         "belongs to another user"},
        {"frames of its own", dir.file("own"), {"mkdir own", "cp victim_frames/* own/"}, false, 0, "3 frames encoded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0) {
            std::printf("[ SKIPPED  ] row '%s': not root, no second user's file can be made\n", row.name);
            continue;
        }
        for (const std::string& command : row.plant)
            ASSERT_EQ(runShell("cd '" + dir.path + "' && " + command).code, 0) << command;
        const RunResult r = runCli({"encode", row.folder + "/frame_%06d.png", "--frames", "0:2", "-o",
                                    dir.file(std::string(row.name).substr(0, 8) + ".mp4"), "--remove-frames"});
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        for (int f = 0; f < 3; ++f) {
            EXPECT_TRUE(fileExists(frameIn(victimFrames, f))) << f;
            struct stat info;
            EXPECT_EQ(lstat(frameIn(row.folder, f).c_str(), &info) == 0, row.code != 0) << f;
        }
    }
}

}  // namespace
