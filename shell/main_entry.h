// The module's one exported function: the host sends every command through it.
#ifndef GLIMMERFLIGHT_MAIN_ENTRY_H
#define GLIMMERFLIGHT_MAIN_ENTRY_H

#include "host/host_api.h"

#if defined(_WIN32)
#define GLIMMERFLIGHT_EXPORT __declspec(dllexport)
#else
#define GLIMMERFLIGHT_EXPORT __attribute__((visibility("default")))
#endif

// Never lets an exception out: every failure comes back as a host error code.
extern "C" GLIMMERFLIGHT_EXPORT PF_Err MainEntry(int32_t cmd, PF_InData* in_data, PF_OutData* out_data,
                                                 PF_ParamDef* params[], PF_EffectWorld* output, void* extra);

#endif
