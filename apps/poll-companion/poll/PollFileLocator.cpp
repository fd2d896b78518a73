/*
 * Picks the poll file for a scene. PollRoots lists the folders to search, SceneFileNameAllowed
 * decides whether the scene text may name a file of its own, and FindPollFile walks the roots in
 * order, trying the scene's own file before the shared one in each root.
 */
#include "poll/PollFileLocator.h"

namespace pollcompanion {

namespace fs = std::filesystem;

bool SceneFileNameAllowed(const std::string& sceneText) {
    // Rejecting ".." and separators keeps the name inside the polls folder, and the 200-byte cap
    // bounds the path's length.
    if (sceneText.empty() || sceneText.size() > 200 || sceneText.find("..") != std::string::npos) {
        return false;
    }
    for (char c : sceneText) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    // Windows drops trailing dots and spaces from file names, which would alias another scene.
    return sceneText.back() != '.' && sceneText.back() != ' ';
}

std::optional<fs::path> FindPollFile(const std::vector<fs::path>& roots, const std::string& sceneText) {
    // Computed once. A scene text that fails this test still reaches the shared poll.json in every
    // root.
    const bool ownFile = SceneFileNameAllowed(sceneText);
    for (const auto& root : roots) {
        const fs::path folder = root / "plugins" / "QueltaOmbrel";
        std::error_code error;
        if (ownFile) {
            const fs::path scene = folder / "polls" / fs::u8path(sceneText + ".json");
            // With an error code passed in, a failed lookup reads as "no file" instead of
            // throwing.
            if (fs::is_regular_file(scene, error)) {
                return scene;
            }
        }
        const fs::path shared = folder / "poll.json";
        if (fs::is_regular_file(shared, error)) {
            return shared;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> PollRoots(const fs::path& programPath) {
    // The empty path comes first, so the first lookups resolve against the current directory.
    // Example: /t/plugins/QueltaOmbrel/c.exe gives /t after three parent_path calls.
    std::vector<fs::path> roots{fs::path()};
    if (!programPath.empty()) {
        roots.push_back(programPath.parent_path().parent_path().parent_path());
    }
    return roots;
}

} // namespace pollcompanion
