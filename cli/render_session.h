// One render run, from checked options to the last frame written.
#ifndef GLIMMERFLIGHT_CLI_RENDER_SESSION_H
#define GLIMMERFLIGHT_CLI_RENDER_SESSION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "cli/effect_module.h"
#include "cli/footage.h"
#include "cli/memory_budget.h"
#include "cli/progress.h"
#include "cli/render_options.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_error.h"
#include "imageio/frame_writer.h"
#include "imageio/world_image.h"
#include "video/video_output.h"

// Where the time of a render run went, for --stats.
// Checked before anything is read or rendered: empty when frames can be put
// in place at path, otherwise why not (usage-kind: exit 2).
HostError checkOutputWritable(const std::string& path);

struct RenderStats {
    double decode = 0, render = 0, encode = 0, write = 0, wait = 0;
    int64_t frames = 0;
    int jobs = 0;  // writer threads; 0 when the frames went to a video encoder

    void print(std::ostream& err, double total) const;
};

// The input (a still, a sequence or a clip) and its layer, the effect
// instance behind a kit host, and where the frames go: still files encoded on
// writer threads, or one video. open() reads the input's first frame, loads
// the module and sets the effect and the output up; run()
// is the frame loop; finish() puts the output in place and sets the effect
// down. Whatever is still up when a run stops early (the effect's sequence
// and global state, a video encoder) is undone by the destructor.
class RenderSession {
public:
    RenderSession(RenderOptions& options, std::ostream& err);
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

    HostError readInput();
    HostError setUpEffect();
    HostError startOutput();
    // Frames 0 .. first - 1 on a 1 x 1 layer, discarded (--preroll).
    HostError preroll();
    HostError renderFrame(int64_t frame);
    // The stop asked for, with where the run was and whether a frame was
    // being rendered (and so is not written).
    HostError stopped(const std::string& where, bool frameDropped = true);
    // A failed write of an earlier frame is reported before anything that
    // went wrong after it.
    HostError afterWrites(const HostError& error);

    RenderOptions& options_;
    std::ostream& err_;
    Clock::time_point start_ = Clock::now();
    RenderStats stats_;
    std::string encoder_;  // the video encoder program, when the output is a video
    bool deep_ = false;
    FootageInput input_;
    PngImage image_;  // the input frame being turned into the layer
    std::vector<ControlInfo> controls_;  // as the effect registered them
    RunPlan plan_;  // writers and frame buffers within --memory-limit, from the input's size
    ModuleScope module_;
    HostWorld layer_, output_;
    std::unique_ptr<EffectHost> host_;
    std::unique_ptr<ProgressDisplay> progress_;
    bool globalUp_ = false, sequenceUp_ = false;
    VideoWriter video_;
    std::unique_ptr<FrameWriter> writer_;
};

#endif
