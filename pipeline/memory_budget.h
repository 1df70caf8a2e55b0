// The memory a render run holds, counted buffer by buffer, and the writer
// pool that fits a budget. One place knows every buffer, so that whoever
// sizes the frames in flight asks here.
#ifndef GLIMMERFLIGHT_PIPELINE_MEMORY_BUDGET_H
#define GLIMMERFLIGHT_PIPELINE_MEMORY_BUDGET_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"
#include "imageio/still_output.h"

namespace gf {

// What decides a run's buffers, all known from the input's header.
struct RunShape {
    int32_t inputWidth = 0, inputHeight = 0;
    int32_t downsampleX = 1, downsampleY = 1;
    bool deep = false;        // 16-bit worlds
    int64_t frames = 1;       // frames rendered
    bool video = false;       // frames go to an encoder process instead of PNG writers
    bool opaqueVideo = true;  // three samples a pixel on the encoder's pipe instead of four
    // A sequence or clip: each frame is read while the run renders, so its
    // samples stay beside the frame buffers; a clip's decoder also hands
    // each frame over through a buffer of its packed samples.
    bool streamedInput = false;
    bool clipInput = false;
    StillFormat still = StillFormat::png;  // the frames' format when not a video
    int pngCompression = -1;               // the PNG frames' level; -1: the writers' default
    ExrCompression exrCompression = ExrCompression::zip;  // the OpenEXR frames' compression
};

// Bytes of one buffer of a run, as the host allocates it.
struct RunBuffers {
    int64_t baseline;     // the program, its libraries (the imaging library once loaded) and small allocations
    int64_t decoded;      // the input's samples, while the layer is made from them
    int64_t clipFrame;    // a clip's packed frame as its decoder gives it (0 for other inputs)
    int64_t world;        // the layer, and each frame buffer the same
    int64_t depthBuffer;  // the effect's scratch world (4 bytes a layer pixel)
    int64_t writer;       // one writer thread, beside the frame it writes (with the other
                          // still formats also its samples and the file encoded in memory)
    int64_t videoFrame;   // the packed frame on its way to the encoder
};
RunBuffers runBuffers(const RunShape& shape);

// The peak bytes of a run with jobs writer threads and worlds frame
// buffers (for a video: one frame buffer, and jobs is not used): the larger
// of the decode (samples and layer at once) and the render (layer, frame
// buffers, depth buffer, writers or the video frame; for a sequence or clip
// also the input frame's samples and a clip's packed frame). The encoder process of
// a video is not counted: it is another program. Each writer deflates a very
// large PNG frame on bandThreads threads, each with its own band buffers
// (0: as many as frameBandThreads gives jobs writers).
// With lanes effect instances, each has its own depth buffer and the frame
// it renders; a sequence or clip then has a layer per lane and one being decoded.
int64_t runMemoryBytes(const RunShape& shape, int jobs, int worlds, int bandThreads = 0, int lanes = 1);

struct RunPlan {
    int jobs = 0;    // writer threads; 0 when not even one frame fits
    int worlds = 0;  // frame buffers
    int64_t bytes = 0;
    int bandThreads = 1;  // each writer's threads for a very large frame's bands
    int lanes = 1;        // effect instances rendering frames side by side
};

// The most writers, up to wantedJobs and no more than frameWriters says keep
// the writing threads busy, and frame buffers, up to one a writer and a lane
// (and a spare unless the writers deflate on band threads) and never more
// than the frames, whose run fits within budget bytes; when even
// one writer does not fit with three buffers, fewer buffers are tried, down
// to one. Before a writer or buffer is given up, its band threads are
// halved down to one. plan.jobs is 0 when one frame cannot fit; plan.bytes is then what
// one frame needs.
// Up to wantedLanes effect instances (never more than the frames); lanes are
// given up, down to one, before writers are. wantedJobs bounds the writers'
// threads in all, band threads included (--jobs 1 is one writing thread).
RunPlan planRun(const RunShape& shape, int64_t budget, int wantedJobs, int wantedLanes = 1);

// The effect instances a run of shape uses when --instances is not given.
int automaticInstances(const RunShape& shape);

// The effect's threads for each frame when --render-threads is not given and
// lanes instances render: a few for a video, whose encoder needs the
// processors; 0 (one per processor) for a short run of one instance; else
// each instance's share of the processors, and half that when the still
// frames are many beside the processors, as frames side by side keep them
// busy better.
int automaticRenderThreads(const RunShape& shape, int lanes);

// The budget when none is given: a quarter of the machine's physical memory
// (1 GiB when it cannot be found).
int64_t defaultMemoryLimit();

// "N" bytes, or N with K, M, G or T (powers of 1024); fails as Usage with the reason.
HostError parseMemorySize(const std::string& text, int64_t& bytes);
// Bytes as the messages give them: "1.50 GiB", "320 MiB".
std::string formatBytes(int64_t bytes);

}  // namespace gf

#endif
