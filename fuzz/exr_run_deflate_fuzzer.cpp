// Fuzz target: bytes of any shape, mostly runs or not, through the OpenEXR
// writer's run encoder. Whatever stream it makes must fit the room it was
// given and inflate through zlib to exactly the bytes; a stream it cannot fit
// is a 0, never a partial write past the room.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imageio/exr_run_deflate.h"

using namespace gf;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "run deflate fuzzer: %s\n", what);
    std::abort();
}

// Either the input's own bytes, or runs it describes: a byte and a length
// each, so that long runs, runs of 1 to 3 and runs across the longest match
// are all reached from short inputs.
std::vector<unsigned char> bytesOf(FuzzInput& in) {
    std::vector<unsigned char> bytes;
    if (in.byte() & 1) {
        while (!in.empty()) bytes.push_back(in.byte());
        return bytes;
    }
    while (!in.empty() && bytes.size() < (size_t(1) << 20)) {
        const unsigned char value = in.byte();
        const uint32_t kind = in.byte();
        const size_t length = kind < 0x80 ? kind % 5 + 1 : (kind < 0xF0 ? kind * 3 : size_t(in.u32() % 70000));
        bytes.insert(bytes.end(), length, value);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t roomChoice = in.byte();
    const std::vector<unsigned char> bytes = bytesOf(in);
    if (bytes.empty()) return 0;
    RunCounts counts;
    countRuns(bytes.data(), bytes.size(), counts);
    // The writer offers one byte less than the bytes; a tighter room must
    // give 0 or a stream that fits it.
    const size_t room = roomChoice < 0x80 ? bytes.size() - 1 + (bytes.size() == 1)
                                          : bytes.size() * (roomChoice % 16) / 16 + 1;
    const size_t guard = 64;
    std::vector<unsigned char> out(room + guard, 0xA5);
    const size_t made = runDeflateZlib(bytes.data(), bytes.size(), counts, out.data(), room);
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != 0xA5) fault("wrote past the room it was given");
    if (made == 0) return 0;
    if (made > room) fault("a stream larger than its room");
    std::vector<unsigned char> back(bytes.size() + 1);
    uLongf backSize = back.size();
    if (uncompress(back.data(), &backSize, out.data(), made) != Z_OK) fault("zlib refuses the stream");
    if (backSize != bytes.size() || std::equal(bytes.begin(), bytes.end(), back.begin()) == false)
        fault("the stream inflates to other bytes");
    return 0;
}
