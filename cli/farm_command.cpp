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
#include "cli/numbers.h"
#include "platform/platform.h"
#include "platform/program_run.h"
#include "cli/render_options.h"
#include "video/video_output.h"
#include "farm/batch_script.h"
#include "farm/chunks.h"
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

// A folder of ours: made when missing; an existing one must be a real
// folder, not a link planted in its place.
std::string ensureFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0) return {};
    const int made = errno;
    struct stat info;
    if (made == EEXIST && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return "cannot make the folder " + path + ": " + std::strerror(made == EEXIST ? ENOTDIR : made);
}

// Writes a file of ours under a fresh name (never through a planted link)
// and renames it into place.
std::string writeFileSafely(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temporary = path + ".tmp" + std::to_string(processNumber());
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return "cannot write " + path + ": " + reason;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(temporary.c_str());
        return "cannot write " + path + ": " + reason;
    }
    return {};
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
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

struct FarmOptions {
    std::string input, output, frames, effect;
    std::vector<std::string> renderArgs;  // passed through to every chunk's render
    std::string background;               // for the encode job of a video
    std::string fps;
    int64_t chunk = 24;
    int cpus = 4;
    int pollSeconds = 5;
    std::string partition, timeLimit, status;
    std::vector<std::string> sbatchArgs;
    bool noWait = false, resume = false, quiet = false, help = false;
};

// sbatch options the farm sets itself; a --sbatch-arg may not change them.
std::string ownedSbatchOption(const std::string& arg) {
    static const char* const kLong[] = {"--array", "--job-name", "--output", "--error", "--dependency",
                                        "--parsable", "--wrap", "--chdir", "--wait", "--cpus-per-task",
                                        "--partition", "--time", "--open-mode", "--input"};
    static const char* const kShort[] = {"-a", "-J", "-o", "-e", "-d", "-D", "-W", "-c", "-p", "-t", "-i"};
    for (const char* name : kLong) {
        const size_t n = std::strlen(name);
        if (arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=')) return name;
    }
    for (const char* name : kShort)
        if (arg.compare(0, 2, name) == 0) return name;
    return {};
}

std::string parseFarmOptions(const std::vector<std::string>& args, FarmOptions& o) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.input.empty()) return "unexpected argument '" + arg + "' (one input file only)";
            if (arg.empty()) return "empty input file name";
            o.input = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        bool* flag = arg == "--no-wait" ? &o.noWait : arg == "--resume" ? &o.resume : arg == "--quiet" ? &o.quiet : nullptr;
        if (flag) {
            if (inlineValue) return arg + " takes no value";
            *flag = true;
            continue;
        }
        if (arg == "--preroll") return "--preroll: every chunk of a farm render is pre-rolled already";
        if (arg == "--stats") {
            if (inlineValue) return "--stats takes no value";
            o.renderArgs.push_back(arg);
            continue;
        }
        static const char* const kFarmValued[] = {"--chunk", "--cpus-per-task", "--partition", "--time",
                                                  "--sbatch-arg", "--poll", "--status"};
        bool farmValued = false;
        for (const char* name : kFarmValued) farmValued = farmValued || arg == name;
        if (!farmValued && !renderOptionTakesValue(arg)) return "unknown option '" + arg + "'";
        if (!inlineValue) {
            if (i + 1 >= args.size()) return arg + " needs a value";
            value = args[++i];
        }
        if (value.empty()) return arg + ": empty value";
        uint64_t n = 0;
        if (arg == "--chunk") {
            if (!parseUnsigned(value, uint64_t(std::numeric_limits<int32_t>::max()), n) || n == 0)
                return "--chunk: '" + value + "' is not a frame count 1..2147483647";
            o.chunk = static_cast<int64_t>(n);
        } else if (arg == "--cpus-per-task") {
            if (!parseUnsigned(value, uint64_t(kMaxJobs), n) || n == 0)
                return "--cpus-per-task: '" + value + "' is not a processor count 1.." + std::to_string(kMaxJobs);
            o.cpus = static_cast<int>(n);
        } else if (arg == "--poll") {
            if (!parseUnsigned(value, 3600, n) || n == 0) return "--poll: '" + value + "' is not 1..3600 seconds";
            o.pollSeconds = static_cast<int>(n);
        } else if (arg == "--partition") {
            o.partition = value;
        } else if (arg == "--time") {
            o.timeLimit = value;
        } else if (arg == "--status") {
            if (!isJobId(value)) return "--status: '" + value + "' is not a job id";
            o.status = value;
        } else if (arg == "--sbatch-arg") {
            const std::string owned = ownedSbatchOption(value);
            if (!owned.empty())
                return "--sbatch-arg '" + value + "': the farm sets " + owned +
                       " itself (see glimmerflight --help for its own options)";
            o.sbatchArgs.push_back(value);
        } else if (arg == "-o") {
            if (!o.output.empty()) return "-o given more than once";
            o.output = value;
        } else if (arg == "--frames") {
            if (!o.frames.empty()) return "--frames given more than once";
            o.frames = value;
        } else if (arg == "--effect") {
            if (!o.effect.empty()) return "--effect given more than once";
            o.effect = value;
        } else if (arg == "--jobs") {
            return "--jobs: each chunk takes its thread count from --cpus-per-task";
        } else if (arg == "--background") {
            o.background = value;
        } else {
            if (arg == "--fps") o.fps = value;
            o.renderArgs.push_back(arg);
            o.renderArgs.push_back(value);
        }
    }
    return {};
}

