// Strict text-to-number parsing for the command line and exact printing of
// 16.16 values.
#ifndef GLIMMERFLIGHT_CLI_NUMBERS_H
#define GLIMMERFLIGHT_CLI_NUMBERS_H

#include <cstdint>
#include <string>
#include <string_view>

// An optional sign and decimal digits, nothing else; false on empty text,
// junk or a value outside int64.
bool parseInteger(std::string_view text, int64_t& value);

// Decimal digits only (no sign), at most max; false otherwise.
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t& value);

// An optional sign, digits with an optional fraction (".5" and "5." too) and
// an optional exponent. No "inf", "nan", hex or locale forms; false on a
// value that is not finite.
bool parseDecimal(std::string_view text, double& value);

// Nearest integer, halves away from zero.
double roundHalfAway(double v);

// The exact decimal value of a 16.16 number, without trailing zeros
// (65536 -> "1", -98304 -> "-1.5").
std::string formatFixed(int64_t raw);

#endif
