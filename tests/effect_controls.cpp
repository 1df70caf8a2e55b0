// The linked-in effect's controls, asked once through a kit host.
#include "tests/effect_controls.h"

#include <cstdio>
#include <cstdlib>

#include "hostkit/effect_host.h"
#include "shell/main_entry.h"

namespace gf {

// Runs the linked-in effect's global and parameter setup on first use and keeps the resulting
// control list for the rest of the process, so later callers share it.
const std::vector<ControlInfo>& effectControls() {
    static const std::vector<ControlInfo> controls = [] {
        EffectHost host(MainEntry);
        bindControls(host, nullptr);
        // || stops at the first failure, so the registered parameters are checked only after both
        // setups succeeded.
        if (host.send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE || host.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE ||
            checkRegisteredParams(host).failed()) {
            std::fprintf(stderr, "the effect did not register its controls\n");
            std::abort();
        }
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        return controlsFromParams(host.addedParams);
    }();
    return controls;
}

}  // namespace gf
