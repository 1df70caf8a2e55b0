// What the farm takes from others: the sbatch options a user adds, the farm
// record it reads back, and the farm folder on shared storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "farm/manifest.h"
#include "farm/sbatch_options.h"
#include "tests/cli_test_util.h"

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
        const std::string refusal = readSbatchOption(row.word, normal);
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
        EXPECT_EQ(readSbatchOption(row.word, normal), "");
        EXPECT_EQ(normal, row.normal);
    }
}

// A farm record read back holds only chunks of its own frame range, each
// once and in order, so a tampered record cannot make the farm expand
// millions of task numbers or check frames outside the run.
TEST(FarmManifest, ChunksHeldToTheRecordsOwnRange) {
    FarmManifest m;
    ASSERT_EQ(planChunks(0, 99, 10, m.plan), "");  // chunks 0..9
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
        {"chunk of zero frames",
         "glimmerflight farm 1\nfirst=0\nlast=9\nchunk=0\nframes=/f_%d.png\nvideo=\njob=1\nchunks=\nencode=\n",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FarmManifest back;
        const std::string error = parseManifest(row.text, back);
        EXPECT_EQ(error.empty(), row.good) << error;
        EXPECT_LT(error.size(), 300u);
    }
}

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
        {"submit, controller down", down, submit, 2, "no Slurm cluster answers"},
        {"submit to a partition it lacks", down, with({"--partition", "nope"}), 2, "--partition 'nope'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const EnvSetting path("PATH", row.path);
        const RunResult r = runCli(row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

}  // namespace
