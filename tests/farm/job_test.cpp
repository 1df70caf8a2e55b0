// The farm's job control without a cluster: chunk plans, the batch scripts
// run by a real shell, the reading of Slurm's job records, the farm record
// and the frame check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hostkit/host_world.h"
#include "imageio/png_io.h"
#include "imageio/world_image.h"
#include "video/video_output.h"
#include "farm/batch_script.h"
#include "farm/chunks.h"
#include "farm/frame_check.h"
#include "farm/manifest.h"
#include "farm/slurm.h"
#include "tests/cli_test_util.h"
#include "tests/farm/fake_slurm.h"

using namespace gf;

namespace {

// Takes a farm job apart and checks each piece against literal expectations, with no cluster at
// hand. A frame range is planned into chunks, scripts built from the plan are run by sh with a
// small recorder in place of the renderer, and canned Slurm answers go to the parsers or to a fake
// client. The script tests share one round trip: awkwardWords are quoted into a script, a program
// writes them back NUL-terminated, and splitNul cuts that file into words for comparison. The last
// tests cover the farm's record of a job and the frames on disk, from telling a complete file to
// packing it for video.
struct PlanCase {
    const char* name;
    // Both ends are inclusive, so a single frame has first equal to last; size is the number of
    // frames in a full chunk.
    int64_t first, last, size;
    // Expected first and last frame of each chunk; the position in the vector is the chunk's
    // index.
    std::vector<std::pair<int64_t, int64_t>> chunks;
};

// Chunk i starts at first + i * size and runs for size frames or up to last, whichever ends
// sooner: 100 to 130 by 15 gives 100-114, 115-129 and frame 130 alone.
TEST(FarmChunks, PlanCoversTheRangeOnceInOrder) {
    const PlanCase cases[] = {
        {"one frame", 5, 5, 24, {{5, 5}}},
        {"exact multiple", 0, 11, 4, {{0, 3}, {4, 7}, {8, 11}}},
        {"last chunk short", 0, 9, 4, {{0, 3}, {4, 7}, {8, 9}}},
        {"chunk of one", 3, 5, 1, {{3, 3}, {4, 4}, {5, 5}}},
        {"late start", 100, 130, 15, {{100, 114}, {115, 129}, {130, 130}}},
        {"chunk larger than the range", 7, 9, 1000, {{7, 9}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPlan plan;
        ASSERT_FALSE(planChunks(c.first, c.last, c.size, plan).failed());
        // A wrong count must end the test here, because the loop below indexes the plan's chunks
        // by the number expected.
        ASSERT_EQ(plan.count(), static_cast<int64_t>(c.chunks.size()));
        const std::vector<Chunk> all = plan.all();
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(all[i].index, static_cast<int64_t>(i));
            EXPECT_EQ(all[i].first, c.chunks[i].first);
            EXPECT_EQ(all[i].last, c.chunks[i].second);
            // A task knows only its index: chunk(i) must give the same.
            EXPECT_EQ(plan.chunk(static_cast<int64_t>(i)).first, c.chunks[i].first);
        }
    }
}

TEST(FarmChunks, RefusesPlansSlurmCannotTake) {
    ChunkPlan plan;
    // Refused as the request's fault, which the command answers with exit 2.
    EXPECT_EQ(planChunks(0, 10, 0, plan).kind, HostError::Kind::Usage);
    // A range that ends before it starts is refused, not taken as an empty plan.
    EXPECT_EQ(planChunks(10, 9, 1, plan).kind, HostError::Kind::Usage);
    EXPECT_EQ(planChunks(0, kMaxChunks, 1, plan).kind, HostError::Kind::Usage);  // one chunk too many
    // Both ends count, so 0 to kMaxChunks - 1 at one frame each is exactly kMaxChunks chunks: the
    // limit itself is still accepted.
    EXPECT_FALSE(planChunks(0, kMaxChunks - 1, 1, plan).failed());
}

// Neighbouring indices are joined as first-last, even a run of only two, and lone indices stand
// between commas: 0, 1, 3, 4, 5, 9 becomes 0-1,3-5,9.
TEST(FarmChunks, ArrayIndexListJoinsRuns) {
    const struct {
        std::vector<int64_t> indices;
        const char* list;
    } cases[] = {
        {{0}, "0"},
        {{0, 1, 2, 3}, "0-3"},
        {{2, 5}, "2,5"},
        {{0, 1, 3, 4, 5, 9}, "0-1,3-5,9"},
        {{7, 8, 10}, "7-8,10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrayIndexList(c.indices), c.list);
        // And Slurm's own way of writing them reads back the same.
        std::vector<int64_t> back;
        ASSERT_TRUE(parseTaskIds(c.list, back)) << c.list;
        EXPECT_EQ(back, c.indices) << c.list;
    }
}

// Words a user may hand the farm, each of which a shell would otherwise
// split, expand or run.
const std::vector<std::string>& awkwardWords() {
    // The words with touch in them would create a file named pwned if a shell ran them, which the
    // script tests look for afterwards. The empty word shows whether an argument gets dropped.
    static const std::vector<std::string> words = {
        "plain", "", "two words", "it's", "'", "''", "\"quoted\"", "$HOME", "${PATH}", "$(touch pwned)",
        "`touch pwned`", "back\\slash", "semi;colon", "a|b", "a&&b", "glob*?[x]", "~", "-n", "--frames",
        "line\nbreak", "tab\there", "%d %04d %%", "#comment", "caf\xc3\xa9", "a'b'c", "!bang", "new\rline",
    };
    // The reference must be to one lasting vector: callers pass begin() and end() from two
    // separate calls to insert, and with a copy returned those iterators would belong to different
    // vectors.
    return words;
}

// Undoes the NUL-terminated output of printf. Each NUL ends a word, so an empty word survives as
// two NULs in a row. Newlines could not separate the words, since one of them contains a newline.
std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> words;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\0', begin);
        // Bytes after the last NUL are no finished word and are dropped, so a record cut short
        // shows up as a missing word.
        if (end == std::string::npos) break;
        words.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return words;
}

std::string readAll(const std::string& path) {
    // Binary mode keeps every byte as written. A file that cannot be opened gives an empty string,
    // so a missing record fails in the caller's comparison.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FarmScript, QuotedWordsReachTheProgramUnchanged) {
    ScratchDir dir;
    // printf applies its format again for each argument, so one %s with \0 behind it writes every
    // word with its terminator. The doubled backslash in the literal leaves \0 for printf to turn
    // into the NUL.
    const std::string script = "cd '" + dir.path + "' && printf '%s\\0' " + shellWords(awkwardWords()) + " > words";
    writeTextFile(dir.file("run.sh"), script + "\n");
    ASSERT_EQ(runShell("sh '" + dir.file("run.sh") + "'").code, 0);
    EXPECT_EQ(splitNul(readAll(dir.file("words"))), awkwardWords());
    // The script changes to the scratch folder first, so a command substitution that ran would
    // have left its file here.
    EXPECT_FALSE(fileExists(dir.file("pwned")));
}

// A stand-in for the program: writes its arguments, NUL-terminated, to a file.
std::string recorder(const ScratchDir& dir) {
    const std::string path = dir.file("recorder");
    // The output path comes from the environment variable RECORD and not from an argument, so the
    // record holds exactly what the script passed. The quotes around $@ keep empty words and words
    // with blanks whole.
    writeTextFile(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$RECORD\"\n");
    // The generated scripts execute this path directly, which needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

// One script serves the whole array. Between runs only the two Slurm variables change, so the
// script has to work out its frames from the task index and its thread count from the processors.
TEST(FarmScript, EachTaskRendersItsOwnChunkWithPrerollAndItsProcessors) {
    ScratchDir dir;
    ChunkScript s;
    // Frames 10 to 33 are 24 frames, so chunks of 7 give three full ones, 10-16, 17-23 and 24-30,
    // and a last one of three frames, 31-33.
    ASSERT_FALSE(planChunks(10, 33, 7, s.plan).failed());
    // The first word is the program to start and so never appears in its own record, which begins
    // with render.
    s.render = {recorder(dir), "render"};
    s.render.insert(s.render.end(), awkwardWords().begin(), awkwardWords().end());
    writeTextFile(dir.file("chunk.sh"), chunkScript(s));
    const struct {
        const char* task;
        const char* cpus;  // null: unset
        const char* frames;
        // The value expected after --jobs: the processor count if it is a usable number, 256 if it
        // is above that, and 1 if it is unset or not a number.
        const char* jobs;
    } cases[] = {
        {"0", "4", "10:16", "4"},
        {"1", "1", "17:23", "1"},
        {"3", nullptr, "31:33", "1"},  // the short last chunk; no processor count given
        {"2", "999", "24:30", "256"},  // more than --jobs takes
        {"2", "x", "24:30", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("task ") + c.task + " cpus " + (c.cpus ? c.cpus : "unset"));
        // A record left by the case before could pass for this one's if the script ran nothing.
        std::remove(dir.file("record").c_str());
        const std::string env = std::string("RECORD='") + dir.file("record") + "' SLURM_ARRAY_TASK_ID=" + c.task +
                                (c.cpus ? std::string(" SLURM_CPUS_PER_TASK=") + c.cpus : std::string());
        // env -u drops a processor count inherited from the surroundings, for instance when the
        // tests themselves run inside a Slurm job; the assignments behind it then set only what
        // the case gives.
        const RunResult r = runShell("cd '" + dir.path + "' && env -u SLURM_CPUS_PER_TASK " + env + " sh chunk.sh");
        ASSERT_EQ(r.code, 0) << r.out;
        std::vector<std::string> expected = {"render"};
        expected.insert(expected.end(), awkwardWords().begin(), awkwardWords().end());
        // The chunk's options come after the user's words, and the comparison holds the script to
        // that order.
        expected.insert(expected.end(), {"--frames", c.frames, "--preroll", "--jobs", c.jobs});
        EXPECT_EQ(splitNul(readAll(dir.file("record"))), expected);
    }
    EXPECT_FALSE(fileExists(dir.file("pwned")));
}

TEST(FarmScript, RefusesToRunOutsideAnArrayTaskOrPastTheRange) {
    ScratchDir dir;
    ChunkScript s;
    ASSERT_FALSE(planChunks(0, 9, 5, s.plan).failed());
    s.render = {recorder(dir), "render"};
    s.renderThreads = true;
    writeTextFile(dir.file("chunk.sh"), chunkScript(s));
    // Frames 0 to 9 by 5 make chunks 0 and 1, so 2 is the first index past the end. The others are
    // an empty index, one with a command attached and a negative one. Each must end the script
    // with 2 before the program starts, which the absent record shows.
    for (const char* task : {"", "2", "1;touch pwned", "-1"}) {
        SCOPED_TRACE(task);
        // The index is quoted so that its semicolon reaches the script as part of the value;
        // unquoted, the outer shell would run the touch itself and the check for pwned would blame
        // the wrong script.
        const RunResult r = runShell("cd '" + dir.path + "' && RECORD=record SLURM_ARRAY_TASK_ID='" + task +
                                     "' sh chunk.sh");
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_FALSE(fileExists(dir.file("record")));
    }
    EXPECT_FALSE(fileExists(dir.file("pwned")));
    // With the render thread option, both counts follow the task's processors.
    ASSERT_EQ(runShell("cd '" + dir.path + "' && RECORD=record SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=3 sh chunk.sh")
                  .code,
              0);
    // Task 1 starts at 0 + 1 * 5, hence frames 5 to 9.
    const std::vector<std::string> expected = {"render", "--frames", "5:9", "--preroll", "--jobs", "3",
                                               "--render-threads", "3"};
    EXPECT_EQ(splitNul(readAll(dir.file("record"))), expected);
}

// Unlike the chunk script, this one is run with no task index given and must append nothing to the
// words.
TEST(FarmScript, CommandScriptRunsExactlyItsWords) {
    ScratchDir dir;
    std::vector<std::string> command = {recorder(dir)};
    command.insert(command.end(), awkwardWords().begin(), awkwardWords().end());
    writeTextFile(dir.file("one.sh"), commandScript(command));
    ASSERT_EQ(runShell("cd '" + dir.path + "' && RECORD=record sh one.sh").code, 0);
    EXPECT_EQ(splitNul(readAll(dir.file("record"))), awkwardWords());
    EXPECT_FALSE(fileExists(dir.file("pwned")));
}

// Brackets around a list and a percent suffix are how Slurm prints the tasks of an array. The
// suffix limits how many run at once and names no task, so 0-5%2 still means 0 to 5. Backward
// ranges and empty places between commas refuse the whole list.
TEST(FarmSlurm, TaskIdLists) {
    const struct {
        const char* text;
        bool ok;
        std::vector<int64_t> ids;
    } cases[] = {
        {"3", true, {3}},          {"0-3", true, {0, 1, 2, 3}}, {"0,2-3", true, {0, 2, 3}},
        {"0-5%2", true, {0, 1, 2, 3, 4, 5}}, {"[4-6]", true, {4, 5, 6}}, {"", false, {}},
        {"3-1", false, {}},        {"a", false, {}},            {"1,,2", false, {}},
        {"-3", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> ids;
        EXPECT_EQ(parseTaskIds(c.text, ids), c.ok) << c.text;
        // What a refused list leaves in ids is not checked, so callers should go by the return
        // value alone.
        if (c.ok) {
            EXPECT_EQ(ids, c.ids) << c.text;
        }
    }
}

// Records as `scontrol -o show job` prints them (shortened to the fields
// the farm reads, in Slurm's order).
std::string record(const std::string& task, const std::string& state, const std::string& exitCode,
                   const std::string& reason = "None") {
    // The blanks inside Command and WorkDir mean that cutting the line at every blank yields
    // pieces such as "dir/with" which are no key=value field; the parser has to cope with them.
    // The closing newline lets records be joined with + into one text, one record a line.
    return "JobId=9" + task + " ArrayJobId=90 ArrayTaskId=" + task +
           " JobName=glimmerflight UserId=root(0) GroupId=root(0) Priority=1 JobState=" + state + " Reason=" + reason +
           " Dependency=(null) Requeue=1 Restarts=0 BatchFlag=1 Reboot=0 ExitCode=" + exitCode +
           " RunTime=00:00:01 Command=/farm dir/with space/chunks.sh WorkDir=/farm dir\n";
}

TEST(FarmSlurm, TallyCountsEveryTaskSubmitted) {
    // The ids submitted are the measure, not the records: an id that no record mentions ends up in
    // failed.
    const std::vector<int64_t> four = {0, 1, 2, 3};
    const struct {
        const char* name;
        std::string records;
        // Expected ids by outcome; in each case the four lists together name every submitted task
        // exactly once.
        std::vector<int64_t> done, running, pending, failed;
    } cases[] = {
        {"all completed",
         record("0", "COMPLETED", "0:0") + record("1", "COMPLETED", "0:0") + record("2", "COMPLETED", "0:0") +
             record("3", "COMPLETED", "0:0"),
         {0, 1, 2, 3}, {}, {}, {}},
        // A pending task cancelled with scancel leaves no record at all.
        {"cancelled pending task vanished",
         record("0", "COMPLETED", "0:0") + record("2", "COMPLETED", "0:0") + record("3", "COMPLETED", "0:0"),
         {0, 2, 3}, {}, {}, {1}},
        {"one failed", record("0", "COMPLETED", "0:0") + record("1", "FAILED", "1:0") +
                           record("2", "COMPLETED", "0:0") + record("3", "COMPLETED", "0:0"),
         {0, 2, 3}, {}, {}, {1}},
        // Cancelled, timed out or killed tasks exit "0:0" or by signal.
        {"cancelled with exit 0:0", record("0", "CANCELLED", "0:0") + record("1", "TIMEOUT", "0:15") +
                                        record("2", "NODE_FAIL", "0:0") + record("3", "OUT_OF_MEMORY", "0:125"),
         {}, {}, {}, {0, 1, 2, 3}},
        {"completed with a signal", record("0", "COMPLETED", "0:9") + record("1-3", "PENDING", "0:0", "Priority"),
         {}, {}, {1, 2, 3}, {0}},
        {"pending tasks in one record",
         record("1", "RUNNING", "0:0") + record("0", "COMPLETED", "0:0") + record("2-3", "PENDING", "0:0", "Resources"),
         {0}, {1}, {2, 3}, {}},
        {"held and split", record("0,2", "PENDING", "0:0", "JobHeldUser") + record("3", "COMPLETING", "0:0"),
         {}, {3}, {0, 2}, {1}},
        {"no record at all", "", {}, {}, {}, {0, 1, 2, 3}},
    };
    // COMPLETED counts as done only with exit code 0:0, where the second number is a signal, so
    // 0:9 makes task 0 a failure. COMPLETING still counts as running. In the held case one record
    // covers tasks 0 and 2, and task 1 fails for want of a record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskTally t = tallyTasks(parseJobRecords(c.records), four);
        EXPECT_EQ(t.done, c.done);
        EXPECT_EQ(t.running, c.running);
        EXPECT_EQ(t.pending, c.pending);
        EXPECT_EQ(t.failed, c.failed);
        // Waiting or running tasks deny success just as failed ones do, so success means that
        // every task is done.
        EXPECT_EQ(t.succeeded(), c.failed.empty() && c.pending.empty() && c.running.empty());
        // at() throws for an id without an entry, so this also demands a reason for tasks that
        // failed only because their record is gone.
        for (int64_t id : c.failed) EXPECT_FALSE(t.why.at(id).empty());
    }
}

TEST(FarmSlurm, RequeuedTaskIsPendingAndCounted) {
    // After its node was lost, a requeueable task waits again (Reason
    // BeginTime for a couple of minutes) and then runs elsewhere; neither is
    // a failure, and the tally says how often each went back to the queue.
    auto requeued = [](const std::string& task, const std::string& state, const std::string& restarts,
                       const std::string& reason, const std::string& nodes) {
        std::string r = record(task, state, "0:0", reason);
        // record() fixes the count at 0; the 10 is the length of "Restarts=0", the piece being
        // replaced.
        r.replace(r.find("Restarts=0"), 10, "Restarts=" + restarts);
        // The final newline is taken off and put back after NodeList, which keeps the new field in
        // the same record.
        return r.substr(0, r.size() - 1) + " NodeList=" + nodes + "\n";
    };
    const std::string records = record("0", "COMPLETED", "0:0") +
                                requeued("1", "PENDING", "1", "BeginTime", "(null)") +
                                requeued("2", "RUNNING", "2", "None", "node1") + record("3", "RUNNING", "0:0");
    const TaskTally t = tallyTasks(parseJobRecords(records), {0, 1, 2, 3});
    EXPECT_EQ(t.done, std::vector<int64_t>({0}));
    EXPECT_EQ(t.running, std::vector<int64_t>({2, 3}));
    EXPECT_EQ(t.pending, std::vector<int64_t>({1}));
    EXPECT_TRUE(t.failed.empty());
    // Tasks 0 and 3 have a count of 0 and get no entry, so the map lists only tasks that really
    // went back to the queue.
    EXPECT_EQ(t.restarts, (std::map<int64_t, int64_t>{{1, 1}, {2, 2}}));
    EXPECT_EQ(parseJobRecords(requeued("2", "RUNNING", "2", "None", "node1"))[0].nodes, "node1");
    // A mangled count is no restart, not a failure.
    EXPECT_TRUE(tallyTasks(parseJobRecords(requeued("0", "RUNNING", "x", "None", "node3")), {0}).restarts.empty());
}

TEST(FarmSlurm, TallyOfASubsetIgnoresOtherTasks) {
    // A resumed job is given only some chunks; a record of another task
    // (which cannot be there, but a stale one must not count) changes nothing.
    const std::string records = record("2", "COMPLETED", "0:0") + record("5", "FAILED", "1:0");
    const TaskTally t = tallyTasks(parseJobRecords(records), {2});
    EXPECT_EQ(t.done, std::vector<int64_t>({2}));
    // Had task 5 been counted, its failure would turn this false.
    EXPECT_TRUE(t.succeeded());
}

TEST(FarmSlurm, SingleJobRecord) {
    const std::string text =
        "JobId=7 JobName=glimmerflight-encode UserId=root(0) GroupId=root(0) MCS_label=N/A Priority=4294901758 "
        "Nice=0 Account=(null) QOS=(null) JobState=CANCELLED Reason=DependencyNeverSatisfied "
        "Dependency=afterok:6_*(failed) Requeue=1 Restarts=0 BatchFlag=1 Reboot=0 ExitCode=0:0 RunTime=00:00:00\n";
    const std::vector<JobRecord> r = parseJobRecords(text);
    ASSERT_EQ(r.size(), 1u);
    // The text has no ArrayJobId or ArrayTaskId field, so the record stands for a job of its own.
    EXPECT_FALSE(r[0].array);
    EXPECT_EQ(r[0].jobId, "7");
    EXPECT_EQ(r[0].state, "CANCELLED");
    EXPECT_EQ(r[0].reason, "DependencyNeverSatisfied");
    // The exit code is 0:0 although the job never ran, so the state has to decide and not the
    // code.
    EXPECT_EQ(taskStateOf(r[0]), TaskState::failed);
}

// The id is taken from sbatch's output: a cluster name behind a semicolon is cut off and a warning
// line before the id is passed over. Exit status 0 is not enough, because output without an id is
// a failure too.
TEST(FarmSlurm, SubmitReadsTheJobIdOrSaysWhy) {
    const struct {
        // Exit status and output of the fake sbatch; -1 stands for a command that could not be
        // started.
        CommandResult answer;
        const char* job;  // null: must fail
    } cases[] = {
        {{0, "123\n"}, "123"},
        {{0, "123;cluster\n"}, "123"},
        {{0, "sbatch: warning: something\n456\n"}, "456"},
        {{1, "sbatch: error: Batch job submission failed: Invalid partition name specified\n"}, nullptr},
        {{0, "Submitted batch job\n"}, nullptr},
        {{-1, "sbatch is not on the PATH"}, nullptr},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps its list of calls to the single one checked below.
        FakeSlurm fake;
        fake.answers["sbatch"] = c.answer;
        std::string job;
        const HostError error = fake.client().submit({"--array=0-3"}, "/f/chunks.sh", job);
        SCOPED_TRACE(c.answer.output);
        if (c.job) {
            EXPECT_FALSE(error.failed()) << error.message;
            EXPECT_EQ(job, c.job);
        } else {
            EXPECT_EQ(error.kind, HostError::Kind::Failure);
            // What sbatch said reaches the user.
            if (c.answer.status == 1) {
                EXPECT_NE(error.message.find("Invalid partition"), std::string::npos);
            }
        }
        ASSERT_EQ(fake.calls.size(), 1u);
        // The script path must come last, since sbatch hands any words behind it to the script as
        // arguments.
        const std::vector<std::string> expected = {"sbatch", "--parsable", "--array=0-3", "/f/chunks.sh"};
        EXPECT_EQ(fake.calls[0], expected);
    }
}

TEST(FarmSlurm, QueueAndRecordsOfAJob) {
    FakeSlurm fake;
    fake.answers["squeue"] = {0, "90_[2-3] PENDING Resources\n90_1 RUNNING None\n"};
    // Each flag starts at the opposite of what the first call should set, so a flag left unwritten
    // would show.
    bool inQueue = false, never = true;
    EXPECT_FALSE(fake.client().queued("90", inQueue, never).failed());
    EXPECT_TRUE(inQueue);
    EXPECT_FALSE(never);
    // Such a job can be listed as pending although it will not start, so being in the queue is no
    // reason to keep waiting; the second flag tells the caller so.
    fake.answers["squeue"] = {0, "91 PENDING DependencyNeverSatisfied\n"};
    EXPECT_FALSE(fake.client().queued("91", inQueue, never).failed());
    EXPECT_TRUE(never);
    fake.answers["squeue"] = {0, ""};
    EXPECT_FALSE(fake.client().queued("90", inQueue, never).failed());
    EXPECT_FALSE(inQueue);
    // Slurm forgets finished jobs after a while, so an unknown id is an answer, "not in the
    // queue", in spite of exit status 1.
    fake.answers["squeue"] = {1, "slurm_load_jobs error: Invalid job id specified\n"};
    EXPECT_FALSE(fake.client().queued("90", inQueue, never).failed());
    EXPECT_FALSE(inQueue);
    // An unreachable controller says nothing about the job, so this must stay an error and not be
    // read as an empty queue.
    fake.answers["squeue"] = {1, "squeue: error: Unable to contact slurm controller\n"};
    EXPECT_TRUE(fake.client().queued("90", inQueue, never).failed());

    std::vector<JobRecord> records;
    bool unknown = false;
    fake.answers["scontrol"] = {1, "slurm_load_jobs error: Invalid job id specified\n"};
    EXPECT_FALSE(fake.client().records("90", records, unknown).failed());
    EXPECT_TRUE(unknown);
    fake.answers["scontrol"] = {0, record("0", "COMPLETED", "0:0")};
    EXPECT_FALSE(fake.client().records("90", records, unknown).failed());
    // The call before set this flag, so a successful answer has to clear it again.
    EXPECT_FALSE(unknown);
    EXPECT_EQ(records.size(), 1u);
    fake.answers["scontrol"] = {1, "scontrol: error: Unable to contact slurm controller\n"};
    EXPECT_TRUE(fake.client().records("90", records, unknown).failed());
}

TEST(FarmSlurm, CommandOfAJobKeepsSpaces) {
    FakeSlurm fake;
    // Here a record spans several lines, unlike the one-line form that record() builds. Command
    // then runs to the end of its line, so the blanks and # signs in the path need no guessing
    // about where it stops.
    fake.answers["scontrol"] = {0,
                                "JobId=95 ArrayJobId=90 ArrayTaskId=5 JobName=glimmerflight\n"
                                "   UserId=root(0) GroupId=root(0) MCS_label=N/A\n"
                                "   Command=/farm dir/with space/out_####.png.farm/chunks.sh\n"
                                "   WorkDir=/farm dir/with space/out_####.png.farm\n"};
    std::string script;
    EXPECT_FALSE(fake.client().command("90", script).failed());
    EXPECT_EQ(script, "/farm dir/with space/out_####.png.farm/chunks.sh");
}

TEST(FarmManifest, RoundTripAndDamage) {
    FarmManifest m;
    ASSERT_FALSE(planChunks(12, 250, 24, m.plan).failed());
    m.frames = "/shared/out dir/frame_%04d.png";
    // The value itself contains an equals sign, so it survives only if a line is split at its
    // first one.
    m.video = "/shared/out dir/film = one.mp4";
    m.arrayJob = "1234";
    // Frames 12 to 250 are 239 frames, ten chunks of up to 24, and this list names five of them,
    // as the job of a resumed run may.
    m.chunkList = "0-3,7";
    m.encodeJob = "1235";
    FarmManifest back;
    ASSERT_FALSE(parseManifest(m.text(), back).failed());
    EXPECT_EQ(back.text(), m.text());
    EXPECT_EQ(back.plan.rangeFirst, 12);
    EXPECT_EQ(back.plan.rangeLast, 250);
    EXPECT_EQ(back.plan.size, 24);
    EXPECT_EQ(back.video, m.video);

    const std::string good = m.text();
    auto without = [&](const std::string& line) {
        std::string text = good;
        // The extra character is the newline, so the missing key is the only damage. Should the
        // line not be in the text at all, find gives npos and erase throws, so a changed key
        // cannot turn a case into a test of the undamaged text.
        text.erase(text.find(line), line.size() + 1);
        return text;
    };
    // Besides missing lines and a changed first line there is a text with all its keys but
    // first=300 above last=250: well formed, yet no possible plan.
    for (const std::string& damaged : {std::string(), std::string("something else\n") + good.substr(good.find('\n') + 1),
                                       without("chunk=24"), without("frames=/shared/out dir/frame_%04d.png"),
                                       good.substr(0, good.find("first=")) + "first=300\n" +
                                           good.substr(good.find("last="))}) {
        SCOPED_TRACE(damaged);
        FarmManifest ignored;
        EXPECT_TRUE(parseManifest(damaged, ignored).failed());
    }
}

TEST(FarmFrames, CompleteOnlyWithSignatureAndEnd) {
    ScratchDir dir;
    PngImage image;
    image.width = 3;
    image.height = 2;
    // Four samples for each of the 3 by 2 pixels.
    image.samples.assign(3 * 2 * 4, 200);
    ASSERT_EQ(writePng(dir.file("good.png"), image).message, "");
    const std::vector<uint8_t> bytes = fileBytes(dir.file("good.png"));
    auto write = [&](const std::string& name, std::vector<uint8_t> content) {
        std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                              static_cast<std::streamsize>(content.size()));
    };
    // The last byte belongs to the checksum of the closing IEND chunk, so the name IEND is still
    // in the file; finding the name alone must not count as an end.
    write("short.png", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    write("half.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    std::vector<uint8_t> noSignature = bytes;
    // Byte 1 is the P of PNG in the signature. The end of the file stays intact, so only a check
    // of the start can refuse it.
    noSignature[1] = 'X';
    write("nosig.png", noSignature);
    write("empty.png", {});
    // A folder exists under a frame's name, which shows that existence is not enough.
    mkdir(dir.file("folder.png").c_str(), 0755);
    // A link is judged by the file it leads to.
    symlink(dir.file("good.png").c_str(), dir.file("link.png").c_str());

    EXPECT_TRUE(frameComplete(dir.file("good.png")));
    EXPECT_TRUE(frameComplete(dir.file("link.png")));
    for (const char* name : {"short.png", "half.png", "nosig.png", "empty.png", "folder.png", "missing.png"})
        EXPECT_FALSE(frameComplete(dir.file(name))) << name;
}

// The encode job reads back the PNG frames a chunk wrote; the video must get
// the bytes the rendered world itself would have given it.
TEST(FarmEncode, FramesReadBackPackAsTheRenderedWorld) {
    ScratchDir dir;
    for (bool deep : {false, true}) {
        HostWorld world;
        world.allocate(7, 5, deep);
        // A fixed seed gives the same pixels in every run, so a failure can be repeated.
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t range) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so they are shifted out
            // before the remainder is taken. The multiplication wraps at 32 bits, which is defined
            // for unsigned numbers.
            return (seed >> 8) % range;
        };
        for (int32_t y = 0; y < 5; ++y) {
            // Rows lie rowbytes apart, which can be more than seven pixels take, so each row is
            // found through it.
            uint8_t* row = static_cast<uint8_t*>(world.world.data) + static_cast<size_t>(y) * world.world.rowbytes;
            for (int32_t x = 0; x < 7; ++x) {
                if (deep) {
                    // Every value 0..32768, including the ends, which round differently.
                    PF_Pixel16 p = {static_cast<uint16_t>(x == 0 ? 0 : x == 1 ? 32768 : next(32769)),
                                    static_cast<uint16_t>(next(32769)), static_cast<uint16_t>(next(32769)),
                                    static_cast<uint16_t>(y == 0 ? 32768 : next(32769))};
                    std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
                } else {
                    // Alpha is the first member, so column 0 is fully transparent while its
                    // colours keep whatever was drawn: the packing also meets pixels whose colour
                    // carries no weight.
                    PF_Pixel p = {static_cast<uint8_t>(x == 0 ? 0 : next(256)), static_cast<uint8_t>(next(256)),
                                  static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256))};
                    std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
                }
            }
        }
        PngImage written, read;
        imageFromWorld(world.world, written);
        const std::string path = dir.file(deep ? "deep.png" : "eight.png");
        ASSERT_EQ(writePng(path, written).message, "");
        ASSERT_EQ(readPng(path, read).message, "");
        for (bool opaque : {true, false}) {
            SCOPED_TRACE(std::string(deep ? "16-bit" : "8-bit") + (opaque ? ", over a background" : ", with alpha"));
            VideoSettings settings;
            settings.format = opaque ? VideoFormat::mp4 : VideoFormat::mov;
            settings.width = 7;
            settings.height = 5;
            settings.deep = deep;
            settings.opaque = opaque;
            // Three different values, so that swapped colour channels would show.
            settings.background = {12, 200, 99};
            std::vector<uint8_t> fromWorld, fromFile;
            // The world's own packing is the reference. The deep world counts to 32768 and a
            // 16-bit PNG to 65535, so a rounding on the way through the file that does not lead
            // back to the same value would show as a differing byte.
            packVideoFrame(world.world, settings, fromWorld);
            packVideoFrame(read, settings, fromFile);
            EXPECT_EQ(fromFile, fromWorld);
        }
    }
}

}  // namespace
