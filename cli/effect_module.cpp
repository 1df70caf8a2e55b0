// Choosing and loading the effect module of a command.
#include "cli/effect_module.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

// Picks the effect module's file and loads it for one command. A module named by the user is taken
// as it stands; otherwise the one beside the program wins, and the installed place counts only
// when that file is absent and the installed one exists. ModuleScope::load reads an empty path as
// the program's folder not being found.
std::string moduleFor(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const std::string folder = executableFolder();
    if (folder.empty()) return {};
    const std::string beside = folder + defaultEffectModuleName();
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    // Installed, the module lives in the library folder, at a fixed place
    // relative to the program's folder (packaging/glimmerflight.cmake).
    std::error_code ignored;
    // The error code overload does not throw: a file that cannot be examined counts as absent.
    if (!std::filesystem::exists(std::filesystem::u8path(beside), ignored)) {
        const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + defaultEffectModuleName();
        if (std::filesystem::exists(std::filesystem::u8path(installed), ignored)) return installed;
    }
#endif
    return beside;
}

HostError ModuleScope::load(const std::string& chosen) {
    const std::string path = moduleFor(chosen);
    if (path.empty())
        return HostError::failure(std::string("cannot find the folder of this program, where the effect module ") +
                                  defaultEffectModuleName() + " lives; name the module with --effect PATH");
    // The loader answers in text, where an empty string means success.
    const std::string error = loadEffectModule(path, module);
    return error.empty() ? HostError::none() : HostError::failure(error);
}

std::string codeFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return what + ": error " + std::to_string(code) + ": " + host.describeFailure(code);
}
