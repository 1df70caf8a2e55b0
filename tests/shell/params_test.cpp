// Parameter setup through the entry point: every field of every control the
// host receives, and the first failing addition ending the setup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

// Runs parameter setup by calling MainEntry directly and compares what the fake host received with
// a table of expected controls. kExpected holds one row per control in the order of registration;
// expectedDef turns a row into a complete record for a byte comparison, and the failure test reads
// the names from the same table. A changed control or a changed order therefore needs a matching
// change in the table. The second suite refuses one addition at a time and checks that setup stops
// there with the host's error.
PF_Err paramsSetup(FakeHost& h) {
    return MainEntry(PF_Cmd_PARAMS_SETUP, &h.in, &h.out, h.params, &h.output.world, nullptr);
}

struct ExpectedControl {
    const char* name;
    int32_t type;
    // Unsigned, because a hex constant such as 0xD8F00000 would be a narrowing error in the braces
    // of a signed field; expectedDef casts the bits back.
    uint32_t validMin, validMax, sliderMin, sliderMax, dephault;  // raw bits
    int16_t precision;
    int16_t displayFlags;
    int32_t flags;
};

// Type 2 rows hold 16.16 fixed-point numbers: 0x00640000 is 100, 0xFFFB0000 is -5 and 0xD8F00000
// is -10000. The type 1 row holds plain integers, so its 32 is just 32.
const ExpectedControl kExpected[] = {
    {"Scatter", 2, 0xD8F00000u, 0x27100000u, 0x00000000u, 0x00640000u, 0x00640000u, 1, 0, 0},
    {"Speed", 2, 0xFFFB0000u, 0x00050000u, 0xFFFE0000u, 0x00020000u, 0x00010000u, 2, 0, 0},
    {"Phase", 3, 0, 0, 0, 0, 0, 0, 0, 0x20},
    {"Grid Spacing", 1, 1, 32, 2, 6, 4, 0, 0, 0},
    {"Size", 2, 0x00140000u, 0x01900000u, 0x00320000u, 0x00C80000u, 0x00640000u, 1, 0, 0},
    {"Blend w. Original", 2, 0x00000000u, 0x00010000u, 0x00000000u, 0x00010000u, 0x00000000u, 1, 1, 0},
};

// The whole record as the host should see it, every unnamed byte zero.
PF_ParamDef expectedDef(const ExpectedControl& e, int32_t id) {
    PF_ParamDef d;
    // memset also clears padding and the unused part of the union, which memcmp in the test reads
    // too; setting the members alone would leave those bytes undefined.
    std::memset(&d, 0, sizeof d);
    d.uu.id = id;
    d.param_type = e.type;
    std::strcpy(d.name, e.name);
    d.flags = e.flags;
    if (e.type == 2) {
        // A control starts at its default, so value and dephault come from the same column.
        d.u.fd.value = static_cast<int32_t>(e.dephault);
        d.u.fd.valid_min = static_cast<int32_t>(e.validMin);
        d.u.fd.valid_max = static_cast<int32_t>(e.validMax);
        d.u.fd.slider_min = static_cast<int32_t>(e.sliderMin);
        d.u.fd.slider_max = static_cast<int32_t>(e.sliderMax);
        d.u.fd.dephault = static_cast<int32_t>(e.dephault);
        d.u.fd.precision = e.precision;
        d.u.fd.display_flags = e.displayFlags;
    } else if (e.type == 1) {
        d.u.sd.value = static_cast<int32_t>(e.dephault);
        d.u.sd.valid_min = static_cast<int32_t>(e.validMin);
        d.u.sd.valid_max = static_cast<int32_t>(e.validMax);
        d.u.sd.slider_min = static_cast<int32_t>(e.sliderMin);
        d.u.sd.slider_max = static_cast<int32_t>(e.sliderMax);
        d.u.sd.dephault = static_cast<int32_t>(e.dephault);
    } else {
        // Type 3 has no range here: the row's limits are not copied, and those bytes stay zero.
        d.u.ad.value = static_cast<int32_t>(e.dephault);
        d.u.ad.dephault = static_cast<int32_t>(e.dephault);
    }
    return d;
}

