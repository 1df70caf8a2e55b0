// The steps of a farm run without a cluster: the plan over a plate's own
// frame numbers, a submission that fails half way, a wait that sees chunks
// requeued or lost, the final check of the frames, and a job found again
// by its number; Slurm's clients stood in for by scripted answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "farm/farm_run.h"
#include "tests/cli_test_util.h"
#include "tests/farm/fake_slurm.h"

using namespace gf;

namespace {

// A 2 by 2 picture of four channels needs 2 * 2 * 4 = 16 samples, hence the length of the vector.
// The pixel values play no part in the tests, which ask only whether a frame is there and whole.
void writeFrame(const std::string& path) { writeRgbaPng(path, 2, 2, 8, std::vector<uint16_t>(16, 100)); }

// A frame cut short, as by a full disk or a killed task.
void cutShort(const std::string& path) {
    std::vector<uint8_t> bytes = fileBytes(path);
    // One byte less is enough to make a frame count as incomplete. The file must not be empty, as
    // pop_back on an empty vector is undefined.
    bytes.pop_back();
    // The stream is a temporary, so it is closed, and its bytes written out, at the end of this
    // statement. A caller can check the file at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder on the PATH with an sbatch in it (the plan only looks for one).
struct SbatchOnPath {
    // Declared before path, because members are built in this order and path is set from bin's
    // folder.
    ScratchDir bin;
    EnvSetting path;
    SbatchOnPath() : path("PATH", bin.path) {
        // The script would fail if it were run, so a plan that succeeds here can't have depended
        // on an answer from it.
        writeTextFile(bin.file("sbatch"), "#!/bin/sh\nexit 1\n");
        // A program looked up on the PATH has to be executable, so the mode is set explicitly
        // after the file is written.
        chmod(bin.file("sbatch").c_str(), 0755);
    }
};

// The pattern needs an lld conversion, to match the cast to long long: "f_%04lld.png" with 1005
// gives folder/f_1005.png. The format isn't a literal, so a wrong one can go unnoticed by the
// compiler, and a name over 63 characters would be cut.
std::string fileName(const std::string& folder, const char* pattern, int64_t n) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, static_cast<long long>(n));
    return folder + "/" + name;
}

// One plan of a request, as the command makes it.
struct Planned {
    FarmSetup setup;
    FarmPlanNote note;
    HostError error;
    // planFarm fills setup and note while error is being initialised. Both must therefore be
    // declared above error, or they would be constructed after the plan had written to them.
    explicit Planned(const FarmRequest& request) : error(planFarm(request, setup, note)) {}
};