// What one farm run works with, from its options or its manifest.
struct FarmSetup {
    FarmManifest manifest;
    FramePattern frames;  // parsed manifest.frames
    std::string folder;   // OUTPUT.farm
};

std::string chunkLog(const FarmSetup& s, int64_t chunk) { return s.folder + "/chunk-" + std::to_string(chunk) + ".log"; }

// The chunks of the plan with a frame missing or cut short.
std::vector<int64_t> chunksToRender(const FarmSetup& s, int64_t& missingFrames) {
    std::vector<int64_t> chunks;
    missingFrames = 0;
    for (const Chunk& c : s.manifest.plan.all()) {
        int64_t missing = 0;
        for (int64_t f = c.first; f <= c.last; ++f)
            if (!frameComplete(s.frames.pathFor(f))) ++missing;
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
        if (frameComplete(s.frames.pathFor(f))) continue;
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
    for (;;) {
        look = lookAt(slurm, s, submitted);
        if (!look.error.empty()) {
            failLine(err, look.error);
            return kExitFailure;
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

int farmStatus(const FarmOptions& o, std::ostream& out, std::ostream& err) {
    const SlurmClient slurm = slurmClient();
    std::string script;
    const std::string commandError = slurm.command(o.status, script);
    if (!commandError.empty()) {
        failLine(err, "job " + o.status + ": " + commandError +
                          " (Slurm keeps finished jobs only a few minutes; run the farm command again with "
                          "--resume to check and complete the frames)");
        return kExitFailure;
    }
    FarmSetup s;
    s.folder = parentOf(script);
    std::string text;
    if (!readFile(s.folder + "/" + kManifestName, text)) {
        failLine(err, "job " + o.status + " was not submitted by glimmerflight farm (no " + kManifestName +
                          " beside its script " + script + ")");
        return kExitFailure;
    }
    const std::string manifestError = parseManifest(text, s.manifest);
    if (!manifestError.empty() || !parseFramePattern(s.manifest.frames, s.frames).empty()) {
        failLine(err, s.folder + "/" + kManifestName + ": " + (manifestError.empty() ? "bad frame path" : manifestError));
        return kExitFailure;
    }
    if (s.manifest.arrayJob != o.status && s.manifest.encodeJob != o.status) {
        failLine(err, "job " + o.status + " belongs to an earlier submission for " + s.folder +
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
        failLine(err, look.error);
        return kExitFailure;
    }
    out << "glimmerflight: " << progressLine(s, look) << '\n';
    if (look.arrayQueued || look.encodeQueued) return kExitRunning;
    return finalReport(s, look, out, err);
}

}  // namespace

int runFarm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    FarmOptions o;
    const std::string usageError = parseFarmOptions(std::vector<std::string>(args.begin() + 1, args.end()), o);
    if (!usageError.empty()) {
        failLine(err, "farm: " + usageError);
        return kExitUsage;
    }
    if (o.help) {
        out << kFarmUsage;
        return kExitOk;
    }
    if (!o.status.empty()) {
        if (!o.input.empty() || !o.output.empty() || !o.frames.empty()) {
            failLine(err, "farm: --status JOB takes no input, -o or --frames");
            return kExitUsage;
        }
        return farmStatus(o, out, err);
    }
    if (o.input.empty()) {
        failLine(err, "farm needs an input PNG file");
        return kExitUsage;
    }
    if (o.output.empty() || o.frames.empty()) {
        failLine(err, "farm needs an output path (-o OUTPUT) and a frame range (--frames A:B)");
        return kExitUsage;
    }
    // The render options are checked as render checks them, before anything
    // is submitted.
    RenderOptions render;
    {
        std::vector<std::string> check = {o.input, "-o", o.output, "--frames", o.frames};
        check.insert(check.end(), o.renderArgs.begin(), o.renderArgs.end());
        if (!o.background.empty()) check.insert(check.end(), {"--background", o.background});
        if (!o.effect.empty()) check.insert(check.end(), {"--effect", o.effect});
        const std::string error = parseRenderOptions(check, render);
        if (!error.empty()) {
            failLine(err, "farm: " + error);
            return kExitUsage;
        }
    }
    FarmSetup s;
    const std::string input = absolutePath(o.input);
    const std::string output = absolutePath(o.output);
    const std::string module = absolutePath(effectModulePath(o.effect));
    const std::string program = currentProgram();
    for (const std::string* path : {&input, &output, &module, &program}) {
        if (path->find('\n') != std::string::npos || path->find('\r') != std::string::npos) {
            failLine(err, "farm: '" + *path + "': a path with a line break cannot be handed to Slurm");
            return kExitUsage;
        }
    }
    if (access(input.c_str(), R_OK) != 0 || access(module.c_str(), R_OK) != 0) {
        failLine(err, "farm: cannot read " + (access(input.c_str(), R_OK) != 0 ? input : module) + ": " +
                          std::strerror(errno));
        return kExitUsage;
    }
    const std::string folder = parentOf(output);
    std::string name = output.substr(folder.size() == 1 ? 1 : folder.size() + 1);
    FramePattern outputPattern;
    parseFramePattern(output, outputPattern);
    if (outputPattern.suffix.find('/') != std::string::npos) {
        failLine(err, "farm: -o '" + o.output + "': the frame field must be in the file name, not a folder name");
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
    s.folder = folder + (folder == "/" ? "" : "/") + name + ".farm";
    const bool video = render.video != VideoFormat::none;
    std::string writable = checkOutputWritable(video ? output : outputPattern.pathFor(render.firstFrame));
    if (writable.empty()) writable = ensureFolder(s.folder);
    if (writable.empty() && video) writable = ensureFolder(s.folder + "/frames");
    if (!writable.empty()) {
        failLine(err, "farm: " + writable + " (the output must be on storage that every node sees and can write)");
        return kExitUsage;
    }
    const std::string sbatch = findProgramOnPath("sbatch");
    if (sbatch.empty()) {
        failLine(err, "farm: sbatch is not on the PATH; farm submits to a Slurm cluster from one of its submit hosts");
        return kExitUsage;
    }

    FarmManifest& m = s.manifest;
    const std::string planError = planChunks(render.firstFrame, render.lastFrame, o.chunk, m.plan);
    if (!planError.empty()) {
        failLine(err, "farm: " + planError);
        return kExitUsage;
    }
    m.frames = video ? s.folder + "/frames/frame_%06d.png" : output;
    m.video = video ? output : std::string();
    parseFramePattern(m.frames, s.frames);

    std::vector<int64_t> chunks;
    if (o.resume) {
        struct stat info;
        if (video && stat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            out << "glimmerflight: " << output << " is there already; nothing to resume\n";
            return kExitOk;
        }
        int64_t missingFrames = 0;
        chunks = chunksToRender(s, missingFrames);
        if (chunks.empty() && !video) {
            out << "glimmerflight: every frame is there and complete; nothing to resume\n";
            return kExitOk;
        }
        if (!o.quiet)
            err << "glimmerflight: resuming " << chunks.size() << " of " << m.plan.count() << " chunks ("
                << missingFrames << " frames missing or incomplete)\n";
    } else {
        for (int64_t i = 0; i < m.plan.count(); ++i) chunks.push_back(i);
    }

    std::vector<std::string> common;
    if (!o.partition.empty()) common.push_back("--partition=" + o.partition);
    if (!o.timeLimit.empty()) common.push_back("--time=" + o.timeLimit);
    common.insert(common.end(), o.sbatchArgs.begin(), o.sbatchArgs.end());
    const SlurmClient slurm = slurmClient();

    if (!chunks.empty()) {
        ChunkScript chunk;
        chunk.plan = m.plan;
        // Not quiet: the summary line (with the pre-roll time) goes to the chunk log.
        chunk.render = {program, "render", input, "-o", m.frames, "--effect", module};
        chunk.render.insert(chunk.render.end(), o.renderArgs.begin(), o.renderArgs.end());
        const std::string scriptPath = s.folder + "/chunks.sh";
        std::string error = writeFileSafely(scriptPath, chunkScript(chunk), 0755);
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight",
                                               "--array=" + arraySpec(chunks),
                                               "--cpus-per-task=" + std::to_string(o.cpus),
                                               "--chdir=" + s.folder,
                                               "--output=chunk-%a.log"};
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (error.empty()) error = slurm.submit(sbatchArgs, scriptPath, m.arrayJob);
        if (!error.empty()) {
            failLine(err, "farm: " + error);
            return kExitFailure;
        }
        m.chunkList = arraySpec(chunks);
    }
    if (video) {
        std::vector<std::string> encode = {program, "encode", m.frames, "--frames",
                                           std::to_string(m.plan.rangeFirst) + ":" + std::to_string(m.plan.rangeLast),
                                           "-o", output, "--remove-frames"};
        if (!o.fps.empty()) encode.insert(encode.end(), {"--fps", o.fps});
        if (!o.background.empty()) encode.insert(encode.end(), {"--background", o.background});
        const std::string scriptPath = s.folder + "/encode.sh";
        std::string error = writeFileSafely(scriptPath, commandScript(encode), 0755);
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight-encode",
                                               "--cpus-per-task=" + std::to_string(o.cpus),
                                               "--chdir=" + s.folder, "--output=encode.log"};
        if (!m.arrayJob.empty()) sbatchArgs.push_back("--dependency=afterok:" + m.arrayJob);
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (error.empty()) error = slurm.submit(sbatchArgs, scriptPath, m.encodeJob);
        if (!error.empty()) {
            if (!m.arrayJob.empty()) slurm.cancel(m.arrayJob);
            failLine(err, "farm: " + error + (m.arrayJob.empty() ? "" : "; job " + m.arrayJob + " cancelled"));
            return kExitFailure;
        }
    }
    {
        const std::string error = writeFileSafely(s.folder + "/" + kManifestName, m.text(), 0644);
        if (!error.empty()) failLine(err, "farm: " + error + " (farm --status will not find the job)");
    }
    const std::string job = m.arrayJob.empty() ? m.encodeJob : m.arrayJob;
    out << "glimmerflight: submitted job " << job;
    if (!m.arrayJob.empty())
        out << ": " << chunks.size() << " chunk" << (chunks.size() == 1 ? "" : "s") << " of up to " << m.plan.size
            << " frames";
    if (!m.encodeJob.empty()) out << (m.arrayJob.empty() ? ": " : ", then ") << "encode job " << m.encodeJob;
    out << "; logs in " << s.folder << "\n" << std::flush;
    if (o.noWait) {
        out << "glimmerflight: check it with: glimmerflight farm --status " << job << "\n";
        return kExitOk;
    }
    return waitForFarm(slurm, s, chunks, o.pollSeconds, o.quiet, out, err);
}

int runEncode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string frames, range, video, fps, background;
    bool removeFrames = false, quiet = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out << kFarmUsage;
            return kExitOk;
        }
        if (arg == "--remove-frames" || arg == "--quiet") {
            (arg == "--quiet" ? quiet : removeFrames) = true;
            continue;
        }
        std::string value;
        const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        std::string* target = arg == "--frames" ? &range : arg == "-o" ? &video : arg == "--fps" ? &fps
                              : arg == "--background" ? &background : nullptr;
        if (!target) {
            if (arg.empty() || arg[0] == '-' || !frames.empty()) {
                failLine(err, "encode: unexpected argument '" + args[i] + "'");
                return kExitUsage;
            }
            frames = arg;
            continue;
        }
        if (eq == std::string::npos) {
            if (i + 1 >= args.size()) {
                failLine(err, "encode: " + arg + " needs a value");
                return kExitUsage;
            }
            value = args[++i];
        }
        *target = value;
    }
    FramePattern pattern;
    const std::string patternError = frames.empty() ? std::string("encode needs the frames' path with a frame field")
                                                    : parseFramePattern(frames, pattern);
    // The video options are read as render reads them.
    RenderOptions options;
    std::string error = patternError;
    if (error.empty() && !pattern.hasField) error = "encode: '" + frames + "' has no frame field (%d or %0Nd)";
    if (error.empty()) {
        std::vector<std::string> check = {"frames.png", "-o", video, "--frames", range};
        if (!fps.empty()) check.insert(check.end(), {"--fps", fps});
        if (!background.empty()) check.insert(check.end(), {"--background", background});
        error = video.empty() || range.empty() ? "encode needs -o VIDEO and --frames A:B"
                                               : parseRenderOptions(check, options);
        if (error.empty() && options.video == VideoFormat::none) error = "encode: -o must name a video (.mp4, .webm, .mov or .gif)";
    }
    if (!error.empty()) {
        failLine(err, error);
        return kExitUsage;
    }
    const std::string encoder = findProgramOnPath("ffmpeg");
    if (encoder.empty()) {
        failLine(err, missingEncoderMessage(options.video));
        return kExitUsage;
    }
    installInterruptHandler();
    VideoWriter writer;
    PngImage image;
    for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
        const std::string path = pattern.pathFor(frame);
        const std::string readError = readPng(path, image, kPngMaxPixelsCeiling);
        if (!readError.empty()) {
            failLine(err, readError);
            return kExitFailure;
        }
        if (!writer.running) {
            VideoSettings settings;
            settings.format = options.video;
            settings.width = image.width;
            settings.height = image.height;
            settings.deep = image.bitDepth == 16;
            settings.opaque = options.backgroundGiven || !videoFormatHasAlpha(options.video);
            settings.background = options.background;
            settings.fpsNum = options.fpsNum;
            settings.fpsDen = options.fpsDen;
            const std::string startError = writer.start(encoder, settings, video, temporaryFor(video));
            if (!startError.empty()) {
                failLine(err, startError);
                return kExitFailure;
            }
        } else if (image.width != writer.settings.width || image.height != writer.settings.height ||
                   (image.bitDepth == 16) != writer.settings.deep) {
            failLine(err, path + ": its size or depth differs from the first frame's");
            return kExitFailure;
        }
        const std::string writeError = writer.addImage(image);
        if (!writeError.empty()) {
            failLine(err, "frame " + std::to_string(frame) + ": " + writeError);
            return kExitFailure;
        }
    }
    const std::string finishError = writer.finish();
    if (!finishError.empty()) {
        failLine(err, finishError);
        return kExitFailure;
    }
    if (removeFrames)
        for (int64_t frame = options.firstFrame; frame <= options.lastFrame; ++frame)
            removeFileQuietly(pattern.pathFor(frame));
    if (!quiet)
        err << "glimmerflight: " << video << ": " << (options.lastFrame - options.firstFrame + 1) << " frames encoded\n";
    return kExitOk;
}
