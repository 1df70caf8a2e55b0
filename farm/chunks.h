// How a frame range is cut into chunks, one Slurm array task each, and how
// a set of chunk numbers is written for sbatch --array.
#ifndef GLIMMERFLIGHT_FARM_CHUNKS_H
#define GLIMMERFLIGHT_FARM_CHUNKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// Chunk `index` renders frames first..last; chunk k of a plan starts at
// rangeFirst + k x size, so a task finds its frames from its index alone.
struct Chunk {
    int64_t index = 0;
    int64_t first = 0, last = 0;
};

struct ChunkPlan {
    int64_t rangeFirst = 0, rangeLast = 0;
    int64_t size = 1;

    int64_t count() const { return (rangeLast - rangeFirst) / size + 1; }
    Chunk chunk(int64_t index) const;
    std::vector<Chunk> all() const;
};

// The largest number of chunks one submission takes: Slurm's own limit on
// array indices (MaxArraySize) is rarely set higher.
constexpr int64_t kMaxChunks = 100000;

// Checks and builds a plan for frames first..last (first <= last) in chunks
// of size frames; a plan Slurm cannot take is a usage error.
HostError planChunks(int64_t first, int64_t last, int64_t size, ChunkPlan& plan);

// Ascending, distinct chunk numbers as sbatch --array writes them: runs of
// consecutive numbers as A-B, others single, separated by commas.
std::string arrayIndexList(const std::vector<int64_t>& indices);

// A whole number of digits only (at most 12), as Slurm and the farm record
// write job ids, task ids and frame numbers.
bool parseNumber(const std::string& text, int64_t& value);

// Walks a list of numbers and ranges, "3", "0-9", "0,2-5", handing each part
// to each as first and last (the same for a single number). False when a
// part is neither, or when each says no.
bool forEachRange(const std::string& list, const std::function<bool(int64_t first, int64_t last)>& each);

}  // namespace gf

#endif
