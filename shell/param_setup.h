// Registers the controls of kEffectControls with the host.
#ifndef GLIMMERFLIGHT_PARAM_SETUP_H
#define GLIMMERFLIGHT_PARAM_SETUP_H

#include "host/host_api.h"

// Adds every control in table order; the first failing addition ends the
// setup with the host's code and leaves num_params as it was.
PF_Err setupParams(PF_InData* in_data, PF_OutData* out_data);

#endif
