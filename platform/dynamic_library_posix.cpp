// Shared libraries through dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace gf {

HostError DynamicLibrary::open(const std::string& path, Binding binding) {
    // Lets go of any library opened before, so its handle is not lost; after a failed open the
    // object holds none.
    close();
    if (path.empty()) return HostError::input("empty path");
    // A bare file name would make dlopen search the system's library folders.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    handle_ = dlopen(file.c_str(), (binding == Binding::lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        return HostError::input(reason ? reason : "unknown reason");
    }
    return HostError::none();
}

HostError DynamicLibrary::symbol(const char* name, void*& address) const {
    address = nullptr;
    if (handle_ == nullptr) return HostError::input("no library is open");
    // Clears any older error, so that the dlerror after dlsym speaks of this lookup alone; a null
    // from dlsym is not by itself an error, as a symbol's value may be null.
    dlerror();
    void* found = dlsym(handle_, name);
    const char* error = dlerror();
    if (error != nullptr) return HostError::input(error);
    if (found == nullptr) return HostError::input("");
    address = found;
    return HostError::none();
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace gf
