/*
 * Helpers shared by the companion's tests: scratch folders and scene texts made unique per process
 * and per call, file writes whose changes show in the modification time, cleanup of shared blocks
 * and lock files, a marker held as another instance would hold it, lookups of fonts beside the
 * test executable, a reader of the frame block, and a builder of poll JSON. ScratchTree and
 * UniqueScene draw on one atomic counter, so names stay distinct between fixtures and threads of
 * one run. The process id keeps them distinct between test programs that run at the same time.
 */
#include "PollTestSupport.h"

#include "app/InstanceName.h"
#include "platform/Platform.h"
#include "companion/FrameChannel.h"

#include "os/Os.h"

#include "nlohmann/json.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
// Pre-incremented by each user, so the first value handed out is 1; being atomic, two concurrent
// calls never get the same number.
std::atomic<int> counter{0};
}

ScratchTree::ScratchTree() {
    root_ = fs::temp_directory_path() /
            ("ombrel-companion-test-" + std::to_string(os::CurrentProcessId()) + "-" + std::to_string(++counter));
    // Empties any folder already at this path, such as one left by an earlier run whose process id
    // came back, so every test starts from an empty tree; these overloads throw on failure.
    fs::remove_all(root_);
    fs::create_directories(root_ / "plugins" / "QueltaOmbrel" / "polls");
}

ScratchTree::~ScratchTree() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

fs::path ScratchTree::ScenePoll(const std::string& scene) const {
    // u8path takes the scene text as UTF-8, so non-ASCII scene names give the same file name on
    // each platform.
    return root_ / "plugins" / "QueltaOmbrel" / "polls" / fs::u8path(scene + ".json");
}

void WriteTextFile(const fs::path& file, const std::string& text) {
    std::error_code error;
    // When the existence check itself fails, existed is false and the file is treated as new, with
    // no time adjustment.
    const bool existed = fs::exists(file, error);
    const auto before = existed ? fs::last_write_time(file, error) : fs::file_time_type();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (existed) {
        const auto now = fs::last_write_time(file, error);
        // A rewrite landing within a second of the old time is pushed to two seconds after it.
        // Example: old time 10.0 s, new write stamped 10.4 s, and 10.4 <= 11.0, so the time
        // becomes 12.0 s. A write stamped 11.5 s is left as it is.
        if (now <= before + std::chrono::seconds(1)) {
            fs::last_write_time(file, before + std::chrono::seconds(2), error);
        }
    }
}

std::string ReadTextFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unopenable file leaves the stream failed, so the iterators meet at once and the result is
    // empty; the extra parentheses keep this from parsing as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string UniqueScene(const std::string& hint) {
    // The process id and counter make the text unique between test programs and calls; the hint
    // only makes it readable in logs.
    return "{companion-test-" + std::to_string(os::CurrentProcessId()) + "-" + std::to_string(++counter) + "-" + hint +
           "}";
}

// Removing at construction as well clears a block left by an earlier run that crashed; removing at
// destruction leaves nothing for the next test.
BlockCleanup::BlockCleanup(std::wstring blockName) : name(std::move(blockName)) { os::RemoveBlock(name); }
BlockCleanup::~BlockCleanup() { os::RemoveBlock(name); }

void RemoveInstanceLockFile(const std::string& scene) {
#ifndef _WIN32
    std::error_code ignored;
    // Both folders are tried because the lock file can be in either; a missing file is not an
    // error here.
    for (const char* folder : {"/dev/shm/", "/tmp/"}) {
        fs::remove(folder + pollcompanion::InstanceName(scene) + ".lock", ignored);
    }
#else
    (void)scene;
#endif
}

#ifndef _WIN32
HeldHostMarker::HeldHostMarker(const std::string& scene, std::uint32_t hostProcessId) {
    const std::string folder = "/tmp/";
    path_ = folder + pollcompanion::HostMarkerName(pollcompanion::InstanceName(scene), hostProcessId) + ".lock";
    // O_CLOEXEC keeps children spawned by the tests from inheriting this descriptor, and with it a
    // share of the flock lock.
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    handle_ = fd;
    // LOCK_NB makes a marker already locked by a running companion give held_ false at once
    // instead of waiting; the descriptor is kept even then so the destructor closes it.
    held_ = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

HeldHostMarker::~HeldHostMarker() {
    if (held_) {
        // Only a marker this object locked is unlinked, so a file another process holds stays;
        // unlinking happens while the lock is still held, before the close releases it.
        unlink(path_.c_str());
    }
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
    }
}
#else
HeldHostMarker::HeldHostMarker(const std::string& scene, std::uint32_t hostProcessId) {
    const std::string name = pollcompanion::HostMarkerName(pollcompanion::InstanceName(scene), hostProcessId);
    // Each byte of name becomes one wide character.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, std::wstring(name.begin(), name.end()).c_str());
    // GetLastError is read straight after CreateMutexW: ERROR_ALREADY_EXISTS means another handle
    // had the mutex open, so this one only opened it and does not count as held.
    held_ = mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    handle_ = mutex != nullptr ? reinterpret_cast<std::intptr_t>(mutex) : -1;
}

