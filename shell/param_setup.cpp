// Parameter setup: one host record per control, filled from the table.
#include "shell/param_setup.h"

#include <cstring>

#include "render/frame_types.h"
#include "shell/param_table.h"

// Turns the entries of kEffectControls, in table order, into host parameter records and hands them
// to the host one by one, then reports the total. The two compile-time checks tie the table to the
// indices the renderer reads with, so a control added or moved on one side alone stops the build.
// setupParams uses in_data and its callbacks untested, because the dispatch in main_entry.cpp has
// already refused null ones.
static_assert(kParamTotal == kParamCount, "the renderer reads as many parameters as are registered");
// Ids start at 1 because index 0 is the input layer, so the control with id 5 is entry 4 of the
// table.
static_assert(kEffectControls[kParamScatter - 1].id == kParamScatter && kEffectControls[kParamSpeed - 1].id == kParamSpeed &&
                  kEffectControls[kParamPhase - 1].id == kParamPhase &&
                  kEffectControls[kParamGridSpacing - 1].id == kParamGridSpacing &&
                  kEffectControls[kParamSize - 1].id == kParamSize && kEffectControls[kParamBlend - 1].id == kParamBlend,
              "the renderer's indices name the registered controls");

namespace {

void fillDef(const EffectControl& c, PF_InData* in_data, PF_ParamDef* def) {
    // Every field the table does not name stays zero, value strings included.
    std::memset(def, 0, sizeof *def);
    def->param_type = c.paramType;
    in_data->utils->strcpy(def->name, c.name);
    def->uu.id = c.id;
    def->flags = c.paramFlags;
    switch (c.paramType) {
    // The table already holds 16.16 values, copied here unconverted: Speed's default of 1 arrives
    // as 65536, its lower limit of -5 as -327680.
    case PF_Param_FIX_SLIDER:
        def->u.fd.value = c.dephault;
        def->u.fd.valid_min = c.validMin;
        def->u.fd.valid_max = c.validMax;
        def->u.fd.slider_min = c.sliderMin;
        def->u.fd.slider_max = c.sliderMax;
        def->u.fd.dephault = c.dephault;
        def->u.fd.precision = c.precision;
        def->u.fd.display_flags = c.displayFlags;
        break;
    case PF_Param_SLIDER:
        def->u.sd.value = c.dephault;
        def->u.sd.valid_min = c.validMin;
        def->u.sd.valid_max = c.validMax;
        def->u.sd.slider_min = c.sliderMin;
        def->u.sd.slider_max = c.sliderMax;
        def->u.sd.dephault = c.dephault;
        break;
    case PF_Param_ANGLE:
        def->u.ad.value = c.dephault;
        def->u.ad.dephault = c.dephault;
        break;
    default:
        break;
    }
}

}  // namespace

PF_Err setupParams(PF_InData* in_data, PF_OutData* out_data) {
    for (const EffectControl& c : kEffectControls) {
        PF_ParamDef def;
        fillDef(c, in_data, &def);
        // Index -1 appends, which makes the table order the order of the parameter array.
        PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) {
            return err;
        }
    }
    out_data->num_params = kParamTotal;
    return PF_Err_NONE;
}
