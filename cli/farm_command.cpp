// The farm command (a render cut into chunks, one Slurm array task each,
// checked frame by frame afterwards): its options read into a request, the
// farm's steps in farm/ called in order, their answers turned into the
// command's lines and exit status.
#include "cli/app.h"
#include "cli/commands.h"
#include "cli/option_table.h"
#include "cli/render_options.h"
#include "farm/farm_run.h"
#include "pipeline/effect_module.h"
#include "pipeline/footage.h"
#include "platform/platform.h"
#include "video/clip_input.h"

namespace gf {

namespace {

// farm --status only: the job is still queued or running.
constexpr int kExitRunning = 3;

// 2 when the command cannot be carried out as asked, 1 when a job failed or
// cannot be followed; a stopped wait is 1 too, since the jobs go on.
int farmExit(const HostError& error) {
    if (!error.failed()) return kExitOk;
    const bool usage = error.kind == HostError::Kind::Usage || error.kind == HostError::Kind::Input;
    return usage ? kExitUsage : kExitFailure;
}

int fail(const HostError& error, std::ostream& err, const std::string& context = {}) {
    failLine(err, context + error.message);
    return farmExit(error);
}

// The render's own checks answer with a reason: every one a usage error here.
HostError refusal(const std::string& reason) {
    return reason.empty() ? HostError::none() : HostError::usage(reason);
}

// The job checked as render checks it, the controls against the module's
// own ranges, before anything is submitted; asked is the same job before
// its input settles the frames.
HostError checkJob(const RenderOptions& given, RenderOptions& render, RenderJob& asked) {
    HostError error = parseRenderOptions(argumentsFor(jobFromOptions(given)), render);
    asked = jobFromOptions(render);
    if (!error.failed()) {
        std::vector<ControlInfo> controls;
        const HostError found = registeredControls(given.effect, controls);
        error = found.failed() ? refusal(found.message) : resolveControls(controls, render);
    }
    return error;
}

// The encode job's options: the rate the chunks render at (a clip's own
// unless --fps says otherwise), a clip's sound over the same frames, the
// background and the encoder's settings of the command line.
std::vector<std::string> encodeOptions(const RenderOptions& given, const RenderOptions& render,
                                       const FootageInput& footage, const std::string& input) {
    std::vector<std::string> args = {"--fps", std::to_string(render.fpsNum) + "/" + std::to_string(render.fpsDen)};
    if (footage.kind == InputKind::clip && !footage.clip.audioCodecs.empty())
        args.insert(args.end(), {"--audio-from", input});
    if (given.backgroundGiven) args.insert(args.end(), {"--background", colourText(given.background)});
    if (given.crf >= 0) args.insert(args.end(), {"--crf", std::to_string(given.crf)});
    if (given.chromaGiven) args.insert(args.end(), {"--chroma", given.chroma444 ? "444" : "420"});
    return args;
}

// The end of a run: failed chunks named with their logs, then every frame
// (or the video) checked on disk.
int report(const FarmSetup& setup, const FarmLook& look, std::ostream& out, std::ostream& err) {
    FarmVerdict verdict;
    const HostError error = verifyFarm(setup, look, verdict);
    for (const std::string& line : verdict.failedChunks) failLine(err, line);
    if (error.failed()) return fail(error, err);
    out << "glimmerflight: " << verdict.done << "\n";
    return kExitOk;
}

int farmStatus(const std::string& job, std::ostream& out, std::ostream& err) {
    const SlurmClient slurm = slurmOnThisHost();
    FarmSetup setup;
    HostError error = farmOfJob(slurm, job, setup);
    if (error.failed()) return fail(error, err);
    FarmLook look;
    error = lookAtFarm(slurm, setup, look);
    if (error.failed() && clusterUnreachable(error.message))
        error = HostError::usage("no Slurm cluster answers: " + error.message);
    if (error.failed()) return fail(error, err);
    out << "glimmerflight: " << progressLine(setup, look) << '\n';
    if (look.arrayQueued || look.encodeQueued) return kExitRunning;
    return report(setup, look, out, err);
}

// The request of a farm run from its options, its input opened as render
// opens it: a still, a sequence (each chunk reads only its own frames) or a
// clip, whose frames and rate are settled here once, so that the encode
// job takes the rate and sound a render would.
HostError prepare(const RenderOptions& given, RenderOptions& render, FootageInput& footage, FarmRequest& request) {
    request.input = given.input;
    HostError error = checkFarmInput(request, isClipName(given.input));
    if (!error.failed()) {
        // What render would refuse as its input's fault the farm refuses as its request's.
        error = openInput(render, footage);
        if (error.failed() && !error.isInterrupted()) error = refusal(error.message);
    }
    render.noOverwrite = given.noOverwrite;
    if (!error.failed()) error = checkNoOverwrite(render);
    if (error.failed()) return error;
    request.output = given.output;
    request.module = moduleFor(given.effect);
    error = checkFarmPaths(request);
    if (error.failed()) return error;
    const FarmSettings& o = given.farm;
    request.video = render.video != VideoFormat::none;
    // The farm's frame numbers are the user's: a plate's own file numbers
    // (each chunk's render takes them so, and writes its frames so).
    request.firstNumber = render.firstFrame + render.frameNumberBase;
    request.lastNumber = render.lastFrame + render.frameNumberBase;
    request.chunkSize = o.chunk;
    request.cpus = o.cpus;
    request.partition = o.partition;
    request.timeLimit = o.timeLimit;
    request.sbatchArgs = o.sbatchArgs;
    request.resume = o.resume;
    return HostError::none();
}

}  // namespace

int runFarm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    RenderOptions given;
    const HostError usageError = parseCommandLine(kCmdFarm, rest, given);
    if (usageError.failed()) return fail(usageError, err, "farm: ");
    if (given.help) {
        printHelp(out, given.effect);
        return kExitOk;
    }
    const FarmSettings& o = given.farm;
    if (!o.status.empty()) {
        if (!given.input.empty() || !given.output.empty() || given.lastFrame > 0)
            return fail(HostError::usage("farm: --status JOB takes no input, -o or --frames"), err);
        return farmStatus(o.status, out, err);
    }
    if (given.jobs != 0)
        return fail(HostError::usage("farm: --jobs: each chunk takes its thread count from --cpus-per-task"), err);
    if (given.input.empty()) return fail(HostError::usage("farm needs an input PNG file"), err);
    if (given.output.empty() || !given.framesGiven)
        return fail(HostError::usage("farm needs an output path (-o OUTPUT) and a frame range (--frames A:B)"), err);

