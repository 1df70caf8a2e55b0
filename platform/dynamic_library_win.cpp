// Shared libraries through LoadLibrary and GetProcAddress.
#include "platform/dynamic_library.h"

#include "platform/text_win.h"

namespace gf {

namespace {

// LoadLibrary looks a bare name, and even a relative path, up along the
// system's search order; a full path it takes as it is. Relative paths are
// therefore made full against the current folder first.
std::wstring fullPath(const std::string& path) {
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

}  // namespace

HostError DynamicLibrary::open(const std::string& path, Binding) {
    close();
    if (path.empty()) return HostError::input("empty path");
    QuietErrors quiet;
    handle_ = LoadLibraryW(fullPath(path).c_str());
    return handle_ != nullptr ? HostError::none() : HostError::input(systemMessage(GetLastError()));
}

HostError DynamicLibrary::openAsData(const std::string& path) {
    close();
    if (path.empty()) return HostError::input("empty path");
    QuietErrors quiet;
    handle_ = LoadLibraryExW(fullPath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return handle_ != nullptr ? HostError::none() : HostError::input(systemMessage(GetLastError()));
}

HostError DynamicLibrary::symbol(const char* name, void*& address) const {
    address = nullptr;
    if (handle_ == nullptr) return HostError::input("no library is open");
    FARPROC found = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (found == nullptr) return HostError::input(systemMessage(GetLastError()));
    static_assert(sizeof address == sizeof found, "function and object pointers differ in size");
    std::memcpy(&address, &found, sizeof address);
    return HostError::none();
}

HostError DynamicLibrary::resource(int id, const wchar_t* type, std::vector<uint8_t>& bytes) const {
    HMODULE library = static_cast<HMODULE>(handle_);
    HRSRC found = library ? FindResourceW(library, MAKEINTRESOURCEW(id), type) : nullptr;
    if (!found) return HostError::input("no such resource");
    const DWORD size = SizeofResource(library, found);
    HGLOBAL loaded = LoadResource(library, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return HostError::failure(systemMessage(GetLastError()));
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.assign(first, first + size);
    return HostError::none();
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace gf
