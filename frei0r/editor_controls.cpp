// The effect's controls in the units the editors show.
#include "frei0r/editor_controls.h"

#include <cstring>
#include <limits>

namespace gf {

namespace {
constexpr double kOne = 65536.0;

// Sliders that the editors give a travel other than the effect's own. The
// effect's Scatter slider (0..100) covers the values its first host's users
// start from; in an editor negative scatter is as common, and a slider over
// the whole range (-10000..10000) could not be set by hand. Typing still
// reaches the whole range where the editor allows it.
struct SliderTravel {
    const char* name;
    double low, high;
};
constexpr SliderTravel kEditorSliders[] = {{"Scatter", -500.0, 500.0}};
// Where the spin box is bound by the slider, Phase gets a turn either way.
constexpr double kBoundTurns = 1.0;
}  // namespace

double EditorControl::unitOf(double shown) const {
    const double native = shown / perNative;
    if (scale.kind == ControlKind::Angle) return native / 360.0;
    return (native - scale.low) / (scale.high - scale.low);
}

double EditorControl::shownOf(double unit) const {
    if (scale.kind == ControlKind::Angle) return unit * 360.0 * perNative;
    return (scale.low + unit * (scale.high - scale.low)) * perNative;
}

std::vector<EditorControl> editorControls(const std::vector<PF_ParamDef>& defs) {
    std::vector<EditorControl> controls;
    for (const PF_ParamDef& def : defs) {
        EditorControl c;
        if (!ControlScale::fromDefinition(def, c.scale)) break;
        c.name = def.name;
        c.index = static_cast<int>(controls.size());
        switch (c.scale.kind) {
            case ControlKind::Fixed:
                if (def.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) {
                    c.perNative = 100.0;
                    c.suffix = "%";
                }
                c.sliderLow = def.u.fd.slider_min / kOne * c.perNative;
                c.sliderHigh = def.u.fd.slider_max / kOne * c.perNative;
                c.decimals = def.u.fd.precision;
                break;
            case ControlKind::Integer:
                c.sliderLow = def.u.sd.slider_min;
                c.sliderHigh = def.u.sd.slider_max;
                c.whole = true;
                break;
            case ControlKind::Angle:
                // Any number of turns, as far as 16.16 degrees go; one turn on the slider.
                c.suffix = "°";
                c.decimals = 1;
                break;
        }
        if (c.scale.kind == ControlKind::Angle) {
            c.low = std::numeric_limits<int16_t>::min();
            c.high = std::numeric_limits<int16_t>::max();
            c.sliderLow = 0.0;
            c.sliderHigh = 360.0;
        } else {
            c.low = c.scale.low * c.perNative;
            c.high = c.scale.high * c.perNative;
        }
        c.boundLow = c.low;
        c.boundHigh = c.high;
        if (c.scale.kind == ControlKind::Angle) {
            c.boundLow = -360.0 * kBoundTurns;
            c.boundHigh = 360.0 * kBoundTurns;
        }
        for (const SliderTravel& s : kEditorSliders)
            if (c.name == s.name) {
                c.sliderLow = c.boundLow = s.low * c.perNative;
                c.sliderHigh = c.boundHigh = s.high * c.perNative;
            }
        c.shownDefault = c.scale.nativeFromRaw(c.scale.rawDefault) * c.perNative;
        controls.push_back(c);
    }
    return controls;
}

}  // namespace gf
