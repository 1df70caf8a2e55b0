// The sequence state's life: setup, resetup and setdown through the host's handles.
#include "shell/sequence_life.h"

#include <cstring>

#include "render/frame_types.h"

namespace {

constexpr char kOutOfMemoryMessage[] = "Out of memory.. 1:1";

PF_Err reportOutOfMemory(PF_InData* in_data, PF_OutData* out_data) {
    in_data->utils->strcpy(out_data->return_msg, kOutOfMemoryMessage);
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return PF_Err_OUT_OF_MEMORY;
}

void disposeIncoming(PF_InData* in_data, PF_OutData* out_data) {
    if (in_data->sequence_data != nullptr) {
        in_data->utils->host_dispose_handle(in_data->sequence_data);
    }
    // The host may hand the same handle in both records: the outgoing one is
    // cleared, not disposed a second time.
    out_data->sequence_data = nullptr;
}

}  // namespace

PF_Err setupSequence(PF_InData* in_data, PF_OutData* out_data) {
    PF_UtilCallbacks* utils = in_data->utils;
    if (out_data->sequence_data != nullptr) {
        utils->host_dispose_handle(out_data->sequence_data);
        out_data->sequence_data = nullptr;
    }
    PF_Handle handle = utils->host_new_handle(sizeof(SequenceState));
    if (handle == nullptr) {
        return reportOutOfMemory(in_data, out_data);
    }
    void* block = utils->host_lock_handle(handle);
    if (block == nullptr) {
        // A handle whose block cannot be reached is as good as none.
        utils->host_dispose_handle(handle);
        return reportOutOfMemory(in_data, out_data);
    }
    SequenceState fresh;
    std::memset(&fresh, 0, sizeof fresh);  // the host stores the block byte for byte, padding included
    fresh.lastTime = -1;
    fresh.travel = 0.0;
    std::memcpy(block, &fresh, sizeof fresh);
    utils->host_unlock_handle(handle);
    out_data->sequence_data = handle;
    return PF_Err_NONE;
}

PF_Err resetupSequence(PF_InData* in_data, PF_OutData* out_data) {
    disposeIncoming(in_data, out_data);
    return setupSequence(in_data, out_data);
}

PF_Err setdownSequence(PF_InData* in_data, PF_OutData* out_data) {
    disposeIncoming(in_data, out_data);
    return PF_Err_NONE;
}