HeldHostMarker::~HeldHostMarker() {
    if (handle_ != -1) {
        // Closing the handle is the whole release; there is no file to remove on Windows.
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}
#endif

fs::path BundledFont() {
    // Resolved from the executable's folder rather than the working directory, so a test that
    // changes directory still finds it.
    return pollcompanion::platform::ExecutablePath().parent_path() / "fonts" / "DejaVuSans.ttf";
}

bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The check is for the wine_get_version export in ntdll, which a Windows ntdll does not have.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::vector<pollcompanion::FontFile> AllBundledFonts() {
    return pollcompanion::BundledFonts(pollcompanion::platform::ExecutablePath().parent_path() / "fonts");
}

pollcompanion::FontSet& AllBundledFontSet() {
    // The function-local static is built once, even under concurrent first calls, and never
    // deleted, so nothing tears it down during exit.
    static pollcompanion::FontSet* fonts = [] {
        auto* set = new pollcompanion::FontSet; // kept for the whole run, like the companion's
        std::string error;
        for (const auto& font : AllBundledFonts()) {
            // The error text is not checked, so one font failing to load does not stop the others
            // from being added.
            set->Add(font, error);
        }
        return set;
    }();
    return *fonts;
}

std::optional<fs::path> CffFont() {
#ifdef _WIN32
    // Under Wine the Linux file system is drive Z:.
    const fs::path candidate = L"Z:\\usr\\share\\fonts\\opentype\\lobstertwo\\LobsterTwo-Regular.otf";
#else
    const fs::path candidate = "/usr/share/fonts/opentype/lobstertwo/LobsterTwo-Regular.otf";
#endif
    std::error_code error;
    // Also nullopt when the check itself fails, since the error_code overload reports that as
    // false.
    if (fs::is_regular_file(candidate, error)) {
        return candidate;
    }
    return std::nullopt;
}

std::optional<BlockSnapshot> ReadBlock(const std::wstring& name, std::size_t bytes) {
    // Opening creates the block when no writer has made it yet, so a snapshot is returned even
    // before the companion writes.
    const os::BlockResult opened = os::OpenOrCreateBlock(name, framechannel::kBlockSize);
    if (!opened.handle) {
        return std::nullopt;
    }
    void* view = os::MapBlock(opened.handle, framechannel::kBlockSize);
    if (view == nullptr) {
        os::CloseBlock(opened.handle);
        return std::nullopt;
    }
    BlockSnapshot snapshot;
    const auto* base = static_cast<const char*>(view);
    // strnlen bounds the header at kHeaderSize, so a header with no NUL stops at the end of its
    // area.
    snapshot.header.assign(base, strnlen(base, framechannel::kHeaderSize));
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(base + framechannel::kHeaderSize);
    // bytes is clipped to the pixel area, and the copy is taken before the unmap since the view is
    // invalid after it.
    snapshot.pixels.assign(pixels, pixels + std::min<std::size_t>(bytes, framechannel::kPixelAreaSize));
    os::UnmapBlock(view, framechannel::kBlockSize);
    os::CloseBlock(opened.handle);
    return snapshot;
}

std::string PollText(const std::string& title, const std::vector<std::pair<std::string, std::uint64_t>>& options,
                     int width, int height, const std::string& extra) {
    std::ostringstream out;
    // Title and labels go in unescaped, so callers pass texts without quotes or backslashes.
    out << "{\"title\": \"" << title << "\", \"width\": " << width << ", \"height\": " << height << ", \"options\": [";
    for (std::size_t i = 0; i < options.size(); ++i) {
        out << (i ? ", " : "") << "{\"label\": \"" << options[i].first << "\", \"votes\": " << options[i].second << "}";
    }
    out << "]" << extra << "}";
    // Tests reach 127.0.0.1 only: a chat section naming another server, or none (the loader's default
    // is the public one), stops the run here rather than connect out.
    const auto poll = nlohmann::json::parse(out.str(), nullptr, false);
    if (poll.is_object() && poll.contains("chat") &&
        !(poll["chat"].is_object() && poll["chat"].value("server", "") == "127.0.0.1")) {
        std::fprintf(stderr, "PollText: a test's chat section must name \"server\": \"127.0.0.1\": %s\n", out.str().c_str());
        std::abort();
    }
    return out.str();
}

int CountInked(const pollcompanion::Image& image, int x, int y, int width, int height) {
    int inked = 0;
    for (int row = y; row < y + height; ++row) {
        for (int col = x; col < x + width; ++col) {
            // The alpha is taken from the top byte of each 32-bit pixel. Example: a 10 by 10
            // rectangle with 37 pixels of nonzero alpha gives 37.
            inked += (image.Pixel(col, row) >> 24) != 0 ? 1 : 0;
        }
    }
    return inked;
}
