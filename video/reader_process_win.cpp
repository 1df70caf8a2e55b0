// Windows has no reader process yet: clips are refused there with the reason.
#include "video/reader_process.h"

namespace {
const char kNotHere[] = "clip input is not available in the Windows build (use an image sequence)";
}

std::string startReader(const std::string&, const std::vector<std::string>&, ReaderProcess&) { return kNotHere; }
std::string readFromChild(ReaderProcess&, uint8_t*, size_t, size_t& got) {
    got = 0;
    return kNotHere;
}
std::string finishReader(ReaderProcess&) { return {}; }
void killReader(ReaderProcess&) {}
std::string runForOutput(const std::string&, const std::vector<std::string>&, std::string&) { return kNotHere; }
