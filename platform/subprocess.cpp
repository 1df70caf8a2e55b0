// What both forms of a child program share: reading is one primitive read
// per platform.
#include "platform/subprocess.h"

#include <algorithm>

namespace gf {

// Loops because one pipe read may bring less than asked: for 100 bytes, 60 may come first and 40
// next. On an error, got still counts the bytes already stored in data.
HostError Subprocess::read(uint8_t* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t n = 0;
        const HostError error = readSome(data + got, size - got, n, true);
        if (error.failed()) return error;
        if (n == 0) return HostError::endOfStream("its output ended");
        got += n;
    }
    return HostError::none();
}

// Output past the limit is still read, then dropped, so that the child never blocks on a full
// pipe.
HostError Subprocess::readAll(std::string& text, size_t most, bool stopEndsIt) {
    text.clear();
    uint8_t buffer[8192];
    for (;;) {
        size_t n = 0;
        const HostError error = readSome(buffer, sizeof buffer, n, stopEndsIt);
        if (error.failed()) return error;
        if (n == 0) return HostError::none();
        // With most at 10000, a first read of 8192 bytes is kept whole and the next adds at most
        // 1808.
        if (text.size() < most) text.append(reinterpret_cast<const char*>(buffer), std::min(n, most - text.size()));
    }
}

std::string lastLineOf(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Trailing breaks are already gone, so this finds the break before the last line.
    const size_t start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

}  // namespace gf
