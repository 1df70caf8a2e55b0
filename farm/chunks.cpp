// Chunk planning and the array index list.
#include "farm/chunks.h"

namespace gf {

// The index is not checked here and must lie in 0 to count() - 1. The last chunk may be short:
// frames 10 to 50 in chunks of 24 give 10 to 33 and 34 to 50.
Chunk ChunkPlan::chunk(int64_t index) const {
    Chunk c;
    c.index = index;
    c.first = rangeFirst + index * size;
    c.last = c.first + size - 1 < rangeLast ? c.first + size - 1 : rangeLast;
    return c;
}

std::vector<Chunk> ChunkPlan::all() const {
    std::vector<Chunk> chunks;
    const int64_t n = count();
    chunks.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) chunks.push_back(chunk(i));
    return chunks;
}

HostError planChunks(int64_t first, int64_t last, int64_t size, ChunkPlan& plan) {
    if (first < 0 || last < first) return HostError::usage("the frame range must be A:B with 0 <= A <= B");
    // This has to come before count(), which divides by size.
    if (size < 1) return HostError::usage("--chunk: a chunk holds at least one frame");
    ChunkPlan p;
    p.rangeFirst = first;
    p.rangeLast = last;
    p.size = size;
    // Frames 0 to 99 in chunks of 24 count as 99 / 24 + 1 = 5. The caller's plan is assigned only
    // after this check, so a refused one leaves it as it was.
    if (p.count() > kMaxChunks)
        return HostError::usage("--chunk " + std::to_string(size) + " cuts " + std::to_string(last - first + 1) +
                                " frames into " + std::to_string(p.count()) + " chunks, more than the " +
                                std::to_string(kMaxChunks) + " one array job takes; choose larger chunks");
    plan = p;
    return HostError::none();
}

// For 0, 2, 3, 4, 7 the result is "0,2-4,7"; no indices give an empty string.
std::string arrayIndexList(const std::vector<int64_t>& indices) {
    std::string list;
    size_t i = 0;
    while (i < indices.size()) {
        // j moves to the last index of the run that starts at i, and the next run starts just
        // after it.
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        if (!list.empty()) list += ',';
        list += std::to_string(indices[i]);
        if (j > i) list += '-' + std::to_string(indices[j]);
        i = j + 1;
    }
    return list;
}

bool parseNumber(const std::string& text, int64_t& value) {
    // Twelve digits stay far below the int64 limit, so the loop needs no overflow check.
    if (text.empty() || text.size() > 12) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// Parts are handed over as they are read, so each may already have seen the earlier ones when a
// later part makes this return false. Whether first is at most last is left to the callback.
bool forEachRange(const std::string& list, const std::function<bool(int64_t first, int64_t last)>& each) {
    size_t begin = 0;
    // The <= lets an empty list or a trailing comma produce one empty part, which parseNumber
    // refuses.
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        const std::string part = list.substr(begin, end - begin);
        // Only the first dash splits, so "1-2-3" fails on its second half "2-3".
        const size_t dash = part.find('-');
        int64_t a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!parseNumber(part, a)) return false;
            b = a;
        } else if (!parseNumber(part.substr(0, dash), a) || !parseNumber(part.substr(dash + 1), b)) {
            return false;
        }
        if (!each(a, b)) return false;
        begin = end + 1;
    }
    return true;
}

}  // namespace gf
