// The shell scripts handed to sbatch. Every word that comes from the user
// (paths, keyframes, option values) is written single-quoted, so that the
// shell running the script takes it as one literal word and interprets
// nothing in it; only the script's own variables are expanded.
#ifndef GLIMMERFLIGHT_FARM_BATCH_SCRIPT_H
#define GLIMMERFLIGHT_FARM_BATCH_SCRIPT_H

#include <string>
#include <vector>

#include "farm/chunks.h"

namespace gf {

// One word for a POSIX shell: wrapped in single quotes, each ' inside
// written as '\''. The empty word becomes ''.
std::string shellQuote(const std::string& word);

// The words quoted and joined by spaces.
std::string shellWords(const std::vector<std::string>& words);

struct ChunkScript {
    ChunkPlan plan;
    // The render command up to its frame range: program, "render", the
    // input and every option but --frames, --preroll and the thread counts.
    std::vector<std::string> render;
    // Also hand the task's processor count to --render-threads.
    bool renderThreads = false;
};

// The array job's script: task N (SLURM_ARRAY_TASK_ID) renders chunk N of
// the plan with --preroll and one thread per processor Slurm gave it
// (SLURM_CPUS_PER_TASK, 1 when unset). Its output goes where sbatch puts it.
std::string chunkScript(const ChunkScript& script);

// A single job's script running one command.
std::string commandScript(const std::vector<std::string>& command);

}  // namespace gf

#endif
