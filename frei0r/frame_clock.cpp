// The caller's time unit, frame-rate recovery and the Speed record.
#include "frei0r/frame_clock.h"

#include "hostkit/time_units.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace gf {

namespace {

// How far a time may lie off a frame (in frames) and still be that frame:
// hosts compute times in doubles, and 24 against 24000/1001 differ by a
// thousandth of a frame after one frame.
constexpr double kFrameTolerance = 1e-4;

bool onGridOf(FrameRate rate, double seconds) {
    const double frames = seconds * rate.num / rate.den;
    return std::fabs(frames - std::round(frames)) <= kFrameTolerance;
}

// The nearest fraction p/q to x with q at most maxDen (continued fractions).
FrameRate nearestFraction(double x, uint32_t maxDen) {
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = x;
    for (int i = 0; i < 40; ++i) {
        const double whole = std::floor(rest);
        if (whole > 1e9) break;
        const uint64_t a = static_cast<uint64_t>(whole);
        const uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (q2 > maxDen) break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const double fraction = rest - whole;
        if (fraction < 1e-12 || std::fabs(static_cast<double>(p1) / q1 - x) <= 1e-12 * x) break;
        rest = 1.0 / fraction;
    }
    if (q1 == 0 || p1 == 0 || p1 > std::numeric_limits<uint32_t>::max()) return FrameRate{25, 1};
    return FrameRate{static_cast<uint32_t>(p1), static_cast<uint32_t>(q1)};
}

}  // namespace

TimeUnit timeUnitOfCaller(const char* libraryPath) {
    if (!libraryPath) return TimeUnit::Seconds;
    const char* slash = std::strrchr(libraryPath, '/');
    const char* base = slash ? slash + 1 : libraryPath;
    return std::strncmp(base, "libavfilter.so", 14) == 0 ? TimeUnit::Milliseconds : TimeUnit::Seconds;
}

double secondsFrom(double time, TimeUnit unit) { return unit == TimeUnit::Milliseconds ? time / 1000.0 : time; }

TimeRecords timeRecordsOf(FrameRate rate, int64_t frame) {
    TimeRecords r;
    const TimeUnits units = TimeUnits::forRun(rate.num, rate.den, frame);
    if (!units.reaches(frame)) return r;
    r.timeScale = units.timeScale;
    r.timeStep = units.timeStep;
    r.currentTime = units.timeOf(frame);
    r.valid = true;
    return r;
}

FrameClock::FrameClock() {
    // Ascending within each group: the lowest rate that fits is the frame
    // grid itself, not a finer one that also fits.
    static const FrameRate common[] = {{24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},
                                       {48000, 1001}, {48, 1},  {50, 1},  {60000, 1001}, {60, 1},
                                       {72, 1},       {90, 1},  {96, 1},  {100, 1},      {120000, 1001},
                                       {120, 1},      {144, 1}, {240, 1}};
    for (const FrameRate& r : common) candidates.push_back({r, true, true});
    for (uint32_t n = 1; n <= 240; ++n) {
        bool listed = false;
        for (const FrameRate& r : common) listed = listed || (r.den == 1 && r.num == n);
        if (!listed) candidates.push_back({FrameRate{n, 1}, false, true});
    }
}

FrameRate FrameClock::choose() const {
    // A host that gave two neighbouring frames shows the frame duration itself.
    if (smallestStep > 0.0) {
        for (bool common : {true, false})
            for (const Candidate& c : candidates)
                if (c.common == common && c.fits &&
                    std::fabs(smallestStep * c.rate.num / c.rate.den - 1.0) <= kFrameTolerance)
                    return c.rate;
    }
    // Otherwise (every n-th frame, or one time alone) the lowest usual rate
    // whose grid holds every time.
    for (const Candidate& c : candidates)
        if (c.common && c.fits) return c.rate;
    // An unusual rate: the step itself, as the nearest fraction.
    if (smallestStep > 0.0) return nearestFraction(1.0 / smallestStep, 1001);
    for (const Candidate& c : candidates)
        if (c.fits) return c.rate;
    return FrameRate{25, 1};
}

FrameClock::Placed FrameClock::place(double seconds) {
    if (seenAny) {
        const double step = std::fabs(seconds - lastSeconds);
        // Steps below a thousandth of a millisecond are the same time again.
        if (step > 1e-9 && (smallestStep == 0.0 || step < smallestStep * (1.0 - 1e-9))) smallestStep = step;
    }
    seenAny = true;
    lastSeconds = seconds;
    for (Candidate& c : candidates)
        if (c.fits && !onGridOf(c.rate, seconds)) c.fits = false;
    Placed p;
    p.rate = choose();
    const double frames = seconds * p.rate.num / p.rate.den;
    p.frame = frames < 9e18 ? std::llround(frames) : std::numeric_limits<int64_t>::max();
    p.onGrid = std::fabs(frames - std::round(frames)) <= kFrameTolerance;
    return p;
}

void SpeedRecord::note(double seconds, int32_t raw) { seen[seconds] = raw; }

int32_t SpeedRecord::at(double seconds, int32_t fallback) const {
    if (seen.empty()) return fallback;
    const auto after = seen.lower_bound(seconds);
    if (after == seen.end()) return std::prev(after)->second;
    if (after == seen.begin()) return after->second;
    const auto before = std::prev(after);
    // Halfway between two seen frames the earlier one holds.
    return (after->first - seconds) < (seconds - before->first) ? after->second : before->second;
}

}  // namespace gf
