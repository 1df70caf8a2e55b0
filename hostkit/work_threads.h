// The threads the kit keeps for the callbacks' work on large worlds (fills):
// one work pool shared by every EffectHost in the process, its threads started
// on first use.
#ifndef GLIMMERFLIGHT_HOSTKIT_WORK_THREADS_H
#define GLIMMERFLIGHT_HOSTKIT_WORK_THREADS_H

#include <cstddef>
#include <cstdint>

#include "parallel/work_pool.h"

namespace gf {

#if GLIMMERFLIGHT_PARALLEL_THREADS
#define GLIMMERFLIGHT_KIT_THREADS 1
#endif

// Worlds of fewer bytes than this are filled on the calling thread alone:
// waking other threads costs more than they save.
constexpr size_t kKitSplitBytes = size_t(2) << 20;
// Each part of a split fill has at least this many bytes.
constexpr size_t kKitPartBytes = size_t(512) << 10;

// The thread count the kit works with when a host names none: the processors
// of the process's affinity mask (as the effect counts them), limited by limit (the value of
// GLIMMERFLIGHT_RENDER_THREADS, the effect's own limit) when that holds a whole
// number of 1 or more; 1 in a build without threads.
int kitDefaultThreads(const char* limit);

// How many parts a job of this many bytes is cut into with at most threads
// threads (the calling thread one of them); 1 means the calling thread alone.
int kitPartsFor(size_t bytes, int threads);

using KitPart = void (*)(void* context, int part, int parts);

// Runs part(context, i, parts) once for every i below parts and returns when
// all have returned. The first part runs on the calling thread, the others on the
// kit's threads; with parts 1, in a build without threads, or while another
// host's call holds the threads, every part runs on the calling thread, in
// order. The parts must not depend on each other.
void kitRunParts(KitPart part, void* context, int parts);

}  // namespace gf

#endif
