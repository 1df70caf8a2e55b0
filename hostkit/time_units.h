// The host's time records for a frame rate: the units every front end gives
// the effect, and the frames they can reach.
#ifndef GLIMMERFLIGHT_HOSTKIT_TIME_UNITS_H
#define GLIMMERFLIGHT_HOSTKIT_TIME_UNITS_H

#include <cstdint>

namespace gf {

// A run's units are hundredths of a frame (time scale 100 N, step 100 D,
// frame f at 100 f D) while its last frame fits them, and otherwise the
// smallest units of the rate: N'/D' is N/D in lowest terms, frame f at f D'.
// The effect reads the time only as current time / time step (the frame
// number) and time step / time scale (the frame duration), both exact ratios
// of the same integers whatever common factor the units carry, so both give
// the same frames; the smallest reach the most frames in 32-bit times.
// One exception: the effect marks a fresh sequence as "time -1 rendered", so
// a step of 1 would make frame 0 of a fresh sequence look like the frame
// after that one; a reduced step of 1 is doubled (2N' units, step 2).
struct TimeUnits {
    uint32_t timeScale = 0;  // units per second
    int32_t timeStep = 0;    // units per frame
    bool valid = false;      // false for a rate of 0 or one whose units do not fit

    // The smallest units of a rate.
    static TimeUnits forRate(uint64_t num, uint64_t den);
    // The units of a run whose last frame is lastFrame: hundredths of a frame
    // where they reach it, else the smallest.
    static TimeUnits forRun(uint64_t num, uint64_t den, int64_t lastFrame);

    // The last frame whose time still fits the host's signed 32-bit time.
    int64_t lastFrame() const;
    bool reaches(int64_t frame) const { return valid && frame >= 0 && frame <= lastFrame(); }
    // The host time of a frame the units reach.
    int32_t timeOf(int64_t frame) const { return static_cast<int32_t>(frame * timeStep); }
};

}  // namespace gf

#endif
