// Loading the effect module with dlopen and resolving MainEntry with dlsym.
#include <dlfcn.h>

#include <cstring>

#include "pipl/pipl_pe.h"
#include "platform/module_loader.h"

std::string loadEffectModule(const std::string& path, EffectModule& module) {
    if (path.empty()) return "cannot load effect module: empty path";
    // A bare file name would make dlopen search the system's library folders.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        return "cannot load effect module " + path + ": " + (reason ? reason : "unknown reason");
    }
    dlerror();
    void* symbol = dlsym(library, "MainEntry");
    const char* reason = dlerror();
    if (!symbol || reason) {
        std::string message = "effect module " + path + " has no entry point MainEntry";
        if (reason) message += std::string(": ") + reason;
        dlclose(library);
        return message;
    }
    module.library = library;
    // The POSIX way to turn an object pointer from dlsym into a function pointer.
    static_assert(sizeof(void*) == sizeof(PF_MainEntryFunc), "function and object pointers differ in size");
    PF_MainEntryFunc entry;
    std::memcpy(&entry, &symbol, sizeof entry);
    module.entry = entry;
    return {};
}

void unloadEffectModule(EffectModule& module) {
    if (module.library) dlclose(module.library);
    module = EffectModule{};
}

const char* defaultEffectModuleName() { return "Glimmerflight.so"; }

// No system loader reads Windows modules here: the file is read as a file.
std::string readPiplResource(const std::string& path, std::vector<uint8_t>& bytes) {
    return readPiplFromPeFile(path, bytes);
}
