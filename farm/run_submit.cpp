// A planned farm run handed to Slurm: the chunks' array job, a video's
// encode job after it, and the run's record.
#include "farm/batch_script.h"
#include "farm/farm_run.h"

namespace gf {

namespace {

// A submission sbatch refused: a partition the cluster does not have, or no
// cluster to submit to, is the request's fault as much as a bad option;
// anything else is a failure.
HostError refusedSubmission(const HostError& error, const std::string& partition) {
    if (partitionRefused(error.message))
        return HostError::usage("--partition '" + partition + "': the cluster has no such partition (" +
                                error.message + ")");
    if (clusterUnreachable(error.message)) return HostError::usage("no Slurm cluster answers: " + error.message);
    return error;
}

}  // namespace

HostError submitFarm(const FarmRequest& request, const FarmCommands& commands, const SlurmClient& slurm,
                     FarmSetup& setup, HostError& recordError) {
    FarmManifest& m = setup.manifest;
    const std::string& folder = setup.folder.path;
    std::vector<std::string> common;
    if (!request.partition.empty()) common.push_back("--partition=" + request.partition);
    if (!request.timeLimit.empty()) common.push_back("--time=" + request.timeLimit);
    common.insert(common.end(), request.sbatchArgs.begin(), request.sbatchArgs.end());

    if (!setup.chunks.empty()) {
        ChunkScript chunk;
        chunk.plan = m.plan;
        // Not quiet: the summary line (with the pre-roll time) goes to the chunk log.
        chunk.render = {request.program, "render"};
        chunk.render.insert(chunk.render.end(), commands.render.begin(), commands.render.end());
        chunk.renderThreads = commands.renderThreads;
        HostError error = setup.folder.writeFile("chunks.sh", chunkScript(chunk), 0755);
        // Slurm opens the logs by name, following links: none may stand there.
        std::vector<std::string> logs;
        for (int64_t index : setup.chunks) logs.push_back("chunk-" + std::to_string(index) + ".log");
        if (!error.failed()) error = setup.folder.clearLinks(logs);
        // Requeueable whatever the cluster's default: a task whose node is
        // lost runs again elsewhere instead of failing the run.
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight",
                                               "--requeue",
                                               "--array=" + arrayIndexList(setup.chunks),
                                               "--cpus-per-task=" + std::to_string(request.cpus),
                                               "--chdir=" + folder,
                                               "--output=chunk-%a.log"};
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (!error.failed()) error = slurm.submit(sbatchArgs, folder + "/chunks.sh", m.arrayJob);
        if (error.failed()) return refusedSubmission(error, request.partition);
        m.chunkList = arrayIndexList(setup.chunks);
    }
    if (request.video) {
        std::vector<std::string> encode = {request.program, "encode", m.frames, "--frames",
                                           std::to_string(m.plan.rangeFirst) + ":" + std::to_string(m.plan.rangeLast),
                                           "-o", request.output, "--remove-frames"};
        encode.insert(encode.end(), commands.encode.begin(), commands.encode.end());
        HostError error = setup.folder.writeFile("encode.sh", commandScript(encode), 0755);
        if (!error.failed()) error = setup.folder.clearLinks({"encode.log"});
        std::vector<std::string> sbatchArgs = {"--job-name=glimmerflight-encode", "--requeue",
                                               "--cpus-per-task=" + std::to_string(request.cpus),
                                               "--chdir=" + folder, "--output=encode.log"};
        if (!m.arrayJob.empty()) sbatchArgs.push_back("--dependency=afterok:" + m.arrayJob);
        sbatchArgs.insert(sbatchArgs.end(), common.begin(), common.end());
        if (!error.failed()) error = slurm.submit(sbatchArgs, folder + "/encode.sh", m.encodeJob);
        if (error.failed()) {
            // Chunks without their encode job would render for nothing.
            if (!m.arrayJob.empty()) {
                slurm.cancel(m.arrayJob);
                error = HostError{error.kind, error.message + "; job " + m.arrayJob + " cancelled"};
            }
            return refusedSubmission(error, request.partition);
        }
    }
    recordError = setup.folder.writeFile(kManifestName, m.text(), 0644);
    if (recordError.failed())
        recordError = HostError{recordError.kind, recordError.message + " (farm --status will not find the job)"};
    return HostError::none();
}

std::string submittedLine(const FarmSetup& setup) {
    const FarmManifest& m = setup.manifest;
    const size_t chunks = setup.chunks.size();
    std::string line = "submitted job " + (m.arrayJob.empty() ? m.encodeJob : m.arrayJob);
    if (!m.arrayJob.empty())
        line += ": " + std::to_string(chunks) + " chunk" + (chunks == 1 ? "" : "s") + " of up to " +
                std::to_string(m.plan.size) + " frames";
    if (!m.encodeJob.empty()) line += (m.arrayJob.empty() ? ": " : ", then ") + std::string("encode job ") + m.encodeJob;
    return line + "; logs in " + setup.folder.path;
}

}  // namespace gf
