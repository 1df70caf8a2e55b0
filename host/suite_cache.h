// Host suites acquired on first use during one command and released together
// when the command ends.
#ifndef GLIMMERFLIGHT_SUITE_CACHE_H
#define GLIMMERFLIGHT_SUITE_CACHE_H

#include "host/host_api.h"

struct SuiteCache {
    struct Entry {
        const char* name;
        int32_t version;
        const void* suite;
    };
    enum { kMaxSuites = 4 };

    SPBasicSuite* broker = nullptr;
    Entry entries[kMaxSuites] = {};
    int count = 0;

    // A missing broker throws PF_Err_BAD_CALLBACK_PARAM.
    explicit SuiteCache(SPBasicSuite* basic);
    ~SuiteCache();
    SuiteCache(const SuiteCache&) = delete;
    SuiteCache& operator=(const SuiteCache&) = delete;

    // The suite, acquired now if it was not yet; a failed acquisition or a null
    // suite throws PF_Err_BAD_CALLBACK_PARAM.
    const void* acquire(const char* name, int32_t version);
    const PF_WorldSuite2* worldSuite();
    // Releases every acquired suite once, newest first.
    void releaseAll();
};

#endif
