// Creation and disposal of the per-instance sequence state behind the host's
// sequence-data handle.
#ifndef GLIMMERFLIGHT_SEQUENCE_LIFE_H
#define GLIMMERFLIGHT_SEQUENCE_LIFE_H

#include "host/host_api.h"

// Replaces any outgoing handle by a fresh state (no frame rendered, no travel).
// Out of memory: a message, the display flag, PF_Err_OUT_OF_MEMORY and no
// outgoing handle.
PF_Err setupSequence(PF_InData* in_data, PF_OutData* out_data);
// Discards what the host hands back and starts afresh.
PF_Err resetupSequence(PF_InData* in_data, PF_OutData* out_data);
// Disposes of the incoming state, if any, and clears the outgoing handle.
PF_Err setdownSequence(PF_InData* in_data, PF_OutData* out_data);

#endif
