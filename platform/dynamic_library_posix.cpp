// Shared libraries through dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

HostError DynamicLibrary::open(const std::string& path, Binding binding) {
    close();
    if (path.empty()) return HostError::input("empty path");
    // A bare file name would make dlopen search the system's library folders.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    handle_ = dlopen(file.c_str(), (binding == Binding::lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        return HostError::input(reason ? reason : "unknown reason");
    }
    return HostError::none();
}

void* DynamicLibrary::symbol(const char* name, std::string& reason) const {
    reason.clear();
    if (handle_ == nullptr) {
        reason = "no library is open";
        return nullptr;
    }
    dlerror();
    void* found = dlsym(handle_, name);
    const char* error = dlerror();
    if (error != nullptr) {
        reason = error;
        return nullptr;
    }
    return found;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}
