// The command line's reading of control values, for the page's tests: sets
// the effect up, prints "option NAME" per control, then reads lines "INDEX
// TEXT" and prints the raw value the command line takes TEXT for, or "no".
#include <iostream>
#include <string>

#include "controls/controls.h"
#include "hostkit/effect_host.h"
#include "shell/main_entry.h"

using namespace gf;

int main() {
    EffectHost host(MainEntry);
    bindControls(host, nullptr);
    if (host.send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE || host.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE ||
        checkRegisteredParams(host).failed()) {
        std::cerr << "web_cli_values: the effect did not set up\n";
        return 1;
    }
    const std::vector<ControlInfo> controls = controlsFromParams(host.addedParams);
    for (const ControlInfo& c : controls) std::cout << "option " << c.option << '\n';
    std::cout << "end" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const size_t index = space == std::string::npos ? controls.size() : std::stoul(line.substr(0, space));
        int32_t raw = 0;
        if (index < controls.size() && !parseControlValue(controls[index], line.substr(space + 1), raw).failed())
            std::cout << raw << '\n';
        else
            std::cout << "no\n";
    }
    host.send(PF_Cmd_GLOBAL_SETDOWN);
    return 0;
}
