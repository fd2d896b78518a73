#pragma once
// Where a scene's poll comes from: plugins/QueltaOmbrel/polls/<scene text>.json when it is
// there, else plugins/QueltaOmbrel/poll.json, looked up under each root in turn.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

// Whether the scene text can name a file of its own: no path separators, no "..", nothing a
// Windows file name may not hold. Other scene texts use the shared poll.json.
bool SceneFileNameAllowed(const std::string& sceneText);

// The first root that holds either file decides; within it the scene's own file wins.
std::optional<std::filesystem::path> FindPollFile(const std::vector<std::filesystem::path>& roots,
                                                  const std::string& sceneText);

// The roots the companion searches: the current directory (the host's, which is the staged
// tree), then the folder two levels above the program (plugins/QueltaOmbrel/ -> the tree).
std::vector<std::filesystem::path> PollRoots(const std::filesystem::path& programPath);

} // namespace pollcompanion
