// Choosing and loading the effect module of a command.
#include "cli/effect_module.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

std::string moduleFor(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const std::string folder = executableFolder();
    const std::string beside = folder + defaultEffectModuleName();
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    // Installed, the module lives in the library folder, at a fixed place
    // relative to the program's folder (packaging/glimmerflight.cmake).
    std::error_code ignored;
    if (!folder.empty() && !std::filesystem::exists(std::filesystem::u8path(beside), ignored)) {
        const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + defaultEffectModuleName();
        if (std::filesystem::exists(std::filesystem::u8path(installed), ignored)) return installed;
    }
#endif
    return beside;
}

HostError ModuleScope::load(const std::string& chosen) {
    const std::string error = loadEffectModule(moduleFor(chosen), module);
    return error.empty() ? HostError::none() : HostError::failure(error);
}

std::string codeFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return what + ": error " + std::to_string(code) + ": " + host.describeFailure(code);
}
