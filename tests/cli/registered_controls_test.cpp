// The command line reads each control's name, kind, range and default from
// what the effect registers, and its option names cover every control.
#include <gtest/gtest.h>

#include "controls/controls.h"
#include "shell/main_entry.h"
#include "tests/fake_host.h"

using namespace gf;

TEST(CliRegisteredControls, ControlsAreReadFromTheRegisteredDefinitions) {
    FakeHost h;
    ASSERT_EQ(MainEntry(PF_Cmd_PARAMS_SETUP, &h.in, &h.out, h.params, &h.output.world, nullptr), PF_Err_NONE);
    // Stops the test on a mismatch, since the loop below indexes the registered definitions, the
    // controls and the option table with the same i.
    ASSERT_EQ(h.addedDefs.size(), static_cast<size_t>(kControlCount));
    const std::vector<ControlInfo> controls = controlsFromParams(h.addedDefs);
    ASSERT_EQ(controls.size(), static_cast<size_t>(kControlCount));
    for (int i = 0; i < kControlCount; ++i) {
        const ControlInfo& c = controls[i];
        const PF_ParamDef& d = h.addedDefs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, d.name);
        EXPECT_EQ(c.option, kControlOptions[i].option);
        EXPECT_EQ(c.paramType, d.param_type);
        EXPECT_EQ(kControlOptions[i].paramType, d.param_type) << "the option expects the kind registered";
        // Ids start at 1 because parameter 0 of an effect is its input layer.
        EXPECT_EQ(d.uu.id, i + 1) << "index i in the host's table is parameter i + 1";
        switch (d.param_type) {
        case PF_Param_FIX_SLIDER:
            // Fixed sliders hold 16.16 fixed-point numbers, where 1.0 is 65536. Comparing the raw
            // integers avoids any rounding.
            EXPECT_EQ(c.rawDefault, d.u.fd.dephault);
            EXPECT_EQ(c.rawMin, d.u.fd.valid_min);
            EXPECT_EQ(c.rawMax, d.u.fd.valid_max);
            EXPECT_EQ(c.percentAllowed, (d.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0);
            break;
        case PF_Param_SLIDER:
            // These values are plain integers, taken from a different member of the union, so the
            // parameter type has to select the case before anything is read.
            EXPECT_EQ(c.rawDefault, d.u.sd.dephault);
            EXPECT_EQ(c.rawMin, d.u.sd.valid_min);
            EXPECT_EQ(c.rawMax, d.u.sd.valid_max);
            break;
        case PF_Param_ANGLE:  // no range of its own
            EXPECT_EQ(c.rawDefault, d.u.ad.dephault);
            break;
        default:
            // A control of another kind fails here rather than passing with its default and range
            // unchecked. The loop still goes on to the remaining controls.
            ADD_FAILURE() << "unexpected parameter type " << d.param_type;
        }
    }
}
