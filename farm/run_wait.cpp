// A submitted farm run followed to its end: looks at the queue, the wait
// with its progress, the check of what is on disk, and the run of a job
// found again by its number.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "farm/farm_run.h"
#include "farm/frame_check.h"
#include "imageio/png_io.h"
#include "imageio/still_input.h"
#include "imageio/still_output.h"
#include "platform/platform.h"
#include "platform/program_run.h"

namespace gf {

namespace {

// Must match the --output=chunk-%a.log and --chdir that submitFarm hands to sbatch, where %a is
// the array index, here the chunk number.
std::string chunkLog(const FarmSetup& setup, int64_t chunk) {
    return setup.folder.path + "/chunk-" + std::to_string(chunk) + ".log";
}

// Whether the encode job ended well; why not when it did not.
HostError encodeOutcome(const FarmLook& look) {
    // The encode job is a single job, not an array, so one record is the only count that can be
    // judged.
    if (look.encodeRecords.size() != 1)
        return HostError::failure(look.encodeUnknown ? "Slurm no longer knows it" : "it has no record");
    const JobRecord& r = look.encodeRecords[0];
    if (taskStateOf(r) == TaskState::done) return HostError::none();
    // A reason of "None" is Slurm's way of giving none, so it is left out like an empty one.
    return HostError::failure(r.state + " ExitCode=" + r.exitCode +
                              (r.reason.empty() || r.reason == "None" ? "" : " Reason=" + r.reason));
}

}  // namespace

// Takes a fresh snapshot of both jobs. A job with an empty id was never submitted and is skipped:
// the array job when a resume only encodes, the encode job when the output is frames. After an
// error look is only partly filled.
HostError lookAtFarm(const SlurmClient& slurm, const FarmSetup& setup, FarmLook& look) {
    look = FarmLook{};
    const FarmManifest& m = setup.manifest;
    if (!m.arrayJob.empty()) {
        bool never = false;
        std::vector<JobRecord> records;
        HostError error = slurm.queued(m.arrayJob, look.arrayQueued, never);
        if (!error.failed()) error = slurm.records(m.arrayJob, records, look.arrayUnknown);
        if (error.failed()) return error;
        // The tally is given the submitted chunks, not the whole plan, since a resume may have
        // submitted only a few of them.
        look.chunks = tallyTasks(records, setup.chunks);
    }
    if (!m.encodeJob.empty()) {
        HostError error = slurm.queued(m.encodeJob, look.encodeQueued, look.encodeNeverSatisfied);
        if (!error.failed()) error = slurm.records(m.encodeJob, look.encodeRecords, look.encodeUnknown);
        if (error.failed()) return error;
    }
    return HostError::none();
}

// waitForFarm compares this text with the last one shown, so whatever is added here also decides
// how often a line is printed.
std::string progressLine(const FarmSetup& setup, const FarmLook& look) {
    std::string line = "job " + setup.manifest.arrayJob + ": chunks " + look.chunks.line();
    if (!setup.manifest.encodeJob.empty()) {
        std::string state = "waiting";
        if (!look.encodeRecords.empty()) state = look.encodeRecords[0].state;
        line += "; encode job " + setup.manifest.encodeJob + " " + state;
    }
    return line;
}

// Polls until the jobs have left the queue. Success here says only that they ended, not that they
// did well: look then holds the last snapshot, from which verifyFarm judges the run. A failed look
// ends the wait at once and leaves the jobs alone.
HostError waitForFarm(const SlurmClient& slurm, const FarmSetup& setup, const FarmWait& wait, std::ostream& progress,
                      FarmLook& look) {
    const FarmManifest& m = setup.manifest;
    std::string shown;
    // The highest restart count already announced for each chunk, starting at 0. A count of 1 seen
    // in three looks is reported once; when it rises to 2 it is reported again.
    std::map<int64_t, int64_t> requeuesSeen;
    for (;;) {
        const HostError error = lookAtFarm(slurm, setup, look);
        if (error.failed()) return error;
        for (const auto& [chunk, times] : look.chunks.restarts) {
            int64_t& seen = requeuesSeen[chunk];
            if (times <= seen) continue;
            seen = times;
            if (wait.quiet) continue;
            const Chunk c = m.plan.chunk(chunk);
            // The progress line on a terminal has no line break yet, so it is wiped before the
            // notice takes its place.
            if (wait.terminal) progress << '\r' << "\x1b[K";
            progress << "glimmerflight: chunk " << chunk << " (frames " << c.first << " to " << c.last
                     << ") was requeued by Slurm (its node was lost or it was preempted); it runs again, "
                     << "and its frames are checked at the end\n"
                     << std::flush;
            // Forgetting the shown line makes the code below print the progress again under the
            // notice, even if its text has not changed.
            shown.clear();
        }
        const std::string line = progressLine(setup, look);
        if (!wait.quiet && line != shown) {
            // A terminal has one line rewritten in place, and the erase after the text removes
            // what a longer line left behind. Other output gets a new line only when the text
            // changes, so a log does not grow with every poll.
            if (wait.terminal) progress << '\r' << "glimmerflight: " << line << "\x1b[K" << std::flush;
            else progress << "glimmerflight: " << line << '\n' << std::flush;
            shown = line;
        }
        // A failed chunk leaves the encode job waiting forever on a cluster
        // without kill_invalid_depend: it is cancelled here instead.
        if (!m.encodeJob.empty() && look.encodeQueued &&
            (look.encodeNeverSatisfied || (!look.arrayQueued && !look.chunks.failed.empty()))) {
            // The loop goes on after this: a later look has to show the encode job gone from the
            // queue before the wait can end.
            slurm.cancel(m.encodeJob);
        }
        // The encode job counts only if there is one. Both flags come from the same look, taken
        // before the cancel above.
        if (!look.arrayQueued && (m.encodeJob.empty() || !look.encodeQueued)) break;
        // A false return means the user asked to stop. Only the waiting ends: neither job is
        // cancelled, and the message tells how to return to them.
        if (!wait.pause(wait.pollSeconds)) {
            if (wait.terminal && !wait.quiet) progress << '\n';
            return HostError::interrupted("interrupted; the job goes on (glimmerflight farm --status " + m.arrayJob +
                                          ", scancel " + m.arrayJob + " to stop it)");
        }
    }
    if (wait.terminal && !wait.quiet) progress << '\n';
    return HostError::none();
}

// Returns true when the whole time has passed and false on an interrupt. With zero or fewer
// seconds the loop is skipped and only the interrupt flag is read. The steady clock keeps the
// length right when the system time is changed.
bool pauseUnlessStopped(int seconds) {
    // Short steps, so that Ctrl-C is seen at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (interruptRequested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Catches an interrupt that came during the last sleep.
    return !interruptRequested();
}

// The one test of a finished frame, shared by the choice of chunks for --resume and the final
// check in verifyFarm, so both agree on what is missing.
bool farmFrameDone(const FarmSetup& setup, int64_t frame) {
    const std::string path = setup.frames.pathFor(frame);
    StillFormat format = StillFormat::png;
    // A path with no known still format is tested as PNG as well.
    if (!stillFormatFor(path, format) || format == StillFormat::png) return frameComplete(path);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    PngImage image;
    // Other formats are read in full, which costs more than the PNG test. The picture is dropped;
    // only whether it could be read counts.
    return !readStill(path, image, kPngMaxPixelsCeiling).failed();
}

// Judges the run from the last look and the disk, in order of cause: failed chunks first, then the
// encode job and its video, or else the single frames. verdict.done is set only on success.
HostError verifyFarm(const FarmSetup& setup, const FarmLook& look, FarmVerdict& verdict) {
    verdict = FarmVerdict{};
    const FarmManifest& m = setup.manifest;
    const ChunkPlan& plan = m.plan;
    for (int64_t index : look.chunks.failed) {
        const Chunk c = plan.chunk(index);
        const auto why = look.chunks.why.find(index);
        // Every failed chunk is listed before the return below, so the caller can show them all
        // with their logs.
        verdict.failedChunks.push_back("chunk " + std::to_string(index) + " (frames " + std::to_string(c.first) +
                                       " to " + std::to_string(c.last) + ") failed: " +
                                       (why == look.chunks.why.end() ? "" : why->second) +
                                       "; log: " + chunkLog(setup, index));
    }
    if (!verdict.failedChunks.empty())
        return HostError::failure("job " + m.arrayJob + ": " + std::to_string(look.chunks.failed.size()) +
                                  " chunk(s) failed; mend the cause and run the same command with --resume");
    const std::string range = std::to_string(plan.rangeFirst) + " to " + std::to_string(plan.rangeLast);
    // The frames of a video are not looked for, because submitFarm runs the encode job with
    // --remove-frames. The job's record and a video that is not empty stand in for them.
    if (!m.video.empty()) {
        const std::string log = "; log: " + setup.folder.path + "/encode.log";
        const HostError encoded = encodeOutcome(look);
        if (encoded.failed())
            return HostError{encoded.kind, "encode job " + m.encodeJob + " failed: " + encoded.message + log};
        if (!fileWithContent(m.video))
            return HostError::failure("encode job " + m.encodeJob + " ended but " + m.video +
                                      " is missing or empty" + log);
        verdict.done = m.video + ": frames " + range + " rendered in " + std::to_string(plan.count()) +
                       " chunks and encoded";
        return HostError::none();
    }
    int64_t missing = 0;
    std::string first;
    // Covers the whole range of the plan, not just the chunks submitted this time, so frames kept
    // from an earlier run are checked too.
    for (int64_t f = plan.rangeFirst; f <= plan.rangeLast; ++f) {
        if (farmFrameDone(setup, f)) continue;
        // All missing frames are counted but only the first five named: with 7 missing, the
        // message gives five paths and then ", ...".
        if (missing++ < 5) first += (first.empty() ? "" : ", ") + setup.frames.pathFor(f);
    }
    if (missing > 0)
        return HostError::failure(std::to_string(missing) +
                                  " frame(s) missing or incomplete although every chunk reported success: " + first +
                                  (missing > 5 ? ", ..." : "") + "; run the same command with --resume");
    // Both ends of the range belong to it, hence the + 1: frames 1 to 240 make 240.
    verdict.done = "all " + std::to_string(plan.rangeLast - plan.rangeFirst + 1) + " frames " + range +
                   " are there and complete (" + std::to_string(plan.count()) + " chunks)";
    return HostError::none();
}

// Rebuilds the setup from a job number alone. Slurm tells the path of the job's script, submitFarm
// keeps its scripts in the farm folder, and the record beside the script gives the plan, the frame
// pattern and the chunks. On failure setup may be partly filled.
HostError farmOfJob(const SlurmClient& slurm, const std::string& job, FarmSetup& setup) {
    std::string script;
    const HostError asked = slurm.command(job, script);
    if (asked.failed() && clusterUnreachable(asked.message))
        return HostError::usage("no Slurm cluster answers, so job " + job + " cannot be looked at: " + asked.message);
    if (asked.failed())
        return HostError::failure("job " + job + ": " + asked.message +
                                  " (Slurm keeps finished jobs only a few minutes; run the farm command again with "
                                  "--resume to check and complete the frames)");
    // The folder and record of a job Slurm knows: when they cannot be used,
    // that run failed, whatever this request asked.
    const HostError opened = setup.folder.open(folderOf(script), false);
    if (opened.failed()) return HostError::failure("job " + job + ": " + opened.message);
    const std::string recordPath = setup.folder.path + "/" + kManifestName;
    std::string text;
    if (!setup.folder.readFile(kManifestName, text, kMaxManifestBytes))
        return HostError::failure("job " + job + " was not submitted by glimmerflight farm (no " + kManifestName +
                                  " beside its script " + script + ")");
    const HostError parsed = parseManifest(text, setup.manifest);
    if (parsed.failed()) return parsed.within(recordPath + ": ");
    if (parseFramePattern(setup.manifest.frames, setup.frames).failed())
        return HostError::failure(recordPath + ": bad frame path");
    const FarmManifest& m = setup.manifest;
    // The folder keeps one record, that of the latest submission. If job 41 was resumed as job 57,
    // asking for 41 finds the record of 57, whose chunks say nothing about 41.
    if (m.arrayJob != job && m.encodeJob != job)
        return HostError::failure("job " + job + " belongs to an earlier submission for " + setup.folder.path +
                                  "; the latest is job " + m.arrayJob);
    setup.chunks.clear();
    // An empty list is valid and leaves no chunks: a resume that only had to encode records it so.
    if (!m.chunkList.empty() && !parseTaskIds(m.chunkList, setup.chunks))
        return HostError::failure(recordPath + ": bad chunk list");
    return HostError::none();
}

// Binds the client to the programs on this machine. The path is looked up at each call, so a
// missing program shows up as the output of that call, not when the client is made.
SlurmClient slurmOnThisHost() {
    SlurmClient client;
    client.run = [](const std::string& program, const std::vector<std::string>& args) {
        CommandResult result;
        const std::string path = findProgramOnPath(program);
        if (path.empty()) {
            result.output = program + " is not on the PATH (is this a Slurm submit host?)";
            return result;
        }
        const ProgramResult ran = runProgram(path, args);
        result.status = ran.status;
        result.output = ran.output;
        return result;
    };
    return client;
}

}  // namespace gf
