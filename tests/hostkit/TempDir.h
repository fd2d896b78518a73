/*
 * Makes a new folder under the system's temporary folder for one test and deletes it with
 * everything in it when the object goes. The folder name joins the running gtest test's name, a
 * steady-clock tick count and a process-wide counter, so two objects never share a folder. Static
 * helpers write and read whole files as raw bytes, and Names lists the folder's entries. Copying
 * is deleted, so exactly one object removes each folder.
 */
#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        // Shared by all instances: two folders made within the same clock tick still get different
        // names.
        static std::atomic<int> counter{0};
        // This is null outside a running test, for example in a global environment, and then
        // "test" stands in the name.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("hostkit-") + (info ? info->name() : "test") + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                           std::to_string(counter++);
        // Parameterized test names hold a '/', as in "ReadsBackThroughEveryGetter/0", which would
        // otherwise make a nested path.
        for (char& c : name) {
            if (c == '/' || c == '\\') {
                c = '_';
            }
        }
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path; }
    // A file name inside the folder as the UTF-8 path HostApi takes.
    std::string File(const std::filesystem::path& name) const { return Utf8((path / name)); }

    static std::string Utf8(const std::filesystem::path& p) { return p.u8string(); }

    static void Write(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        // Reads up to end of file; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            names.push_back(entry.path().filename().u8string());
        }
        // The order of directory_iterator is unspecified, so sorting gives a stable list to
        // compare.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path;
};
