// Strict text-to-number parsing for the command line and exact printing of
// 16.16 values.
#ifndef GLIMMERFLIGHT_CONTROLS_NUMBERS_H
#define GLIMMERFLIGHT_CONTROLS_NUMBERS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace gf {

// An optional sign and decimal digits, nothing else; false on empty text,
// junk or a value outside int64.
bool parseInteger(std::string_view text, int64_t& value);

// Decimal digits only (no sign), at most max; false otherwise.
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t& value);

// An optional sign, digits with an optional fraction (".5" and "5." too) and
// an optional exponent. No "inf", "nan", hex or locale forms; false on a
// value that is not finite.
bool parseDecimal(std::string_view text, double& value);

// A frame rate as a fraction: "N", "N/D", or a decimal "I.F". The decimals
// that editors and cameras write for the 1001-based rates (23.976, 29.97,
// 47.952, 59.94, 119.88) give 24000/1001 and so on; any other decimal gives
// its exact value in lowest terms (12.5 -> 25/2). False on other forms, zero,
// or a numerator or denominator above its maximum.
bool parseRate(std::string_view text, uint64_t maxNum, uint64_t maxDen, uint64_t& num, uint64_t& den);

// Nearest integer, halves away from zero.
double roundHalfAway(double v);

// The exact decimal value of a 16.16 number, without trailing zeros
// (65536 -> "1", -98304 -> "-1.5").
std::string formatFixed(int64_t raw);

}  // namespace gf

#endif
