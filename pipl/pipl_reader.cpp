// Decoder of the registration resource; shared by the Windows module loader and `inspect`.
#include "pipl/pipl_reader.h"

#include <cstdio>
#include <cstring>


namespace {

// Turns the raw bytes of a registration list into a PiplInfo, and turns that, or any bytes, into
// text for display. decodePipl checks the list header, then walks the records in order, keeping
// each one in the property list and passing those with a known key to interpret, which fills the
// matching field. The first problem stops the walk with a message in error. describePipl prints
// the fields and then the properties whose keys are not known, so it relies on the same key list
// as the decoder.
constexpr size_t kHeaderSize = 10;
// Four 4-byte fields: vendor, key, id and data length.
constexpr size_t kRecordHeaderSize = 16;

// The caller must make sure that four bytes are there.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Stored byte-reversed; turned back into the readable order.
std::string readCode(const uint8_t* p) {
    std::string code(4, ' ');
    // The stored bytes 'd', 'n', 'i', 'k' come out as "kind", the form in which keys are compared
    // below.
    for (int i = 0; i < 4; ++i) code[i] = static_cast<char>(p[3 - i]);
    return code;
}

// Plain ASCII without control characters; anything else (C1 controls in
// UTF-8 among it) is shown escaped.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

std::string quoted(const std::string& s) {
    std::string out;
    // The unsigned type matters for the escape: byte 0xE9 prints as \xe9, where a negative char
    // would be widened to more digits.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// Runs before the fixed-size reads in interpret, which index the data without checks of their own.
bool sizeIs(const PiplProperty& p, size_t expected, std::string& error) {
    if (p.data.size() == expected) return true;
    error = "property " + p.key + " has " + std::to_string(p.data.size()) + " bytes of data, expected " +
            std::to_string(expected);
    return false;
}

bool pascal(const PiplProperty& p, std::string& out, std::string& error) {
    // The first byte is the length, so a length of 5 needs at least 6 bytes of data. Emptiness is
    // tested first because that byte may not exist; bytes after the string are ignored.
    if (p.data.empty() || p.data[0] + 1u > p.data.size()) {
        error = "property " + p.key + " holds a string longer than its data";
        return false;
    }
    out.assign(reinterpret_cast<const char*>(p.data.data() + 1), p.data[0]);
    return true;
}

bool cString(const PiplProperty& p, std::string& out, std::string& error) {
    // An empty vector may have no storage at all, and memchr takes none.
    const void* end = p.data.empty() ? nullptr : std::memchr(p.data.data(), 0, p.data.size());
    if (end == nullptr) {
        error = "property " + p.key + " holds a string without its terminating zero";
        return false;
    }
    // The text ends at the first zero, and whatever follows it in the data is ignored.
    out.assign(reinterpret_cast<const char*>(p.data.data()), static_cast<const uint8_t*>(end) - p.data.data());
    return true;
}

// Returns false only when a known property has malformed data; error then names the property.
bool interpret(const PiplProperty& p, PiplInfo& info, std::string& error) {
    const std::string& k = p.key;
    if (k == "kind") {
        if (!sizeIs(p, 4, error)) return false;
        info.kind = readCode(p.data.data());
    } else if (k == "name") {
        return pascal(p, info.name, error);
    } else if (k == "catg") {
        return pascal(p, info.category, error);
    } else if (k == "8664") {
        return cString(p, info.entryPointX64, error);
    } else if (k == "eMNA") {
        return pascal(p, info.matchName, error);
    } else if (k == "eINF") {
        if (!sizeIs(p, 2, error)) return false;
        info.info = static_cast<uint16_t>(p.data[0] | p.data[1] << 8);
    } else {
        // The remaining known keys are all 32-bit numbers, so they differ only in the field they
        // fill and share one size check.
        uint32_t* field = k == "ePVR"   ? &info.interfaceMajor
                          : k == "eSVR" ? &info.interfaceMinor
                          : k == "eVER" ? &info.version
                          : k == "eGLO" ? &info.globalFlags
                          : k == "aeFL" ? &info.globalFlags2
                                        : nullptr;
        if (field == nullptr) return true;  // not ours to understand; kept in the list
        if (!sizeIs(p, 4, error)) return false;
        *field = readU32(p.data.data());
    }
    return true;
}

// This list must agree with the keys handled in interpret: decodePipl calls interpret only for
// keys found here, and describePipl lists the others as "other property".
const char* const kKnownKeys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR",
                                  "eVER", "eINF", "eGLO", "eMNA", "aeFL"};

bool known(const std::string& key) {
    for (const char* k : kKnownKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

bool decodePipl(const uint8_t* bytes, size_t size, PiplInfo& info, std::string& error) {
    // Clears results of an earlier call. After a failure, info may hold the properties read up to
    // that point.
    info = PiplInfo{};
    if (bytes == nullptr || size < kHeaderSize) {
        error = "the property list is shorter than its 10-byte header";
        return false;
    }
    const uint32_t listVersion = static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
    if (listVersion != 1) {
        error = "unsupported property list version " + std::to_string(listVersion);
        return false;
    }
    // The count follows the 2-byte version and four bytes that are not examined here.
    const uint32_t count = readU32(bytes + 6);
    // Every record takes at least its header, so a larger count cannot be genuine.
    if (count > (size - kHeaderSize) / kRecordHeaderSize) {
        error = "the property list claims " + std::to_string(count) + " properties but holds " + std::to_string(size) +
                " bytes";
        return false;
    }
    size_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // The count check allows for headers only, so data in earlier records can still leave too
        // little room here. The position never passes size, so the subtraction cannot wrap.
        if (size - at < kRecordHeaderSize) {
            error = "property " + std::to_string(i + 1) + " starts past the end of the list";
            return false;
        }
        PiplProperty p;
        p.vendor = readCode(bytes + at);
        p.key = readCode(bytes + at + 4);
        p.id = readU32(bytes + at + 8);
        const uint32_t length = readU32(bytes + at + 12);
        at += kRecordHeaderSize;
        // Comparing with the space left, rather than adding length to the position, keeps a huge
        // length from wrapping past the check.
        if (length > size - at) {
            error = "property " + quoted(p.key) + " claims " + std::to_string(length) +
                    " bytes of data, more than the list holds";
            return false;
        }
        p.data.assign(bytes + at, bytes + at + length);
        // The padding of the last record may be missing; nothing follows it.
        const size_t padded = (static_cast<size_t>(length) + 3) / 4 * 4;
        at += padded < size - at ? padded : size - at;
        if (known(p.key)) {
            // Only known keys must be unique, since a second one would overwrite the field set by
            // the first. The vendor is not compared, and unknown keys may repeat.
            for (const PiplProperty& seen : info.properties)
                if (seen.key == p.key) {
                    error = "property " + p.key + " appears twice";
                    return false;
                }
            if (!interpret(p, info, error)) return false;
        }
        // The move comes last because interpret and the duplicate check still need the property's
        // contents.
        info.properties.push_back(std::move(p));
    }
    return true;
}

std::string describePipl(const PiplInfo& info) {
    std::string out;
    // Shared by the formatted lines, whose length is bounded; text from the file is appended
    // straight to the string unless it is a four-character code.
    char line[160];
    auto text = [&](const char* label, const std::string& value) {
        out += label;
        out += ": ";
        out += printable(value) ? value : quoted(value);
        out += '\n';
    };
    auto hex = [&](const char* label, uint32_t value) {
        std::snprintf(line, sizeof line, "%s: 0x%08X\n", label, static_cast<unsigned>(value));
        out += line;
    };
    text("kind", info.kind + (info.isEffect() ? " (effect)" : " (not an effect)"));
    text("name", info.name);
    text("match name", info.matchName);
    text("category", info.category);
    text("entry point (Windows x64)", info.entryPointX64);
    std::snprintf(line, sizeof line, "interface version: %u.%u\n", static_cast<unsigned>(info.interfaceMajor),
                  static_cast<unsigned>(info.interfaceMinor));
    out += line;
    // major x 2^19 + minor x 2^15 + fix x 2^11 + stage x 2^9 + build
    static const char* const stages[] = {"development", "alpha", "beta", "release"};
    const uint32_t v = info.version;
    // 0x00090605 prints as 1.2.0 release, build 5: 0x80000 is major 1, 0x10000 is minor 2, 0x600
    // is stage 3 and 5 is the build. The two-bit mask keeps the index inside the four stage names.
    std::snprintf(line, sizeof line, "effect version: 0x%08X (%u.%u.%u %s, build %u)\n", static_cast<unsigned>(v),
                  static_cast<unsigned>(v >> 19), static_cast<unsigned>((v >> 15) & 0xF),
                  static_cast<unsigned>((v >> 11) & 0xF), stages[(v >> 9) & 0x3], static_cast<unsigned>(v & 0x1FF));
    out += line;
    std::snprintf(line, sizeof line, "info flags: 0x%04X\n", static_cast<unsigned>(info.info));
    out += line;
    hex("global flags", info.globalFlags);
    hex("global flags 2", info.globalFlags2);
    for (const PiplProperty& p : info.properties)
        if (!known(p.key)) {
            // Vendor and key are four bytes each, at most 16 characters once escaped, so the line
            // fits the buffer.
            std::snprintf(line, sizeof line, "other property: %s/%s, %zu bytes\n", quoted(p.vendor).c_str(),
                          quoted(p.key).c_str(), p.data.size());
            out += line;
        }
    return out;
}

std::string hexDump(const std::vector<uint8_t>& bytes) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        out += cell;
        // Sixteen bytes go on a line, and the last byte also ends its line: 18 bytes give a line
        // of 16 and a line of 2. Empty input gives an empty string.
        out += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
    }
    return out;
}
