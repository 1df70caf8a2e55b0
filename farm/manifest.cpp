// Writing and reading the farm manifest: one key=value a line, values to
// the end of the line (paths with line breaks are refused before).
#include "farm/manifest.h"

#include <cstdlib>
#include <map>

#include "farm/chunks.h"

namespace gf {

namespace {
// Turns a farm record into text and back, with this line as the mark of the format. text() writes
// the keys in a fixed order, but parseManifest gathers the lines in a map before it looks at them,
// so order does not matter, unknown keys are ignored and a repeated key keeps its last value. The
// numbers and the frame path are required; other fields come back empty when absent.
const char kFirstLine[] = "glimmerflight farm 1";

// The chunk list as sbatch --array was given it: ascending, distinct
// numbers and A-B ranges, each a chunk of a plan of count chunks. A list
// that is not so was not written by the farm; expanding it as it stands
// could name more tasks than memory holds.
bool chunkListFits(const std::string& list, int64_t count) {
    int64_t next = 0;  // the lowest chunk the next part may name
    return forEachRange(list, [&](int64_t a, int64_t b) {
        if (a < next || b < a || b >= count) return false;
        next = b + 1;
        return true;
    });
}

}  // namespace

std::string FarmManifest::text() const {
    return std::string(kFirstLine) + "\nfirst=" + std::to_string(plan.rangeFirst) +
           "\nlast=" + std::to_string(plan.rangeLast) + "\nchunk=" + std::to_string(plan.size) +
           "\nframes=" + frames + "\nvideo=" + video + "\njob=" + arrayJob + "\nchunks=" + chunkList +
           "\nencode=" + encodeJob + "\n";
}

HostError parseManifest(const std::string& text, FarmManifest& manifest) {
    std::map<std::string, std::string> fields;
    size_t begin = 0;
    bool first = true;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (first) {
            if (line != kFirstLine) return HostError::failure("not a glimmerflight farm record");
            first = false;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return HostError::failure("line '" + line + "' is not key=value");
        fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (first) return HostError::failure("empty");
    FarmManifest m;
    int64_t rangeFirst = 0, rangeLast = 0, size = 0;
    if (!parseNumber(fields["first"], rangeFirst) || !parseNumber(fields["last"], rangeLast) ||
        !parseNumber(fields["chunk"], size) || planChunks(rangeFirst, rangeLast, size, m.plan).failed())
        return HostError::failure("no valid frame range and chunk size");
    m.frames = fields["frames"];
    if (m.frames.empty()) return HostError::failure("no frame path");
    m.video = fields["video"];
    m.arrayJob = fields["job"];
    m.encodeJob = fields["encode"];
    for (const std::string* id : {&m.arrayJob, &m.encodeJob}) {
        int64_t ignored = 0;
        if (!id->empty() && !parseNumber(*id, ignored)) return HostError::failure("its job id '" + id->substr(0, 20) + "' is not a number");
    }
    if (m.arrayJob.empty() && m.encodeJob.empty()) return HostError::failure("it names no job");
    m.chunkList = fields["chunks"];
    if (!m.chunkList.empty() && !chunkListFits(m.chunkList, m.plan.count()))
        return HostError::failure("its chunk list '" + m.chunkList.substr(0, 60) + (m.chunkList.size() > 60 ? "..." : "") +
               "' is not a list of the run's own " + std::to_string(m.plan.count()) + " chunks");
    manifest = m;
    return HostError::none();
}

}  // namespace gf
