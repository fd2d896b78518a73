#pragma once
// One scene's companion: follows the poll file, keeps the live poll (when it owns the poll's
// store) or follows the owner's view (when another scene's companion owns it), redraws when what
// is shown changed and publishes the picture. The event loop calls Step about every 100 ms; tests
// call it with the tick count driven through the OS layer and a wall clock of their own.
#include "engine/History.h"
#include "engine/PollEngine.h"
#include "engine/PollStore.h"
#include "engine/SharedView.h"
#include "engine/VoteSimulator.h"
#include "platform/DurableFile.h"
#include "poll/Poll.h"
#include "publish/FramePublisher.h"
#include "app/PreviewDrawer.h"
#include "render/FontSet.h"
#include "render/Image.h"
#include "render/PollRenderer.h"
#include "app/Reporter.h"
#include "app/TickClock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct CompanionSettings {
    std::string sceneText;
    std::vector<std::filesystem::path> pollRoots;    // see PollRoots
    std::filesystem::path pollFile;                  // when set, this poll file and no other (the demo's)
    std::vector<FontFile> defaultFonts;              // tried after the poll file's; see BundledFonts
    std::function<bool()> hostAlive;                 // false once the host process has ended
    std::function<std::int64_t()> wallClockMs;       // milliseconds since 1970; the system's when empty
};

// Where a poll file keeps its state: "<name>.store/" and "<name>.history.jsonl" beside it.
std::filesystem::path StoreFolderOf(const std::filesystem::path& pollFile);
std::filesystem::path HistoryFileOf(const std::filesystem::path& pollFile);

// The counting part of a poll file.
PollDefinition DefinitionOf(const Poll& poll);

class Companion {
public:
    Companion(CompanionSettings settings, FramePublisher& publisher, Reporter& reporter);
    ~Companion();

    // One turn. False when the host has ended and the companion should exit.
    bool Step();

    // The engine, for sources of votes, while this companion owns the poll; null otherwise.
    PollEngine* Engine() { return store_ ? &engine_ : nullptr; }
    // Puts every accepted change on the disk now: call before telling anyone a vote counted.
    bool Flush(std::string& error);
    // The poll file was rewritten (by the control page, a moderator): read it again and take its
    // definition now, whatever its time stamp says.
    void ReloadNow();
    const std::optional<std::filesystem::path>& PollFile() const { return pollFile_; }
    // The revision of the poll file as last read (changes with every rewrite, from any source),
    // and why it could not be used, with its line and column; empty when it could.
    const std::string& PollRevision() const { return revision_; }
    const std::string& QuestionRevision() const { return questionRevision_; }
    const std::string& LookRevision() const { return lookRevision_; }
    const std::string& PollFileError() const { return fileError_; }
    std::int64_t NowMs() const { return WallMs(); }

    static constexpr std::uint64_t kFileCheckMs = 250;
    static constexpr std::uint64_t kOwnerRetryMs = 500;
    // Other scenes' companions follow the poll through view.json; their pictures change at most
    // once a second on screen, so two writes a second keep them current (each is a new file and
    // a rename: ten a second were an eighth of the companion's work while votes came in).
    static constexpr std::uint64_t kViewEveryMs = 500;
    static constexpr std::uint64_t kHostCheckMs = 500;
    static constexpr std::size_t kMaxChangedAreas = 32;

    bool Owner() const { return store_ != nullptr; }
    // What was last drawn (and published, unless publishing failed).
    const Image& Picture() const { return picture_; }
    // What a preview of the poll as it is now, with another look, draws (for a PreviewDrawer);
    // false without a poll.
    bool PreviewOf(const Style& style, PreviewRequest& request) const;
    // What the last picture had to cut short ("the question", "option 3").
    const std::vector<std::string>& CutTexts() const { return renderer_.Cut(); }
    const std::optional<Poll>& CurrentPoll() const { return poll_; }
    const std::optional<PollSnapshot>& Shown() const { return shown_; }
    std::int32_t LastSequence() const { return lastSequence_; }
    // Areas redrawn and not yet in the shared block (at most kMaxChangedAreas + a vote's).
    std::size_t PendingAreas() const { return changed_.size(); }
    std::size_t FontCount() const { return fonts_.Count(); }

    // Called whenever the engine accepts a change (a vote from chat or the API, a command), so the
    // loop can step soon instead of at its next turn.
    void OnChange(std::function<void()> listener) { onChange_ = std::move(listener); }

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

    // Milliseconds since 1970 as the poll counts them: the system clock at start, then the steady tick.
    std::int64_t WallMs() const;
    void CheckPollFile();
    void LoadFonts(const std::filesystem::path& pollFile, const std::vector<std::string>& fonts);
    void ReportOnce(const std::string& text);
    void TakeOwnership();
    void LetGo();
    void RunOwner(std::int64_t wallMs, std::uint64_t tickMs);
    void FollowOwner();
    void Draw(std::int64_t wallMs);
    void WhatToDraw(std::int64_t wallMs, Poll& drawn, LiveStatus& status) const;

    CompanionSettings settings_;
    FramePublisher& publisher_;
    Reporter& reporter_;
    TickClock clock_;
    std::string revision_;
    std::string questionRevision_;
    std::string lookRevision_;
    std::string fileError_;
    std::uint64_t simulatedVotesRound_ = 0; // the round simulated viewers last voted in
    mutable TickClock wallTick_;           // the steady time WallMs counts on
    mutable bool wallAnchored_ = false;
    mutable std::int64_t wallAnchorMs_ = 0; // the system clock at the first reading
    mutable std::uint64_t wallAnchorTick_ = 0;
    FontSet fonts_;
    PollRenderer renderer_;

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
    std::function<void()> onChange_;
    std::string lastReported_;

    // The poll's store, held while this companion owns it.
    std::optional<std::filesystem::path> storeFolder_;
    platform::FileLock lock_;
    std::unique_ptr<PollStore> store_;
    std::unique_ptr<History> history_;
    PollEngine engine_;
    StorePosition replayed_;
    bool triedOwnership_ = false;
    std::uint64_t lastOwnerTryMs_ = 0;
    bool definitionPending_ = false;
    bool autoOpenPending_ = false;
    VoteSimulator simulator_;
    std::uint64_t simulatedRound_ = 0;
    std::string lastViewText_;
    std::uint64_t lastViewMs_ = 0;
    bool viewWritten_ = false;
    std::string lastFlushError_;

    bool hostChecked_ = false;
    std::uint64_t lastHostCheckMs_ = 0;
    std::optional<PollSnapshot> shown_;
    std::optional<Poll> drawnPoll_; // what the picture shows
    LiveStatus drawnStatus_;
    std::vector<Image::Clip> changed_; // what was redrawn since the last picture published
};

} // namespace pollcompanion
