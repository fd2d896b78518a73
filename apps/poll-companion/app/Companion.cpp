/*
 * Drives one scene's poll through a loop of Steps. Each Step checks the host, rereads the poll
 * file when its size or time stamp changes, and tries to take the store's lock. It then either
 * runs the engine as owner or reads the owner's view.json, and finally draws and publishes.
 * Running the engine covers definition, auto-open, simulated votes, flush, compaction and writing
 * view.json. Ownership is the file lock on "<name>.store/lock"; LetGo flushes and releases it when
 * the store folder changes, the host ends or the companion is destroyed. shown_ is the snapshot
 * that gets drawn, and drawing collects the damaged areas that go to the publisher.
 */
#include "app/Companion.h"

#include "chat/ChatIntake.h"
#include "engine/Journal.h"
#include "poll/PollFileLocator.h"
#include "poll/PollLoader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>

namespace pollcompanion {

namespace fs = std::filesystem;

// For "polls/Quiz.json" this gives "polls/Quiz.store"; HistoryFileOf gives
// "polls/Quiz.history.jsonl".
fs::path StoreFolderOf(const fs::path& pollFile) {
    return pollFile.parent_path() / (pollFile.stem().u8string() + ".store");
}

fs::path HistoryFileOf(const fs::path& pollFile) {
    return pollFile.parent_path() / (pollFile.stem().u8string() + ".history.jsonl");
}

// Seconds become rounded milliseconds: 1.5 gives 1500, 0.0004 gives 0.
PollDefinition DefinitionOf(const Poll& poll) {
    PollDefinition definition;
    definition.title = poll.title;
    for (const auto& option : poll.options) {
        definition.labels.push_back(option.label);
        definition.startVotes.push_back(option.votes);
    }
    definition.durationMs = std::llround(poll.durationSeconds * 1000.0);
    definition.allowChange = poll.allowChange;
    definition.graceMs = std::llround(poll.graceSeconds * 1000.0);
    return definition;
}

Companion::Companion(CompanionSettings settings, FramePublisher& publisher, Reporter& reporter)
    : settings_(std::move(settings)), publisher_(publisher), reporter_(reporter), renderer_(fonts_) {}

Companion::~Companion() { LetGo(); }

std::int64_t Companion::WallMs() const {
    // The system clock is read once, when the companion starts; from then on time moves with the
    // steady tick, so a clock set back or forward during a timed poll moves no deadline. A
    // restart takes the system clock again: a poll whose time ran out meanwhile closes at its
    // deadline.
    const std::uint64_t tick = wallTick_.NowMs();
    // The anchor is taken on the first call; the members are mutable so the const NowMs can set
    // it.
    if (!wallAnchored_) {
        wallAnchored_ = true;
        wallAnchorMs_ = settings_.wallClockMs ? settings_.wallClockMs()
                                              : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count();
        wallAnchorTick_ = tick;
    }
    // Example: anchored at 1,000,000 ms on tick 5,000, a reading at tick 5,250 gives 1,000,250.
    return wallAnchorMs_ + static_cast<std::int64_t>(tick - wallAnchorTick_);
}

// Any failed query yields the default stamp with exists false, so a missing file equals an earlier
// missing file and differs from any present one.
Companion::FileStamp Companion::StampOf(const fs::path& file) {
    FileStamp stamp;
    std::error_code error;
    stamp.size = fs::file_size(file, error);
    if (error) {
        return {};
    }
    stamp.modified = fs::last_write_time(file, error);
    if (error) {
        return {};
    }
    stamp.exists = true;
    return stamp;
}

// Only a text different from the last one reported goes out; clearing lastReported_ lets the same
// text be told again.
void Companion::ReportOnce(const std::string& text) {
    if (text != lastReported_) {
        reporter_.Error(text);
        lastReported_ = text;
    }
}

// The key lists the resolved font paths, one per line; fonts are rebuilt only when it differs from
// the last loaded key, so rereading an unchanged file keeps them.
void Companion::LoadFonts(const fs::path& pollFile, const std::vector<std::string>& fonts) {
    std::vector<fs::path> wanted;
    std::string key;
    for (const auto& font : fonts) {
        wanted.push_back(ResolveFontPath(pollFile, font));
        key += wanted.back().u8string() + '\n';
    }
    if (fontsLoaded_ && key == fontKey_) {
        return;
    }
    fonts_.Clear();
    renderer_.FontsChanged();
    std::string error;
    // The file's chosen fonts are added first, then each bundled default that exists, so the
    // defaults stand behind the file's choices.
    for (const auto& file : wanted) {
        if (!fonts_.Add(FontFile{file, FontKind::Chosen, {}}, error)) {
            reporter_.Error(pollFile.generic_u8string() + ": font: " + error + "; using the next font");
        }
    }
    for (const auto& candidate : settings_.defaultFonts) {
        std::error_code missing;
        if (!fs::is_regular_file(candidate.path, missing)) {
            continue;
        }
        if (!fonts_.Add(candidate, error)) {
            reporter_.Error(error);
        }
    }
    if (fonts_.Count() == 0) {
        std::string looked;
        for (const auto& candidate : settings_.defaultFonts) {
            looked += (looked.empty() ? "" : ", ") + candidate.path.u8string();
        }
        reporter_.Error("no usable font found, the poll is drawn without text (looked for " + looked + ")");
    }
    fontsLoaded_ = true;
    fontKey_ = key;
}

void Companion::CheckPollFile() {
    std::optional<fs::path> found;
    std::error_code missing;
    // With an explicit pollFile setting only that file counts; otherwise FindPollFile searches the
    // roots for the scene text.
    if (settings_.pollFile.empty()) {
        found = FindPollFile(settings_.pollRoots, settings_.sceneText);
    } else if (fs::is_regular_file(settings_.pollFile, missing)) {
        found = settings_.pollFile;
    }
    if (!found) {
        ReportOnce("no poll file: looked for plugins/QueltaOmbrel/polls/<scene>.json and "
                   "plugins/QueltaOmbrel/poll.json under the current directory and the program's tree");
        pollFile_.reset();
        pollStamp_ = {};
        return;
    }
    const FileStamp stamp = StampOf(*found);
    // Same path, size and time stamp: nothing to reread. ReloadNow clears pollStamp_ to get past
    // this.
    if (pollFile_ && *pollFile_ == *found && stamp == pollStamp_) {
        return;
    }
    pollFile_ = *found;
    pollStamp_ = stamp;
    revision_ = PollFileRevision(*found);
    questionRevision_ = PollFileRevision(*found, PollPart::Question);
    lookRevision_ = PollFileRevision(*found, PollPart::Look);
    PollLoadResult loaded = LoadPollFile(*found);
    for (const PollError& warning : loaded.warnings) {
        reporter_.Error(warning.Text());
    }
    if (!loaded.poll) {
        // Every failed reading is told: it follows a change of the file.
        lastReported_ = loaded.error.Text() + (poll_ ? "; keeping the last good picture" : "");
        reporter_.Error(lastReported_);
        fileError_ = loaded.error.Text();
        return;
    }
    fileError_.clear();
    lastReported_.clear();
    LoadFonts(*found, loaded.poll->fonts);
    reporter_.Note("poll read from " + found->generic_u8string());
    // Only a poll that differs from the last one forces a redraw, but definitionPending_ is set
    // anyway so RunOwner gives the engine the definition again.
    if (!poll_ || *poll_ != *loaded.poll) {
        needsDrawing_ = true;
    }
    poll_ = std::move(loaded.poll);
    definitionPending_ = true;
    const fs::path folder = StoreFolderOf(*found);
    // A new store folder means another store: the old one is let go, and with triedOwnership_
    // cleared, Step tries to own the new one in this same turn; shown_ is dropped so the other
    // poll's snapshot is not drawn.
    if (storeFolder_ != folder) {
        LetGo();
        storeFolder_ = folder;
        triedOwnership_ = false;
        shown_.reset();
    }
}

void Companion::TakeOwnership() {
    std::string error;
    // A failed TryLock with an empty error means the lock is held elsewhere; a non-empty error is
    // taken as the folder possibly missing.
    if (!lock_.TryLock(*storeFolder_ / "lock", error)) {
        if (!error.empty()) {
            // The folder may not exist yet: make it and try once more.
            std::error_code made;
            fs::create_directories(*storeFolder_, made);
            if (!lock_.TryLock(*storeFolder_ / "lock", error)) {
                if (!error.empty()) {
                    ReportOnce("cannot lock the poll's store " + storeFolder_->generic_u8string() + ": " + error);
                }
                return;
            }
        } else {
            return; // another scene's companion owns the poll
        }
    }
    // A fresh engine is filled by opening the store; if that fails the lock is released, so the
    // next try, kOwnerRetryMs later, starts over.
    engine_ = PollEngine();
    auto store = std::make_unique<PollStore>(*storeFolder_);
    StoreOpenReport report;
    if (!store->Open(engine_, report, error)) {
        ReportOnce("cannot open the poll's store " + storeFolder_->generic_u8string() + ": " + error);
        lock_.Release();
        return;
    }
    for (const auto& note : report.notes) {
        reporter_.NoteAndLog(storeFolder_->generic_u8string() + ": " + note);
    }
    for (const auto& damage : report.errors) {
        reporter_.Error(storeFolder_->generic_u8string() + ": " + damage);
    }
    store_ = std::move(store);
    history_ = std::make_unique<History>(HistoryFileOf(*pollFile_));
    replayed_ = store_->Durable();
    // An engine record must be appended to the store before the change is accepted; onChange_ then
    // lets the loop step soon.
    engine_.SetSink([this](const Record& record, std::string& error) {
        if (!store_->Append(record, error)) {
            return false; // the disk is behind: refused, not held in memory alone
        }
        if (onChange_) {
            onChange_();
        }
        return true;
    });
    engine_.OnResults([this](const PollResults& ended) {
        PollResults results = ended;
        // A round is marked simulated when simulated votes were accepted in that same round; a
        // failed history write returns false to the engine.
        results.simulated = simulatedVotesRound_ != 0 && results.round == simulatedVotesRound_;
        std::string historyError;
        if (!history_->Append(results, historyError)) {
            ReportOnce("cannot write the history " + history_->File().generic_u8string() + ": " + historyError);
            return false;
        }
        return true;
    });
    const PollSnapshot snapshot = engine_.Snapshot();
    reporter_.NoteAndLog("owns the poll of " + pollFile_->generic_u8string() + ": " + StateName(snapshot.state) +
                         ", " + std::to_string(snapshot.voters) + " voters, " + std::to_string(report.replayed) +
                         " journal records replayed");
    // Ownership restarts the cycle: the definition is given again, autoOpen is reconsidered, the
    // simulator restarts with the open round and view.json is written on the next run.
    definitionPending_ = true;
    autoOpenPending_ = true;
    simulatedRound_ = 0;
    simulator_.Stop();
    viewWritten_ = false;
    lastViewText_.clear();
}

void Companion::LetGo() {
    // Without a store only the lock can be held; with one, pending votes are flushed first, and a
    // failed flush is reported but the store is still dropped.
    if (!store_) {
        lock_.Release();
        return;
    }
    std::string error;
    if (!store_->Flush(error)) {
        reporter_.Error("could not put the last votes on the disk: " + error);
    }
    store_.reset();
    history_.reset();
    engine_ = PollEngine();
    simulator_.Stop();
    lock_.Release();
}

void Companion::ReloadNow() {
    // Clearing the stamp and checkedOnce_ makes this Step reread the file at once.
    pollStamp_ = {};
    checkedOnce_ = false;
    Step();
}

bool Companion::Flush(std::string& error) {
    if (!store_) {
        return true;
    }
    return store_->Flush(error);
}

void Companion::RunOwner(std::int64_t wallMs, std::uint64_t tickMs) {
    // The definition is applied before auto-open, so a changed question opens in its new form, and
    // the engine advances its deadlines before simulated votes are added.
    if (definitionPending_ && poll_) {
        definitionPending_ = false;
        const bool wasDefined = engine_.Defined();
        const bool wasReady = wasDefined && engine_.State() == PollState::Ready;
        const CommandResult defined = engine_.Define(DefinitionOf(*poll_), wallMs);
        if (!defined.accepted) {
            ReportOnce("the poll file's options were not taken: " + defined.reason);
        } else if (defined.changed) {
            // Only a definition that took the engine from another state back to Ready leads to the
            // note and another autoOpen check.
            if (wasDefined && !wasReady && engine_.State() == PollState::Ready) {
                reporter_.NoteAndLog("the poll file has a new question or other options: the last results went to "
                                     "the history, the poll is ready again");
                autoOpenPending_ = true;
            }
        }
    }
    if (autoOpenPending_ && poll_) {
        autoOpenPending_ = false;
        if (poll_->autoOpen && engine_.State() == PollState::Ready) {
            const CommandResult opened = engine_.Open(wallMs);
            if (opened.accepted) {
                reporter_.Note("the poll opened by itself (autoOpen)");
            }
        }
    }
    engine_.Advance(wallMs);
    const PollSnapshot state = engine_.Snapshot();
    if (poll_ && state.state == PollState::Open) {
        // The simulator starts once per round, timed from the round's opening; TakeOwnership
        // clears simulatedRound_ so it starts again after a restart.
        if (simulatedRound_ != state.round) {
            simulatedRound_ = state.round;
            simulator_.Start(poll_->simulate, state.definition.labels.size(), state.openedAtMs);
        }
        for (const SimulatedVote& vote : simulator_.Due(wallMs)) {
            if (engine_.Vote(vote.voter, vote.option, wallMs).accepted) {
                simulatedVotesRound_ = state.round;
            }
        }
    }
    std::string error;
    // A failed flush is reported once per distinct error and retried next step; compaction is
    // tried only after a flush that succeeded.
    if (!store_->Flush(error)) {
        if (error != lastFlushError_) {
            reporter_.Error("cannot put votes on the disk (" + error + "); trying again");
            lastFlushError_ = error;
        }
    } else {
        lastFlushError_.clear();
        if (store_->ShouldCompact() && !store_->Compact(engine_, error)) {
            ReportOnce("cannot compact the poll's store: " + error);
        }
    }
    // What others see is only ever what is on the disk.
    shown_ = engine_.Snapshot();
    // view.json is written only when the store has nothing pending, at most every kViewEveryMs,
    // and only when its text changed; the first write after taking ownership ignores the interval.
    if (!store_->Pending() && (!viewWritten_ || tickMs - lastViewMs_ >= kViewEveryMs)) {
        SharedView view;
        view.poll = *shown_;
        view.ownerProcess = platform::ProcessId();
        view.durable = store_->Durable();
        view.replayed = replayed_;
        std::string text = EncodeView(view);
        if (text != lastViewText_) {
            // The view is drawn from the journal and written again by whoever owns the poll next:
            // it need not outlive a power cut, and syncing it several times a second made each journal
            // flush wait behind the file system's commit (votes answered in 90 ms instead of 1).
            if (platform::ReplaceFileAtomically(store_->Folder() / "view.json", text, error,
                                                platform::Survives::ProgramCrash)) {
                lastViewText_ = std::move(text);
                lastViewMs_ = tickMs;
                viewWritten_ = true;
            }
        }
    }
}

void Companion::FollowOwner() {
    std::string text;
    std::string error;
    // A read failure or unchanged text leaves shown_ as it was; a text that does not decode is not
    // remembered, so it is read again next time.
    if (!ReadWholeFile(*storeFolder_ / "view.json", text, error) || text == lastViewText_) {
        return; // not there yet, or being replaced this instant: read it next time
    }
    if (auto view = DecodeView(text)) {
        lastViewText_ = std::move(text);
        shown_ = view->poll;
    }
}

void Companion::WhatToDraw(std::int64_t wallMs, Poll& drawn, LiveStatus& status) const {
    // Starts from the poll file; a defined snapshot replaces the title and options with its labels
    // and tallies, so a follower draws the owner's counts even if its own file differs.
    drawn = *poll_;
    status = {};
    if (shown_ && shown_->defined) {
        drawn.title = shown_->definition.title;
        drawn.options.clear();
        for (std::size_t i = 0; i < shown_->definition.labels.size(); ++i) {
            drawn.options.push_back({shown_->definition.labels[i], shown_->tallies[i]});
        }
        status = StatusOf(*shown_, wallMs);
        status.hint = VoteHint(poll_->chat, shown_->definition.labels.size());
    }
}

bool Companion::PreviewOf(const Style& style, PreviewRequest& request) const {
    if (!poll_ || !pollFile_) {
        return false;
    }
    WhatToDraw(WallMs(), request.drawn, request.status);
    request.drawn.style = style;
    // The previewed look's fonts take the saved look's place, before the file's own "font",
    // as they will once the look is saved.
    std::vector<std::string> fonts = style.fonts;
    // Example: the saved look has 2 fonts and the file 3 in all, so the first 2 are the look's;
    // the preview's fonts come first, then the file's third.
    const std::size_t savedLook = std::min(poll_->style.fonts.size(), poll_->fonts.size());
    fonts.insert(fonts.end(), poll_->fonts.begin() + static_cast<std::ptrdiff_t>(savedLook), poll_->fonts.end());
    request.fonts.clear();
    for (const auto& font : fonts) {
        request.fonts.push_back(ResolveFontPath(*pollFile_, font));
    }
    request.defaultFonts = settings_.defaultFonts;
    return true;
}

void Companion::Draw(std::int64_t wallMs) {
    if (!poll_) {
        return;
    }
    Poll drawn;
    LiveStatus status;
    WhatToDraw(wallMs, drawn, status);
    // Drawing is skipped when nothing forces it and both the poll and the status equal what was
    // last drawn.
    if (!needsDrawing_ && drawnPoll_ && *drawnPoll_ == drawn && drawnStatus_ == status) {
        return;
    }
    // A vote redraws its count, two bars and the total, not the whole picture.
    renderer_.RenderChanges(drawn, status, picture_);
    // Damage keeps piling up across draws until a publish succeeds; after one, the list starts
    // fresh.
    if (!needsPublishing_) {
        changed_.clear();
    }
    const auto& damage = renderer_.Damage();
    changed_.insert(changed_.end(), damage.begin(), damage.end());
    // While the block cannot take the picture, changes pile up: past a few, the whole picture is
    // what goes in next, not a list that grows with every vote.
    if (changed_.size() > kMaxChangedAreas) {
        changed_.assign(1, Image::Clip{0, 0, picture_.Width(), picture_.Height()});
    }
    for (const char32_t missing : renderer_.TakeMissing()) {
        char code[16];
        // A character no font has is reported as "U+" and at least four hex digits.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(missing));
        reporter_.Error(std::string("no font has the character ") + code + "; it is drawn as a box");
    }
    for (const std::string& notice : renderer_.TakeNotices()) {
        reporter_.Error(notice);
    }
    for (const std::string& fallback : renderer_.TakeFallbacks()) {
        // "Arab U+0633 NotoSansArabic-Regular.ttf"
        const auto first = fallback.find(' ');
        const auto second = fallback.find(' ', first + 1);
        const std::string what = fallback.substr(0, first) == "emoji" ? "emoji" : "the script " + fallback.substr(0, first);
        reporter_.NoteAndLog("the poll's fonts have no glyph for " + what + " (" + fallback.substr(first + 1, second - first - 1) +
                       "); it is drawn with the bundled " + fallback.substr(second + 1));
    }
    drawnPoll_ = std::move(drawn);
    drawnStatus_ = std::move(status);
    needsDrawing_ = false;
    needsPublishing_ = true;
}

bool Companion::Step() {
    const std::uint64_t tick = clock_.NowMs();
    // The host is checked at most every kHostCheckMs; once it has ended the store is let go, and
    // false tells the loop to exit.
    if (settings_.hostAlive && (!hostChecked_ || tick - lastHostCheckMs_ >= kHostCheckMs)) {
        hostChecked_ = true;
        lastHostCheckMs_ = tick;
        if (!settings_.hostAlive()) {
            LetGo();
            return false;
        }
    }
    const std::int64_t wall = WallMs();
    if (!checkedOnce_ || tick - lastCheckMs_ >= kFileCheckMs) {
        checkedOnce_ = true;
        lastCheckMs_ = tick;
        CheckPollFile();
    }
    if (poll_ && storeFolder_) {
        // While another companion holds the lock, ownership is retried every kOwnerRetryMs, and
        // meanwhile this one follows view.json.
        if (!store_ && (!triedOwnership_ || tick - lastOwnerTryMs_ >= kOwnerRetryMs)) {
            triedOwnership_ = true;
            lastOwnerTryMs_ = tick;
            TakeOwnership();
        }
        if (store_) {
            RunOwner(wall, tick);
        } else {
            FollowOwner();
        }
    }
    Draw(wall);
    // The picture is published again each step until it succeeds; lastSequence_ of 0 means nothing
    // was published yet, so the first success is noted.
    if (needsPublishing_) {
        const PublishResult result = publisher_.Publish(picture_, changed_);
        if (result.published) {
            if (lastSequence_ == 0) {
                reporter_.Note("published the first picture, " + std::to_string(picture_.Width()) + " x " +
                               std::to_string(picture_.Height()));
            }
            lastSequence_ = result.sequence;
            needsPublishing_ = false;
        } else {
            ReportOnce(result.error);
        }
    }
    return true;
}

} // namespace pollcompanion
