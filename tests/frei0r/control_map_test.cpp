// The frei0r doubles of the six controls: ranges and defaults from what the
// effect registers, clamping, NaN, extra turns of Phase, and the same 16.16
// value the command-line host makes of the same native number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "controls/controls.h"
#include "frei0r/control_map.h"
#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kOne = 65536;

// The definitions the effect adds in parameter setup.
std::vector<PF_ParamDef> registeredDefs() {
    FakeHost h;
    EXPECT_EQ(MainEntry(PF_Cmd_PARAMS_SETUP, &h.in, &h.out, h.params, &h.output.world, nullptr), PF_Err_NONE);
    return h.addedDefs;
}

// The scales as the module builds them: from those definitions.
std::vector<ControlScale> registeredScales() {
    std::vector<ControlScale> scales;
    for (const PF_ParamDef& d : registeredDefs()) {
        ControlScale s;
        EXPECT_TRUE(ControlScale::fromDefinition(d, s)) << d.name;
        scales.push_back(s);
    }
    EXPECT_EQ(scales.size(), 6u);
    return scales;
}

struct UnitCase {
    const char* name;
    int control;  // 0 Scatter .. 5 Blend
    double unit;
    int32_t raw;
};

TEST(Frei0rControlMap, UnitsGiveTheDocumentedRawValues) {
    const std::vector<ControlScale> scales = registeredScales();
    ASSERT_EQ(scales.size(), 6u);
    const UnitCase cases[] = {
        {"Scatter 0 is the low end", 0, 0.0, -10000 * kOne},
        {"Scatter 1 is the high end", 0, 1.0, 10000 * kOne},
        {"Scatter 0.505 is 100", 0, 0.505, 100 * kOne},
        {"Scatter -3 clamps to the low end", 0, -3.0, -10000 * kOne},
        {"Scatter NaN is the default", 0, kNaN, 100 * kOne},
        {"Speed 0.75 is 2.5", 1, 0.75, 163840},
        {"Speed 0.5 is 0", 1, 0.5, 0},
        {"Speed 250 clamps to 5", 1, 250.0, 5 * kOne},
        {"Speed -inf clamps to -5", 1, -std::numeric_limits<double>::infinity(), -5 * kOne},
        {"Speed NaN is the default 1", 1, kNaN, kOne},
        {"Speed 0.63 is 1.3 rounded to 16.16", 1, 0.63, 85197},
        {"Phase 0.25 is 90 degrees", 2, 0.25, 90 * kOne},
        {"Phase 2.5 is 900 degrees", 2, 2.5, 900 * kOne},
        {"Phase -3 is -1080 degrees", 2, -3.0, -1080 * kOne},
        {"Phase 250 stops at the 16.16 range", 2, 250.0, std::numeric_limits<int32_t>::max()},
        {"Phase -250 stops at the 16.16 range", 2, -250.0, std::numeric_limits<int32_t>::min()},
        {"Phase NaN is the default 0", 2, kNaN, 0},
        {"Grid 0 is 1", 3, 0.0, 1},
        {"Grid 1 is 32", 3, 1.0, 32},
        {"Grid 3/31 is 4", 3, 3.0 / 31.0, 4},
        {"Grid halfway rounds up", 3, 0.5, 17},
        {"Grid just below halfway rounds down", 3, 0.4999, 16},
        {"Grid 250 clamps to 32", 3, 250.0, 32},
        {"Grid -3 clamps to 1", 3, -3.0, 1},
        {"Grid NaN is the default 4", 3, kNaN, 4},
        {"Size 0 is 20", 4, 0.0, 20 * kOne},
        {"Size 80/380 is 100", 4, 80.0 / 380.0, 100 * kOne},
        {"Size 1 is 400", 4, 1.0, 400 * kOne},
        {"Size NaN is the default 100", 4, kNaN, 100 * kOne},
        {"Blend 0.5 is a half", 5, 0.5, kOne / 2},
        {"Blend 250 clamps to 1", 5, 250.0, kOne},
        {"Blend -3 clamps to 0", 5, -3.0, 0},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scales[c.control].rawFromUnit(c.unit), c.raw);
    }
}

TEST(Frei0rControlMap, DefaultsSurviveTheRoundTripThroughTheirDouble) {
    // A host that reads the defaults and sets them back must get the defaults.
    const std::vector<ControlScale> scales = registeredScales();
    for (size_t i = 0; i < scales.size(); ++i) {
        SCOPED_TRACE(i);
        const double unit = scales[i].unitFromRaw(scales[i].rawDefault);
        EXPECT_GE(unit, 0.0);
        EXPECT_LE(unit, 1.0);
        EXPECT_EQ(scales[i].rawFromUnit(unit), scales[i].rawDefault);
    }
}

TEST(Frei0rControlMap, TheReadyFormulaGivesTheCommandLineHostsValue) {
    // unit = (v - low) / (high - low) for a number v the user would give the
    // command line, across each range in small steps.
    const std::vector<ControlScale> scales = registeredScales();
    // The command-line host's own reading of the same definitions.
    const std::vector<ControlInfo> cliControls = controlsFromParams(registeredDefs());
    ASSERT_EQ(cliControls.size(), 6u);
    struct Sweep {
        int control;
        double from, to, step;
    };
    const Sweep sweeps[] = {
        {0, -10000.0, 10000.0, 7.25}, {0, -3.0, 3.0, 0.001},   {1, -5.0, 5.0, 0.001},
        {4, 20.0, 400.0, 0.013},      {5, 0.0, 1.0, 0.0005},
    };
    int compared = 0;
    for (const Sweep& s : sweeps) {
        const ControlScale& scale = scales[s.control];
        const ControlInfo& cli = cliControls[s.control];
        for (int k = 0;; ++k) {
            const double v = s.from + k * s.step;
            if (v > s.to) break;
            char text[64];
            std::snprintf(text, sizeof text, "%.6f", v);
            int32_t expected = 0;
            ASSERT_EQ(parseControlValue(cli, text, expected).message, "") << cli.name << " " << text;
            const double native = std::strtod(text, nullptr);
            const double unit = (native - scale.low) / (scale.high - scale.low);
            ASSERT_EQ(scale.rawFromUnit(unit), expected) << cli.name << " " << text;
            ++compared;
        }
    }
    // Phase: unit = degrees / 360, extra turns included.
    for (double degrees = -1000.0; degrees <= 1000.0; degrees += 0.37) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", degrees);
        int32_t expected = 0;
        ASSERT_EQ(parseControlValue(cliControls[2], text, expected).message, "") << text;
        ASSERT_EQ(scales[2].rawFromUnit(std::strtod(text, nullptr) / 360.0), expected) << text;
        ++compared;
    }
    EXPECT_GT(compared, 20000);
}

}  // namespace
