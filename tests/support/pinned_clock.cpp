// The pinned wall clock: the C library's clock plus an offset the test sets.
#include "tests/support/pinned_clock.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace gf {

namespace {

// Replaces the process's wall clock with the system's time plus an offset that a test can advance.
// time and gettimeofday both go through the clock_gettime defined here, so the offset is added in
// one place and the three agree. The offset is atomic because any thread may ask for the time
// during a change.
std::atomic<int64_t> offsetSeconds{0};

using ClockGetTime = int (*)(clockid_t, struct timespec*);

ClockGetTime systemClock() {
    // RTLD_NEXT skips this program's own definition; a default lookup could find the function
    // below and recurse without end.
    static const ClockGetTime next = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return next;
}

bool wallClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* now) {
    const ClockGetTime next = systemClock();
    const int result = next ? next(clock, now) : -1;
    // Only successful readings of the real-time clocks are shifted; monotonic ones pass through,
    // so timeouts keep their length.
    if (result == 0 && wallClock(clock)) now->tv_sec += static_cast<time_t>(offsetSeconds.load());
    return result;
}

__attribute__((visibility("default"))) int gettimeofday(struct timeval* now, void*) {
    struct timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0) return -1;
    // The C library declares now never null; the sanitizer build checks that.
    now->tv_sec = t.tv_sec;
    // Nanoseconds to whole microseconds, rounded down: 1999 becomes 1.
    now->tv_usec = static_cast<suseconds_t>(t.tv_nsec / 1000);
    return 0;
}

__attribute__((visibility("default"))) time_t time(time_t* out) {
    struct timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0) return static_cast<time_t>(-1);
    if (out != nullptr) *out = t.tv_sec;
    return t.tv_sec;
}

}  // extern "C"

// Calls add up: 10 and then 5 move the clock on by 15 seconds.
void advanceWallClock(int64_t seconds) { offsetSeconds.fetch_add(seconds); }

bool wallClockPinned() {
    // Looks the names up as a library would and compares addresses; if another definition came
    // first, the offset would not reach the libraries.
    return dlsym(RTLD_DEFAULT, "time") == reinterpret_cast<void*>(&time) &&
           dlsym(RTLD_DEFAULT, "clock_gettime") == reinterpret_cast<void*>(&clock_gettime);
}

}  // namespace gf
