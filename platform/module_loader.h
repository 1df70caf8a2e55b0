// Loading an effect module and finding its entry point; one implementation per
// platform (dlopen here, LoadLibrary and the module's resource on Windows).
#ifndef GLIMMERFLIGHT_PLATFORM_MODULE_LOADER_H
#define GLIMMERFLIGHT_PLATFORM_MODULE_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"

struct EffectModule {
    void* library = nullptr;  // the platform's module handle
    PF_MainEntryFunc entry = nullptr;
};

// Loads the module at path and resolves its entry point. On success fills
// module and returns an empty string; otherwise returns a message that names
// the module and the step that failed (loading, or finding the entry point).
// A path without a folder is taken relative to the current folder, never
// looked up in the system's library search path.
std::string loadEffectModule(const std::string& path, EffectModule& module);

// Unloads a module loaded by loadEffectModule; does nothing for an empty one.
void unloadEffectModule(EffectModule& module);

// Reads the module's "PIPL" resource without running any of its code.
// Returns an empty string on success, otherwise a message naming the module
// and the step that failed.
std::string readPiplResource(const std::string& modulePath, std::vector<uint8_t>& bytes);

// The file name of the effect module on this platform ("Glimmerflight.so").
const char* defaultEffectModuleName();

#endif
