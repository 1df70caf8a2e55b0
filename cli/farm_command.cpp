// The farm command (a render cut into chunks, one Slurm array task each,
// checked frame by frame afterwards) and the encode command that turns the
// chunks' PNG frames into the video of a farm run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <thread>

#include "cli/app.h"
#include "cli/commands.h"
#include "imageio/frame_writer.h"
#include "imageio/still_input.h"
#include "imageio/still_output.h"
#include "cli/controls.h"
#include "pipeline/effect_module.h"
#include "pipeline/footage.h"
#include "cli/numbers.h"
#include "cli/option_table.h"
#include "platform/platform.h"
#include "platform/program_run.h"
#include "platform/temp_file.h"
#include "pipeline/render_session.h"
#include "cli/render_options.h"
#include "video/clip_input.h"
#include "video/video_output.h"
#include "farm/batch_script.h"
#include "farm/chunks.h"
#include "farm/farm_folder.h"
#include "farm/frame_check.h"
#include "farm/manifest.h"
#include "farm/slurm.h"

namespace {

constexpr int kExitRunning = 3;

std::string absolutePath(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(std::filesystem::u8path(path), ignored).lexically_normal().u8string();
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string currentProgram() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

SlurmClient slurmClient() {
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

// Waits about seconds, in short steps so that Ctrl-C is seen at once.
bool pause(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (interruptRequested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !interruptRequested();
}

// The encoder's options of a farm command line, for the encode job.
std::vector<std::string> encoderArgs(const RenderOptions& given) {
    std::vector<std::string> args;
    if (given.crf >= 0) args.insert(args.end(), {"--crf", std::to_string(given.crf)});
    if (given.chromaGiven) args.insert(args.end(), {"--chroma", given.chroma444 ? "444" : "420"});
    return args;
}

// The job of one chunk, up to its frame range: the job asked for, rendering
// input into frames with module, less what the farm sets itself (the
// frames, the thread counts, the progress display) and what is checked once
// before submission (overwriting: a requeued chunk must be free to write
// its frames again). The frames of a video are PNG files, and the
// encoder's options go to the encode job.
RenderJob chunkJob(const RenderJob& asked, const std::string& input, const std::string& frames,
                   const std::string& module) {
    RenderJob chunk = asked;
    chunk.input = input;
    chunk.output = frames;
    parseFramePattern(frames, chunk.pattern);
    outputFormatFor(frames, chunk.video, chunk.still);
    chunk.effect = module;
    chunk.framesGiven = false;
    chunk.firstFrame = chunk.lastFrame = 0;
    chunk.jobs = chunk.renderThreads = 0;
    chunk.quiet = false;
    chunk.noOverwrite = false;
    if (asked.video != VideoFormat::none) {
        chunk.backgroundGiven = false;
        chunk.background = BackgroundColour{};
        chunk.crf = -1;
        chunk.chromaGiven = chunk.chroma444 = false;
    }
    return chunk;
}

// What one farm run works with, from its options or its manifest.
struct FarmSetup {
    FarmManifest manifest;
    FramePattern frames;  // parsed manifest.frames
    std::string folder;   // OUTPUT.farm
};

// Whether frame f is in place and whole: a PNG frame by its signature and
// end chunk; a frame of another format by reading it back with the decoder.
bool frameDone(const FarmSetup& s, int64_t f) {
    const std::string path = s.frames.pathFor(f);
    StillFormat format = StillFormat::png;
    if (!stillFormatFor(path, format) || format == StillFormat::png) return frameComplete(path);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    PngImage image;
    return !readStill(path, image, kPngMaxPixelsCeiling).failed();
}

std::string chunkLog(const FarmSetup& s, int64_t chunk) { return s.folder + "/chunk-" + std::to_string(chunk) + ".log"; }

// The chunks of the plan with a frame missing or cut short.
std::vector<int64_t> chunksToRender(const FarmSetup& s, int64_t& missingFrames) {
    std::vector<int64_t> chunks;
    missingFrames = 0;
    for (const Chunk& c : s.manifest.plan.all()) {
        int64_t missing = 0;
        for (int64_t f = c.first; f <= c.last; ++f)
            if (!frameDone(s, f)) ++missing;
        if (missing > 0) chunks.push_back(c.index);
        missingFrames += missing;
    }
    return chunks;
}

// How the farm's jobs stand now, after one look at the queue.
struct FarmLook {
    bool arrayQueued = false, arrayUnknown = false;
    TaskTally chunks;
    bool encodeQueued = false, encodeNeverSatisfied = false, encodeUnknown = false;
    std::vector<JobRecord> encodeRecords;
    std::string error;
};

FarmLook lookAt(const SlurmClient& slurm, const FarmSetup& s, const std::vector<int64_t>& submitted) {
    FarmLook look;
    const FarmManifest& m = s.manifest;
    if (!m.arrayJob.empty()) {
        bool never = false;
        std::vector<JobRecord> records;
        look.error = slurm.queued(m.arrayJob, look.arrayQueued, never);
        if (look.error.empty()) look.error = slurm.records(m.arrayJob, records, look.arrayUnknown);
        if (!look.error.empty()) return look;
        look.chunks = tallyTasks(records, submitted);
    }
    if (!m.encodeJob.empty()) {
        look.error = slurm.queued(m.encodeJob, look.encodeQueued, look.encodeNeverSatisfied);
        if (look.error.empty()) look.error = slurm.records(m.encodeJob, look.encodeRecords, look.encodeUnknown);
    }
    return look;
}

bool encodeSucceeded(const FarmLook& look, std::string& why) {
    if (look.encodeRecords.size() != 1) {
        why = look.encodeUnknown ? "Slurm no longer knows it" : "it has no record";
        return false;
    }
    const JobRecord& r = look.encodeRecords[0];
    if (taskStateOf(r) == TaskState::done) return true;
    why = r.state + " ExitCode=" + r.exitCode + (r.reason.empty() || r.reason == "None" ? "" : " Reason=" + r.reason);
    return false;
}

// The end of a run: failed chunks named with their logs, then every frame
// (or the video) checked on disk.
int finalReport(const FarmSetup& s, const FarmLook& look, std::ostream& out, std::ostream& err) {
    const ChunkPlan& plan = s.manifest.plan;
    bool failed = false;
    for (int64_t index : look.chunks.failed) {
        const Chunk c = plan.chunk(index);
        const auto why = look.chunks.why.find(index);
        failLine(err, "chunk " + std::to_string(index) + " (frames " + std::to_string(c.first) + " to " +
                          std::to_string(c.last) + ") failed: " + (why == look.chunks.why.end() ? "" : why->second) +
                          "; log: " + chunkLog(s, index));
        failed = true;
    }
    if (failed) {
        failLine(err, "job " + s.manifest.arrayJob + ": " + std::to_string(look.chunks.failed.size()) +
                          " chunk(s) failed; mend the cause and run the same command with --resume");
        return kExitFailure;
    }
    if (!s.manifest.video.empty()) {
        std::string why;
        if (!encodeSucceeded(look, why)) {
            failLine(err, "encode job " + s.manifest.encodeJob + " failed: " + why + "; log: " + s.folder +
                              "/encode.log");
            return kExitFailure;
        }
        struct stat info;
        if (stat(s.manifest.video.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
            failLine(err, "encode job " + s.manifest.encodeJob + " ended but " + s.manifest.video +
                              " is missing or empty; log: " + s.folder + "/encode.log");
            return kExitFailure;
        }
        out << "glimmerflight: " << s.manifest.video << ": frames " << plan.rangeFirst << " to " << plan.rangeLast
            << " rendered in " << plan.count() << " chunks and encoded\n";
        return kExitOk;
    }
    int64_t missing = 0;
    std::string first;
    for (int64_t f = plan.rangeFirst; f <= plan.rangeLast; ++f) {
        if (frameDone(s, f)) continue;
        if (missing++ < 5) first += (first.empty() ? "" : ", ") + s.frames.pathFor(f);
    }
    if (missing > 0) {
        failLine(err, std::to_string(missing) + " frame(s) missing or incomplete although every chunk reported "
                                                "success: " + first + (missing > 5 ? ", ..." : "") +
                          "; run the same command with --resume");
        return kExitFailure;
    }
    out << "glimmerflight: all " << (plan.rangeLast - plan.rangeFirst + 1) << " frames " << plan.rangeFirst << " to "
        << plan.rangeLast << " are there and complete (" << plan.count() << " chunks)\n";
    return kExitOk;
}

std::string progressLine(const FarmSetup& s, const FarmLook& look) {
    std::string line = "job " + s.manifest.arrayJob + ": chunks " + look.chunks.line();
    if (!s.manifest.encodeJob.empty()) {
        std::string state = "waiting";
        if (!look.encodeRecords.empty()) state = look.encodeRecords[0].state;
        line += "; encode job " + s.manifest.encodeJob + " " + state;
    }
    return line;
}

// Polls until the chunks and the encode job have left the queue.
int waitForFarm(const SlurmClient& slurm, const FarmSetup& s, const std::vector<int64_t>& submitted, int pollSeconds,
                bool quiet, std::ostream& out, std::ostream& err) {
    installInterruptHandler();
    const bool terminal = stderrIsTerminal();
    std::string shown;
    FarmLook look;
    std::map<int64_t, int64_t> requeuesSeen;
    for (;;) {
        look = lookAt(slurm, s, submitted);
        if (!look.error.empty()) {
            failLine(err, look.error);
            return kExitFailure;
        }
        for (const auto& [chunk, times] : look.chunks.restarts) {
            int64_t& seen = requeuesSeen[chunk];
            if (times <= seen) continue;
            seen = times;
            if (quiet) continue;
            const Chunk c = s.manifest.plan.chunk(chunk);
            if (terminal) err << '\r' << "\x1b[K";
            err << "glimmerflight: chunk " << chunk << " (frames " << c.first << " to " << c.last
                << ") was requeued by Slurm (its node was lost or it was preempted); it runs again, "
                << "and its frames are checked at the end\n"
                << std::flush;
            shown.clear();
        }
        const std::string line = progressLine(s, look);
        if (!quiet && line != shown) {
            if (terminal) err << '\r' << "glimmerflight: " << line << "\x1b[K" << std::flush;
            else err << "glimmerflight: " << line << '\n' << std::flush;
            shown = line;
        }
        // A failed chunk leaves the encode job waiting forever on a cluster
        // without kill_invalid_depend: it is cancelled here instead.
        if (!s.manifest.encodeJob.empty() && look.encodeQueued &&
            (look.encodeNeverSatisfied || (!look.arrayQueued && !look.chunks.failed.empty()))) {
            slurm.cancel(s.manifest.encodeJob);
        }
        const bool done = !look.arrayQueued && (s.manifest.encodeJob.empty() || !look.encodeQueued);
        if (done) break;
        if (!pause(pollSeconds)) {
            if (terminal && !quiet) err << '\n';
            failLine(err, "interrupted; the job goes on (glimmerflight farm --status " + s.manifest.arrayJob +
                              ", scancel " + s.manifest.arrayJob + " to stop it)");
            return kExitFailure;
        }
    }
    if (terminal && !quiet) err << '\n';
    return finalReport(s, look, out, err);
}

// A submission sbatch refused: a partition the cluster does not have, or no
// cluster to submit to, is the command's fault (exit 2) as much as a bad
// option; anything else is a failure.
int submitFailed(const std::string& error, const std::string& partition, std::ostream& err) {
    if (partitionRefused(error)) {
        failLine(err, "farm: --partition '" + partition + "': the cluster has no such partition (" + error + ")");
        return kExitUsage;
    }
    if (clusterUnreachable(error)) {
        failLine(err, "farm: no Slurm cluster answers: " + error);
        return kExitUsage;
    }
    failLine(err, "farm: " + error);
    return kExitFailure;
}

int farmStatus(const std::string& job, std::ostream& out, std::ostream& err) {
    const SlurmClient slurm = slurmClient();
    std::string script;
    const std::string commandError = slurm.command(job, script);
    if (!commandError.empty() && clusterUnreachable(commandError)) {
        failLine(err, "no Slurm cluster answers, so job " + job + " cannot be looked at: " + commandError);
        return kExitUsage;
    }
    if (!commandError.empty()) {
        failLine(err, "job " + job + ": " + commandError +
                          " (Slurm keeps finished jobs only a few minutes; run the farm command again with "
                          "--resume to check and complete the frames)");
        return kExitFailure;
    }
    FarmSetup s;
    s.folder = parentOf(script);
    std::string text;
    FarmFolder folder;
    const std::string folderError = folder.open(s.folder, false);
    if (!folderError.empty()) {
        failLine(err, "job " + job + ": " + folderError);
        return kExitFailure;
    }
    if (!folder.readFile(kManifestName, text, kMaxManifestBytes)) {
        failLine(err, "job " + job + " was not submitted by glimmerflight farm (no " + kManifestName +
                          " beside its script " + script + ")");
        return kExitFailure;
    }
    const std::string manifestError = parseManifest(text, s.manifest);
    if (!manifestError.empty() || !parseFramePattern(s.manifest.frames, s.frames).empty()) {
        failLine(err, s.folder + "/" + kManifestName + ": " + (manifestError.empty() ? "bad frame path" : manifestError));
        return kExitFailure;
    }
    if (s.manifest.arrayJob != job && s.manifest.encodeJob != job) {
        failLine(err, "job " + job + " belongs to an earlier submission for " + s.folder +
                          "; the latest is job " + s.manifest.arrayJob);
        return kExitFailure;
    }
    std::vector<int64_t> submitted;
    if (!s.manifest.chunkList.empty() && !parseTaskIds(s.manifest.chunkList, submitted)) {
        failLine(err, s.folder + "/" + kManifestName + ": bad chunk list");
        return kExitFailure;
    }
    const FarmLook look = lookAt(slurm, s, submitted);
    if (!look.error.empty()) {
        const bool unreachable = clusterUnreachable(look.error);
        failLine(err, (unreachable ? "no Slurm cluster answers: " : "") + look.error);
        return unreachable ? kExitUsage : kExitFailure;
    }
    out << "glimmerflight: " << progressLine(s, look) << '\n';
    if (look.arrayQueued || look.encodeQueued) return kExitRunning;
    return finalReport(s, look, out, err);
}

// One farm run, from its command line to its submitted jobs.
struct FarmRun {
    RenderOptions given;   // the farm's command line
    RenderOptions render;  // the job as render reads it, its input opened
    RenderJob asked;       // the same before the input settles the frames
    FootageInput footage;
    bool sequenceInput = false;
    std::string input, output, module, program;  // absolute
    FarmSetup s;
    bool video = false;
    std::string videoFile;
    FarmFolder farmFolder, framesFolder;
    std::vector<int64_t> chunks;  // to render
};

constexpr int kGoOn = -1;  // not an exit status: the run goes on

// The job checked as render checks it, its input opened and every path it
// hands to Slurm readable and free of line breaks. Returns kGoOn or the
// exit status.
int checkFarmJob(FarmRun& run, std::ostream& err) {
    const RenderOptions& given = run.given;
    RenderOptions& render = run.render;
    RenderJob& asked = run.asked;
    FootageInput& footage = run.footage;
    const std::string &input = run.input, &output = run.output, &module = run.module, &program = run.program;
    if (given.jobs != 0) {
        failLine(err, "farm: --jobs: each chunk takes its thread count from --cpus-per-task");
        return kExitUsage;
    }
    if (given.input.empty()) {
        failLine(err, "farm needs an input PNG file");
        return kExitUsage;
    }
    if (given.output.empty() || !given.framesGiven) {
        failLine(err, "farm needs an output path (-o OUTPUT) and a frame range (--frames A:B)");
        return kExitUsage;
    }
    // The job is checked as render checks it, the controls against the
    // module's own ranges, before anything is submitted.
    {
        std::string error = parseRenderOptions(argumentsFor(jobFromOptions(given)), render);
        asked = jobFromOptions(render);
        if (error.empty()) {
            const std::vector<ControlInfo> controls = registeredControls(given.effect, error);
            if (error.empty()) error = resolveControls(controls, render);
        }
        if (!error.empty()) {
            failLine(err, "farm: " + error);
            return kExitUsage;
        }
    }
    // The input is opened as render opens it: a still, a sequence (each chunk
    // reads only its own frames) or a clip, whose frames and rate are settled
    // here once, so that the encode job takes the rate and sound a render
    // would. The chunks write still frames of any format (which a resumed
    // farm checks for completeness) or the frames of a video.
    struct stat inputInfo;
    run.sequenceInput = stat(given.input.c_str(), &inputInfo) != 0 && hasSequenceField(given.input);
    {
        struct stat info;
        std::string refusal;
        if (!isClipName(given.input) && stat(given.input.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            refusal = "the input '" + given.input + "' is not a file";
        if (refusal.empty()) refusal = openInput(render, footage);
        render.noOverwrite = given.noOverwrite;
        if (refusal.empty()) refusal = checkNoOverwrite(render);
        if (!refusal.empty()) {
            failLine(err, "farm: " + refusal);
            return kExitUsage;
        }
    }
    run.input = absolutePath(given.input);
    run.output = absolutePath(given.output);
    run.module = absolutePath(moduleFor(given.effect));
    run.program = currentProgram();
    for (const std::string* path : {&input, &output, &module, &program}) {
        if (path->find('\n') != std::string::npos || path->find('\r') != std::string::npos) {
            failLine(err, "farm: '" + *path + "': a path with a line break cannot be handed to Slurm");
            return kExitUsage;
        }
    }
    if ((!run.sequenceInput && access(input.c_str(), R_OK) != 0) || access(module.c_str(), R_OK) != 0) {
        failLine(err, "farm: cannot read " + (access(input.c_str(), R_OK) != 0 ? input : module) + ": " +
                          std::strerror(errno));
        return kExitUsage;
    }
    return kGoOn;
}

// The farm folder beside the output, the chunks of the frame range, and on
// --resume those with a frame missing. Returns kGoOn or the exit status.
int planFarm(FarmRun& run, std::ostream& out, std::ostream& err) {
    const RenderOptions& given = run.given;
    const RenderOptions& render = run.render;
    const FarmSettings& o = given.farm;
    FarmSetup& s = run.s;
    FarmFolder &farmFolder = run.farmFolder, &framesFolder = run.framesFolder;
    std::vector<int64_t>& chunks = run.chunks;
    const std::string& output = run.output;
    const bool& video = run.video;
    const std::string& videoFile = run.videoFile;
    const std::string folder = parentOf(output);
    std::string name = output.substr(folder.size() == 1 ? 1 : folder.size() + 1);
    FramePattern outputPattern;
    parseFramePattern(output, outputPattern);
    if (outputPattern.suffix.find('/') != std::string::npos) {
        failLine(err, "farm: -o '" + given.output + "': the frame field must be in the file name, not a folder name");
        return kExitUsage;
    }
    {
        // OUTPUT.farm, with the frame field shown as #s.
        FramePattern namePattern;
        parseFramePattern(name, namePattern);
        name = namePattern.prefix +
               (namePattern.hasField ? std::string(static_cast<size_t>(std::max(1, namePattern.width)), '#') : "") +
               namePattern.suffix;
    }
    // The folder part holds no frame field, so its "%%" are plain percent signs.
    std::string folderPath;
    for (size_t i = 0; i < folder.size(); ++i) {
        folderPath += folder[i];
        if (folder[i] == '%' && i + 1 < folder.size() && folder[i + 1] == '%') ++i;
    }
    s.folder = folderPath + (folderPath == "/" ? "" : "/") + name + ".farm";
    run.video = render.video != VideoFormat::none;
    // -o is a pattern ("%%" for a percent sign); the video's own file name
    // and the farm folder are plain paths.
    run.videoFile = video ? outputPattern.pathFor(0) : std::string();
    // The farm's frame numbers are the user's: a plate's own file numbers
    // (each chunk's render takes them so, and writes its frames so).
    const int64_t firstNumber = render.firstFrame + render.frameNumberBase;
    const int64_t lastNumber = render.lastFrame + render.frameNumberBase;
    std::string writable = checkOutputWritable(video ? videoFile : outputPattern.pathFor(firstNumber)).message;
    if (!writable.empty()) {
        failLine(err, "farm: " + writable + " (the output must be on storage that every node sees and can write)");
        return kExitUsage;
    }
    std::string folderError = farmFolder.open(s.folder);
    if (folderError.empty() && video) folderError = farmFolder.openChild("frames", framesFolder);
    if (!folderError.empty()) {
        failLine(err, "farm: " + folderError);
        return kExitUsage;
    }
    const std::string sbatch = findProgramOnPath("sbatch");
    if (sbatch.empty()) {
        failLine(err, "farm: sbatch is not on the PATH; farm submits to a Slurm cluster from one of its submit hosts");
        return kExitUsage;
    }

    FarmManifest& m = s.manifest;
    const std::string planError = planChunks(firstNumber, lastNumber, o.chunk, m.plan);
    if (!planError.empty()) {
        failLine(err, "farm: " + planError);
        return kExitUsage;
    }
    std::string folderPattern;
    for (char c : s.folder) folderPattern += c == '%' ? std::string("%%") : std::string(1, c);
    m.frames = video ? folderPattern + "/frames/frame_%06d.png" : output;
    m.video = videoFile;
    parseFramePattern(m.frames, s.frames);

    if (o.resume) {
        struct stat info;
        if (video && stat(videoFile.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            out << "glimmerflight: " << videoFile << " is there already; nothing to resume\n";
            return kExitOk;
        }
        int64_t missingFrames = 0;
        chunks = chunksToRender(s, missingFrames);
        if (chunks.empty() && !video) {
            out << "glimmerflight: every frame is there and complete; nothing to resume\n";
            return kExitOk;
        }
        if (!given.quiet)
            err << "glimmerflight: resuming " << chunks.size() << " of " << m.plan.count() << " chunks ("
                << missingFrames << " frames missing or incomplete)\n";
    } else {
        for (int64_t i = 0; i < m.plan.count(); ++i) chunks.push_back(i);
    }

    return kGoOn;
}

// The array job of the chunks, the encode job of a video after it, and the
// record farm --status reads. Returns kGoOn or the exit status.
int submitFarm(FarmRun& run, const SlurmClient& slurm, std::ostream& out, std::ostream& err) {
    const RenderOptions& given = run.given;
    const RenderOptions& render = run.render;
    const FarmSettings& o = given.farm;
    FarmSetup& s = run.s;
    FarmManifest& m = s.manifest;
    const std::vector<int64_t>& chunks = run.chunks;
    const std::string &input = run.input, &output = run.output, &module = run.module, &program = run.program;
    const RenderJob& asked = run.asked;
    const FootageInput& footage = run.footage;
    FarmFolder& farmFolder = run.farmFolder;
    const bool video = run.video;
    std::vector<std::string> common;
    if (!o.partition.empty()) common.push_back("--partition=" + o.partition);
    if (!o.timeLimit.empty()) common.push_back("--time=" + o.timeLimit);
    common.insert(common.end(), o.sbatchArgs.begin(), o.sbatchArgs.end());

    if (!chunks.empty()) {
        ChunkScript chunk;
        chunk.plan = m.plan;
        // Not quiet: the summary line (with the pre-roll time) goes to the chunk log.
        chunk.render = {program, "render"};
        const std::vector<std::string> words = argumentsFor(chunkJob(asked, input, m.frames, module));
        chunk.render.insert(chunk.render.end(), words.begin(), words.end());
        // Where the render can spread the effect over threads, those follow
        // the task's processors too.
        chunk.renderThreads = findOption("--render-threads", kCmdRender) != nullptr;
        const std::string scriptPath = s.folder + "/chunks.sh";
        std::string error = farmFolder.writeFile("chunks.sh", chunkScript(chunk), 0755);
        // Slurm opens the logs by name, following links: none may stand there.
        std::vector<std::string> logs;
        for (int64_t index : chunks) logs.push_back("chunk-" + std::to_string(index) + ".log");
        if (error.empty()) error = farmFolder.clearLinks(logs);
        // Requeueable whatever the cluster's default: a task whose node is
        // lost runs again elsewhere instead of failing the run.
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight",
                                               "--requeue",
                                               "--array=" + arrayIndexList(chunks),
                                               "--cpus-per-task=" + std::to_string(o.cpus),
                                               "--chdir=" + s.folder,
                                               "--output=chunk-%a.log"};
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (error.empty()) error = slurm.submit(sbatchArgs, scriptPath, m.arrayJob);
        if (!error.empty()) return submitFailed(error, o.partition, err);
        m.chunkList = arrayIndexList(chunks);
    }
    if (video) {
        std::vector<std::string> encode = {program, "encode", m.frames, "--frames",
                                           std::to_string(m.plan.rangeFirst) + ":" + std::to_string(m.plan.rangeLast),
                                           "-o", output, "--remove-frames"};
        // The rate the chunks render at (a clip's own unless --fps says
        // otherwise), and a clip's sound over the same frames.
        encode.insert(encode.end(), {"--fps", std::to_string(render.fpsNum) + "/" + std::to_string(render.fpsDen)});
        if (footage.kind == InputKind::clip && !footage.clip.audioCodecs.empty())
            encode.insert(encode.end(), {"--audio-from", input});
        if (given.backgroundGiven) encode.insert(encode.end(), {"--background", colourText(given.background)});
        const std::vector<std::string> encoder = encoderArgs(given);
        encode.insert(encode.end(), encoder.begin(), encoder.end());
        const std::string scriptPath = s.folder + "/encode.sh";
        std::string error = farmFolder.writeFile("encode.sh", commandScript(encode), 0755);
        if (error.empty()) error = farmFolder.clearLinks({"encode.log"});
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight-encode", "--requeue",
                                               "--cpus-per-task=" + std::to_string(o.cpus),
                                               "--chdir=" + s.folder, "--output=encode.log"};
        if (!m.arrayJob.empty()) sbatchArgs.push_back("--dependency=afterok:" + m.arrayJob);
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (error.empty()) error = slurm.submit(sbatchArgs, scriptPath, m.encodeJob);
        if (!error.empty()) {
            if (!m.arrayJob.empty()) slurm.cancel(m.arrayJob);
            return submitFailed(error + (m.arrayJob.empty() ? "" : "; job " + m.arrayJob + " cancelled"), o.partition,
                                err);
        }
    }
    {
        const std::string error = farmFolder.writeFile(kManifestName, m.text(), 0644);
        if (!error.empty()) failLine(err, "farm: " + error + " (farm --status will not find the job)");
    }
    const std::string job = m.arrayJob.empty() ? m.encodeJob : m.arrayJob;
    out << "glimmerflight: submitted job " << job;
    if (!m.arrayJob.empty())
        out << ": " << chunks.size() << " chunk" << (chunks.size() == 1 ? "" : "s") << " of up to " << m.plan.size
            << " frames";
    if (!m.encodeJob.empty()) out << (m.arrayJob.empty() ? ": " : ", then ") << "encode job " << m.encodeJob;
    out << "; logs in " << s.folder << "\n" << std::flush;
    return kGoOn;
}

}  // namespace

int runFarm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    FarmRun run;
    RenderOptions& given = run.given;
    const std::string usageError = parseCommandLine(kCmdFarm, rest, given);
    if (!usageError.empty()) {
        failLine(err, "farm: " + usageError);
        return kExitUsage;
    }
    if (given.help) {
        printHelp(out, given.effect);
        return kExitOk;
    }
    const FarmSettings& o = given.farm;
    if (!o.status.empty()) {
        if (!given.input.empty() || !given.output.empty() || given.lastFrame > 0) {
            failLine(err, "farm: --status JOB takes no input, -o or --frames");
            return kExitUsage;
        }
        return farmStatus(o.status, out, err);
    }
    const SlurmClient slurm = slurmClient();
    int status = checkFarmJob(run, err);
    if (status == kGoOn) status = planFarm(run, out, err);
    if (status == kGoOn) status = submitFarm(run, slurm, out, err);
    if (status != kGoOn) return status;
    const FarmManifest& m = run.s.manifest;
    const std::string job = m.arrayJob.empty() ? m.encodeJob : m.arrayJob;
    if (o.noWait) {
        out << "glimmerflight: check it with: glimmerflight farm --status " << job << "\n";
        return kExitOk;
    }
    return waitForFarm(slurm, run.s, run.chunks, o.pollSeconds, given.quiet, out, err);
}
