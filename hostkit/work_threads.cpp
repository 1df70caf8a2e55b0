// The kit's work threads: one work pool per process, grown as calls need them.
#include "hostkit/work_threads.h"

namespace gf {

int kitDefaultThreads(const char* limit) {
#if GLIMMERFLIGHT_KIT_THREADS
    return limitedThreads(limit, processorCount());
#else
    (void)limit;
    return 1;
#endif
}

int kitPartsFor(size_t bytes, int threads) {
#if GLIMMERFLIGHT_KIT_THREADS
    if (threads <= 1 || bytes < kKitSplitBytes) return 1;
    const size_t byBytes = bytes / kKitPartBytes;
    int parts = threads > kMostWorkThreads ? kMostWorkThreads : threads;
    if (byBytes < static_cast<size_t>(parts)) parts = static_cast<int>(byBytes);
    return parts < 1 ? 1 : parts;
#else
    (void)bytes;
    (void)threads;
    return 1;
#endif
}

void kitRunParts(KitPart job, void* context, int parts) {
#if GLIMMERFLIGHT_KIT_THREADS
    if (parts > kMostWorkThreads) parts = kMostWorkThreads;
    // A host may name more threads than the limit, so the pool may grow to
    // the most any host asks for; it starts only those a call needs.
    static WorkPool pool(kMostWorkThreads - 1);
    pool.run(job, context, parts);
#else
    for (int i = 0; i < parts; ++i) job(context, i, parts);
#endif
}

}  // namespace gf
