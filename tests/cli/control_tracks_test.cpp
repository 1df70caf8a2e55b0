// The command line's control tracks as the kit host's control values.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "controls/numbers.h"
#include "hostkit/effect_host.h"
#include "tests/effect_controls.h"
#include "tests/support/kit_calls.h"

using namespace gf;

namespace {

// An entry point that reports success for every command and writes nothing, so the parameter
// values read below come from the host's own tracks.
PF_Err noEffect(int32_t, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_EffectWorld*, void*) { return 0; }

TEST(CliControlTracks, CheckoutGivesTheTrackValueAtTheFrameOfTheHostTime) {
    EffectHost host{noEffect};
    ControlTrack tracks[kControlCount];
    // Every track gets one key of raw value 0, so none is empty; the test then overwrites the
    // single track it reads.
    for (auto& t : tracks) t.keys = {{0, 0}};
    // Control 1 is read back as parameter 2, because parameter 0 is the layer.
    ASSERT_EQ(parseControlTrack(effectControls()[1], "0=0,4=2", tracks[1]).message, "");
    bindControls(host, tracks);
    // At 4800 units a second and 200 a frame, time 300 is frame 1.5. The track rises by 2.0 over 4
    // frames, so that gives 0.75, or 49152 in 16.16 fixed point.
    host.setTimeBase(2400 * 2, 200);  // 48/2 frames per second
    EXPECT_EQ(checkedOutValue(host, 2, 400), 65536);  // frame 2
    EXPECT_EQ(checkedOutValue(host, 2, 300), 49152);  // frame 1.5
    EXPECT_EQ(checkedOutValue(host, 2, -200), 0);     // before the first key
    EXPECT_EQ(checkedOutValue(host, 7, 0), std::nullopt);
    EXPECT_EQ(checkedOutValue(host, -1, 0), std::nullopt);
}

// The render's own parameters take the frame being rendered, not the host
// time, which wraps for late frames.
TEST(CliControlTracks, RenderParametersTakeTheFrameItself) {
    EffectHost host{noEffect};
    ControlTrack tracks[kControlCount];
    for (auto& t : tracks) t.keys = {{0, 0}};
    ASSERT_EQ(parseControlTrack(effectControls()[1], "0=0,2000000000=2", tracks[1]).message, "");
    bindControls(host, tracks);
    PF_EffectWorld layer = {};
    // 100000000000 does not fit in 32 bits and wraps to 1215752192. At 100 units a frame that
    // would be near frame 12157522, far from the halfway value of 1.0 expected below.
    host.in.current_time = static_cast<int32_t>(int64_t(100) * 1000000000);  // wrapped
    host.prepareRender(1000000000.0, layer);
    EXPECT_EQ(host.paramDefs[2].u.fd.value, 65536);
    EXPECT_EQ(host.paramDefs[2].param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(host.paramDefs[0].param_type, PF_Param_LAYER);
}

// The value between keys by walking them from the first, as it was done.
int32_t walkedValue(const std::vector<Keyframe>& keys, double frame) {
    // Needs at least one key. Outside the keys the end values hold, and a lone key is answered by
    // these two lines, so keys[1] is not read.
    if (frame <= static_cast<double>(keys.front().frame)) return keys.front().raw;
    if (frame >= static_cast<double>(keys.back().frame)) return keys.back().raw;
    // The frame is now strictly before the last key, which stops the loop without a bounds check.
    size_t next = 1;
    while (static_cast<double>(keys[next].frame) < frame) ++next;
    const Keyframe& a = keys[next - 1];
    const Keyframe& b = keys[next];
    if (frame == static_cast<double>(b.frame)) return b.raw;
    // Widening to double before subtracting keeps the differences from overflowing. From 0 at
    // frame 0 to 131072 at frame 4, frame 1.5 gives 131072 * 1.5 / 4 = 49152.
    return static_cast<int32_t>(roundHalfAway(a.raw + (double(b.raw) - a.raw) * (frame - double(a.frame)) /
                                                          (double(b.frame) - double(a.frame))));
}

TEST(Keyframes, BisectionGivesTheValuesOfTheWalk) {
    // A fixed seed makes a failing set of keys come back on the next run.
    std::mt19937 random(20261223);
    for (int keysCount : {1, 2, 3, 7, 64, 1000}) {
        SCOPED_TRACE(std::to_string(keysCount) + " keys");
        ControlTrack track;
        int64_t frame = std::uniform_int_distribution<int>(0, 5)(random);
        for (int k = 0; k < keysCount; ++k) {
            track.keys.push_back({frame, std::uniform_int_distribution<int32_t>(-5 * 65536, 5 * 65536)(random)});
            // Steps of at least 1 keep the frames strictly rising, so no two keys share a frame
            // and the walk never divides by zero. After the loop this frame lies past the last
            // key.
            frame += std::uniform_int_distribution<int>(1, 40)(random);
        }
        std::vector<double> frames = {-1, 0, 0.5, double(frame), double(frame) + 7.25};
        for (const Keyframe& key : track.keys) {
            frames.push_back(double(key.frame));
            // With keys one frame apart this is the exact midpoint, where an odd sum of raw values
            // ends in a half and tests the rounding.
            frames.push_back(double(key.frame) - 0.5);
            frames.push_back(double(key.frame) + 0.25);
        }
        for (int i = 0; i < 200; ++i) frames.push_back(std::uniform_real_distribution<double>(-3, double(frame) + 3)(random));
        for (double f : frames) {
            // The comparison is exact: both ways must round alike, not just come close.
            ASSERT_EQ(track.valueAt(f), walkedValue(track.keys, f)) << "frame " << f;
        }
    }
}


}  // namespace
