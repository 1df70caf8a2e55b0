// Reads the "PIPL" resource straight out of a Windows module file, for
// `inspect` where the system's own loader is not available. Every offset in
// the file is checked against its size: the file may be anything.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipl/pipl_pe.h"
#include "pipl/pipl_constants.h"

namespace {

// Finds one registration resource in a Windows module held wholly in memory and copies out its raw
// bytes. The work is a chain in which each step gives the offsets for the next: the headers locate
// the resource directory and the section table, the section table turns loaded addresses into file
// offsets, and a three-level walk of the resource tree reaches the data. ResourceTree only refers
// to the Image, so the Image must outlive it. Failures come back as message text, and an empty
// string means success.
struct Image {
    std::vector<uint8_t> bytes;

    bool has(uint64_t offset, uint64_t size) const { return offset <= bytes.size() && size <= bytes.size() - offset; }
    // Neither reader checks bounds, so the caller must have covered the bytes first, with has() or
    // a check against the tree's size. Values are put together byte by byte as little-endian,
    // whatever the host's own order.
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    uint32_t u32(uint64_t at) const {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
};

struct Section {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Index of the resource entry among the optional header's data directories.
constexpr uint32_t kResourceDirectory = 2;
// In a tree entry this bit marks the first field as a name offset and the second as a subdirectory
// offset; the other 31 bits hold the offset.
constexpr uint32_t kHighBit = 0x80000000u;

// File offset of a range given by its address in the loaded image.
bool fileOffset(const Image& image, const std::vector<Section>& sections, uint32_t rva, uint32_t size,
                uint64_t& offset) {
    for (const Section& s : sections) {
        // Skipping lower addresses here keeps the unsigned subtraction below from wrapping.
        if (rva < s.virtualAddress) continue;
        const uint64_t into = rva - s.virtualAddress;
        // The range must fit in the bytes the section stores in the file, not just in its loaded
        // size. With virtualAddress 0x3000 and rawOffset 0x1200, address 0x3010 becomes offset
        // 0x1210.
        if (into + size > s.rawSize) continue;
        offset = static_cast<uint64_t>(s.rawOffset) + into;
        return image.has(offset, size);
    }
    return false;
}

// The resource tree: directories whose entries name a child by id or by a
// counted UTF-16 name; offsets count from the start of the tree.
struct ResourceTree {
    const Image& image;
    uint64_t base;
    uint64_t size;

    bool entries(uint32_t directory, uint32_t& first, uint32_t& count) const {
        // The first test guards the subtraction in the second, which would wrap for a directory
        // beyond the tree.
        if (directory > size || size - directory < 16 || !image.has(base + directory, 16)) return false;
        // Named entries and id entries are counted separately but form one run of 8-byte entries
        // after the 16-byte header.
        count = static_cast<uint32_t>(image.u16(base + directory + 12)) + image.u16(base + directory + 14);
        first = directory + 16;
        return static_cast<uint64_t>(count) * 8 <= size - first;
    }

    // The wanted name must be given in upper case, because only the letters from the file are
    // folded.
    bool nameIs(uint32_t nameField, const char* wanted) const {
        if (!(nameField & kHighBit)) return false;
        const uint64_t at = nameField & ~kHighBit;
        if (at + 2 > size) return false;
        const uint16_t length = image.u16(base + at);
        if (length != std::char_traits<char>::length(wanted) || at + 2 + 2ull * length > size) return false;
        for (uint16_t i = 0; i < length; ++i) {
            uint16_t c = image.u16(base + at + 2 + 2ull * i);
            if (c >= 'a' && c <= 'z') c = static_cast<uint16_t>(c - 'a' + 'A');  // names compare as the system does
            if (c != static_cast<unsigned char>(wanted[i])) return false;
        }
        return true;
    }

    // The child directory of the entry that matches, or false.
    bool child(uint32_t directory, const char* name, uint32_t id, bool anyId, bool wantDirectory,
               uint32_t& found) const {
        uint32_t first = 0, count = 0;
        if (!entries(directory, first, count)) return false;
        bool matched = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t nameField = image.u32(base + first + 8 * i);
            const uint32_t target = image.u32(base + first + 8 * i + 4);
            // A plain id has its high bit clear, so it cannot match an entry that has a name.
            const bool match = name ? nameIs(nameField, name) : (anyId || nameField == id);
            // An entry of the wrong kind is passed over, so data is not taken for a directory or
            // the reverse.
            if (!match || static_cast<bool>(target & kHighBit) != wantDirectory) continue;
            found = target & ~kHighBit;
            matched = true;
            // With anyId the scan goes on after a match, so the last fitting entry stands unless
            // 1033 turns up: languages 1031 and 1036 give 1036.
            if (!anyId || nameField == kPiplResourceLanguage) return true;  // US English preferred, as it was written
        }
        return matched;
    }
};

std::string readFile(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open effect module " + path;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A module of this program is well under a megabyte; refuse to slurp something huge.
    if (size < 0 || size > (std::streamoff(256) << 20)) return "effect module " + path + " is too large to inspect";
    in.seekg(0, std::ios::beg);
    image.bytes.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(image.bytes.data()), size))
        return "cannot read effect module " + path;
    return {};
}

}  // namespace

