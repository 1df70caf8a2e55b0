// The about box text.
#ifndef GLIMMERFLIGHT_ABOUT_TEXT_H
#define GLIMMERFLIGHT_ABOUT_TEXT_H

#include "host/host_api.h"

// Heading, name, version, platform and description, followed by whatever the
// return message held, cut to what the return message can take.
PF_Err writeAboutText(PF_InData* in_data, PF_OutData* out_data);

#endif
