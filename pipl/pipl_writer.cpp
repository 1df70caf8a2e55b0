// The property list: a 10-byte header, then one record per property, each
// record's data padded with zeros so that the next record starts on 4 bytes.
#include "pipl/pipl_writer.h"

#include <cstring>

namespace {

// Codes are written byte-reversed: the host reads them as little-endian
// integers of the big-endian four-character constant.
void putCode(std::vector<uint8_t>& out, const char code[4]) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(code[i]));
}

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void padTo4(std::vector<uint8_t>& data) {
    while (data.size() % 4 != 0) data.push_back(0);
}

struct PropertyList {
    std::vector<uint8_t> records;
    uint32_t count = 0;

    void add(const char key[4], const std::vector<uint8_t>& data) {
        putCode(records, "8BIM");
        putCode(records, key);
        putU32(records, 0);
        putU32(records, static_cast<uint32_t>(data.size()));
        records.insert(records.end(), data.begin(), data.end());
        padTo4(records);
        ++count;
    }
};

bool plainText(const std::string& s) { return s.find('\0') == std::string::npos; }

// Length byte, the characters, zeros up to a multiple of 4 (counted in the length).
bool pascalString(const std::string& s, const char* what, std::vector<uint8_t>& data, std::string& error) {
    if (s.empty() || s.size() > 255 || !plainText(s)) {
        error = std::string(what) + " must be 1 to 255 characters without zero bytes";
        return false;
    }
    data.clear();
    data.push_back(static_cast<uint8_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    padTo4(data);
    return true;
}

std::vector<uint8_t> codeData(const char code[4]) {
    std::vector<uint8_t> data;
    putCode(data, code);
    return data;
}

std::vector<uint8_t> u32Data(uint32_t v) {
    std::vector<uint8_t> data;
    putU32(data, v);
    return data;
}

}  // namespace

bool buildPipl(const PiplIdentity& identity, std::vector<uint8_t>& bytes, std::string& error) {
    std::vector<uint8_t> name, matchName, category, entry;
    if (!pascalString(identity.name, "the name", name, error)) return false;
    if (!pascalString(identity.matchName, "the match name", matchName, error)) return false;
    if (!pascalString(identity.category, "the category", category, error)) return false;
    // A C identifier, zero-terminated; the host resolves it with the loader.
    if (identity.entryPoint.empty() || identity.entryPoint.size() > 255 || !plainText(identity.entryPoint)) {
        error = "the entry point must be 1 to 255 characters without zero bytes";
        return false;
    }
    entry.assign(identity.entryPoint.begin(), identity.entryPoint.end());
    entry.push_back(0);
    padTo4(entry);

    PropertyList list;
    list.add("kind", codeData("eFKT"));  // an effect
    list.add("name", name);
    list.add("catg", category);
    list.add("8664", entry);
    list.add("ePVR", u32Data(2));
    list.add("eSVR", u32Data(13));
    list.add("eVER", u32Data(identity.version));
    list.add("eINF", {0, 0});
    list.add("eGLO", u32Data(identity.globalFlags));
    list.add("eMNA", matchName);
    list.add("aeFL", u32Data(identity.globalFlags2));

    bytes.clear();
    putU16(bytes, 1);  // list version
    putU32(bytes, 0);
    putU32(bytes, list.count);
    bytes.insert(bytes.end(), list.records.begin(), list.records.end());
    return true;
}
