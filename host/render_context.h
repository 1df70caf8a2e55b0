// What one render command hands the frame render: the host's records, the
// parameters, the output world and the command's suites.
#ifndef GLIMMERFLIGHT_RENDER_CONTEXT_H
#define GLIMMERFLIGHT_RENDER_CONTEXT_H

#include "host/host_api.h"
#include "host/suite_cache.h"

struct RenderContext {
    PF_InData* in_data;
    PF_OutData* out_data;
    PF_ParamDef** params;
    PF_EffectWorld* output;
    SuiteCache suites;

    RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** paramList, PF_EffectWorld* outputWorld)
        : in_data(in), out_data(out), params(paramList), output(outputWorld), suites(in->pica_basicP) {}
};

#endif
