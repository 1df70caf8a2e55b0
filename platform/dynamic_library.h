// A shared library opened by its path, and the symbols it exports; one form
// per platform (dlopen, LoadLibrary). What the library is for (an effect, the
// still formats) is its user's business.
#ifndef GLIMMERFLIGHT_PLATFORM_DYNAMIC_LIBRARY_H
#define GLIMMERFLIGHT_PLATFORM_DYNAMIC_LIBRARY_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

class DynamicLibrary {
public:
    // lazy: symbols the library itself needs are bound when first called
    // (a library that brings hundreds of others starts faster).
    enum class Binding { now, lazy };

    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the library at path: a path without a folder is taken in the
    // current folder, never looked up in the system's search path. Fails as
    // Input with the system's reason.
    HostError open(const std::string& path, Binding binding = Binding::now);
    bool isOpen() const { return handle_ != nullptr; }
    // Sets address to the exported symbol name's; when there is none (or it
    // is null) fails as Input, address null, with the system's reason, empty
    // when it gives none.
    HostError symbol(const char* name, void*& address) const;
    // Closes the library (nothing when none is open).
    void close();
    // Keeps the library loaded until the process ends, whatever becomes of
    // this object (a library with threads and caches of its own).
    void keepForever() { handle_ = nullptr; }

#if defined(_WIN32)
    // Maps the file as data, running none of its code: for its resources only.
    HostError openAsData(const std::string& path);
    // The bytes of the resource id of the given type. Fails as Input when the
    // module has none, as Failure with the system's reason when it cannot be read.
    HostError resource(int id, const wchar_t* type, std::vector<uint8_t>& bytes) const;
#endif

private:
    void* handle_ = nullptr;
};

// A symbol's address as the function pointer it is (function and object
// pointers have the same size on every platform this builds for).
template <class Function>
Function asFunction(void* symbol) {
    static_assert(sizeof(Function) == sizeof(void*), "function and object pointers differ in size");
    Function f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

}  // namespace gf

#endif
