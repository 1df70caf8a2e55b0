// Transfer functions and the sample conversions between them.
#include "imageio/colour_transfer.h"

#include <cmath>
#include <vector>

namespace gf {

namespace {

// Converts between encodings by way of linear light: toLinear decodes a value, fromLinear encodes
// it again. clamp01 holds values to 0..1 on the way and turns NaN into 0, because NaN > 0 is
// false. Whole pictures go through a table built from these two, single float values through
// reencoded or effectSampleOf. Nothing is kept between calls.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The path ends in ending, in any letter case (ending in lower case).
bool endsWith(const std::string& path, const char* ending) {
    const size_t n = std::char_traits<char>::length(ending);
    // Keeps the subtraction below from wrapping round when the path is shorter than the ending.
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

double toLinear(ColourSpace space, double v) {
    switch (space) {
        case ColourSpace::srgb: return linearFromSrgb(v);
        case ColourSpace::rec709: return linearFromRec709(v);
        // Linear needs no curve but still leaves through clamp01, so each encoding gives 0..1.
        case ColourSpace::linear: break;
    }
    return clamp01(v);
}

double fromLinear(ColourSpace space, double v) {
    switch (space) {
        case ColourSpace::srgb: return srgbFromLinear(v);
        case ColourSpace::rec709: return rec709FromLinear(v);
        case ColourSpace::linear: break;
    }
    return clamp01(v);
}

}  // namespace

// On an unknown name space keeps the value it had.
bool parseColourSpace(const std::string& name, ColourSpace& space) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "srgb") space = ColourSpace::srgb;
    else if (lower == "linear") space = ColourSpace::linear;
    else if (lower == "rec709") space = ColourSpace::rec709;
    else return false;
    return true;
}

const char* colourSpaceName(ColourSpace space) {
    switch (space) {
        case ColourSpace::srgb: return "srgb";
        case ColourSpace::linear: return "linear";
        case ColourSpace::rec709: return "rec709";
    }
    return "srgb";
}

double srgbFromLinear(double linear) {
    const double v = clamp01(linear);
    // A straight line near black, then a power curve; the two meet at about 0.04045, where
    // linearFromSrgb switches back. Linear 0.5 encodes to about 0.735.
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double linearFromSrgb(double encoded) {
    const double v = clamp01(encoded);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double rec709FromLinear(double linear) {
    const double v = clamp01(linear);
    // The line ends at 0.018 * 4.5 = 0.081, the threshold linearFromRec709 uses.
    return v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099;
}

double linearFromRec709(double encoded) {
    const double v = clamp01(encoded);
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}

int64_t convertColour(PngImage& image, ColourSpace from, ColourSpace to) {
    const uint32_t full = image.bitDepth == 16 ? 65535u : 255u;
    int64_t clipped = 0;
    const size_t pixels = image.samples.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* p = &image.samples[i * 4];
        // Counted before the samples change, and before the early return, so the count is right
        // even when nothing is converted.
        if (p[0] >= full || p[1] >= full || p[2] >= full) ++clipped;
    }
    if (from == to) return clipped;
    // One entry per sample value: at most 65536 conversions per picture.
    std::vector<uint16_t> table(full + 1);
    for (uint32_t s = 0; s <= full; ++s) {
        const double encoded = fromLinear(to, toLinear(from, double(s) / full));
        // At 8 bits, linear 55 is 0.2157 of full scale, encodes to about 0.502 in sRGB and is
        // stored as 128.
        table[s] = static_cast<uint16_t>(std::floor(encoded * full + 0.5));
    }
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            uint16_t& v = image.samples[i * 4 + size_t(c)];
            // A sample above the picture's depth is held at full scale, which keeps the index
            // inside the table.
            v = table[v <= full ? v : full];
        }
    return clipped;
}

double reencoded(double value, ColourSpace from, ColourSpace to) {
    // Equal encodings skip the round trip, whose powers could change the last digits, but the
    // value is still held to 0..1.
    return from == to ? clamp01(value) : fromLinear(to, toLinear(from, value));
}

uint16_t effectSampleOf(double value, ColourSpace from) {
    const double encoded = from == ColourSpace::srgb ? clamp01(value) : srgbFromLinear(toLinear(from, value));
    // An encoded 0.5 becomes 16384 of 32768 and then sample 32768. The largest product, 32768 *
    // 65535 plus 16384, still fits 32 bits.
    const uint32_t effect = static_cast<uint32_t>(std::floor(encoded * 32768.0 + 0.5));
    // The 16-bit sample the host turns back into exactly this value.
    return static_cast<uint16_t>((effect * 65535u + 16384u) / 32768u);
}

ColourSpace conventionalColourSpace(const std::string& path) {
    // Only the ending decides, in either letter case; the file is not opened.
    return endsWith(path, ".exr") || endsWith(path, ".hdr") ? ColourSpace::linear : ColourSpace::srgb;
}

}  // namespace gf
