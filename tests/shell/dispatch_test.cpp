// The entry point driven like a host: every selector, the about text, the
// sequence state's life and the render's failure mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// The whole text is 124 characters. The comparisons are byte for byte, so the carriage returns and
// the two spaces before the bracket count as much as the words do.
const std::string kAboutPrefix =
    "Vantorel 1.8.3\rGlimmerflight, v2.1  (Wintel x64)\rVantorel Software\r\r"
    "Starfield simulation using layer pixels color and alpha.";

// Passes the same host records for every command, so a test varies only the selector and whatever
// it changed in the host beforehand. Tests that need a null or different record call MainEntry
// directly.
PF_Err run(FakeHost& h, int32_t cmd) { return MainEntry(cmd, &h.in, &h.out, h.params, &h.output.world, nullptr); }

// Starts the record of host calls afresh, counts included.
void forgetCalls(FakeHost& h) {
    // The call list and the per-call counts are separate records and must be cleared together, or
    // count() and calls would disagree. Handles and their live count are left alone, so a state
    // made earlier still exists afterwards.
    h.calls.clear();
    std::fill(std::begin(h.counts), std::end(h.counts), 0);
}

// Copies the raw record, so a later comparison notices a write to any field, including ones that
// no test names.
std::vector<uint8_t> bytesOf(const PF_OutData& out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&out);
    return std::vector<uint8_t>(p, p + sizeof out);
}

// A host with a sequence state that has already seen a frame, and output
// fields holding values that no command should invent.
struct PreparedHost {
    FakeHost h;
    PF_Handle firstHandle = nullptr;
    PreparedHost() {
        // The state has to exist before its contents can be set, and the record of calls is
        // cleared last so that preparing the host is not counted against the command under test.
        h.newSequenceState();
        h.state() = FakeHost::SequenceBlock{300, 0, 5.5};
        firstHandle = h.out.sequence_data;
        // The preset values make a write distinguishable from a leftover: flag 0x40 must survive
        // global setup's own flags, and a parameter count of 1 can only become 7 if parameter
        // setup stores it.
        h.out.out_flags = 0x40;
        h.out.num_params = 1;
        h.out.my_version = 0;
        forgetCalls(h);
    }
};

// Expects exactly one live handle, so a replaced state must already have been disposed of. The two
// assertions come first because state() is only meaningful once the outgoing handle is known to be
// the host's; a failed assertion leaves this helper, not the calling test.
void expectFreshState(FakeHost& h) {
    ASSERT_NE(h.out.sequence_data, nullptr);
    ASSERT_TRUE(h.handles.count(h.out.sequence_data) == 1) << "the outgoing handle is one the host made";
    EXPECT_EQ(h.state().lastTime, -1);
    EXPECT_EQ(h.state().travel, 0.0);
    EXPECT_EQ(h.liveHandles, 1);
}

struct SelectorCase {
    const char* name;
    int32_t selector;
    // Runs after the command, with copies of the output record and the pixels taken just before
    // it. Lambdas used here cannot capture, since they must convert to a plain function pointer;
    // everything they need arrives as an argument.
    void (*check)(PreparedHost& p, const std::vector<uint8_t>& outBefore, const std::vector<uint8_t>& pixelsBefore);
};

// The shared check for selectors that must have no effect: the output record, the host's call
// record, the pixels and the stored state all have to match what PreparedHost set up.
void expectNothingChanged(PreparedHost& p, const std::vector<uint8_t>& outBefore,
                          const std::vector<uint8_t>& pixelsBefore) {
    EXPECT_EQ(bytesOf(p.h.out), outBefore);
    EXPECT_TRUE(p.h.calls.empty());
    EXPECT_EQ(p.h.output.pixelBytes(), pixelsBefore);
    EXPECT_EQ(p.h.state().lastTime, 300);
    EXPECT_EQ(p.h.state().travel, 5.5);
}

