// Loading the effect module as the host does: LoadLibrary, the "PIPL"
// resource 16000 says it is an effect and names its Windows x64 entry point,
// GetProcAddress resolves that name.
#include <cstring>
#include <vector>

#include "platform/module_loader.h"
#include "pipl/pipl_reader.h"
#include "platform/text_win.h"

namespace {

// LoadLibrary looks a bare name, and even a relative path, up along the
// system's search order; a full path it takes as it is. Relative paths are
// therefore made full against the current folder first.
std::wstring modulePath(const std::string& path) {
    const std::wstring wide = widenPath(path);
    // On failure an empty path, which fails to load, rather than one that is searched for.
    const DWORD needed = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (written == 0 || written >= needed) return {};
    full.resize(written);
    return full;
}

// No "insert disk" or "entry point not found" dialog boxes: failures come back as codes.
struct QuietErrors {
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    ~QuietErrors() { SetErrorMode(previous); }
};

std::string findPipl(HMODULE library, const std::string& path, std::vector<uint8_t>& bytes) {
    HRSRC found = FindResourceW(library, MAKEINTRESOURCEW(kPiplResourceId), kPiplResourceTypeWide);
    if (!found) return "effect module " + path + " has no registration resource (PIPL " + std::to_string(kPiplResourceId) + ")";
    const DWORD size = SizeofResource(library, found);
    HGLOBAL loaded = LoadResource(library, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0)
        return "effect module " + path + ": cannot read its registration resource: " + systemMessage(GetLastError());
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.assign(first, first + size);
    return {};
}

}  // namespace

std::string loadEffectModule(const std::string& path, EffectModule& module) {
    if (path.empty()) return "cannot load effect module: empty path";
    QuietErrors quiet;
    HMODULE library = LoadLibraryW(modulePath(path).c_str());
    if (!library) return "cannot load effect module " + path + ": " + systemMessage(GetLastError());

    std::vector<uint8_t> bytes;
    std::string error = findPipl(library, path, bytes);
    PiplInfo info;
    std::string why;
    if (error.empty() && !decodePipl(bytes.data(), bytes.size(), info, why))
        error = "effect module " + path + " has a damaged registration resource: " + why;
    if (error.empty() && !info.isEffect())
        error =
            "effect module " + path + " is not an effect: its registration resource gives kind \"" + info.kind + "\"";
    if (error.empty() && info.entryPointX64.empty())
        error = "effect module " + path + " names no Windows x64 entry point in its registration resource";
    FARPROC symbol = nullptr;
    if (error.empty()) {
        symbol = GetProcAddress(library, info.entryPointX64.c_str());
        if (!symbol)
            error = "effect module " + path + " has no entry point " + info.entryPointX64 + " (named by its " +
                    "registration resource): " + systemMessage(GetLastError());
    }
    if (!error.empty()) {
        FreeLibrary(library);
        return error;
    }
    module.library = library;
    PF_MainEntryFunc entry;
    static_assert(sizeof entry == sizeof symbol, "function pointers differ in size");
    std::memcpy(&entry, &symbol, sizeof entry);
    module.entry = entry;
    return {};
}

void unloadEffectModule(EffectModule& module) {
    if (module.library) FreeLibrary(static_cast<HMODULE>(module.library));
    module = EffectModule{};
}

const char* defaultEffectModuleName() { return "Glimmerflight.aex"; }

std::string readPiplResource(const std::string& path, std::vector<uint8_t>& bytes) {
    if (path.empty()) return "cannot read effect module: empty path";
    QuietErrors quiet;
    // Mapped as data only: inspecting a module runs none of its code.
    HMODULE library =
        LoadLibraryExW(modulePath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!library) return "cannot open effect module " + path + ": " + systemMessage(GetLastError());
    std::string error = findPipl(library, path, bytes);
    FreeLibrary(library);
    return error;
}
