// Where a run's frames go: still files in any format, encoded on writer
// threads and put in place in frame order, or one video through the encoder.
#ifndef GLIMMERFLIGHT_PIPELINE_SINK_H
#define GLIMMERFLIGHT_PIPELINE_SINK_H

#include <cstdint>
#include <memory>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/frame_writer.h"
#include "imageio/png_io.h"
#include "pipeline/memory_budget.h"
#include "pipeline/render_job.h"
#include "video/video_output.h"

namespace gf {

// Checked before anything is read or rendered: none when frames can be put
// in place at path, otherwise why not (input-kind: exit 2).
HostError checkOutputWritable(const std::string& path);

// --jobs 1 with --render-threads 1 and one instance: every part of the run
// that those options name, the writing and the rendering, on one thread.
inline bool runsOnOneThread(const RenderJob& job, const RunPlan& plan) {
    return job.jobs == 1 && job.renderThreads == 1 && plan.jobs == 1 && plan.lanes <= 1;
}

struct Sink {
    std::string encoder;  // the video encoder program, for a video
    VideoWriter video;
    std::unique_ptr<FrameWriter> stills;

    bool isVideo() const { return !encoder.empty(); }
    // Finds the encoder for a video of format: usage-kind with the advice
    // to install it when there is none.
    HostError findEncoder(VideoFormat format);
    // Starts the encoder writing the video at path (in a temporary beside it).
    HostError startVideo(const VideoSettings& settings, const std::string& path);
    // Writer threads and frame buffers as plan holds, for the job's still
    // frames of width x height, the first one firstFrame.
    HostError startStills(const RenderJob& job, int32_t width, int32_t height, bool deep, const RunPlan& plan);
    // One frame to the video, from a world or a picture.
    HostError addFrame(const PF_EffectWorld& world) { return video.addFrame(world); }
    HostError addImage(const PngImage& image) { return video.addImage(image); }
    // Waits for the still frames handed over (failure: the first write that
    // failed); none when there are no still frames.
    HostError finishStills();
    // Ends the video's input, waits for the encoder, puts the file in place.
    HostError finishVideo() { return video.finish(); }
    // Ends an unfinished video, leaving no temporary.
    void abandon() { video.abandon(); }
};

}  // namespace gf

#endif
