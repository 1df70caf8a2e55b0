// A numbered PNG sequence into one video: a PNG-sequence Source feeding a
// video Sink with no effect between them, the frames sent byte for byte as a
// render to that video would have sent them.
#ifndef GLIMMERFLIGHT_PIPELINE_ENCODE_JOB_H
#define GLIMMERFLIGHT_PIPELINE_ENCODE_JOB_H

#include <ostream>
#include <string>

#include "hostkit/host_error.h"
#include "pipeline/render_job.h"

namespace gf {

struct EncodeJob {
    // The frames' path (with its frame field) as input, the frames, the rate,
    // the video's settings and its path as output.
    RenderJob frames;
    std::string audioFrom;      // the clip whose sound goes with the frames; empty: none
    bool removeFrames = false;  // remove the frames once the video is in place
};

// Encodes the frames; the count on err unless quiet. Usage-kind for what is
// refused before the first frame, failure for a frame or the encoder.
HostError runEncodeJob(const EncodeJob& job, std::ostream& err);

}  // namespace gf

#endif