std::string readPiplFromPeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    if (path.empty()) return "cannot read effect module: empty path";
    Image image;
    std::string error = readFile(path, image);
    if (!error.empty()) return error;
    const std::string notModule = "effect module " + path + " is not a Windows module";
    // The 64 bytes also cover the four-byte field at 0x3C, which holds the offset of the PE
    // header.
    if (!image.has(0, 64) || image.bytes[0] != 'M' || image.bytes[1] != 'Z') return notModule;
    const uint64_t pe = image.u32(0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header, so the reads at pe + 6 and pe
    // + 20 stay inside.
    if (!image.has(pe, 24) || image.u32(pe) != 0x00004550) return notModule;  // "PE\0\0"
    const uint16_t sectionCount = image.u16(pe + 6);
    const uint16_t optionalSize = image.u16(pe + 20);
    const uint64_t optional = pe + 24;
    if (!image.has(optional, optionalSize) || optionalSize < 2) return notModule + " (damaged headers)";
    const uint16_t magic = image.u16(optional);
    // The directory count sits further in for the 64-bit header (0x20b) than for the 32-bit one
    // (0x10b); zero stands for an unknown format.
    const uint64_t countAt = magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0;
    if (countAt == 0 || optionalSize < countAt + 4) return notModule + " (damaged headers)";
    const uint32_t directoryCount = image.u32(optional + countAt);
    // For a 64-bit module this is 108 + 4 + 16 = 128, so the optional header must be at least 136
    // bytes long.
    const uint64_t resourceEntry = countAt + 4 + 8 * kResourceDirectory;
    if (directoryCount <= kResourceDirectory || optionalSize < resourceEntry + 8)
        return "effect module " + path + " has no resources";
    const uint32_t resourceRva = image.u32(optional + resourceEntry);
    const uint32_t resourceSize = image.u32(optional + resourceEntry + 4);
    if (resourceRva == 0 || resourceSize == 0) return "effect module " + path + " has no resources";

    // The table starts where the optional header ends by its declared size, which can vary.
    const uint64_t sectionTable = optional + optionalSize;
    if (!image.has(sectionTable, 40ull * sectionCount)) return notModule + " (damaged section table)";
    std::vector<Section> sections;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = sectionTable + 40ull * i;
        // The values follow the field order of Section; the file stores the virtual size, at 8,
        // before the address, at 12.
        sections.push_back({image.u32(at + 12), image.u32(at + 8), image.u32(at + 16), image.u32(at + 20)});
    }
    uint64_t base = 0;
    if (!fileOffset(image, sections, resourceRva, resourceSize, base))
        return "effect module " + path + " has a damaged resource section";

    const ResourceTree tree{image, base, resourceSize};
    const std::string missing =
        "effect module " + path + " has no registration resource (PIPL " + std::to_string(kPiplResourceId) + ")";
    uint32_t types = 0, languages = 0, entry = 0;
    // The levels are type, id and language, and only the language level points at a data entry
    // instead of a directory.
    if (!tree.child(0, kPiplResourceType, 0, false, true, types)) return missing;
    if (!tree.child(types, nullptr, kPiplResourceId, false, true, languages)) return missing;
    if (!tree.child(languages, nullptr, 0, true, false, entry)) return missing;
    if (static_cast<uint64_t>(entry) + 16 > resourceSize) return "effect module " + path + " has a damaged resource";
    // The data entry gives a loaded address, not an offset in the tree, so it needs its own pass
    // through fileOffset.
    const uint32_t dataRva = image.u32(base + entry);
    const uint32_t dataSize = image.u32(base + entry + 4);
    uint64_t data = 0;
    if (!fileOffset(image, sections, dataRva, dataSize, data))
        return "effect module " + path + " has a damaged registration resource: its data lies outside the file";
    // The output is assigned only here, so a failure leaves the caller's vector as it was.
    bytes.assign(image.bytes.begin() + static_cast<std::ptrdiff_t>(data),
                 image.bytes.begin() + static_cast<std::ptrdiff_t>(data + dataSize));
    return {};
}
