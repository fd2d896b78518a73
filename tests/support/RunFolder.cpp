#include "tests/support/RunFolder.h"

#include "os/Os.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

} // namespace

const fs::path& RunFolder::StartFolder() {
    static const fs::path start = fs::current_path();
    return start;
}

RunFolder::RunFolder() : RunFolder(Contents{}) {}

RunFolder::RunFolder(Contents contents) {
    previous = fs::current_path();
    const fs::path start = StartFolder();
    path = start / "test-runs" / (CurrentTestName() + "-" + std::to_string(os::CurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fs::create_directories(path);
    if (contents.companion) {
        const fs::path companion = path / "plugins" / "QueltaOmbrel" / "Ombrel.exe";
        fs::create_directories(companion.parent_path());
        fs::copy_file(start / OMBREL_RECORD_ARGS, companion, fs::copy_options::overwrite_existing);
        fs::permissions(companion, fs::perms::owner_all, fs::perm_options::add);
    }
    if (contents.shader) {
        const fs::path shader = path / "shaders" / "ColorKey_RGB.pShader";
        fs::create_directories(shader.parent_path());
        fs::copy_file(start / OMBREL_STAGED_SHADER, shader, fs::copy_options::overwrite_existing);
    }
    fs::current_path(path);
}

RunFolder::~RunFolder() {
    std::error_code ignored;
    fs::current_path(previous, ignored);
    // A companion that is still running may hold a file of the folder; leftovers go at the next
    // run. Each entry is tried once: MinGW's remove_all can go round for ever on a file it
    // cannot remove.
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(path, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        entries.push_back(it->path());
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        fs::remove(*entry, ignored);
    }
    fs::remove(path, ignored);
}

std::optional<std::vector<std::string>> RunFolder::TakeLaunchRecord() {
    const fs::path record = path / "4";
    // The program is started detached and may take a while under a loaded machine or Wine; its
    // file may also be briefly out of reach right after it appears (Wine), so reading is retried.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    for (;;) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return std::nullopt;
        }
        std::vector<std::string> lines;
        bool read = false;
        if (fs::exists(record, error)) {
            std::ifstream in(record, std::ios::binary);
            read = in.is_open();
            std::string line;
            while (read && std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                // Lines starting with '#' describe how the program was started, not its arguments.
                if (!line.empty() && line[0] == '#') {
                    continue;
                }
                lines.push_back(line);
            }
        }
        // Every launch of the companion has arguments after the first: an empty read is no record yet.
        if (read && !lines.empty()) {
            while (!fs::remove(record, error) && fs::exists(record, error) &&
                   std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Printable(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}