// The host's strcpy slot is a plain function pointer without a context argument, so the recorder
// finds its list through this global. Null means nothing is recorded.
std::vector<std::string>* copiedNames = nullptr;
char* recordingStrcpy(char* dst, const char* src) {
    if (copiedNames != nullptr) copiedNames->push_back(src);
    return std::strcpy(dst, src);
}

}  // namespace

TEST(ParamSetup, EveryFieldOfEveryControl) {
    FakeHost h;
    std::vector<std::string> names;
    copiedNames = &names;
    h.utils.strcpy = recordingStrcpy;
    h.out.num_params = 1;
    EXPECT_EQ(paramsSetup(h), PF_Err_NONE);
    // Cleared before the first ASSERT can leave the test early; otherwise the pointer would
    // outlive the local list it points to.
    copiedNames = nullptr;

    // Six added controls plus the input layer, which is parameter 0 and is not added by the setup.
    EXPECT_EQ(h.out.num_params, 7);
    // Fatal on purpose, since the loop below indexes six entries.
    ASSERT_EQ(h.addedDefs.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const ExpectedControl& e = kExpected[i];
        SCOPED_TRACE(e.name);
        const PF_ParamDef& got = h.addedDefs[i];
        // Ids start at 1: the first row, at index 0, must carry id 1 and the last one id 6.
        const int32_t id = static_cast<int32_t>(i) + 1;
        EXPECT_EQ(h.callsOf(HostCall::AddParam)[i].a, -1) << "appended";
        EXPECT_EQ(got.uu.id, id);
        EXPECT_EQ(got.param_type, e.type);
        EXPECT_STREQ(got.name, e.name);
        EXPECT_EQ(got.flags, e.flags);
        EXPECT_EQ(got.ui_flags, 0);
        // The type selects the union member to read; the third type has no branch and is covered
        // by the byte comparison alone.
        if (e.type == 2) {
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.value), e.dephault);
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.valid_min), e.validMin);
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.valid_max), e.validMax);
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.slider_min), e.sliderMin);
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.slider_max), e.sliderMax);
            EXPECT_EQ(static_cast<uint32_t>(got.u.fd.dephault), e.dephault);
            EXPECT_EQ(got.u.fd.precision, e.precision);
            EXPECT_EQ(got.u.fd.display_flags, e.displayFlags);
        } else if (e.type == 1) {
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.value), e.dephault);
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.valid_min), e.validMin);
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.valid_max), e.validMax);
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.slider_min), e.sliderMin);
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.slider_max), e.sliderMax);
            EXPECT_EQ(static_cast<uint32_t>(got.u.sd.dephault), e.dephault);
        }
        // Every other byte, value strings and union tail included, is zero.
        const PF_ParamDef want = expectedDef(e, id);
        // The checks above name the field that differs; this one catches bytes that no field check
        // reads.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Scatter", "Speed", "Phase", "Grid Spacing", "Size",
                                               "Blend w. Original"}))
        << "names copied with the host's string copy";
}

// The parameter is the zero-based position of the addition that the host refuses.
class ParamSetupFailure : public ::testing::TestWithParam<int> {};

TEST_P(ParamSetupFailure, FirstFailingAdditionEndsTheSetup) {
    const int failing = GetParam();
    FakeHost h;
    h.out.num_params = 1;
    // The error differs for each position, so a fixed error code could not pass. With failing = 2
    // the host returns 0x1F on the third addition: three calls are counted, two controls are kept
    // and setup must return 0x1F.
    h.failOn(HostCall::AddParam, 0x1D + failing, failing);
    EXPECT_EQ(paramsSetup(h), 0x1D + failing);
    EXPECT_EQ(h.count(HostCall::AddParam), failing + 1) << "no later control is offered";
    // Fatal, because the next loop reads this many names.
    ASSERT_EQ(h.addedParams.size(), static_cast<size_t>(failing));
    for (int i = 0; i < failing; ++i) EXPECT_EQ(h.addedParams[i], kExpected[i].name);
    EXPECT_EQ(h.out.num_params, 1) << "the count is left untouched";
}

// Range leaves out its end, so the positions are 0 to 5, one for each row of kExpected.
INSTANTIATE_TEST_SUITE_P(EachPosition, ParamSetupFailure, ::testing::Range(0, 6));
