// Time as frei0r hosts give it, turned into the effect's time records: the
// caller's unit, the frame rate recovered from one instance's times, and the
// Speed value seen at each frame.
#ifndef GLIMMERFLIGHT_FREI0R_FRAME_CLOCK_H
#define GLIMMERFLIGHT_FREI0R_FRAME_CLOCK_H

#include <cstdint>
#include <map>
#include <vector>

namespace gf {

enum class TimeUnit { Seconds, Milliseconds };

// ffmpeg's filter library passes milliseconds; MLT and GStreamer seconds.
// The argument is the path of the library the call came from (dladdr).
TimeUnit timeUnitOfCaller(const char* libraryPath);
double secondsFrom(double time, TimeUnit unit);

struct FrameRate {
    uint32_t num = 0, den = 1;  // frames per second = num / den
    bool operator==(const FrameRate& o) const { return num == o.num && den == o.den; }
    bool operator!=(const FrameRate& o) const { return !(*this == o); }
};

// The records the effect reads its time from, in the kit's units as
// `glimmerflight render --fps N/D --frames f` sets them: hundredths of a
// frame while frame f fits them, else the rate's smallest units; valid is
// false where even those do not fit 32 bits.
struct TimeRecords {
    uint32_t timeScale = 0;
    int32_t timeStep = 0;
    int32_t currentTime = 0;
    bool valid = false;
};
TimeRecords timeRecordsOf(FrameRate rate, int64_t frame);

// Recovers a frame rate N/D from the times one instance is given, in any
// order. A rate is kept while every time seen so far lies on its frame grid.
// The common video rates (24, 25, 30, 50, 60 and the 1001-based ones) come
// first, then whole rates; a host that steps one frame at a time is
// recognised by its smallest step, and when no listed rate fits, the rate is
// the nearest fraction to that step.
struct FrameClock {
    struct Placed {
        FrameRate rate;
        int64_t frame = 0;
        bool onGrid = false;  // the time is a whole frame of the rate
    };
    // Records one more time (seconds, not negative) and places it.
    Placed place(double seconds);

    FrameClock();

private:
    struct Candidate {
        FrameRate rate;
        bool common;  // one of the usual video rates
        bool fits;    // every time so far lies on its grid
    };
    std::vector<Candidate> candidates;
    bool seenAny = false;
    double lastSeconds = 0.0;
    double smallestStep = 0.0;  // 0 until two different times were seen
    FrameRate choose() const;
};

// The Speed values seen per frame time, for the effect's summing of earlier
// frames after a jump: the value seen at that time, else the one seen at the
// nearest time.
struct SpeedRecord {
    void note(double seconds, int32_t raw);
    // fallback when nothing was seen yet.
    int32_t at(double seconds, int32_t fallback) const;

private:
    std::map<double, int32_t> seen;
};

}  // namespace gf

#endif