// Selectors are written as numbers rather than constants, which pins the values the host sends.
// The last four rows lie outside the handled range; two of them share low bits with render (11 is
// 0x0B), so a selector cut down to a byte or stripped of its top bit would wrongly render.
const SelectorCase kSelectorCases[] = {
    {"about", 0,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>& pixelsBefore) {
         EXPECT_EQ(std::string(p.h.out.return_msg), kAboutPrefix);
         EXPECT_EQ(p.h.out.out_flags, 0x40);
         EXPECT_EQ(p.h.out.my_version, 0u);
         EXPECT_TRUE(p.h.calls.empty());
         EXPECT_EQ(p.h.output.pixelBytes(), pixelsBefore);
     }},
    {"global setup", 1,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         EXPECT_EQ(p.h.out.my_version, 0x00108600u);
         // With 0x40 already present the result is 0x02000046; a plain assignment would lose the
         // 0x40.
         EXPECT_EQ(p.h.out.out_flags, 0x02000006 | 0x40) << "the flags are added, not assigned";
         EXPECT_EQ(p.h.out.return_msg[0], '\0');
         EXPECT_TRUE(p.h.calls.empty());
     }},
    {"unused 2", 2, expectNothingChanged},
    {"global setdown", 3, expectNothingChanged},
    {"parameter setup", 4,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         EXPECT_EQ(p.h.count(HostCall::AddParam), 6);
         // One more than the six parameters added, because the input layer takes slot 0 without
         // being added.
         EXPECT_EQ(p.h.out.num_params, 7);
         EXPECT_EQ(p.h.out.sequence_data, p.firstHandle);
     }},
    {"sequence setup", 5,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         EXPECT_EQ(p.h.handles.count(p.firstHandle), 0u) << "the outgoing handle was disposed of";
         expectFreshState(p.h);
     }},
    {"sequence resetup", 6,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         EXPECT_EQ(p.h.handles.count(p.firstHandle), 0u) << "the incoming handle was disposed of";
         expectFreshState(p.h);
     }},
    {"sequence flatten", 7, expectNothingChanged},
    {"sequence setdown", 8,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         EXPECT_EQ(p.h.out.sequence_data, nullptr);
         EXPECT_EQ(p.h.liveHandles, 0);
         EXPECT_EQ(p.h.foreignHandleDisposals, 0);
     }},
    {"do dialog", 9, expectNothingChanged},
    {"frame setup", 10, expectNothingChanged},
    {"render", 11,
     [](PreparedHost& p, const std::vector<uint8_t>&, const std::vector<uint8_t>& pixelsBefore) {
         EXPECT_EQ(p.h.count(HostCall::Fill), 2) << "output and depth buffer cleared";
         EXPECT_NE(p.h.output.pixelBytes(), pixelsBefore);
         EXPECT_EQ(p.h.state().lastTime, 0) << "the frame at time 0 is now the last one rendered";
         EXPECT_EQ(p.h.count(HostCall::Acquire), 1);
         EXPECT_EQ(p.h.liveSuites, 0);
         EXPECT_EQ(p.h.liveWorlds, 0);
     }},
    {"12", 12, expectNothingChanged},
    {"-1", -1, expectNothingChanged},
    {"high bit with render's low bits", static_cast<int32_t>(0x8000000Bu), expectNothingChanged},
    {"render's low byte", 0x10B, expectNothingChanged},
};

}  // namespace

TEST(MainEntrySelectors, EveryCommandReturnsZeroWithItsEffect) {
    for (const SelectorCase& row : kSelectorCases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own host, because commands such as setdown and render change the state
        // that later rows would otherwise start from.
        PreparedHost p;
        const std::vector<uint8_t> outBefore = bytesOf(p.h.out);
        const std::vector<uint8_t> pixelsBefore = p.h.output.pixelBytes();
        EXPECT_EQ(run(p.h, row.selector), PF_Err_NONE);
        row.check(p, outBefore, pixelsBefore);
    }
}

