// The effect module a command runs: which file, loaded for the command's
// length, and the words for what it reported.
#ifndef GLIMMERFLIGHT_PIPELINE_EFFECT_MODULE_H
#define GLIMMERFLIGHT_PIPELINE_EFFECT_MODULE_H

#include <string>

#include <cstdint>
#include <vector>

#include "host/host_api.h"
#include "hostkit/effect_host.h"
#include "hostkit/host_error.h"
#include "platform/dynamic_library.h"

namespace gf {

// A loaded effect module and its entry point.
struct EffectModule {
    DynamicLibrary library;
    PF_MainEntryFunc entry = nullptr;
};

// Loads the module at path and resolves its entry point (on Windows the one
// its registration resource names, once that resource says it is an
// effect). On success fills module; otherwise fails with a message that
// names the module and the step that failed. A path
// without a folder is taken relative to the current folder, never looked up
// in the system's library search path.
HostError loadEffectModule(const std::string& path, EffectModule& module);

// Unloads a module loaded by loadEffectModule; does nothing for an empty one.
void unloadEffectModule(EffectModule& module);

// Reads the module's "PIPL" resource without running any of its code;
// fails with a message naming the module and the step that failed.
HostError readPiplResource(const std::string& modulePath, std::vector<uint8_t>& bytes);

// The file name of the effect module on this platform ("Glimmerflight.so").
const char* defaultEffectModuleName();

// The module chosen with --effect, or by default the one beside the program
// (or, installed, in its library folder). Empty when the program's own
// folder cannot be found: a bare module name would then be looked for in
// the current folder, which is whoever's folder the user stands in.
std::string moduleFor(const std::string& chosen);

// Loads and unloads the module around one command.
struct ModuleScope {
    EffectModule module;
    ModuleScope() = default;
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;
    ~ModuleScope() { unloadEffectModule(module); }
    // Loads the module chosen with --effect (moduleFor); fails with the loader's message.
    HostError load(const std::string& chosen);
};

// The effect's failure of the step what, with its code and its message:
// "what: error N: the effect's message, or what the code means".
HostError effectFailure(const EffectHost& host, const std::string& what, PF_Err code);

}  // namespace gf

#endif
