// Command dispatch: identity commands, parameter setup, the sequence state's
// life and the render, with every failure turned into a host error code.
#include "shell/main_entry.h"

#include <new>

#include "host/render_context.h"
#include "render/frame_render.h"
#include "render/frame_types.h"
#include "shell/about_text.h"
#include "shell/effect_identity.h"
#include "shell/param_setup.h"
#include "shell/sequence_life.h"

namespace {

// Fails to compile if MainEntry drifts from the host's entry point type.
[[maybe_unused]] constexpr PF_MainEntryFunc kHostEntryType = &MainEntry;

PF_Err globalSetup(PF_OutData* out_data) {
    out_data->my_version = kEffectVersion;
    out_data->out_flags |= kGlobalOutFlags;
    return PF_Err_NONE;
}

PF_Err render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_EffectWorld* output) {
    if (params == nullptr || output == nullptr) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (params[i] == nullptr) {
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    }
    // The context's suite cache gives back every suite it acquired when it
    // goes out of scope, also when the frame render throws.
    RenderContext ctx(in_data, out_data, params, output);
    PF_Err err = (output->world_flags & PF_WorldFlag_DEEP) ? renderFrame16(ctx) : renderFrame8(ctx);
    ctx.suites.releaseAll();
    return err;
}

bool usesHostRecords(uint32_t cmd) {
    switch (cmd) {
    case PF_Cmd_ABOUT:
    case PF_Cmd_GLOBAL_SETUP:
    case PF_Cmd_PARAMS_SETUP:
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_SEQUENCE_RESETUP:
    case PF_Cmd_SEQUENCE_SETDOWN:
    case PF_Cmd_RENDER:
        return true;
    default:
        return false;
    }
}

PF_Err dispatch(uint32_t cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_EffectWorld* output) {
    if (usesHostRecords(cmd) && (in_data == nullptr || out_data == nullptr || in_data->utils == nullptr)) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    switch (cmd) {
    case PF_Cmd_ABOUT:
        return writeAboutText(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
        return globalSetup(out_data);
    case PF_Cmd_PARAMS_SETUP:
        return setupParams(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
        return setupSequence(in_data, out_data);
    case PF_Cmd_SEQUENCE_RESETUP:
        return resetupSequence(in_data, out_data);
    case PF_Cmd_SEQUENCE_FLATTEN:  // the state holds no pointers: stored as it is
        return PF_Err_NONE;
    case PF_Cmd_SEQUENCE_SETDOWN:
        return setdownSequence(in_data, out_data);
    case PF_Cmd_RENDER:
        return render(in_data, out_data, params, output);
    default:  // global setdown, dialog, frame setup and everything unknown
        return PF_Err_NONE;
    }
}

}  // namespace

extern "C" PF_Err MainEntry(int32_t cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                            PF_EffectWorld* output, void* /*extra*/) {
    try {
        // Unsigned, so that negative selectors fall to the default.
        return dispatch(static_cast<uint32_t>(cmd), in_data, out_data, params, output);
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (PF_Err err) {
        // A thrown code always means failure; a zero would report success.
        return err != PF_Err_NONE ? err : PF_Err_BAD_CALLBACK_PARAM;
    } catch (...) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
}
