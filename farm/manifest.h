// The record a farm run leaves in its folder beside the output: the frame
// range and chunking, where the frames go and the jobs it submitted, so that
// `farm --status JOB` can find and check the frames of a job later.
#ifndef GLIMMERFLIGHT_FARM_MANIFEST_H
#define GLIMMERFLIGHT_FARM_MANIFEST_H

#include <string>

#include "farm/chunks.h"
#include "hostkit/host_error.h"

namespace gf {

struct FarmManifest {
    ChunkPlan plan;
    std::string frames;     // the chunks' -o: an absolute path with a frame field
    std::string video;      // the video the frames are encoded into; empty for PNG output
    std::string arrayJob;   // the array job of the chunks
    std::string chunkList;  // the chunks it was given, as for sbatch --array
    std::string encodeJob;  // the dependent encode job; empty for PNG output

    std::string text() const;
};

// The manifest's file name inside the farm folder.
constexpr const char* kManifestName = "farm.txt";
// The largest record read back: far more than the longest chunk list of a
// submission takes.
constexpr size_t kMaxManifestBytes = 4 << 20;

// Parses text written by FarmManifest::text. A record that is not so is a
// failure of the run that wrote it (not of the request that reads it).
HostError parseManifest(const std::string& text, FarmManifest& manifest);

}  // namespace gf

#endif
