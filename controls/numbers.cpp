// Strict number parsing: every character must belong to the number.
#include "controls/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace gf {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The number is built in v and copied out only at the end, so value keeps its old content on
// failure. Length is not limited, only the value, so leading zeros pass.
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Asks before multiplying whether v * 10 + digit would pass max, so v itself cannot
        // overflow. With max 255 and v 25, digit 5 gives 250 / 10 = 25 and passes, while digit 6
        // gives 249 / 10 = 24 and is refused.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A slash is looked for first, so "30/1.5" fails on the dot in its denominator. An "N/D" is not
// reduced: "50/2" gives 50 and 2. num and den are written only on success.
bool parseRate(std::string_view text, uint64_t maxNum, uint64_t maxDen, uint64_t& num, uint64_t& den) {
    uint64_t n = 0, d = 1;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    if (slash != std::string_view::npos) {
        if (!parseUnsigned(text.substr(0, slash), maxNum, n) || !parseUnsigned(text.substr(slash + 1), maxDen, d))
            return false;
    } else if (dot == std::string_view::npos) {
        if (!parseUnsigned(text, maxNum, n)) return false;
    } else {
        std::string_view whole = text.substr(0, dot), fraction = text.substr(dot + 1);
        // Trailing zeros say nothing ("29.970" is 29.97); a bare "30." is not a rate.
        while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
        // Seven places are more than any rate needs and keep 10^places far from overflow.
        if (whole.empty() || fraction.empty() || fraction.size() > 7) return false;
        uint64_t w = 0, f = 0;
        if (!parseUnsigned(whole, maxNum, w) || !parseUnsigned(fraction, 9999999, f)) return false;
        // Matched as text after the zeros are trimmed, so "29.970" finds its entry but "029.97"
        // does not and becomes 2997/100.
        static const struct {
            const char* text;
            uint64_t num;
        } kNtscRates[] = {{"23.976", 24000}, {"29.97", 30000}, {"47.952", 48000}, {"59.94", 60000}, {"119.88", 120000}};
        const std::string normal = std::string(whole) + "." + std::string(fraction);
        for (const auto& rate : kNtscRates) {
            if (normal == rate.text) {
                n = rate.num;
                d = 1001;
            }
        }
        // d is still 1 only when no table entry matched, as a match sets it to 1001.
        if (d == 1) {
            // The power of ten follows the number of digits, not the value of f, so leading zeros
            // count: "12.05" has f = 5 and d = 100, giving 1205/100.
            for (size_t i = 0; i < fraction.size(); ++i) d *= 10;
            n = w * d + f;  // w <= maxNum < 2^32 and d <= 10^7: no overflow
            // Euclid's algorithm leaves the greatest common divisor in a: 1205 and 100 give 5, so
            // the rate becomes 241/20.
            uint64_t a = n, b = d;
            while (b != 0) {
                const uint64_t r = a % b;
                a = b;
                b = r;
            }
            if (a > 1) n /= a, d /= a;
        }
    }
    // The limits are checked again because the table and the decimal arithmetic can exceed them:
    // "29.97" fails when maxDen is below 1001. "30/0" parses above and is stopped here.
    if (n == 0 || d == 0 || n > maxNum || d > maxDen) return false;
    num = n;
    den = d;
    return true;
}

// Only one sign is taken off, so "+-5" fails on its second sign and a lone "-" fails as empty
// text.
bool parseInteger(std::string_view text, int64_t& value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    // The negative side of int64 reaches one further than the positive side, so a minus sign
    // raises the limit by one.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (!parseUnsigned(text, limit, magnitude)) return false;
    // Negating in unsigned arithmetic keeps the lowest int64 value from overflowing, since its
    // magnitude has no positive int64 form.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool parseDecimal(std::string_view text, double& value) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        // The sign is handled here because from_chars does not accept a leading plus.
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Check the grammar by hand so that from_chars sees only plain decimals.
    size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++intDigits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && isDigit(body[i])) ++i, ++fracDigits;
    }
    // Digits on either side of the point are enough, but "." alone has none.
    if (intDigits + fracDigits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
        // Without this, from_chars would read "1e" as 1 and stop before the e.
        if (expDigits == 0) return false;
    }
    if (i != body.size()) return false;

    double v = 0.0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Values too large or too small for a double are not usable settings.
    if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return false;
    if (!std::isfinite(v)) return false;
    value = negative ? -v : v;
    return true;
}

double roundHalfAway(double v) { return std::round(v); }

std::string formatFixed(int64_t raw) {
    const bool negative = raw < 0;
    // Shifting a negative raw value would round downwards, turning -1.5 into -2 and a fraction, so
    // the sign is split off first. The unsigned subtraction also holds for the lowest int64.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude >> 16);
    const uint64_t fraction = magnitude & 0xFFFF;
    if (fraction != 0) {
        // fraction / 65536 = fraction * 5^16 / 10^16, exactly.
        std::string digits = std::to_string(fraction * 152587890625ULL);
        // The product has at most 16 digits, so the subtraction cannot wrap. Fraction 1 gives
        // 152587890625, 12 digits, and needs four zeros in front to keep its place value.
        digits.insert(0, 16 - digits.size(), '0');
        // A nonzero fraction has a nonzero digit to find, so the text after the point never ends
        // up empty.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

}  // namespace gf
