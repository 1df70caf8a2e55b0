// The frei0r filter's controls as video editors show them: each control's
// own units, its full range, the travel of its slider and the frei0r double
// that stands for a shown value. Built from the controls the effect
// registers and the module's mapping, never from a restated number.
#ifndef GLIMMERFLIGHT_FREI0R_EDITOR_CONTROLS_H
#define GLIMMERFLIGHT_FREI0R_EDITOR_CONTROLS_H

#include <string>
#include <vector>

#include "frei0r/control_map.h"
#include "host/host_api.h"

namespace gf {

struct EditorControl {
    std::string name;  // as the effect registers it: also the MLT property name
    int index = 0;     // the frei0r parameter index
    ControlScale scale;
    // Shown values: the native number times perNative (100 for a percentage).
    double perNative = 1.0;
    double low = 0.0, high = 1.0;              // every value a user may type
    double sliderLow = 0.0, sliderHigh = 1.0;  // the slider's travel
    // For an editor whose spin box stops where its slider does: the whole
    // range, unless that is too wide to set by hand (Scatter; Phase's turns).
    double boundLow = 0.0, boundHigh = 1.0;
    double shownDefault = 0.0;
    int decimals = 0;
    std::string suffix;  // "%", "°" or empty
    bool whole = false;  // whole numbers only

    // The frei0r double for a shown value and back (Phase: turns, any number).
    double unitOf(double shown) const;
    double shownOf(double unit) const;
};

// The controls from the definitions the effect registered in its parameter
// setup; stops at the first kind frei0r has no double for, as the module does.
std::vector<EditorControl> editorControls(const std::vector<PF_ParamDef>& defs);

}  // namespace gf

#endif