    RenderOptions render;
    RenderJob asked;
    FootageInput footage;
    FarmRequest request;
    HostError error = checkJob(given, render, asked);
    if (!error.failed()) error = prepare(given, render, footage, request);
    FarmSetup setup;
    FarmPlanNote note;
    if (!error.failed()) error = planFarm(request, setup, note);
    if (error.failed()) return fail(error, err, "farm: ");
    if (!note.done.empty()) {
        out << "glimmerflight: " << note.done << "\n";
        return kExitOk;
    }
    if (request.resume && !given.quiet)
        err << "glimmerflight: resuming " << setup.chunks.size() << " of " << setup.manifest.plan.count()
            << " chunks (" << note.missingFrames << " frames missing or incomplete)\n";

    FarmCommands commands;
    commands.render = argumentsFor(chunkJobFor(asked, request, setup.manifest.frames));
    // Where the render can spread the effect over threads, those follow the
    // task's processors too.
    commands.renderThreads = findOption("--render-threads", kCmdRender) != nullptr;
    commands.encode = encodeOptions(given, render, footage, request.input);
    const SlurmClient slurm = slurmOnThisHost();
    HostError recordError;
    error = submitFarm(request, commands, slurm, setup, recordError);
    if (error.failed()) return fail(error, err, "farm: ");
    if (recordError.failed()) failLine(err, "farm: " + recordError.message);
    out << "glimmerflight: " << submittedLine(setup) << "\n" << std::flush;
    const FarmManifest& m = setup.manifest;
    if (o.noWait) {
        out << "glimmerflight: check it with: glimmerflight farm --status "
            << (m.arrayJob.empty() ? m.encodeJob : m.arrayJob) << "\n";
        return kExitOk;
    }
    installInterruptHandler();
    const FarmWait wait{o.pollSeconds, given.quiet, stderrIsTerminal(), pauseUnlessStopped};
    FarmLook look;
    error = waitForFarm(slurm, setup, wait, err, look);
    if (error.failed()) return fail(error, err);
    return report(setup, look, out, err);
}

}  // namespace gf
