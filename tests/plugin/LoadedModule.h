#pragma once
// A library loaded at run time the way a host loads a plugin. Test-side only: the system's
// loader calls live in LoadedModule.cpp.
#include <filesystem>
#include <string>

class LoadedModule {
public:
    explicit LoadedModule(const std::filesystem::path& file);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Loaded() const { return handle != nullptr; }
    const std::string& Error() const { return error; }
    void* Symbol(const char* name) const;
    // What the module's entry point is given as its instance: the module handle on Windows, the
    // base address of the mapped file on Linux.
    void* Instance() const;

    // Whether a module of that file is mapped in this process.
    static bool IsLoaded(const std::filesystem::path& file);

private:
    void* handle = nullptr;
    std::string error;
};