TEST(FarmPaths, FolderFramesAndVideoOfAnOutput) {
    // The farm folder is named after the output with the frame field shown as one # per digit of
    // its width: %04d becomes ####, and a plain %d a single #. For a video the frames go into the
    // farm folder itself and videoFile names the result; for a sequence videoFile stays empty.
    const struct {
        const char* output;
        bool video;
        const char *folder, *frames, *videoFile;
    } cases[] = {
        {"/a/f_%04d.png", false, "/a/f_####.png.farm", "/a/f_%04d.png", ""},
        {"/a/f_%d.exr", false, "/a/f_#.exr.farm", "/a/f_%d.exr", ""},
        // A folder's "%%" is a plain percent sign in the folder, and again
        // "%%" in the frames' pattern.
        {"/a/100%%/f_%03d.png", false, "/a/100%/f_###.png.farm", "/a/100%%/f_%03d.png", ""},
        {"/a/v%%1.mp4", true, "/a/v%1.mp4.farm", "/a/v%%1.mp4.farm/frames/frame_%06d.png", "/a/v%1.mp4"},
        {"/v.mov", true, "/v.mov.farm", "/v.mov.farm/frames/frame_%06d.png", "/v.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        FarmPaths paths;
        ASSERT_FALSE(farmPathsFor(c.output, c.video, paths).failed());
        EXPECT_EQ(paths.folder, c.folder);
        EXPECT_EQ(paths.frames, c.frames);
        EXPECT_EQ(paths.videoFile, c.videoFile);
    }
    // A frame field in the folder part would give each frame its own folder, so there is no one
    // place to derive the farm folder from.
    FarmPaths paths;
    EXPECT_EQ(farmPathsFor("/a/d%d/f.png", false, paths).kind, HostError::Kind::Usage);
}

// Ten frames from 1001 in chunks of four give 1001 to 1004, 1005 to 1008 and 1009 to 1010. Chunks
// are counted from 0 whatever the first frame number is, and the last one is shorter. The same
// request is then planned twice more with resume set, as frames turn up on disk.
TEST(FarmPlan, ChunksOverPlateNumbersAndResumeOnlyWhatIsMissing) {
    ScratchDir dir;
    const SbatchOnPath sbatch;
    FarmRequest request;
    request.output = dir.file("f_%04d.png");
    request.firstNumber = 1001;
    request.lastNumber = 1010;
    request.chunkSize = 4;
    {
        const Planned p(request);
        ASSERT_FALSE(p.error.failed()) << p.error.message;
        EXPECT_EQ(p.setup.chunks, std::vector<int64_t>({0, 1, 2}));
        EXPECT_EQ(p.setup.manifest.plan.chunk(0).first, 1001);
        EXPECT_EQ(p.setup.manifest.plan.chunk(2).first, 1009);
        EXPECT_EQ(p.setup.manifest.plan.chunk(2).last, 1010);
        EXPECT_EQ(p.setup.folder.path, dir.file("f_####.png.farm"));
        EXPECT_EQ(p.setup.frames.pathFor(1005), dir.file("f_1005.png"));
        struct stat info;
        ASSERT_EQ(stat(p.setup.folder.path.c_str(), &info), 0);
        // Only the owner may enter the farm folder. The mask drops the file type bits from
        // st_mode, so just the permissions are compared.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(p.note.done.empty());
    }
    // Frame 1006 is left out and 1010 is damaged below, which puts one gap in chunk 1 and one in
    // chunk 2.
    for (int64_t n = 1001; n <= 1010; ++n)
        if (n != 1006) writeFrame(fileName(dir.path, "f_%04lld.png", n));
    cutShort(dir.file("f_1010.png"));
    request.resume = true;
    {
        // Frames 1001..1004 are whole: chunk 0 is not rendered again.
        const Planned p(request);
        // A chunk is the smallest unit that is rendered again: the single gap at 1006 brings back
        // all of 1005 to 1008.
        EXPECT_EQ(p.setup.chunks, std::vector<int64_t>({1, 2}));
        // The note counts frames, not chunks, and a frame cut short counts as missing just like
        // one that isn't there.
        EXPECT_EQ(p.note.missingFrames, 2);
        EXPECT_TRUE(p.note.done.empty());
    }
    writeFrame(dir.file("f_1006.png"));
    writeFrame(dir.file("f_1010.png"));
    {
        const Planned p(request);
        // With no chunk left, a sequence has nothing to submit, and the plan says so through
        // note.done. An empty note.done means that there is still work.
        EXPECT_TRUE(p.setup.chunks.empty());
        EXPECT_NE(p.note.done.find("every frame is there"), std::string::npos) << p.note.done;
    }
}

// Frames 0 to 5 in threes give chunks 0 and 1. For a video, an empty chunk list alone doesn't mean
// that the run is finished: the encode may still be owed, and only note.done tells the two cases
// apart.
TEST(FarmPlan, VideoResumeRunsTheEncodeAloneOrNothing) {
    ScratchDir dir;
    const SbatchOnPath sbatch;
    FarmRequest request;
    request.output = dir.file("v.mp4");
    request.video = true;
    request.lastNumber = 5;
    request.chunkSize = 3;
    // Resume is set from the start, when there is nothing to resume: all six frames count as
    // missing and both chunks are planned, as in a first run.
    request.resume = true;
    {
        const Planned p(request);
        ASSERT_FALSE(p.error.failed()) << p.error.message;
        EXPECT_EQ(p.setup.chunks, std::vector<int64_t>({0, 1}));
        EXPECT_EQ(p.note.missingFrames, 6);
    }
    for (int64_t n = 0; n <= 5; ++n) writeFrame(fileName(dir.file("v.mp4.farm/frames"), "frame_%06lld.png", n));
    {
        // Every frame there but no video: the encode job alone runs again.
        const Planned p(request);
        EXPECT_TRUE(p.setup.chunks.empty());
        EXPECT_TRUE(p.note.done.empty()) << p.note.done;
    }
    // The plan is content with a file of plain text here, so it goes by the video being there and
    // not by what is in it.
    writeTextFile(dir.file("v.mp4"), "a video");
    // The temporary plan lives until the end of the full statement, so its note can be searched
    // without a named variable.
    EXPECT_NE(Planned(request).note.done.find("is there already"), std::string::npos);
}

TEST(FarmPlan, RefusalsAreTheRequestsFault) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::string output;
        int64_t chunk;
        bool sbatch;
        const char* says;
    } cases[] = {
        {"chunk of zero", dir.file("f_%d.png"), 0, true, "--chunk"},
        {"frame field in a folder", dir.file("d%d/f.png"), 4, true, "the frame field must be in the file name"},
        {"output folder missing", dir.file("none/f_%d.png"), 4, true, "storage that every node sees"},
        {"no sbatch", dir.file("f_%d.png"), 4, false, "sbatch is not on the PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir empty;
        const SbatchOnPath sbatch;
        // Set after SbatchOnPath has put its own folder on the PATH, so this setting is the one in
        // force. The empty folder is what makes sbatch impossible to find in the last case,
        // whatever the machine has installed.
        const EnvSetting path("PATH", c.sbatch ? sbatch.bin.path : empty.path);
        FarmRequest request;
        request.output = c.output;
        request.outputAsGiven = c.output;
        request.lastNumber = 9;
        request.chunkSize = c.chunk;
        const HostError error = Planned(request).error;
        // The cases differ in whether the words or the files of the request are at fault, so
        // either kind passes. A Failure would wrongly blame the run.
        EXPECT_TRUE(error.kind == HostError::Kind::Usage || error.kind == HostError::Kind::Input) << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    }
}

