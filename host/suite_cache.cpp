// Host suites acquired on first use and released together.
#include "host/suite_cache.h"

#include <cstring>

SuiteCache::SuiteCache(SPBasicSuite* basic) : broker(basic) {
    if (broker == nullptr) {
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    }
}

SuiteCache::~SuiteCache() { releaseAll(); }

// Names are compared by content, but an entry keeps the caller's pointer, so the name must outlive
// the cache, as a string literal does.
const void* SuiteCache::acquire(const char* name, int32_t version) {
    for (int i = 0; i < count; ++i) {
        if (entries[i].version == version && std::strcmp(entries[i].name, name) == 0) {
            return entries[i].suite;
        }
    }
    // The table is checked before the host is asked, because a suite acquired without a free entry
    // could never be released.
    if (count == kMaxSuites || broker->AcquireSuite == nullptr) {
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    }
    const void* suite = nullptr;
    SPErr err = broker->AcquireSuite(name, version, &suite);
    if (err != 0 || suite == nullptr) {
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    }
    entries[count++] = Entry{name, version, suite};
    return suite;
}

const PF_WorldSuite2* SuiteCache::worldSuite() {
    return static_cast<const PF_WorldSuite2*>(acquire(kPFWorldSuite, kPFWorldSuiteVersion2));
}

void SuiteCache::releaseAll() {
    // The count drops before each release, so a later call, such as the destructor's, finds
    // nothing left to release.
    while (count > 0) {
        --count;
        if (broker->ReleaseSuite != nullptr) {
            broker->ReleaseSuite(entries[count].name, entries[count].version);
        }
    }
}
