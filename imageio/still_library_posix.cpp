// Finding and loading the still-format module, once for the process.
#include "imageio/still_library.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/platform.h"

namespace gf {

namespace {

struct LoadState {
    std::mutex lock;
    bool tried = false;
    std::string chosenPath;
    const StillLibrary* table = nullptr;
    HostError error;
};

LoadState& state() {
    static LoadState s;
    return s;
}

bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Beside the program (a build folder), else in the installed layout's
// library folder; never the current folder nor a search path.
HostError modulePath(std::string& path) {
    path.clear();
    const std::string folder = executableFolder();
    if (folder.empty())
        return HostError::input(std::string("the folder of this program, where ") + kStillLibraryName +
                                " lives, cannot be found");
    const std::string beside = folder + kStillLibraryName;
    if (isFile(beside)) {
        path = beside;
        return HostError::none();
    }
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + kStillLibraryName;
    if (isFile(installed)) {
        path = installed;
        return HostError::none();
    }
    return HostError::input("the module is neither at " + beside + " nor at " + installed);
#else
    return HostError::input("the module is not at " + beside);
#endif
}

HostError load(const std::string& chosen, const StillLibrary*& table) {
    std::string path = chosen;
    if (path.empty()) {
        const HostError found = modulePath(path);
        if (found.failed()) return found;
    }
    // A bare file name would make dlopen search the system's library folders.
    if (path.find('/') == std::string::npos) path = "./" + path;
    // Lazy binding, as when the library was linked into the program: its
    // ~250 libraries are not all resolved up front.
    DynamicLibrary library;
    const HostError opened = library.open(path, DynamicLibrary::Binding::lazy);
    if (opened.failed()) return opened.within("the module " + path + " cannot be loaded: ");
    void* symbol = nullptr;
    if (library.symbol(GLIMMERFLIGHT_STILL_LIBRARY_SYMBOL, symbol).failed())
        return HostError::input("the module " + path + " has no entry point " GLIMMERFLIGHT_STILL_LIBRARY_SYMBOL);
    const StillLibrary* found = asFunction<StillLibraryEntry>(symbol)();
    if (!found || found->version != GLIMMERFLIGHT_STILL_LIBRARY_VERSION || found->size < sizeof(StillLibrary) ||
        !found->read || !found->readSize || !found->write) {
        const std::string version = found ? std::to_string(found->version) : std::string("none");
        return HostError::input("the module " + path + " is of version " + version + ", this program needs version " +
                                std::to_string(GLIMMERFLIGHT_STILL_LIBRARY_VERSION));
    }
    // Kept loaded until the process ends: the library keeps threads and
    // caches of its own.
    library.keepForever();
    table = found;
    return HostError::none();
}

}  // namespace

HostError stillLibrary(const StillLibrary*& table) {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.tried) {
        s.tried = true;
        s.error = load(s.chosenPath, s.table);
    }
    table = s.table;
    return s.error;
}

HostError stillLibraryPath(std::string& path) {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.chosenPath.empty()) return modulePath(path);
    path = s.chosenPath.find('/') == std::string::npos ? "./" + s.chosenPath : s.chosenPath;
    return HostError::none();
}

bool stillLibraryLoaded() {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.table != nullptr;
}

void useStillLibraryAt(const std::string& path) {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.chosenPath = path;
}

}  // namespace gf
