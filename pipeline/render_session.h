// One render run: the job's Source, the effect instances of the kit behind
// their hosts, and its Sink, from the input's first frame to the last frame
// written.
#ifndef GLIMMERFLIGHT_PIPELINE_RENDER_SESSION_H
#define GLIMMERFLIGHT_PIPELINE_RENDER_SESSION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/effect_module.h"
#include "pipeline/footage.h"
#include "pipeline/memory_budget.h"
#include "pipeline/progress.h"
#include "pipeline/render_job.h"
#include "pipeline/sink.h"
#include "pipeline/source.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_error.h"
#include "imageio/frame_writer.h"
#include "imageio/world_image.h"
#include "platform/platform.h"
#include "video/video_output.h"

namespace gf {

// Where the time of a render run went, for --stats.
struct RenderStats {
    double decode = 0, render = 0, encode = 0, write = 0, wait = 0;
    int64_t frames = 0;
    int jobs = 0;  // writer threads; 0 when the frames went to a video encoder
    int lanes = 1;  // effect instances rendering frames side by side

    void print(std::ostream& err, double total) const;
};

// One effect instance of a run and its thread. Of L lanes, lane k renders
// frames first + k, first + k + L, ... at full size and every other frame on
// a 1 x 1 layer, discarded, so that its sequence state is the one a single
// instance rendering every frame in order has.
struct RenderLane {
    std::unique_ptr<EffectHost> host;
    bool globalUp = false, sequenceUp = false;
    HostWorld tinyLayer, tinyOutput;  // the frames of the other lanes
    std::atomic<int64_t> current{0};  // the frame in the effect, for its callbacks
    // Every frame before this one has been rendered by this lane, at full
    // size or on the 1 x 1 layer: no lane's failure can still name it.
    std::atomic<int64_t> passed{0};
    double render = 0;                // seconds in the full-size renders
    int64_t frames = 0;               // full-size frames handed over
    // How the lane ended: the first of its own frames not done (INT64_MAX:
    // all done); a failure with the frame it names; or a stop asked for.
    int64_t notDone = INT64_MAX;
    int64_t failedFrame = INT64_MAX;
    HostError failure;
    bool interrupted = false;
    std::string where;  // of a stop
};

// The layers of a sequence or clip, decoded in frame order on their own
// thread ahead of the renders into a few reused worlds; each lane takes its
// frame's layer and gives it back once rendered.
struct LayerStream {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<HostWorld>> owned;
    std::vector<HostWorld*> free;
    std::map<int64_t, HostWorld*> ready;
    size_t capacity = 2;
    int64_t failedFrame = INT64_MAX;  // the first frame that could not be read
    HostError error;
    bool stop = false;
    double seconds = 0;  // reading and converting, on the decoder's thread
    // No decoder thread: each frame is read on the render thread when it is
    // wanted (a run held to one thread).
    bool readOnRender = false;
    std::thread thread;
    std::unique_ptr<StopWatch> stopWatch;  // wakes the waits above on a stop

    // A layer to read a frame into: one given back, else a new one. The
    // caller holds mutex.
    HostWorld* takeLayer() {
        if (free.empty()) {
            owned.push_back(std::make_unique<HostWorld>());
            return owned.back().get();
        }
        HostWorld* layer = free.back();
        free.pop_back();
        return layer;
    }
    // A read of frame into layer done: the layer ready for it, or given back
    // with the error kept. The caller holds mutex.
    void settle(int64_t frame, HostWorld* layer, const HostError& readError) {
        if (!readError.failed()) {
            ready[frame] = layer;
            return;
        }
        free.push_back(layer);
        failedFrame = frame;
        error = readError;
    }
};

// The input (a still, a sequence or a clip) and its layer, the effect
// instances behind kit hosts, and where the frames go: still files encoded on
// writer threads, or one video. open() reads the input's first frame, loads
// the module and sets the effect and the output up; run()
// is the frame loop; finish() puts the output in place and sets the effect
// down. Whatever is still up when a run stops early (the effect's sequence
// and global state, a video encoder) is undone by the destructor.
class RenderSession {
public:
    RenderSession(RenderJob job, std::ostream& err);
    // The job as the input settled it (its frames, rate and numbers).
    const RenderJob& job() const { return job_; }
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    HostError open();
    HostError run();
    HostError finish();
    // Takes the progress bar off the terminal, before a message or the summary.
    void clearProgress();
    // The summary line and, with --stats, the time of each phase.
    void report(std::ostream& err) const;

private:
    using Clock = std::chrono::steady_clock;

    HostError makeOutputFolders();
    HostError readInput();
    HostError setUpEffect();
    HostError setUpLane(RenderLane& lane, bool first);
    HostError startOutput();
    // A lane's frames from (with --preroll) frame 0 to the last; returns
    // when they are done or the run stops.
    void runLane(RenderLane& lane, int index);
    // One discarded render of frame on the lane's 1 x 1 worlds; false when the lane stops.
    bool renderTiny(RenderLane& lane, int64_t frame, bool prerolled, int index);
    // Records that the lane has rendered frame, and lets the writer put in
    // place what every lane has gone past.
    void lanePassed(RenderLane& lane, int64_t frame);
    bool renderFull(RenderLane& lane, int64_t frame);
    // Ends a lane at frame with a failure (stopAt_ asks the others to end
    // after their frames before it).
    void failLane(RenderLane& lane, int64_t frame, const HostError& error);
    bool laneGivesUp(const RenderLane& lane, int64_t frame) const;
    void decodeLayers();
    // The layer of frame from the stream; null when the lane stops.
    HostWorld* streamLayer(RenderLane& lane, int64_t frame);
    void stopStream();
    // The stop asked for, with where the run was and whether a frame was
    // being rendered (and so is not written).
    HostError stopped(const std::string& where, bool frameDropped = true);
    // A failed write of an earlier frame is reported before anything that
    // went wrong after it.
    HostError afterWrites(const HostError& error);

    RenderJob job_;
    std::ostream& err_;
    Clock::time_point start_ = Clock::now();
    RenderStats stats_;
    std::vector<std::string> madeFolders_;  // output folders this run made
    bool deep_ = false;
    Source source_;
    PngImage image_;  // the input frame being turned into the layer
    std::vector<ControlInfo> controls_;  // as the effect registered them
    RunPlan plan_;  // writers and frame buffers within --memory-limit, from the input's size
    ModuleScope module_;
    HostWorld layer_, output_;
    std::vector<std::unique_ptr<RenderLane>> lanes_;
    std::unique_ptr<ProgressDisplay> progress_;
    std::mutex progressMutex_;
    // Frames after this one are not rendered: a lane failed there.
    std::atomic<int64_t> stopAt_{INT64_MAX};
    std::unique_ptr<LayerStream> stream_;  // for a sequence or clip
    Sink sink_;
};

// Seconds on the steady clock since start, for the run's phases.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs job from its input to its last frame in place: open, the frame loop,
// finish; the summary (and with stats the phases) on err when it succeeds.
HostError runRenderJob(RenderJob job, std::ostream& err);

}  // namespace gf

#endif
