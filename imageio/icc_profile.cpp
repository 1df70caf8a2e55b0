// The profile's bytes, big-endian as the format has them.
#include "imageio/icc_profile.h"

#include <cmath>
#include <cstring>
#include <string>

namespace gf {

namespace {

// Builds an ICC profile byte by byte, and reads back which encoding a profile's red curve stands
// for. Bytes is an append-only buffer; each small builder fills one with a single tag element, and
// iccProfileFor joins header, tag table and element data in that order. Offsets in the table count
// from the start of the profile, so the table's length must be known before an element is placed.
// iccProfileEncoding walks the same layout in bytes it is given, checks each length before
// reading, and recognises Rec. 709 by comparing with curveType's own output.
struct Bytes {
    std::vector<uint8_t> data;
    void u8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void tag(const char* four) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(four[i]));
    }
    // Signed 16.16 fixed point, rounded to the nearest step: 1.0 becomes 0x00010000 and 0.9642
    // becomes 63190. A negative value keeps its two's complement bits through the int32_t.
    void s15f16(double v) { u32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)))); }
    void align() {
        while (data.size() % 4) u8(0);
    }
};

Bytes xyzType(double x, double y, double z) {
    Bytes b;
    b.tag("XYZ ");
    b.u32(0);
    b.s15f16(x);
    b.s15f16(y);
    b.s15f16(z);
    return b;
}

// The Rec. 709 result is also what iccProfileEncoding compares with byte for byte, so another
// entry count or rounding here would make profiles already written read as sRGB.
Bytes curveType(ColourSpace space) {
    Bytes b;
    b.tag("curv");
    b.u32(0);
    if (space == ColourSpace::linear) {
        b.u32(0);  // no entries: the identity
        return b;
    }
    constexpr uint32_t kEntries = 1024;
    b.u32(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Dividing by 1023, not 1024, makes the last entry stand for exactly 1.0.
        const double encoded = double(i) / (kEntries - 1);
        const double linear = space == ColourSpace::rec709 ? linearFromRec709(encoded) : linearFromSrgb(encoded);
        b.u16(static_cast<uint32_t>(std::lround(linear * 65535.0)));
    }
    return b;
}

Bytes textDescriptionType(const std::string& text) {
    Bytes b;
    b.tag("desc");
    b.u32(0);
    // The count includes the closing zero: 5 for "sRGB".
    b.u32(static_cast<uint32_t>(text.size() + 1));
    for (const char c : text) b.u8(static_cast<uint8_t>(c));
    b.u8(0);
    b.u32(0);  // no Unicode description
    b.u32(0);
    b.u16(0);  // no ScriptCode description
    b.u8(0);
    // This field keeps its 67 bytes even when its count is zero; a shorter element would be
    // malformed.
    for (int i = 0; i < 67; ++i) b.u8(0);
    return b;
}

Bytes textType(const std::string& text) {
    Bytes b;
    b.tag("text");
    b.u32(0);
    for (const char c : text) b.u8(static_cast<uint8_t>(c));
    b.u8(0);
    return b;
}

}  // namespace

