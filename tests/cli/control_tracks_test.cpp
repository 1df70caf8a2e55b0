// The command line's control tracks as the kit host's control values.
#include <gtest/gtest.h>

#include "cli/controls.h"
#include "hostkit/effect_host.h"
#include "tests/effect_controls.h"

namespace {

PF_Err noEffect(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return 0; }

TEST(CliControlTracks, CheckoutGivesTheTrackValueAtTheFrameOfTheHostTime) {
    EffectHost host{noEffect};
    ControlTrack tracks[kControlCount];
    for (auto& t : tracks) t.keys = {{0, 0}};
    ASSERT_EQ(parseControlTrack(effectControls()[1], "0=0,4=2", tracks[1]), "");
    bindControls(host, tracks);
    PF_ProgPtr ref = host.in.effect_ref;
    host.setTimeBase(2400 * 2, 200);  // 48/2 frames per second
    PF_ParamDef def = {};
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, 400, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 65536);  // frame 2
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, 300, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 49152);  // frame 1.5
    ASSERT_EQ(host.in.inter.checkout_param(ref, 2, -200, 200, 4800, &def), 0);
    EXPECT_EQ(def.u.fd.value, 0);  // before the first key
    EXPECT_EQ(host.in.inter.checkin_param(ref, &def), 0);
    EXPECT_NE(host.in.inter.checkout_param(ref, 7, 0, 200, 4800, &def), 0);
    EXPECT_NE(host.in.inter.checkout_param(ref, -1, 0, 200, 4800, &def), 0);
}

// The render's own parameters take the frame being rendered, not the host
// time, which wraps for late frames.
TEST(CliControlTracks, RenderParametersTakeTheFrameItself) {
    EffectHost host{noEffect};
    ControlTrack tracks[kControlCount];
    for (auto& t : tracks) t.keys = {{0, 0}};
    ASSERT_EQ(parseControlTrack(effectControls()[1], "0=0,2000000000=2", tracks[1]), "");
    bindControls(host, tracks);
    PF_EffectWorld layer = {};
    host.in.current_time = static_cast<int32_t>(int64_t(100) * 1000000000);  // wrapped
    host.prepareRender(1000000000.0, layer);
    EXPECT_EQ(host.paramDefs[2].u.fd.value, 65536);
    EXPECT_EQ(host.paramDefs[2].param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(host.paramDefs[0].param_type, PF_Param_LAYER);
}

}  // namespace