TEST(MainEntrySelectors, MissingHostRecordsAreReportedNotFollowed) {
    // The selectors that the table above shows having an effect. The others do nothing, so they
    // have no record to miss.
    const int32_t acting[] = {0, 1, 4, 5, 6, 8, 11};
    for (int32_t cmd : acting) {
        SCOPED_TRACE(cmd);
        FakeHost h;
        EXPECT_EQ(MainEntry(cmd, nullptr, &h.out, h.params, &h.output.world, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(MainEntry(cmd, &h.in, nullptr, h.params, &h.output.world, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
        // Done last because it alters the host itself; the two calls before it need the utility
        // table intact so that the null argument is the only thing missing.
        h.in.utils = nullptr;
        EXPECT_EQ(run(h, cmd), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_TRUE(h.calls.empty());
    }
    // Render needs more records than the other commands. The host gets a valid sequence state
    // first, because a missing state yields the same error code and would hide which check
    // answered.
    FakeHost h;
    h.newSequenceState();
    forgetCalls(h);
    EXPECT_EQ(MainEntry(PF_Cmd_RENDER, &h.in, &h.out, nullptr, &h.output.world, nullptr),
              PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(MainEntry(PF_Cmd_RENDER, &h.in, &h.out, h.params, nullptr, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
    // Slot 6 is the last of the seven parameters, so finding it null means the whole array was
    // checked and not just its start.
    h.params[6] = nullptr;
    EXPECT_EQ(run(h, PF_Cmd_RENDER), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_TRUE(h.calls.empty());
}

// ---- about text ----

namespace {

struct AboutCase {
    const char* name;
    std::string incoming;  // the return message's bytes before the command
    bool terminated;       // false: all 256 bytes are text
    std::string expected;
};

std::vector<AboutCase> aboutCases() {
    // The message field holds 256 bytes, one of them for the terminator, so 255 remain for text.
    // The prefix takes 124, leaving room for 131 characters of the incoming message: 131 fit
    // exactly, and with 132 the final Z is dropped.
    const size_t room = 255 - kAboutPrefix.size();
    return {
        {"empty return message", "", true, kAboutPrefix},
        {"short note appended", "Note", true, kAboutPrefix + "Note"},
        {"exactly fills 255", std::string(room, 'a'), true, kAboutPrefix + std::string(room, 'a')},
        {"one over is cut", std::string(room, 'b') + "Z", true, kAboutPrefix + std::string(room, 'b')},
        {"long note cut at 255", std::string(200, 'c'), true, kAboutPrefix + std::string(room, 'c')},
        {"unterminated message", std::string(256, 'd'), false, kAboutPrefix + std::string(room, 'd')},
    };
}

}  // namespace

TEST(MainEntryAbout, TextByteForByteCutAt255) {
    // Without this the subtraction in aboutCases would wrap around to a huge unsigned size.
    ASSERT_LT(kAboutPrefix.size(), 255u);
    for (const AboutCase& row : aboutCases()) {
        SCOPED_TRACE(row.name);
        FakeHost h;
        // On the heap and exactly the record's size, so that reading past the
        // message's last byte is caught by the address sanitizer.
        auto out = std::make_unique<PF_OutData>();
        std::memset(out.get(), 0, sizeof *out);
        std::memcpy(out->return_msg, row.incoming.data(), row.incoming.size());
        // The unterminated row fills all 256 bytes, so it has no place for a terminator and relies
        // on the command to stop reading at the end of the field.
        if (row.terminated) out->return_msg[row.incoming.size()] = '\0';

        EXPECT_EQ(MainEntry(PF_Cmd_ABOUT, &h.in, out.get(), h.params, &h.output.world, nullptr), PF_Err_NONE);
        // Checked before the string is built from the field, since that constructor reads until it
        // meets a terminator.
        ASSERT_EQ(out->return_msg[row.expected.size()], '\0');
        EXPECT_EQ(std::string(out->return_msg), row.expected);
    }
}

namespace {
// Global because the host's table takes a plain function pointer, which cannot carry a counter of
// its own. The test resets it before use.
int hostSprintfCalls = 0;
// Formats exactly as the standard function would, so the text stays comparable while the count
// shows whether the call went through the host's table.
int countingSprintf(char* buffer, const char* format, ...) {
    ++hostSprintfCalls;
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}
}  // namespace

TEST(MainEntryAbout, FormattedByTheHostsSprintf) {
    FakeHost h;
    hostSprintfCalls = 0;
    h.utils.sprintf = countingSprintf;
    EXPECT_EQ(run(h, PF_Cmd_ABOUT), PF_Err_NONE);
    EXPECT_GT(hostSprintfCalls, 0);
    EXPECT_EQ(std::string(h.out.return_msg), kAboutPrefix);
}

// ---- sequence state ----

TEST(MainEntrySequence, SetupWithoutHandleCreatesA16ByteState) {
    FakeHost h;
    EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    ASSERT_EQ(h.callsOf(HostCall::NewHandle).size(), 1u);
    EXPECT_EQ(h.callsOf(HostCall::NewHandle)[0].a, 16);
    EXPECT_EQ(h.count(HostCall::DisposeHandle), 0);
    expectFreshState(h);
}

TEST(MainEntrySequence, SetupDisposesOfAPresentHandleFirst) {
    FakeHost h;
    h.newSequenceState();
    PF_Handle old = h.out.sequence_data;
    forgetCalls(h);
    EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    // Exactly two recorded calls, in this order: the old state is released before the new one is
    // requested, so the two never exist side by side.
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[0].call, HostCall::DisposeHandle);
    EXPECT_EQ(h.calls[1].call, HostCall::NewHandle);
    EXPECT_EQ(h.handles.count(old), 0u);
    EXPECT_EQ(h.foreignHandleDisposals, 0);
    expectFreshState(h);
}

TEST(MainEntrySequence, ResetupAlwaysYieldsAFreshState) {
    struct Row {
        const char* name;
        bool incoming;
        int32_t lastTime;
        double travel;
    };
    // The stored time and travel must not carry over: 2400 and 123456.25 come back as -1 and 0.
    // With no incoming state there is nothing to dispose of, yet a new one is still made.
    const Row rows[] = {
        {"state after frames", true, 2400, 123456.25},
        {"state already fresh", true, -1, 0.0},
        {"no incoming state", false, 0, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost h;
        if (row.incoming) {
            h.newSequenceState();
            h.state() = FakeHost::SequenceBlock{row.lastTime, 0, row.travel};
        }
        forgetCalls(h);
        EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_RESETUP), PF_Err_NONE);
        EXPECT_EQ(h.count(HostCall::DisposeHandle), row.incoming ? 1 : 0);
        EXPECT_EQ(h.count(HostCall::NewHandle), 1);
        EXPECT_EQ(h.foreignHandleDisposals, 0) << "nothing disposed twice";
        expectFreshState(h);
    }
}

TEST(MainEntrySequence, SetdownWithAndWithoutHandle) {
    {
        SCOPED_TRACE("with a handle");
        FakeHost h;
        h.newSequenceState();
        forgetCalls(h);
        EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_SETDOWN), PF_Err_NONE);
        EXPECT_EQ(h.count(HostCall::DisposeHandle), 1);
        EXPECT_EQ(h.out.sequence_data, nullptr);
        EXPECT_EQ(h.liveHandles, 0);
        EXPECT_EQ(h.foreignHandleDisposals, 0);
    }
    {
        SCOPED_TRACE("without a handle, stale outgoing value");
        FakeHost h;
        void* block = nullptr;
        h.in.sequence_data = nullptr;
        // The incoming handle is null while the outgoing field points at a local variable. Setdown
        // must not hand that pointer to the host, but must still clear the field.
        h.out.sequence_data = &block;  // not the host's to dispose of
        EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_SETDOWN), PF_Err_NONE);
        EXPECT_EQ(h.count(HostCall::DisposeHandle), 0);
        EXPECT_EQ(h.out.sequence_data, nullptr);
    }
}

TEST(MainEntrySequence, OutOfMemoryLeavesNoHandleAndSaysSo) {
    struct Row {
        const char* name;
        int32_t cmd;
        bool handlePresent;
    };
    const Row rows[] = {
        {"setup", PF_Cmd_SEQUENCE_SETUP, false},
        {"setup replacing a handle", PF_Cmd_SEQUENCE_SETUP, true},
        {"resetup", PF_Cmd_SEQUENCE_RESETUP, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost h;
        if (row.handlePresent) h.newSequenceState();
        h.out.out_flags = 0x2;
        // Armed only after any existing state has been made, so the allocation that fails is the
        // command's own.
        h.failOn(HostCall::NewHandle, 1);
        EXPECT_EQ(run(h, row.cmd), PF_Err_OUT_OF_MEMORY);
        EXPECT_STREQ(h.out.return_msg, "Out of memory.. 1:1");
        // The error bit is added to the flag already there, giving 0x102.
        EXPECT_EQ(h.out.out_flags, 0x2 | 0x100);
        // A state that was present has been disposed of by the time the allocation fails, so
        // keeping its handle in the field would leave a dangling pointer for the next command.
        EXPECT_EQ(h.out.sequence_data, nullptr) << "no disposed handle left behind";
        EXPECT_EQ(h.liveHandles, 0);
    }
}

TEST(MainEntrySequence, HandleThatCannotBeLockedIsGivenBack) {
    FakeHost h;
    // The allocation succeeds here and only the lock fails. The command reports it like a failed
    // allocation, and the live count of 0 shows that the new handle was disposed of.
    h.utils.host_lock_handle = [](PF_Handle) -> void* { return nullptr; };
    EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_SETUP), PF_Err_OUT_OF_MEMORY);
    EXPECT_STREQ(h.out.return_msg, "Out of memory.. 1:1");
    EXPECT_EQ(h.out.out_flags & 0x100, 0x100);
    EXPECT_EQ(h.out.sequence_data, nullptr);
    EXPECT_EQ(h.liveHandles, 0);
}

TEST(MainEntrySequence, FlattenKeepsTheStateAndItRendersOn) {
    FakeHost h;
    ASSERT_EQ(run(h, PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    // Setup writes the handle to the outgoing record only; the test plays the host's part by
    // handing it back as the incoming one for the commands that follow.
    h.in.sequence_data = h.out.sequence_data;
    ASSERT_EQ(run(h, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(run(h, PF_Cmd_SEQUENCE_FLATTEN), PF_Err_NONE);
    EXPECT_EQ(h.state().lastTime, 0);
    h.in.current_time = 100;
    ASSERT_EQ(run(h, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(h.state().lastTime, 100);
    EXPECT_EQ(h.state().travel, 65536.0) << "one frame at Speed 1.0 added to the stored travel";
    EXPECT_EQ(h.count(HostCall::Checkout), 0) << "the frame before was the last one: no parameter reads";
}

// ---- render failures ----

namespace {

// HostCode and HostZero both throw a PF_Err and differ only in value; Other is an exception type
// with no code to pass on.
enum class Throw { BadAlloc, HostCode, HostZero, Other };
enum class Point { OutputClear, DepthClear, Progress };

struct ThrowCase {
    const char* name;
    Throw what;
    PF_Err expected;
};

// A thrown host code comes back unchanged, except zero: returned as is, it would read as success,
// so it becomes a callback error.
const ThrowCase kThrowCases[] = {
    {"allocation failure", Throw::BadAlloc, PF_Err_OUT_OF_MEMORY},
    {"host code", Throw::HostCode, 1234},
    {"host code zero", Throw::HostZero, PF_Err_BAD_CALLBACK_PARAM},
    {"something else", Throw::Other, PF_Err_BAD_CALLBACK_PARAM},
};

struct PointCase {
    const char* name;
    Point where;
    // The output is cleared before the suite is acquired, so nothing is held there; the depth
    // buffer clear and the progress reports come after it, with one suite to give back.
    int64_t suitesHeld;  // acquired when the exception passes
};

const PointCase kPointCases[] = {
    {"at the output clear", Point::OutputClear, 0},
    {"at the depth buffer clear", Point::DepthClear, 1},
    {"at a progress report", Point::Progress, 1},
};

void throwNow(Throw what) {
    switch (what) {
    case Throw::BadAlloc:
        throw std::bad_alloc();
    case Throw::HostCode:
        throw PF_Err(1234);
    case Throw::HostZero:
        throw PF_Err(0);
    case Throw::Other:
        throw std::runtime_error("host library failed");
    }
}

// The test library finds these by argument type, so they must sit in the same namespace as the
// structs. Without them a failing case would be printed as raw bytes.
void PrintTo(const ThrowCase& t, std::ostream* os) { *os << t.name; }
void PrintTo(const PointCase& p, std::ostream* os) { *os << p.name; }

// Both clears are recorded as Fill calls, and the recorded value a tells them apart: 0 for the
// output, 1 for the depth buffer.
bool isPoint(Point where, const RecordedCall& c) {
    switch (where) {
    case Point::OutputClear:
        return c.call == HostCall::Fill && c.a == 0;
    case Point::DepthClear:
        return c.call == HostCall::Fill && c.a == 1;
    case Point::Progress:
        return c.call == HostCall::Progress;
    }
    return false;
}

}  // namespace

// Runs each of the four exceptions at each of the three points, twelve cases in all.
class MainEntryRenderThrow : public ::testing::TestWithParam<std::tuple<ThrowCase, PointCase>> {};

TEST_P(MainEntryRenderThrow, MapsTheExceptionAndReleasesEverySuite) {
    const ThrowCase& t = std::get<0>(GetParam());
    const PointCase& p = std::get<1>(GetParam());
    FakeHost h;
    h.newSequenceState();
    // Stays -1 if the chosen point is never reached, so the later comparison fails instead of
    // passing without an exception having been thrown.
    int64_t suitesWhenThrown = -1;
    // The hook runs inside the host call, so the exception travels out through the render code
    // just as one thrown by the host itself would.
    h.onCall = [&](const RecordedCall& c) {
        if (isPoint(p.where, c)) {
            suitesWhenThrown = h.liveSuites;
            throwNow(t.what);
        }
    };
    PF_Err err = PF_Err_NONE;
    // Nothing may escape the entry point, since the host expects an error code. The expected codes
    // are all nonzero, so a render that ignored the exception would fail the next check.
    EXPECT_NO_THROW(err = run(h, PF_Cmd_RENDER));
    EXPECT_EQ(err, t.expected);
    EXPECT_EQ(suitesWhenThrown, p.suitesHeld);
    EXPECT_EQ(h.liveSuites, 0);
    EXPECT_EQ(h.count(HostCall::Release), h.count(HostCall::Acquire));
    EXPECT_EQ(h.liveWorlds, 0) << "the depth buffer went back too";
}

INSTANTIATE_TEST_SUITE_P(, MainEntryRenderThrow,
                         ::testing::Combine(::testing::ValuesIn(kThrowCases), ::testing::ValuesIn(kPointCases)),
                         [](const ::testing::TestParamInfo<MainEntryRenderThrow::ParamType>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + " " +
                                                std::get<1>(info.param).name;
                             // Test names may hold only letters, digits and underscores, so a case
                             // becomes, for example, host_code_at_a_progress_report. The cast
                             // keeps isalnum within its defined range for negative characters.
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(MainEntryRender, HostFailuresComeBackAsCodes) {
    struct Row {
        const char* name;
        void (*prepare)(FakeHost& h);
        PF_Err expected;
        // Counts attempts, not successes: the missing world suite still gives 1. Zero means render
        // stopped before asking, as it does without a broker or a sequence state.
        int64_t acquisitions;
    };
    const Row rows[] = {
        {"no suite broker", [](FakeHost& h) { h.in.pica_basicP = nullptr; }, PF_Err_BAD_CALLBACK_PARAM, 0},
        {"no world suite", [](FakeHost& h) { h.worldSuiteMissing = true; }, PF_Err_BAD_CALLBACK_PARAM, 1},
        {"blend fails", [](FakeHost& h) { h.failOn(HostCall::Blend, 77); }, 77, 1},
        {"new world fails", [](FakeHost& h) { h.failOn(HostCall::NewWorld, PF_Err_OUT_OF_MEMORY); },
         PF_Err_OUT_OF_MEMORY, 1},
        {"no sequence state", [](FakeHost& h) { h.out.sequence_data = h.in.sequence_data = nullptr; },
         PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost h;
        // Every row starts from a host that could render, and prepare then breaks one thing. That
        // is why the state is made first, even for the row that takes it away.
        h.newSequenceState();
        row.prepare(h);
        // Clears the record only; a failure armed by prepare stays in force, as the expected 77
        // from the blend shows.
        forgetCalls(h);
        EXPECT_EQ(run(h, PF_Cmd_RENDER), row.expected);
        EXPECT_EQ(h.count(HostCall::Acquire), row.acquisitions);
        EXPECT_EQ(h.liveSuites, 0);
        EXPECT_EQ(h.liveWorlds, 0);
    }
}