TEST(FarmPaths, LineBreaksAndUnreadableInputsRefused) {
    ScratchDir dir;
    writeFrame(dir.file("in.png"));
    // The file with the line break in its name really exists, so its refusal can't be put down to
    // a missing input.
    writeFrame(dir.file("bad\nname.png"));
    writeTextFile(dir.file("module.so"), "a module");
    const struct {
        const char* name;
        std::string input, module;
        const char* says;  // null: accepted
    } cases[] = {
        {"readable", dir.file("in.png"), dir.file("module.so"), nullptr},
        {"a sequence, read by the chunks", dir.file("s_%04d.png"), dir.file("module.so"), nullptr},
        {"line break in the input", dir.file("bad\nname.png"), dir.file("module.so"), "line break"},
        {"missing module", dir.file("in.png"), dir.file("none.so"), "cannot read"},
        {"a folder", dir.path, dir.file("module.so"), "is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FarmRequest request;
        request.input = c.input;
        request.output = dir.file("f_%d.png");
        request.module = c.module;
        HostError error = checkFarmInput(request, false);
        // The second check runs only if the first passed, so the error compared below is the first
        // one met, whichever of the two checks found it.
        if (!error.failed()) error = checkFarmPaths(request);
        if (!c.says) {
            EXPECT_FALSE(error.failed()) << error.message;
            // The jobs are submitted with --chdir to the farm folder, where a relative input would
            // name another file. What the checks let through must therefore be an absolute path.
            EXPECT_EQ(request.input.front(), '/');
            continue;
        }
        EXPECT_EQ(error.kind, HostError::Kind::Usage);
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    }
}

// A planned video run of chunks 0 and 2 of 0..9 in fours.
struct PlannedVideo {
    ScratchDir dir;
    FarmRequest request;
    FarmCommands commands;
    FarmSetup setup;

    // The setup is filled by hand rather than by planFarm, so no sbatch is needed on the PATH. The
    // checks are EXPECT and not ASSERT because a fatal assertion returns from its function, which
    // GoogleTest doesn't allow in a constructor.
    PlannedVideo() {
        request.program = "/opt/glimmerflight";
        request.output = dir.file("v.mp4");
        request.video = true;
        request.cpus = 2;
        request.partition = "gpu";
        commands.render = {dir.file("in.png"), "-o", "frames"};
        commands.encode = {"--fps", "24/1"};
        EXPECT_FALSE(setup.folder.open(dir.file("v.mp4.farm")).failed());
        EXPECT_FALSE(planChunks(0, 9, 4, setup.manifest.plan).failed());
        setup.manifest.frames = dir.file("v.mp4.farm/frames/frame_%06d.png");
        setup.manifest.video = request.output;
        // Chunk 1 (frames 4 to 7) is left out, as after a resume. The gap shows whether the
        // submission uses this list or simply counts the plan's chunks.
        setup.chunks = {0, 2};
    }
};

// Compares whole words, so an option with the right start but another value doesn't pass.
bool hasWord(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

TEST(FarmSubmit, BothJobsAndTheRecord) {
    PlannedVideo run;
    FakeSlurm fake;
    // The answers are taken in order: 77 becomes the number of the array job with the chunks, 78
    // that of the encode job.
    fake.script["sbatch"] = {{0, "77\n"}, {0, "78\n"}};
    HostError recordError;
    ASSERT_FALSE(submitFarm(run.request, run.commands, fake.client(), run.setup, recordError).failed());
    EXPECT_FALSE(recordError.failed());
    const auto sbatch = fake.callsOf("sbatch");
    ASSERT_EQ(sbatch.size(), 2u);
    const std::string folder = run.dir.file("v.mp4.farm");
    for (const char* word : {"--array=0,2", "--requeue", "--cpus-per-task=2", "--partition=gpu"})
        EXPECT_TRUE(hasWord(sbatch[0], word)) << word;
    EXPECT_TRUE(hasWord(sbatch[0], "--chdir=" + folder));
    EXPECT_EQ(sbatch[0].back(), folder + "/chunks.sh");
    // With afterok, Slurm starts the encode job only when every task of array 77 has ended with
    // exit code zero. The chunks must be submitted first, since their number is needed here.
    EXPECT_TRUE(hasWord(sbatch[1], "--dependency=afterok:77"));
    EXPECT_EQ(sbatch[1].back(), folder + "/encode.sh");
    EXPECT_TRUE(fake.callsOf("scancel").empty());
    // The chunks run the program's render with the command's words.
    EXPECT_NE(readAll(folder + "/chunks.sh").find("'/opt/glimmerflight' 'render' '" + run.dir.file("in.png") + "'"),
              std::string::npos);
    // The record is read back from disk through parseManifest, which shows that what was written
    // is enough to find both jobs and the chunk list again.
    FarmManifest back;
    ASSERT_FALSE(parseManifest(readAll(folder + "/farm.txt"), back).failed());
    EXPECT_EQ(back.arrayJob, "77");
    EXPECT_EQ(back.encodeJob, "78");
    EXPECT_EQ(back.chunkList, "0,2");
    // The line says "up to 4 frames" because chunk 2 holds only frames 8 and 9.
    EXPECT_EQ(submittedLine(run.setup), "submitted job 77: 2 chunks of up to 4 frames, then encode job 78; logs in " +
                                            folder);
}

TEST(FarmSubmit, EncodeRefusedCancelsTheChunks) {
    const struct {
        const char* name;
        // The answer to the second sbatch call, the one for the encode job. The first call
        // succeeds in each case, so a job 77 exists and has to be taken back.
        CommandResult second;
        HostError::Kind kind;
        const char* says;
    } cases[] = {
        {"partition", {1, "sbatch: error: Batch job submission failed: Invalid partition name specified\n"},
         HostError::Kind::Usage, "--partition 'gpu': the cluster has no such partition"},
        {"controller gone", {1, "sbatch: error: Batch job submission failed: Unable to contact slurm controller\n"},
         HostError::Kind::Usage, "no Slurm cluster answers"},
        {"policy", {1, "sbatch: error: Batch job submission failed: Job violates accounting/QOS policy\n"},
         HostError::Kind::Failure, "QOS policy"},
        {"no job id", {0, "Submitted batch job\n"}, HostError::Kind::Failure, "no job id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedVideo run;
        FakeSlurm fake;
        fake.script["sbatch"] = {{0, "77\n"}, c.second};
        HostError recordError;
        const HostError error = submitFarm(run.request, run.commands, fake.client(), run.setup, recordError);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        EXPECT_NE(error.message.find("job 77 cancelled"), std::string::npos) << error.message;
        // Exactly one scancel, with the number of the chunks' job as its only argument.
        EXPECT_EQ(fake.callsOf("scancel"), std::vector<std::vector<std::string>>({{"77"}}));
        // No record of a run that was not submitted.
        EXPECT_FALSE(fileExists(run.dir.file("v.mp4.farm/farm.txt")));
    }
    // The chunks refused: nothing to cancel, no encode job asked for.
    PlannedVideo run;
    FakeSlurm fake;
    fake.script["sbatch"] = {{1, "sbatch: error: Batch job submission failed: Job violates accounting/QOS policy\n"}};
    HostError recordError;
    EXPECT_EQ(submitFarm(run.request, run.commands, fake.client(), run.setup, recordError).kind,
              HostError::Kind::Failure);
    EXPECT_EQ(fake.callsOf("sbatch").size(), 1u);
    EXPECT_TRUE(fake.callsOf("scancel").empty());
}

// A record of array job 90's task as `scontrol -o show job` prints it.
std::string task(int id, const std::string& state, const std::string& exitCode = "0:0", int restarts = 0) {
    const std::string n = std::to_string(id);
    return "JobId=9" + n + " ArrayJobId=90 ArrayTaskId=" + n + " JobName=glimmerflight JobState=" + state +
           " Reason=None Restarts=" + std::to_string(restarts) + " BatchFlag=1 ExitCode=" + exitCode + "\n";
}

// A run of frames 0..11 in three chunks of four, all submitted as job 90.
void plannedFrames(FarmSetup& setup, const std::string& folder) {
    ASSERT_FALSE(setup.folder.open(folder).failed());
    ASSERT_FALSE(planChunks(0, 11, 4, setup.manifest.plan).failed());
    setup.manifest.frames = folder + "/f_%04d.png";
    // The pattern is parsed into setup.frames as well as kept as text, because the tests and the
    // final check get each frame's path from the parsed form.
    ASSERT_FALSE(parseFramePattern(setup.manifest.frames, setup.frames).failed());
    setup.manifest.arrayJob = "90";
    setup.chunks = {0, 1, 2};
}

// Each look takes one squeue and one scontrol answer, and a pause falls between two looks: four
// looks make three pauses. In the first case task 1 goes back to PENDING with Restarts=1 and then
// finishes. In the second, task 2 leaves the queue and has no record either, so it counts as
// failed.
TEST(FarmWait, RequeuedChunkShownOnceLostChunkFails) {
    const struct {
        const char* name;
        std::deque<CommandResult> squeue, scontrol;
        size_t pauses;
        std::vector<int64_t> failed;
    } cases[] = {
        {"requeued, then done",
         {{0, "90_0 RUNNING None\n90_1 RUNNING None\n90_2 PENDING Resources\n"},
          {0, "90_1 PENDING BeginTime\n90_2 RUNNING None\n"},
          {0, "90_1 RUNNING None\n"},
          {0, ""}},
         {{0, task(0, "RUNNING") + task(1, "RUNNING") + task(2, "PENDING")},
          {0, task(0, "COMPLETED") + task(1, "PENDING", "0:0", 1) + task(2, "RUNNING")},
          {0, task(0, "COMPLETED") + task(1, "RUNNING", "0:0", 1) + task(2, "COMPLETED")},
          {0, task(0, "COMPLETED") + task(1, "COMPLETED", "0:0", 1) + task(2, "COMPLETED")}},
         3,
         {}},
        {"a pending task cancelled vanishes",
         {{0, "90_2 PENDING Resources\n"}, {0, ""}},
         {{0, task(0, "COMPLETED") + task(1, "COMPLETED") + task(2, "PENDING")},
          {0, task(0, "COMPLETED") + task(1, "COMPLETED")}},
         1,
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        FarmSetup setup;
        plannedFrames(setup, dir.file("f.farm"));
        FakeSlurm fake;
        fake.script["squeue"] = c.squeue;
        fake.script["scontrol"] = c.scontrol;
        size_t pauses = 0;
        FarmWait wait;
        // Stands in for sleeping, so the test takes no real time. Returning true tells the wait to
        // look again.
        wait.pause = [&](int seconds) {
            EXPECT_EQ(seconds, wait.pollSeconds);
            ++pauses;
            return true;
        };
        std::ostringstream progress;
        FarmLook look;
        ASSERT_FALSE(waitForFarm(fake.client(), setup, wait, progress, look).failed());
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(look.chunks.failed, c.failed);
        // Just one of the two cases has no failed chunks, and it is the one with the requeue.
        const bool requeued = c.failed.empty();
        // Restarts stays at 1 in three looks in a row, yet the message must come once. The wait
        // has to remember the restarts it has already reported.
        EXPECT_EQ(occurrences(progress.str(), "chunk 1 (frames 4 to 7) was requeued"), requeued ? 1u : 0u)
            << progress.str();
        // A chunk that ran again is checked as any other at the end.
        for (int64_t n = 0; n <= 11; ++n) writeFrame(setup.frames.pathFor(n));
        FarmVerdict verdict;
        // All twelve frames are on disk in both cases. The check still fails for the vanished
        // chunk, so files alone don't make up for a task whose end is unknown.
        const HostError verified = verifyFarm(setup, look, verdict);
        EXPECT_EQ(verified.failed(), !requeued);
        if (!requeued) {
            ASSERT_EQ(verdict.failedChunks.size(), 1u);
            EXPECT_NE(verdict.failedChunks[0].find("chunk 2 (frames 8 to 11) failed: vanished"), std::string::npos);
            EXPECT_NE(verdict.failedChunks[0].find("log: " + dir.file("f.farm/chunk-2.log")), std::string::npos);
        }
    }
}

TEST(FarmWait, StoppedOrBlindWaitEnds) {
    ScratchDir dir;
    FarmSetup setup;
    plannedFrames(setup, dir.file("f.farm"));
    FarmLook look;
    {
        FakeSlurm fake;
        fake.answers["squeue"] = {0, "90_0 RUNNING None\n"};
        fake.answers["scontrol"] = {0, task(0, "RUNNING") + task(1, "PENDING") + task(2, "PENDING")};
        FarmWait wait;
        // A pause that returns false is how the wait is told to stop, as on an interrupt. The
        // result is Interrupted and not Failure, and the message names the commands for coming
        // back to the job or ending it.
        wait.pause = [](int) { return false; };
        std::ostringstream progress;
        const HostError error = waitForFarm(fake.client(), setup, wait, progress, look);
        EXPECT_EQ(error.kind, HostError::Kind::Interrupted);
        EXPECT_NE(error.message.find("farm --status 90, scancel 90"), std::string::npos) << error.message;
        // The jobs go on: nothing cancelled.
        EXPECT_TRUE(fake.callsOf("scancel").empty());
    }
    {
        FakeSlurm fake;
        // The very first look fails here. The wait must end with the client's own message rather
        // than pause and retry, which the pause below turns into a test failure.
        fake.answers["squeue"] = {1, "squeue: error: Unable to contact slurm controller\n"};
        FarmWait wait;
        wait.pause = [](int) {
            ADD_FAILURE() << "waited on a queue it cannot see";
            return false;
        };
        std::ostringstream progress;
        const HostError error = waitForFarm(fake.client(), setup, wait, progress, look);
        EXPECT_EQ(error.kind, HostError::Kind::Failure);
        EXPECT_NE(error.message.find("Unable to contact"), std::string::npos) << error.message;
    }
}

TEST(FarmWait, EncodeJobOfAFailedChunkCancelled) {
    ScratchDir dir;
    FarmSetup setup;
    plannedFrames(setup, dir.file("v.farm"));
    setup.manifest.video = dir.file("v.mp4");
    // Having an encode job is what makes each look ask a second time, about job 91.
    setup.manifest.encodeJob = "91";
    FakeSlurm fake;
    // Each look asks about the chunks, then the encode job.
    fake.script["squeue"] = {{0, ""}, {0, "91 PENDING Dependency\n"}, {0, ""}, {0, ""}};
    const std::string chunks = task(0, "COMPLETED") + task(1, "FAILED", "1:0") + task(2, "COMPLETED");
    fake.script["scontrol"] = {{0, chunks},
                               {0, "JobId=91 JobName=glimmerflight-encode JobState=PENDING Reason=Dependency\n"},
                               {0, chunks},
                               {0, "JobId=91 JobName=glimmerflight-encode JobState=CANCELLED Reason=None\n"}};
    FarmWait wait;
    wait.pause = [](int) { return true; };
    std::ostringstream progress;
    FarmLook look;
    ASSERT_FALSE(waitForFarm(fake.client(), setup, wait, progress, look).failed());
    // Chunk 1 failed, so the afterok dependency can't be met any more and the encode job would
    // never start. It must be cancelled for the wait to come to an end.
    EXPECT_EQ(fake.callsOf("scancel"), std::vector<std::vector<std::string>>({{"91"}}));
    EXPECT_NE(progress.str().find("encode job 91 CANCELLED"), std::string::npos) << progress.str();
    FarmVerdict verdict;
    // The wait itself succeeded, because it only follows the jobs to their end. That a chunk
    // failed becomes an error here.
    const HostError error = verifyFarm(setup, look, verdict);
    EXPECT_EQ(error.kind, HostError::Kind::Failure);
    EXPECT_NE(error.message.find("job 90: 1 chunk(s) failed"), std::string::npos) << error.message;
    ASSERT_EQ(verdict.failedChunks.size(), 1u);
    EXPECT_NE(verdict.failedChunks[0].find("chunk 1 (frames 4 to 7) failed: FAILED ExitCode=1:0"), std::string::npos)
        << verdict.failedChunks[0];
}

TEST(FarmVerify, EveryFrameOnDiskOrNamed) {
    ScratchDir dir;
    FarmSetup setup;
    plannedFrames(setup, dir.file("f.farm"));
    FarmLook look;
    // The look is filled by hand, as if the wait had seen each chunk succeed, so that the disk
    // alone decides the result.
    look.chunks.done = {0, 1, 2};
    for (int64_t n = 0; n <= 11; ++n) writeFrame(setup.frames.pathFor(n));
    FarmVerdict verdict;
    ASSERT_FALSE(verifyFarm(setup, look, verdict).failed());
    EXPECT_EQ(verdict.done, "all 12 frames 0 to 11 are there and complete (3 chunks)");
    // Every chunk said it succeeded, yet a frame is gone and one cut short.
    std::remove(setup.frames.pathFor(3).c_str());
    // Frame 3 lies in chunk 0 and frame 9 in chunk 2, so the check has to go through all the
    // chunks and not stop at the first gap.
    cutShort(setup.frames.pathFor(9));
    const HostError error = verifyFarm(setup, look, verdict);
    EXPECT_EQ(error.kind, HostError::Kind::Failure);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the count.
    EXPECT_EQ(error.message.rfind("2 frame(s) missing or incomplete", 0), 0u) << error.message;
    EXPECT_NE(error.message.find(setup.frames.pathFor(3) + ", " + setup.frames.pathFor(9)), std::string::npos)
        << error.message;
    // The same verdict held the success line of the first call, so verifyFarm has to clear it and
    // not leave it standing beside an error.
    EXPECT_TRUE(verdict.done.empty());
}

// Both are needed for success: a record of the encode job as COMPLETED and the video file. A file
// without a record could be left from an earlier run, and a record without the file means that the
// job ended with nothing to show.
TEST(FarmVerify, VideoOnlyWhenTheEncodeJobMadeIt) {
    const std::string encodeDone = "JobId=91 JobName=glimmerflight-encode JobState=COMPLETED ExitCode=0:0\n";
    const struct {
        const char* name;
        std::string encodeRecords;
        bool video;
        const char* says;  // null: success
    } cases[] = {
        {"no record", "", true, "encode job 91 failed: it has no record"},
        {"encode failed", "JobId=91 JobState=FAILED Reason=NonZeroExitCode ExitCode=1:0\n", true,
         "encode job 91 failed: FAILED ExitCode=1:0 Reason=NonZeroExitCode"},
        {"ended without its video", encodeDone, false, "ended but"},
        {"video there", encodeDone, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        FarmSetup setup;
        plannedFrames(setup, dir.file("v.farm"));
        setup.manifest.video = dir.file("v.mp4");
        setup.manifest.encodeJob = "91";
        if (c.video) writeTextFile(setup.manifest.video, "a video");
        FarmLook look;
        look.chunks.done = {0, 1, 2};
        look.encodeRecords = parseJobRecords(c.encodeRecords);
        FarmVerdict verdict;
        const HostError error = verifyFarm(setup, look, verdict);
        // No frames were written in this test, and the last case still succeeds: once the encode
        // job is done and its video is there, the single frames aren't asked for.
        if (!c.says) {
            EXPECT_FALSE(error.failed()) << error.message;
            EXPECT_EQ(verdict.done, setup.manifest.video + ": frames 0 to 11 rendered in 3 chunks and encoded");
            continue;
        }
        EXPECT_EQ(error.kind, HostError::Kind::Failure);
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        EXPECT_NE(error.message.find("log: " + dir.file("v.farm/encode.log")), std::string::npos) << error.message;
    }
}

// The way back from a number to a run: scontrol names the job's script, the script's folder holds
// the record, and the record gives the chunks and the frame pattern. The asked number must also be
// the one in the record.
TEST(FarmStatus, JobFoundByItsScriptAndRecord) {
    ScratchDir dir;
    const std::string folder = dir.file("f.farm");
    {
        FarmSetup written;
        plannedFrames(written, folder);
        // The plan has three chunks, but the record says that only 0 and 2 were submitted. The
        // setup read back must follow the record.
        written.manifest.chunkList = "0,2";
        ASSERT_FALSE(written.folder.writeFile(kManifestName, written.manifest.text(), 0644).failed());
    }
    const CommandResult shown = {0, "JobId=90 ArrayJobId=90 ArrayTaskId=0 JobName=glimmerflight\n   Command=" +
                                        folder + "/chunks.sh\n   WorkDir=" + folder + "\n"};
    const struct {
        const char* name;
        std::string job;
        CommandResult answer;
        HostError::Kind kind;
        const char* says;
    } cases[] = {
        {"the latest job", "90", shown, HostError::Kind::None, ""},
        {"an earlier job", "89", shown, HostError::Kind::Failure, "the latest is job 90"},
        {"forgotten", "90", {1, "slurm_load_jobs error: Invalid job id specified\n"}, HostError::Kind::Failure,
         "Slurm keeps finished jobs only a few minutes"},
        {"no cluster", "90", {1, "scontrol: error: Unable to contact slurm controller\n"}, HostError::Kind::Usage,
         "no Slurm cluster answers, so job 90 cannot be looked at"},
        {"not ours", "90", {0, "JobId=90\n   Command=" + dir.path + "/other.sh\n"}, HostError::Kind::Failure,
         "was not submitted by glimmerflight farm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSlurm fake;
        fake.answers["scontrol"] = c.answer;
        FarmSetup setup;
        const HostError error = farmOfJob(fake.client(), c.job, setup);
        EXPECT_EQ(error.kind, c.kind) << error.message;
        // For the accepted case the text is empty, and an empty text is found in every string, so
        // this line then checks nothing.
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        if (!error.failed()) {
            EXPECT_EQ(setup.chunks, std::vector<int64_t>({0, 2}));
            EXPECT_EQ(setup.folder.path, folder);
            // Frame 7 belongs to chunk 1, which wasn't submitted. The path still comes out, as it
            // depends on the recorded pattern alone: %04d with 7 gives f_0007.png.
            EXPECT_EQ(setup.frames.pathFor(7), folder + "/f_0007.png");
        }
    }
}

}  // namespace
