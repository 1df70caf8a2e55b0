// The wall clock of a test program, moved on at will: time(), gettimeofday()
// and clock_gettime(CLOCK_REALTIME) as every library of the process sees them
// (the program exports its own forms, which come first in the lookup), so a
// test shows that a later write keeps no date without waiting for one.
#ifndef GLIMMERFLIGHT_TESTS_SUPPORT_PINNED_CLOCK_H
#define GLIMMERFLIGHT_TESTS_SUPPORT_PINNED_CLOCK_H

#include <cstdint>

namespace gf {

// Moves the wall clock on by seconds (the steady clock is left alone).
void advanceWallClock(int64_t seconds);

// True when the libraries of the process see this clock: the time() found
// by a lookup from the top is this program's.
bool wallClockPinned();

}  // namespace gf

#endif
