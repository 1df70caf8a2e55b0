// Host time units for a frame rate.
#include "hostkit/time_units.h"

#include <limits>

namespace gf {

namespace {

// Euclid's algorithm; when a is less than b, the first pass just swaps them.
uint64_t greatestCommonDivisor(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

TimeUnits TimeUnits::forRate(uint64_t num, uint64_t den) {
    TimeUnits u;
    if (num == 0 || den == 0) return u;
    const uint64_t g = greatestCommonDivisor(num, den);
    num /= g;
    den /= g;
    // A whole rate is doubled on both sides so that half a frame is a whole number of units: 30/1
    // becomes 60/2, while 30000/1001 stays.
    if (den == 1) {
        num *= 2;
        den = 2;
    }
    if (num > std::numeric_limits<uint32_t>::max() || den > uint64_t(std::numeric_limits<int32_t>::max())) return u;
    u.timeScale = static_cast<uint32_t>(num);
    u.timeStep = static_cast<int32_t>(den);
    u.valid = true;
    return u;
}

TimeUnits TimeUnits::forRun(uint64_t num, uint64_t den, int64_t lastFrame) {
    // Dividing the limits by 100 keeps both products below within their types.
    if (num != 0 && den != 0 && num <= std::numeric_limits<uint32_t>::max() / 100 &&
        den <= uint64_t(std::numeric_limits<int32_t>::max()) / 100) {
        TimeUnits hundredths;
        hundredths.timeScale = static_cast<uint32_t>(100 * num);
        hundredths.timeStep = static_cast<int32_t>(100 * den);
        hundredths.valid = true;
        // 30/1 gives 3000/100 here; a run too long for that step falls back to forRate's smaller
        // one, 60/2.
        if (hundredths.reaches(lastFrame)) return hundredths;
    }
    return forRate(num, den);
}

int64_t TimeUnits::lastFrame() const {
    if (!valid || timeStep <= 0) return -1;
    // The last frame whose time still fits int32_t: a step of 1001 gives 2145338.
    return int64_t(std::numeric_limits<int32_t>::max()) / timeStep;
}

}  // namespace gf
