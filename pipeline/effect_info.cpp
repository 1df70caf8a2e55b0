// The effect module asked about itself: the about text, parameter setup and
// the controls it registers, each between its own setup and setdown.
#include "pipeline/effect_info.h"

#include "hostkit/effect_host.h"
#include "pipeline/effect_module.h"
#include "pipeline/footage.h"

namespace gf {

namespace {

// Global and parameter setup for the six controls; the caller sets the
// effect down again whatever happened.
HostError setUpParams(EffectHost& host) {
    // Both steps must succeed before host.addedParams may be used, so callers copy it only when no
    // error comes back. The error names the step that stopped, since the two share one error path.
    bindControls(host, nullptr);
    PF_Err code = host.send(PF_Cmd_GLOBAL_SETUP);
    if (code != PF_Err_NONE) return effectFailure(host, "global setup", code);
    code = host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) return effectFailure(host, "parameter setup", code);
    return HostError::none();
}

// Parameter setup, then the check that the parameters are the known controls.
HostError setUpControls(EffectHost& host) {
    HostError error = setUpParams(host);
    if (!error.failed()) {
        // Runs only after a complete setup, so a setup failure is reported as itself and not as
        // missing controls.
        error = checkRegisteredParams(host);
    }
    return error;
}

}  // namespace

// The scope is declared before the host, so the host goes first on return, while the module is
// still loaded. No setup command is sent, hence no setdown either, and text stays untouched on
// failure.
HostError effectAbout(const std::string& effect, std::string& text) {
    ModuleScope scope;
    const HostError loadError = scope.load(effect);
    if (loadError.failed()) return loadError;
    EffectHost host(scope.module.entry);
    const PF_Err code = host.send(PF_Cmd_ABOUT);
    if (code != PF_Err_NONE) return effectFailure(host, "about", code);
    text = host.out.return_msg;
    for (char& c : text)
        if (c == '\r') c = '\n';
    return HostError::none();
}

HostError effectParams(const std::string& effect, std::vector<PF_ParamDef>& params) {
    ModuleScope scope;
    const HostError loadError = scope.load(effect);
    if (loadError.failed()) return loadError;
    EffectHost host(scope.module.entry);
    const HostError error = setUpParams(host);
    // Copied out before the setdown, and without the check for known controls that effectControls
    // makes.
    if (!error.failed()) params = host.addedParams;
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return error;
}

HostError effectControls(const std::string& effect, std::vector<ControlInfo>& controls) {
    ModuleScope scope;
    HostError error = scope.load(effect);
    if (error.failed()) return error;
    EffectHost host(scope.module.entry);
    error = setUpControls(host);
    if (!error.failed()) controls = controlsFromParams(host.addedParams);
    // Sent after a failed setup too. Its own result is dropped, so the caller gets the error of
    // the setup.
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return error;
}

HostError frameControlLines(RenderJob& job, std::vector<std::string>& lines) {
    FootageInput input;
    // The input comes first because openInput writes the settled first and last frame and the
    // number base into job, which the loop below reads. The true asks for a listing, so several
    // frames without a frame field in the output path are accepted.
    const HostError inputError = openInput(job, input, {}, true);
    if (inputError.failed()) return inputError;
    ModuleScope scope;
    const HostError loadError = scope.load(job.effect);
    if (loadError.failed()) return loadError;
    EffectHost host(scope.module.entry);
    HostError error = setUpControls(host);
    if (!error.failed()) {
        const std::vector<ControlInfo> controls = controlsFromParams(host.addedParams);
        error = resolveControls(controls, job);
        if (!error.failed()) {
            // The printed number is the file's, the sampled one counts from 0: in a sequence
            // starting at file 101, frame 0 is printed as 101 while its tracks are read at 0.
            for (int64_t frame = job.firstFrame; frame <= job.lastFrame; ++frame)
                lines.push_back("frame " + std::to_string(frame + job.frameNumberBase) + ": " +
                                controlsText(controls, job.tracks, frame));
        }
    }
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return error;
}

}  // namespace gf
