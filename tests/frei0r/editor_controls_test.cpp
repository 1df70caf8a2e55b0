// The controls as the editors show them: units, ranges and defaults follow
// what the effect registers, and a value shown in an editor reaches the
// effect as the raw value the command line makes of the same number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "frei0r/editor_controls.h"
#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

namespace {

std::vector<PF_ParamDef> registeredDefs() {
    FakeHost h;
    EXPECT_EQ(MainEntry(PF_Cmd_PARAMS_SETUP, &h.in, &h.out, h.params, &h.output.world, nullptr), PF_Err_NONE);
    return h.addedDefs;
}

std::string text(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%.10g", v);
    return s;
}

TEST(EditorControls, ShowEachControlInItsOwnUnits) {
    struct Row {
        const char* name;
        const char* suffix;
        double perNative;
        bool whole;
        double low, high, sliderLow, sliderHigh, boundLow, boundHigh, shownDefault;
    };
    // Scatter's slider is the editors' choice; everything else follows the
    // effect's own definitions (Blend shown as a percentage, Phase in degrees).
    const Row rows[] = {
        {"Scatter", "", 1, false, -10000, 10000, -500, 500, -500, 500, 100},
        {"Speed", "", 1, false, -5, 5, -2, 2, -5, 5, 1},
        {"Phase", "°", 1, false, -32768, 32767, 0, 360, -360, 360, 0},
        {"Grid Spacing", "", 1, true, 1, 32, 2, 6, 1, 32, 4},
        {"Size", "", 1, false, 20, 400, 50, 200, 20, 400, 100},
        {"Blend w. Original", "%", 100, false, 0, 100, 0, 100, 0, 100, 0},
    };
    const std::vector<EditorControl> controls = editorControls(registeredDefs());
    ASSERT_EQ(controls.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < controls.size(); ++i) {
        const Row& r = rows[i];
        const EditorControl& c = controls[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(c.name, r.name);
        EXPECT_EQ(c.index, static_cast<int>(i));
        EXPECT_EQ(c.suffix, r.suffix);
        EXPECT_EQ(c.perNative, r.perNative);
        EXPECT_EQ(c.whole, r.whole);
        EXPECT_EQ(c.low, r.low);
        EXPECT_EQ(c.high, r.high);
        EXPECT_EQ(c.sliderLow, r.sliderLow);
        EXPECT_EQ(c.sliderHigh, r.sliderHigh);
        EXPECT_EQ(c.boundLow, r.boundLow);
        EXPECT_EQ(c.boundHigh, r.boundHigh);
        EXPECT_EQ(c.shownDefault, r.shownDefault);
        // The default's double is the one the module starts from.
        EXPECT_EQ(c.scale.rawFromUnit(c.unitOf(c.shownDefault)), c.scale.rawDefault);
    }
}

TEST(EditorControls, AShownValueReachesTheEffectAsTheCommandLinesNumber) {
    const std::vector<PF_ParamDef> defs = registeredDefs();
    const std::vector<EditorControl> controls = editorControls(defs);
    const std::vector<ControlInfo> cli = controlsFromParams(defs);
    ASSERT_EQ(controls.size(), cli.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const EditorControl& c = controls[i];
        // The ends, the slider, the default and values between, with the
        // digits each editor's spin box gives.
        const double mid = (c.sliderLow + c.sliderHigh) / 2;
        const double shownValues[] = {c.boundLow, c.sliderLow, c.shownDefault, mid,     c.sliderHigh,
                                      c.boundHigh, c.low,      c.high,         mid + 0.3, c.sliderLow + 0.1};
        for (double shown : shownValues) {
            if (c.whole && shown != static_cast<int>(shown)) continue;
            SCOPED_TRACE(c.name + " shown " + text(shown));
            int32_t expected = 0;
            ASSERT_EQ(parseControlValue(cli[i], text(shown / c.perNative), expected).message, "");
            const double unit = c.unitOf(shown);
            EXPECT_EQ(c.scale.rawFromUnit(unit), expected);
            EXPECT_NEAR(c.shownOf(unit), shown, 1e-9 * (1 + std::abs(shown)));
        }
    }
}

TEST(EditorControls, FollowTheDefinitionsTheyAreGiven) {
    // A made-up set: a fixed slider with a range of its own, a percentage,
    // and then a kind frei0r cannot carry, which ends the list.
    std::vector<PF_ParamDef> defs(3);
    std::strcpy(defs[0].name, "Reach");
    defs[0].param_type = PF_Param_FIX_SLIDER;
    defs[0].u.fd.valid_min = -8 * 65536;
    defs[0].u.fd.valid_max = 24 * 65536;
    defs[0].u.fd.slider_min = 0;
    defs[0].u.fd.slider_max = 4 * 65536;
    defs[0].u.fd.dephault = 2 * 65536 + 32768;
    defs[0].u.fd.precision = 3;
    std::strcpy(defs[1].name, "Mix");
    defs[1].param_type = PF_Param_FIX_SLIDER;
    defs[1].u.fd.valid_min = 0;
    defs[1].u.fd.valid_max = 65536;
    defs[1].u.fd.slider_min = 0;
    defs[1].u.fd.slider_max = 32768;
    defs[1].u.fd.dephault = 16384;
    defs[1].u.fd.display_flags = PF_ValueDisplayFlag_PERCENT;
    std::strcpy(defs[2].name, "Layer");
    defs[2].param_type = PF_Param_LAYER;
    const std::vector<EditorControl> c = editorControls(defs);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].low, -8);
    EXPECT_EQ(c[0].high, 24);
    EXPECT_EQ(c[0].sliderLow, 0);
    EXPECT_EQ(c[0].sliderHigh, 4);
    EXPECT_EQ(c[0].boundLow, -8);
    EXPECT_EQ(c[0].shownDefault, 2.5);
    EXPECT_EQ(c[0].decimals, 3);
    EXPECT_DOUBLE_EQ(c[0].unitOf(0), 0.25);
    EXPECT_EQ(c[1].suffix, "%");
    EXPECT_EQ(c[1].high, 100);
    EXPECT_EQ(c[1].sliderHigh, 50);
    EXPECT_EQ(c[1].shownDefault, 25);
    EXPECT_DOUBLE_EQ(c[1].unitOf(25), 0.25);
}

}  // namespace
