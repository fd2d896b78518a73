/*
 * Wraps the platform loader: LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym
 * elsewhere. A failed load keeps the loader's error text, the destructor frees only a handle it
 * obtained, and IsLoaded asks about a file without keeping it loaded.
 */
#include "LoadedModule.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32)

LoadedModule::LoadedModule(const std::filesystem::path& file) {
    handle = reinterpret_cast<void*>(LoadLibraryW(file.wstring().c_str()));
    if (handle == nullptr) {
        error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    }
}

LoadedModule::~LoadedModule() {
    if (handle != nullptr) {
        FreeLibrary(reinterpret_cast<HMODULE>(handle));
    }
}

void* LoadedModule::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

void* LoadedModule::Instance() const { return handle; }

bool LoadedModule::IsLoaded(const std::filesystem::path& file) {
    return GetModuleHandleW(file.filename().wstring().c_str()) != nullptr;
}

#else

LoadedModule::LoadedModule(const std::filesystem::path& file) {
    handle = dlopen(file.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
}

LoadedModule::~LoadedModule() {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

void* LoadedModule::Symbol(const char* name) const { return dlsym(handle, name); }

// A dlopen handle is not an address, so the base comes from dladdr on the exported LoadPlugin;
// without that symbol the result is null.
void* LoadedModule::Instance() const {
    Dl_info info{};
    void* symbol = Symbol("LoadPlugin");
    if (symbol == nullptr || dladdr(symbol, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

bool LoadedModule::IsLoaded(const std::filesystem::path& file) {
    // RTLD_NOLOAD returns a handle only when the file is already mapped, and that handle holds a
    // reference, so it is closed again at once.
    void* again = dlopen(file.string().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again == nullptr) {
        return false;
    }
    dlclose(again);
    return true;
}

#endif
