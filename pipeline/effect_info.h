// What the effect module says of itself without rendering: its about text,
// the parameters it registers, and the control values of a job's frames.
#ifndef GLIMMERFLIGHT_PIPELINE_EFFECT_INFO_H
#define GLIMMERFLIGHT_PIPELINE_EFFECT_INFO_H

#include <string>
#include <vector>

#include "controls/controls.h"
#include "host/host_api.h"
#include "hostkit/host_error.h"
#include "pipeline/render_job.h"

namespace gf {

// The module's about text (effect: as --effect names it; empty: the default).
HostError effectAbout(const std::string& effect, std::string& text);

// The parameters the module registers in parameter setup, as it registered them.
HostError effectParams(const std::string& effect, std::vector<PF_ParamDef>& params);

// The controls the module registers, once they are checked to be the known ones.
HostError effectControls(const std::string& effect, std::vector<ControlInfo>& controls);

// Each frame's control values as the job's input settles its frames, one
// line per frame ("frame N: scatter=..."), nothing rendered.
HostError frameControlLines(RenderJob& job, std::vector<std::string>& lines);

}  // namespace gf

#endif
