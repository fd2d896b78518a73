#pragma once
// One scene's companion: follows the poll file, adds simulated votes, redraws when the poll
// changed and publishes the picture. main() calls Step about every 100 ms; tests call it with
// the clock driven through the OS layer.
#include "FontSet.h"
#include "FramePublisher.h"
#include "Image.h"
#include "Poll.h"
#include "PollRenderer.h"
#include "Reporter.h"
#include "TickClock.h"
#include "VoteSimulator.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct CompanionSettings {
    std::string sceneText;
    std::vector<std::filesystem::path> pollRoots;    // see PollRoots
    std::vector<std::filesystem::path> defaultFonts; // see platform::DefaultFontCandidates
    std::function<bool()> hostAlive;                 // false once the host process has ended
};

class Companion {
public:
    Companion(CompanionSettings settings, FramePublisher& publisher, Reporter& reporter);

    // One turn: host check, poll file check (every 250 ms), simulated votes, redraw and publish
    // when the poll changed. False when the host has ended and the companion should exit.
    bool Step();

    static constexpr std::uint64_t kFileCheckMs = 250;

    // What was last drawn (and published, unless publishing failed).
    const Image& Picture() const { return picture_; }
    const std::optional<Poll>& CurrentPoll() const { return poll_; }
    std::int32_t LastSequence() const { return lastSequence_; }
    std::size_t FontCount() const { return fonts_.Count(); }

private:
    struct FileStamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified{};
        bool operator==(const FileStamp& other) const {
            return exists == other.exists && size == other.size && modified == other.modified;
        }
    };
    static FileStamp StampOf(const std::filesystem::path& file);

    void CheckPollFile(std::uint64_t nowMs);
    void LoadFonts(const std::filesystem::path& pollFile, const std::string& font);
    void ReportOnce(const std::string& text);

    CompanionSettings settings_;
    FramePublisher& publisher_;
    Reporter& reporter_;
    TickClock clock_;
    FontSet fonts_;
    PollRenderer renderer_;
    VoteSimulator simulator_;

    std::optional<Poll> poll_;
    Image picture_;
    bool checkedOnce_ = false;
    std::uint64_t lastCheckMs_ = 0;
    std::optional<std::filesystem::path> pollFile_;
    FileStamp pollStamp_;
    bool fontsLoaded_ = false;
    std::string fontKey_;
    bool needsDrawing_ = false;
    bool needsPublishing_ = false;
    std::int32_t lastSequence_ = 0;
    std::string lastReported_;
};

} // namespace pollcompanion
