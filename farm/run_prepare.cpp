// A farm run up to its submission: the input and paths Slurm is handed, the
// chunks' job, the farm folder and the plan of chunks.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "farm/farm_run.h"
#include "farm/frame_check.h"
#include "imageio/image_sequence.h"
#include "pipeline/footage.h"
#include "pipeline/render_session.h"
#include "platform/platform.h"

namespace gf {

namespace {

std::string absolutePath(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(std::filesystem::u8path(path), ignored).lexically_normal().u8string();
}

// The running executable, which every chunk runs again on its node.
std::string currentProgram() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The chunks of the plan with a frame missing or cut short, and how many
// frames that makes.
std::vector<int64_t> chunksToRender(const FarmSetup& setup, int64_t& missingFrames) {
    std::vector<int64_t> chunks;
    missingFrames = 0;
    for (const Chunk& c : setup.manifest.plan.all()) {
        int64_t missing = 0;
        for (int64_t f = c.first; f <= c.last; ++f)
            if (!farmFrameDone(setup, f)) ++missing;
        if (missing > 0) chunks.push_back(c.index);
        missingFrames += missing;
    }
    return chunks;
}

}  // namespace

HostError checkFarmInput(FarmRequest& request, bool clipName) {
    struct stat info;
    const bool exists = stat(request.input.c_str(), &info) == 0;
    request.sequenceInput = !exists && hasSequenceField(request.input);
    if (!clipName && exists && !S_ISREG(info.st_mode))
        return HostError::usage("the input '" + request.input + "' is not a file");
    return HostError::none();
}

HostError checkFarmPaths(FarmRequest& request) {
    request.outputAsGiven = request.output;
    request.input = absolutePath(request.input);
    request.output = absolutePath(request.output);
    request.module = absolutePath(request.module);
    request.program = currentProgram();
    for (const std::string* path : {&request.input, &request.output, &request.module, &request.program}) {
        if (path->find('\n') != std::string::npos || path->find('\r') != std::string::npos)
            return HostError::usage("'" + *path + "': a path with a line break cannot be handed to Slurm");
    }
    const bool inputUnreadable = !request.sequenceInput && access(request.input.c_str(), R_OK) != 0;
    if (inputUnreadable || access(request.module.c_str(), R_OK) != 0)
        return HostError::usage("cannot read " + (inputUnreadable ? request.input : request.module) + ": " +
                                std::strerror(errno));
    return HostError::none();
}

RenderJob chunkJobFor(const RenderJob& asked, const FarmRequest& request, const std::string& frames) {
    RenderJob chunk = asked;
    chunk.input = request.input;
    chunk.output = frames;
    // frames is the farm's own pattern, checked when the run was planned.
    (void)parseFramePattern(frames, chunk.pattern);
    (void)outputFormatFor(frames, chunk.video, chunk.still);
    chunk.effect = request.module;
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

HostError farmPathsFor(const std::string& output, bool video, FarmPaths& paths) {
    const std::string folder = folderOf(output);
    std::string name = output.substr(folder.size() == 1 ? 1 : folder.size() + 1);
    FramePattern outputPattern;
    (void)parseFramePattern(output, outputPattern);
    if (outputPattern.suffix.find('/') != std::string::npos)
        return HostError::usage("the frame field must be in the file name, not a folder name");
    // OUTPUT.farm, with the frame field shown as #s.
    FramePattern namePattern;
    (void)parseFramePattern(name, namePattern);
    name = namePattern.prefix +
           (namePattern.hasField ? std::string(static_cast<size_t>(std::max(1, namePattern.width)), '#') : "") +
           namePattern.suffix;
    // The folder part holds no frame field, so its "%%" are plain percent signs.
    std::string folderPath;
    for (size_t i = 0; i < folder.size(); ++i) {
        folderPath += folder[i];
        if (folder[i] == '%' && i + 1 < folder.size() && folder[i + 1] == '%') ++i;
    }
    paths.folder = folderPath + (folderPath == "/" ? "" : "/") + name + ".farm";
    // -o is a pattern ("%%" for a percent sign); the video's own file name
    // and the farm folder are plain paths, the frames' pattern again a pattern.
    paths.videoFile = video ? outputPattern.pathFor(0) : std::string();
    std::string folderPattern;
    for (char c : paths.folder) folderPattern += c == '%' ? std::string("%%") : std::string(1, c);
    paths.frames = video ? folderPattern + "/frames/frame_%06d.png" : output;
    return HostError::none();
}

HostError planFarm(const FarmRequest& request, FarmSetup& setup, FarmPlanNote& note) {
    FarmPaths paths;
    HostError error = farmPathsFor(request.output, request.video, paths);
    if (error.failed()) return error.within("-o '" + request.outputAsGiven + "': ");
    FramePattern outputPattern;
    (void)parseFramePattern(request.output, outputPattern);
    error = checkOutputWritable(request.video ? paths.videoFile : outputPattern.pathFor(request.firstNumber));
    if (error.failed())
        return HostError{error.kind,
                         error.message + " (the output must be on storage that every node sees and can write)"};
    error = setup.folder.open(paths.folder);
    if (!error.failed() && request.video) error = setup.folder.openChild("frames", setup.framesFolder);
    if (error.failed()) return error;
    if (findProgramOnPath("sbatch").empty())
        return HostError::usage("sbatch is not on the PATH; farm submits to a Slurm cluster from one of its submit hosts");

    FarmManifest& m = setup.manifest;
    error = planChunks(request.firstNumber, request.lastNumber, request.chunkSize, m.plan);
    if (error.failed()) return error;
    m.frames = paths.frames;
    m.video = paths.videoFile;
    (void)parseFramePattern(m.frames, setup.frames);

    setup.chunks.clear();
    note = FarmPlanNote{};
    if (!request.resume) {
        for (int64_t i = 0; i < m.plan.count(); ++i) setup.chunks.push_back(i);
        return HostError::none();
    }
    if (request.video && fileWithContent(paths.videoFile)) {
        note.done = paths.videoFile + " is there already; nothing to resume";
        return HostError::none();
    }
    setup.chunks = chunksToRender(setup, note.missingFrames);
    // A video's frames may all be there while its encode job failed: the
    // encode job alone runs again.
    if (setup.chunks.empty() && !request.video) note.done = "every frame is there and complete; nothing to resume";
    return HostError::none();
}

}  // namespace gf
