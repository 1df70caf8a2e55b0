// The effect module a command runs: which file, loaded for the command's
// length, and the words for what it reported.
#ifndef GLIMMERFLIGHT_CLI_EFFECT_MODULE_H
#define GLIMMERFLIGHT_CLI_EFFECT_MODULE_H

#include <string>

#include "hostkit/effect_host.h"
#include "hostkit/host_error.h"
#include "platform/module_loader.h"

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

// "what: error N: the effect's message, or what the code means".
std::string codeFailure(const EffectHost& host, const std::string& what, PF_Err code);

#endif
