// Scratch worlds from the host's world suite.
#include "host/temp_world.h"

// Failures come out in two ways: the host's own errors are returned, while a missing suite or
// function is thrown. If giving back an earlier world fails, no new one is asked for.
PF_Err TempWorld::allocate(int32_t width, int32_t height, PF_PixelFormat format, bool clear) {
    if (allocated) {
        PF_Err err = dispose();
        if (err != PF_Err_NONE) {
            return err;
        }
    }
    const PF_WorldSuite2* suite = context->suites.worldSuite();
    if (suite->PF_NewWorld == nullptr) {
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    }
    PF_Err err = suite->PF_NewWorld(context->in_data->effect_ref, width, height, clear ? 1 : 0, format,
                                    &worldRecord);
    // Set only on success, so dispose() never hands the host a record it did not fill.
    if (err == PF_Err_NONE) {
        allocated = true;
    }
    return err;
}

PF_EffectWorld* TempWorld::world() {
    return (allocated && worldRecord.data != nullptr) ? &worldRecord : nullptr;
}

// The record is cleared even when the host reports an error, which makes a second call do nothing.
PF_Err TempWorld::dispose() {
    if (!allocated) {
        return PF_Err_NONE;
    }
    // The suite was acquired by allocate(), so this finds it without asking the host.
    const PF_WorldSuite2* suite = context->suites.worldSuite();
    PF_Err err = suite->PF_DisposeWorld != nullptr
                     ? suite->PF_DisposeWorld(context->in_data->effect_ref, &worldRecord)
                     : PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    worldRecord = PF_EffectWorld{};
    allocated = false;
    return err;
}
