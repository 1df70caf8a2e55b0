// Writing and reading the farm manifest: one key=value a line, values to
// the end of the line (paths with line breaks are refused before).
#include "farm/manifest.h"

#include <cstdlib>
#include <map>

namespace {
// Turns a farm record into text and back, with this line as the mark of the format. text() writes
// the keys in a fixed order, but parseManifest gathers the lines in a map before it looks at them,
// so order does not matter, unknown keys are ignored and a repeated key keeps its last value. The
// numbers and the frame path are required; other fields come back empty when absent.
const char kFirstLine[] = "glimmerflight farm 1";

}  // namespace

std::string FarmManifest::text() const {
    return std::string(kFirstLine) + "\nfirst=" + std::to_string(plan.rangeFirst) +
           "\nlast=" + std::to_string(plan.rangeLast) + "\nchunk=" + std::to_string(plan.size) +
           "\nframes=" + frames + "\nvideo=" + video + "\njob=" + arrayJob + "\nchunks=" + chunkList +
           "\nencode=" + encodeJob + "\n";
}

std::string parseManifest(const std::string& text, FarmManifest& manifest) {
    std::map<std::string, std::string> fields;
    size_t begin = 0;
    bool first = true;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (first) {
            if (line != kFirstLine) return "not a glimmerflight farm record";
            first = false;
            continue;
        }
        // Only the first '=' splits, so a path may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return "line '" + line + "' is not key=value";
        fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (first) return "empty";
    // Filled aside and copied at the end, so a failed parse leaves the caller's manifest
    // untouched.
    FarmManifest m;
    // A missing key reads as empty, which parseNumber refuses, as it does a minus sign.
    if (!parseNumber(fields["first"], m.plan.rangeFirst) || !parseNumber(fields["last"], m.plan.rangeLast) ||
        !parseNumber(fields["chunk"], m.plan.size) || m.plan.size < 1 || m.plan.rangeLast < m.plan.rangeFirst)
        return "no valid frame range and chunk size";
    m.frames = fields["frames"];
    if (m.frames.empty()) return "no frame path";
    m.video = fields["video"];
    m.arrayJob = fields["job"];
    m.chunkList = fields["chunks"];
    m.encodeJob = fields["encode"];
    manifest = m;
    return {};
}
