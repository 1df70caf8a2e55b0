// The steps of one farm run, each on its own: check the job's paths, plan
// the chunks, submit them, wait for them, verify what they left on disk. The
// farm command turns its options into a FarmRequest and calls them in this
// order; each step talks to Slurm only through the SlurmClient it is handed.
#ifndef GLIMMERFLIGHT_FARM_FARM_RUN_H
#define GLIMMERFLIGHT_FARM_FARM_RUN_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "farm/farm_folder.h"
#include "farm/manifest.h"
#include "farm/slurm.h"
#include "hostkit/host_error.h"
#include "pipeline/render_job.h"

namespace gf {

// What a farm run is asked to do, once the command has read its options.
struct FarmRequest {
    std::string input, output, module;  // absolute once checkFarmPaths has passed
    std::string program;                // the glimmerflight every chunk runs
    std::string outputAsGiven;          // -o as the user wrote it, for messages
    bool sequenceInput = false;         // the input names a sequence, not one file
    bool video = false;                 // -o names a video: PNG frames, then an encode job
    // The user's frame numbers (a plate's own file numbers).
    int64_t firstNumber = 0, lastNumber = 0;
    int64_t chunkSize = 24;
    int cpus = 4;
    std::string partition, timeLimit;
    std::vector<std::string> sbatchArgs;
    bool resume = false;
};

// The run's record, its folder and the chunks it works on.
struct FarmSetup {
    FarmManifest manifest;
    FramePattern frames;  // manifest.frames, parsed
    FarmFolder folder;    // OUTPUT.farm
    FarmFolder framesFolder;  // its frames/ for a video's PNG frames
    // The chunks to render (a plan), or those the array job was given (a
    // record read back).
    std::vector<int64_t> chunks;
};

// Before the input is opened: a folder is refused; a name that is no file
// but has a frame field is a sequence. clipName: the input is named as a clip.
HostError checkFarmInput(FarmRequest& request, bool clipName);

// The paths Slurm is handed made absolute and checked: free of line breaks,
// readable (a sequence's files are read by the chunks themselves).
HostError checkFarmPaths(FarmRequest& request);

// The job of one chunk, up to its frame range: the job asked for, rendering
// into frames with the request's input and module, less what the farm sets
// itself (frames, thread counts, progress display) and overwriting (a
// requeued chunk must be free to write its frames again). A video's
// background and encoder settings belong to the encode job.
RenderJob chunkJobFor(const RenderJob& asked, const FarmRequest& request, const std::string& frames);

// Where a run with this -o keeps its things: OUTPUT.farm beside it (the
// frame field shown as #s), the chunks' frame pattern, the video's file.
struct FarmPaths {
    std::string folder;
    std::string frames;
    std::string videoFile;  // empty for still frames
};
HostError farmPathsFor(const std::string& output, bool video, FarmPaths& paths);

// The plan of a run: its folder made, the chunks of the frame range, on
// --resume only those with a frame missing or cut short. When nothing is
// left to do, done says so (and nothing is to be submitted).
struct FarmPlanNote {
    std::string done;          // "every frame is there ..." on a resume with nothing missing
    int64_t missingFrames = 0;  // on --resume
};
HostError planFarm(const FarmRequest& request, FarmSetup& setup, FarmPlanNote& note);

// What the jobs run beyond the fixed words the farm gives them.
struct FarmCommands {
    // A chunk's arguments after "render", up to its frame range.
    std::vector<std::string> render;
    // The render spreads the effect over threads: hand it the task's processors.
    bool renderThreads = false;
    // The encode job's options beyond its frames and output (rate, sound,
    // background, encoder).
    std::vector<std::string> encode;
};

// The array job of the planned chunks, the encode job of a video after it,
// and the record farm --status reads. An encode job sbatch refuses cancels
// the array job already submitted. A record that cannot be written does not
// fail the run: recordError says so.
HostError submitFarm(const FarmRequest& request, const FarmCommands& commands, const SlurmClient& slurm,
                     FarmSetup& setup, HostError& recordError);
// "submitted job 12: 4 chunks of up to 24 frames, then encode job 13; logs in F"
std::string submittedLine(const FarmSetup& setup);

// How the farm's jobs stand after one look at the queue.
struct FarmLook {
    bool arrayQueued = false, arrayUnknown = false;
    TaskTally chunks;
    bool encodeQueued = false, encodeNeverSatisfied = false, encodeUnknown = false;
    std::vector<JobRecord> encodeRecords;
};
HostError lookAtFarm(const SlurmClient& slurm, const FarmSetup& setup, FarmLook& look);
// "job 12: chunks 3 done, 1 running, 0 pending, 0 failed; encode job 13 PENDING"
std::string progressLine(const FarmSetup& setup, const FarmLook& look);

struct FarmWait {
    int pollSeconds = 5;
    bool quiet = false;
    bool terminal = false;  // progress shown on one line rewritten in place
    // Waits about the seconds given; false when a stop was asked for.
    std::function<bool(int seconds)> pause;
};
// Looks at the jobs until the chunks and the encode job have left the
// queue, showing progress and each requeue on progress; an encode job
// that can never start (a chunk failed) is cancelled. look holds the last look.
HostError waitForFarm(const SlurmClient& slurm, const FarmSetup& setup, const FarmWait& wait, std::ostream& progress,
                      FarmLook& look);
// The pause of a real wait: short sleeps, ended by a stop request.
bool pauseUnlessStopped(int seconds);

// Whether frame f of the run is on disk in full: a PNG frame by its
// signature and end chunk, another format by reading it back.
bool farmFrameDone(const FarmSetup& setup, int64_t frame);

// The end of a run: each failed chunk named with its log (failedChunks),
// then every frame, or the video, checked on disk. On success done says
// what is there.
struct FarmVerdict {
    std::vector<std::string> failedChunks;
    std::string done;
};
HostError verifyFarm(const FarmSetup& setup, const FarmLook& look, FarmVerdict& verdict);

// The run of a job farm --status is asked about: its record found beside
// the script Slurm keeps for it.
HostError farmOfJob(const SlurmClient& slurm, const std::string& job, FarmSetup& setup);

// The Slurm clients on this host's PATH, each run from an argument vector.
SlurmClient slurmOnThisHost();

}  // namespace gf

#endif
