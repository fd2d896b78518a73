#pragma once
// What the companion's tests share: a scratch folder laid out like the host's current
// directory, scene texts no other test uses, the font copied beside the tests, the frame in a
// shared block as the plugin would read it.
#include "render/BundledFonts.h"
#include "render/FontSet.h"
#include "render/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A folder of its own, removed at the end, with plugins/QueltaOmbrel/ (and polls/) inside.
class ScratchTree {
public:
    ScratchTree();
    ~ScratchTree();
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path PollJson() const { return root_ / "plugins" / "QueltaOmbrel" / "poll.json"; }
    std::filesystem::path ScenePoll(const std::string& scene) const;

private:
    std::filesystem::path root_;
};

// Writes text to file; when the file was there, moves its modification time on, so a change
// within the file system's time resolution is still seen.
void WriteTextFile(const std::filesystem::path& file, const std::string& text);
std::string ReadTextFile(const std::filesystem::path& file);

// A scene text unique to this test run; its block is removed at the end of the test by the
// fixture that asked for it (see BlockCleanup).
std::string UniqueScene(const std::string& hint);

struct BlockCleanup {
    explicit BlockCleanup(std::wstring name);
    ~BlockCleanup();
    std::wstring name;
};

// Removes the single-instance lock file a companion leaves for a scene (Linux; the companion
// keeps it on purpose, see platform_posix.cpp). Nothing to do on Windows.
void RemoveInstanceLockFile(const std::string& scene);

// Holds the marker of a companion starting for that host process (see InstanceLock in
// Platform.h), as another instance would, until destruction.
class HeldHostMarker {
public:
    HeldHostMarker(const std::string& scene, std::uint32_t hostProcessId);
    ~HeldHostMarker();
    HeldHostMarker(const HeldHostMarker&) = delete;
    HeldHostMarker& operator=(const HeldHostMarker&) = delete;
    bool Held() const { return held_; }

private:
    std::intptr_t handle_ = -1;
    std::string path_;
    bool held_ = false;
};

// Whether the tests run under Wine, which keeps no file access lists on a Linux file system
// (it makes them up from the file's mode bits).
bool RunningUnderWine();

// The general font copied beside the tests by the build.
std::filesystem::path BundledFont();
// Every font the companion ships, copied beside the tests by the build, as the companion tries them.
std::vector<pollcompanion::FontFile> AllBundledFonts();
// All of them loaded once, for the tests that draw.
pollcompanion::FontSet& AllBundledFontSet();
// A font with CFF outlines (an .otf from Debian's fonts-lobstertwo), when this machine has one.
std::optional<std::filesystem::path> CffFont();

// The shared block as a reader sees it: header text, and the pixel area. Empty when it cannot
// be opened or mapped.
struct BlockSnapshot {
    std::string header;                // up to the NUL
    std::vector<std::uint8_t> pixels;  // the first `bytes` of the pixel area
};
std::optional<BlockSnapshot> ReadBlock(const std::wstring& name, std::size_t bytes);

// A poll file's JSON text from its parts. A "chat" section in extra must name "server": "127.0.0.1":
// anything else stops the test program (tests never reach a chat server beyond this machine).
std::string PollText(const std::string& title, const std::vector<std::pair<std::string, std::uint64_t>>& options,
                     int width = 320, int height = 180, const std::string& extra = "");

// Number of pixels in the rectangle whose alpha is not zero.
int CountInked(const pollcompanion::Image& image, int x, int y, int width, int height);
