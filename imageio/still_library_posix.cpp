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
    std::string error;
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
// library folder; never the current folder nor a search path. Empty with
// the reason in error when there is none.
std::string modulePath(std::string& error) {
    const std::string folder = executableFolder();
    if (folder.empty()) {
        error = std::string("the folder of this program, where ") + kStillLibraryName + " lives, cannot be found";
        return {};
    }
    const std::string beside = folder + kStillLibraryName;
    if (isFile(beside)) return beside;
#ifdef GLIMMERFLIGHT_INSTALLED_MODULE_DIR
    const std::string installed = folder + GLIMMERFLIGHT_INSTALLED_MODULE_DIR + kStillLibraryName;
    if (isFile(installed)) return installed;
    error = "the module is neither at " + beside + " nor at " + installed;
#else
    error = "the module is not at " + beside;
#endif
    return {};
}

std::string load(const std::string& chosen, const StillLibrary*& table) {
    std::string error;
    std::string path = chosen.empty() ? modulePath(error) : chosen;
    if (path.empty()) return error;
    // A bare file name would make dlopen search the system's library folders.
    if (path.find('/') == std::string::npos) path = "./" + path;
    // Lazy binding, as when the library was linked into the program: its
    // ~250 libraries are not all resolved up front.
    DynamicLibrary library;
    const std::string opened = library.open(path, DynamicLibrary::Binding::lazy);
    if (!opened.empty()) return "the module " + path + " cannot be loaded: " + opened;
    std::string reason;
    void* symbol = library.symbol(GLIMMERFLIGHT_STILL_LIBRARY_SYMBOL, reason);
    if (!symbol) return "the module " + path + " has no entry point " GLIMMERFLIGHT_STILL_LIBRARY_SYMBOL;
    const StillLibrary* found = asFunction<StillLibraryEntry>(symbol)();
    if (!found || found->version != GLIMMERFLIGHT_STILL_LIBRARY_VERSION || found->size < sizeof(StillLibrary) ||
        !found->read || !found->readSize || !found->write) {
        const std::string version = found ? std::to_string(found->version) : std::string("none");
        return "the module " + path + " is of version " + version + ", this program needs version " +
               std::to_string(GLIMMERFLIGHT_STILL_LIBRARY_VERSION);
    }
    // Kept loaded until the process ends: the library keeps threads and
    // caches of its own.
    library.keepForever();
    table = found;
    return {};
}

}  // namespace

const StillLibrary* stillLibrary(std::string& error) {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.tried) {
        s.tried = true;
        s.error = load(s.chosenPath, s.table);
    }
    error = s.error;
    return s.table;
}

std::string stillLibraryPath(std::string& error) {
    LoadState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.chosenPath.empty()) return s.chosenPath.find('/') == std::string::npos ? "./" + s.chosenPath : s.chosenPath;
    return modulePath(error);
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
