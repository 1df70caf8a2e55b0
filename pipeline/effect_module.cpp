// Choosing and loading the effect module of a command.
#include "pipeline/effect_module.h"

#include <filesystem>
#include <system_error>

#include "pipl/pipl_constants.h"
#include "pipl/pipl_pe.h"
#include "pipl/pipl_reader.h"
#include "platform/platform.h"

namespace gf {

#if defined(_WIN32)
namespace {

// The registration resource of a module opened either way.
std::string findPipl(const DynamicLibrary& library, const std::string& path, std::vector<uint8_t>& bytes) {
    // Errors travel as text here, and an empty string means success. An Input-kind error is worded
    // as a missing resource, any other kind as a failed read.
    const HostError error = library.resource(kPiplResourceId, kPiplResourceTypeWide, bytes);
    if (!error.failed()) return {};
    if (error.kind == HostError::Kind::Input)
        return "effect module " + path + " has no registration resource (PIPL " + std::to_string(kPiplResourceId) + ")";
    return "effect module " + path + ": cannot read its registration resource: " + error.message;
}

// The host's way: the resource says it is an effect and names the Windows
// x64 entry point. Empty string, or why the module is not one.
std::string entryPointName(const DynamicLibrary& library, const std::string& path, std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error = findPipl(library, path, bytes);
    if (!error.empty()) return error;
    PiplInfo info;
    std::string why;
    // Decoding fills info, so it has to succeed before the kind and the entry point are looked at.
    if (!decodePipl(bytes.data(), bytes.size(), info, why))
        return "effect module " + path + " has a damaged registration resource: " + why;
    if (!info.isEffect())
        return "effect module " + path + " is not an effect: its registration resource gives kind \"" + info.kind + "\"";
    if (info.entryPointX64.empty())
        return "effect module " + path + " names no Windows x64 entry point in its registration resource";
    // Set only once every check has passed; on a refusal the caller's name keeps its old value.
    name = info.entryPointX64;
    return {};
}

}  // namespace
#endif

// The library stays in a local until its entry point is found, so every failing return leaves
// module as it was.
HostError loadEffectModule(const std::string& path, EffectModule& module) {
    if (path.empty()) return HostError::failure("cannot load effect module: empty path");
    DynamicLibrary library;
    const HostError opened = library.open(path);
    if (opened.failed()) return HostError::failure("cannot load effect module " + path + ": " + opened.message);
#if defined(_WIN32)
    std::string name;
    const std::string refused = entryPointName(library, path, name);
    if (!refused.empty()) return HostError::failure(refused);
    void* symbol = nullptr;
    const HostError found = library.symbol(name.c_str(), symbol);
    if (found.failed())
        return HostError::failure("effect module " + path + " has no entry point " + name +
                                  " (named by its registration resource): " + found.message);
#else
    void* symbol = nullptr;
    // No resource is consulted on this branch: the entry point has one fixed name.
    const HostError found = library.symbol("MainEntry", symbol);
    if (found.failed()) {
        std::string message = "effect module " + path + " has no entry point MainEntry";
        // Added only when the loader gave a reason, so the message never ends in a bare colon.
        if (!found.message.empty()) message += ": " + found.message;
        return HostError::failure(message);
    }
#endif
    // The entry point is an address inside the library, valid only while that stays loaded, so
    // both are handed over together.
    module.entry = asFunction<PF_MainEntryFunc>(symbol);
    module.library = std::move(library);
    return HostError::none();
}

// Assigning an empty module clears the entry pointer along with the library, so no stale address
// is left to call.
void unloadEffectModule(EffectModule& module) { module = EffectModule{}; }

HostError readPiplResource(const std::string& path, std::vector<uint8_t>& bytes) {
#if defined(_WIN32)
    if (path.empty()) return HostError::failure("cannot read effect module: empty path");
    // Mapped as data only: inspecting a module runs none of its code.
    DynamicLibrary library;
    const HostError opened = library.openAsData(path);
    if (opened.failed()) return HostError::failure("cannot open effect module " + path + ": " + opened.message);
    const std::string error = findPipl(library, path, bytes);
#else
    // No system loader reads Windows modules here: the file is read as a file.
    const std::string error = readPiplFromPeFile(path, bytes);
#endif
    // Both branches leave a text that is empty on success; here it becomes the HostError.
    return error.empty() ? HostError::none() : HostError::failure(error);
}

const char* defaultEffectModuleName() {
#if defined(_WIN32)
    return "Glimmerflight.aex";
#else
    return "Glimmerflight.so";
#endif
}

// A chosen path is returned unchanged, without a look at whether it exists; loading reports that.
// The default name is appended to the folder as is, so the folder must already end in its
// separator.
std::string moduleFor(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const std::string folder = executableFolder();
    if (folder.empty()) return {};
    const std::string beside = folder + defaultEffectModuleName();
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    // Installed, the module lives in the library folder, at a fixed place
    // relative to the program's folder (packaging/glimmerflight.cmake).
    std::error_code ignored;
    // A module beside the program wins over the installed one. A failed lookup counts as absent
    // and does not throw, because the error_code form is used. When neither is found, the path
    // beside the program is returned, and the load error then names that place.
    if (!std::filesystem::exists(std::filesystem::u8path(beside), ignored)) {
        const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + defaultEffectModuleName();
        if (std::filesystem::exists(std::filesystem::u8path(installed), ignored)) return installed;
    }
#endif
    return beside;
}

HostError ModuleScope::load(const std::string& chosen) {
    const std::string path = moduleFor(chosen);
    // Empty only when nothing was chosen and the program's folder is unknown, which is why the
    // message points to --effect.
    if (path.empty())
        return HostError::failure(std::string("cannot find the folder of this program, where the effect module ") +
                                  defaultEffectModuleName() + " lives; name the module with --effect PATH");
    // Fills the scope's own module, which the destructor unloads. After a failure it is still
    // empty if this was the first load, so nothing is left to undo.
    return loadEffectModule(path, module);
}

// Asks the host for the words, so call it while the host that sent the failing command still
// exists. The text returned is a copy of its own.
HostError effectFailure(const EffectHost& host, const std::string& what, PF_Err code) {
    return HostError::failure(what + ": error " + std::to_string(code) + ": " + host.describeFailure(code));
}

}  // namespace gf