std::vector<uint8_t> iccProfileFor(ColourSpace space) {
    const std::string name = space == ColourSpace::linear   ? "Rec. 709 primaries, linear"
                             : space == ColourSpace::rec709 ? "Rec. 709"
                                                            : "sRGB";
    // The Rec. 709 / sRGB primaries' XYZ under D65, adapted to D50 (Bradford).
    struct Element {
        const char* signature;
        Bytes bytes;
    };
    const Bytes curve = curveType(space);
    const Element elements[] = {
        {"desc", textDescriptionType(name)},
        {"cprt", textType("No copyright, use freely")},
        // The white the colourants add up to, so that grey stays grey.
        {"wtpt", xyzType(0.9642200, 1.0, 0.8252100)},
        {"rXYZ", xyzType(0.4360747, 0.2225045, 0.0139322)},
        {"gXYZ", xyzType(0.3850649, 0.7168786, 0.0971045)},
        {"bXYZ", xyzType(0.1430804, 0.0606169, 0.7141733)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
    };
    constexpr size_t kCount = sizeof elements / sizeof elements[0];
    // Tag data after the header (128 bytes) and the tag table; the three
    // curves share one copy.
    Bytes table, body;
    // With nine elements this is 128 + 4 + 108 = 240. It is a multiple of four, so aligning body
    // alone also aligns the offsets in the whole profile.
    const uint32_t dataStart = 128 + 4 + 12 * kCount;
    table.u32(kCount);
    // Zero means no curve placed yet; a real offset is at least dataStart.
    uint32_t curveOffset = 0;
    for (const Element& e : elements) {
        const bool isCurve = std::strcmp(e.signature + 1, "TRC") == 0;
        uint32_t offset;
        if (isCurve && curveOffset != 0) {
            offset = curveOffset;
        } else {
            // Padding goes in before the offset is taken and is left out of the recorded length.
            // For sRGB the description is 95 bytes at 240, so the next element starts at 336, not
            // 335.
            body.align();
            offset = dataStart + static_cast<uint32_t>(body.data.size());
            body.data.insert(body.data.end(), e.bytes.data.begin(), e.bytes.data.end());
            if (isCurve) curveOffset = offset;
        }
        table.tag(e.signature);
        table.u32(offset);
        table.u32(static_cast<uint32_t>(e.bytes.data.size()));
    }
    body.align();
    const uint32_t size = dataStart + static_cast<uint32_t>(body.data.size());

    Bytes header;
    header.u32(size);
    header.u32(0);           // no preferred colour management module
    header.u32(0x02100000);  // version 2.1
    header.tag("mntr");
    header.tag("RGB ");
    header.tag("XYZ ");
    for (const uint32_t v : {2027u, 1u, 1u, 0u, 0u, 0u}) header.u16(v);  // a fixed date
    header.tag("acsp");
    for (int i = 0; i < 7; ++i) header.u32(0);  // platform, flags, maker, model, attributes (8), intent
    header.s15f16(0.9642);                      // the connection space's illuminant, D50
    header.s15f16(1.0);
    header.s15f16(0.8249);
    header.u32(0);  // creator
    while (header.data.size() < 128) header.u8(0);

    std::vector<uint8_t> profile = header.data;
    profile.insert(profile.end(), table.data.begin(), table.data.end());
    profile.insert(profile.end(), body.data.begin(), body.data.end());
    return profile;
}

bool iccProfileEncoding(const uint8_t* p, size_t size, ColourSpace& space) {
    const auto big16 = [p](size_t at) { return uint32_t(p[at]) << 8 | p[at + 1]; };
    const auto big32 = [&big16](size_t at) { return big16(at) << 16 | big16(at + 2); };
    if (size < 132) return false;
    const uint32_t tags = big32(128);
    // Dividing the room left avoids a product that could wrap: 240 bytes allow at most nine
    // entries. Past this check every table entry lies inside the buffer.
    if (tags > (size - 132) / 12) return false;
    for (uint32_t i = 0; i < tags; ++i) {
        const size_t entry = 132 + size_t(i) * 12;
        if (std::memcmp(p + entry, "rTRC", 4) != 0) continue;
        const size_t at = big32(entry + 4), length = big32(entry + 8);
        // The offset is tested first so that size - at cannot wrap. Twelve bytes cover the type,
        // the reserved word and the curve's count.
        if (at > size || length > size - at || length < 12) return false;
        if (std::memcmp(p + at, "curv", 4) == 0) {
            const uint32_t count = big32(at + 8);
            if (count > (length - 12) / 2) return false;
            // A single entry is a gamma in 8.8 fixed point, so 0x0100 is 1.0. The count check
            // above ensures its two bytes are there.
            if (count == 0 || (count == 1 && big16(at + 12) == 0x0100)) {
                space = ColourSpace::linear;
                return true;
            }
            const Bytes rec709 = curveType(ColourSpace::rec709);
            // Only the generated curve's length is compared, so trailing bytes in the element do
            // not prevent a match.
            space = length >= rec709.data.size() && std::memcmp(p + at, rec709.data.data(), rec709.data.size()) == 0
                        ? ColourSpace::rec709
                        : ColourSpace::srgb;
            return true;
        }
        if (std::memcmp(p + at, "para", 4) == 0 && length >= 16) {
            // Function type 0 is a plain power curve with its gamma in 16.16, so 0x10000 is 1.0.
            space = big16(at + 8) == 0 && big32(at + 12) == 0x10000 ? ColourSpace::linear : ColourSpace::srgb;
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace gf
