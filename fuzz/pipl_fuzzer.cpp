// Fuzz target: any bytes read as a module's registration resource, the way
// `inspect` and the Windows loader read it, then shown as `inspect` shows it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipl/pipl_reader.h"
#include "cli/terminal_text.h"

using namespace gf;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "pipl fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the input's size, so that any read past it shows.
    const std::vector<uint8_t> bytes(data, data + size);
    PiplInfo info;
    std::string error;
    const bool ok = decodePipl(bytes.empty() ? nullptr : bytes.data(), bytes.size(), info, error);
    if (!ok) {
        if (error.empty()) fault("a refused list without a reason");
        return 0;
    }
    if (!error.empty()) fault("an accepted list with a reason");
    // What inspect prints must not drive the terminal, whatever the module
    // holds: nothing but its line ends may be a control character.
    std::string text = describePipl(info);
    for (char& c : text)
        if (c == '\n') c = ' ';
    if (printableText(text) != text) fault("control characters in the description");
    if (hexDump(bytes).size() != bytes.size() * 3) fault("a hex dump of the wrong length");
    return 0;
}
