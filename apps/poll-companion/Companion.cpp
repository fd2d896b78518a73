/*
 * Drives one scene's poll companion. Each Step checks the host, then checks the poll file every
 * kFileCheckMs; the file is reread only when its path, size or write time changed. Step then
 * advances simulated votes, redraws and publishes. needsDrawing_ and needsPublishing_ carry work
 * across steps, so a failed publish is retried later without redrawing. renderer_ paints with
 * fonts_, so LoadFonts clears the renderer's glyph cache whenever it rebuilds the font set.
 * ReportOnce keeps a repeated error from flooding the reporter.
 */
#include "Companion.h"

#include "PollFileLocator.h"
#include "PollLoader.h"

namespace pollcompanion {

namespace fs = std::filesystem;

Companion::Companion(CompanionSettings settings, FramePublisher& publisher, Reporter& reporter)
    : settings_(std::move(settings)), publisher_(publisher), reporter_(reporter), renderer_(fonts_) {}

// Any filesystem error gives the default stamp (exists false). Two unreadable states therefore
// compare equal.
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

void Companion::ReportOnce(const std::string& text) {
    if (text != lastReported_) {
        reporter_.Error(text);
        lastReported_ = text;
    }
}

void Companion::LoadFonts(const fs::path& pollFile, const std::string& font) {
    const fs::path wanted = font.empty() ? fs::path() : ResolveFontPath(pollFile, font);
    const std::string key = wanted.u8string();
    // The key is the resolved font path, or empty when the poll names no font. A key equal to the
    // last load's skips the rebuild.
    if (fontsLoaded_ && key == fontKey_) {
        return;
    }
    // The glyph cache is cleared along with the fonts, so no glyph from a removed font is drawn.
    fonts_.Clear();
    renderer_.FontsChanged();
    std::string error;
    if (!wanted.empty() && !fonts_.Add(wanted, error)) {
        reporter_.Error(pollFile.generic_u8string() + ": font: " + error + "; using the default fonts");
    }
    // Default candidates are always added after the poll's own font. Missing candidates are
    // skipped silently.
    for (const auto& candidate : settings_.defaultFonts) {
        std::error_code missing;
        if (!fs::is_regular_file(candidate, missing)) {
            continue;
        }
        if (!fonts_.Add(candidate, error)) {
            reporter_.Error(error);
        }
    }
    if (fonts_.Count() == 0) {
        std::string looked;
        for (const auto& candidate : settings_.defaultFonts) {
            looked += (looked.empty() ? "" : ", ") + candidate.u8string();
        }
        reporter_.Error("no usable font found, the poll is drawn without text (looked for " + looked + ")");
    }
    fontsLoaded_ = true;
    fontKey_ = key;
}

void Companion::CheckPollFile(std::uint64_t nowMs) {
    const auto found = FindPollFile(settings_.pollRoots, settings_.sceneText);
    if (!found) {
        ReportOnce("no poll file: looked for plugins/QueltaOmbrel/polls/<scene>.json and "
                   "plugins/QueltaOmbrel/poll.json under the current directory and the program's tree");
        // Forgetting the path and stamp makes a reappearing file load again even if unchanged.
        // poll_ is kept, so the last picture stays.
        pollFile_.reset();
        pollStamp_ = {};
        return;
    }
    const FileStamp stamp = StampOf(*found);
    if (pollFile_ && *pollFile_ == *found && stamp == pollStamp_) {
        return;
    }
    // The stamp is stored before loading, so a bad file is not reread every check until it changes
    // again.
    pollFile_ = *found;
    pollStamp_ = stamp;
    PollLoadResult loaded = LoadPollFile(*found);
    if (!loaded.poll) {
        // Every failed reading is told: it follows a change of the file.
        lastReported_ = loaded.error.Text() + (poll_ ? "; keeping the last good picture" : "");
        reporter_.Error(lastReported_);
        return;
    }
    lastReported_.clear();
    LoadFonts(*found, loaded.poll->font);
    reporter_.Note("poll read from " + found->generic_u8string());
    // Redraw only on a content change. A reload also resets the simulator, and simulated votes
    // make poll_ differ from the file's counts.
    if (!poll_ || *poll_ != *loaded.poll) {
        needsDrawing_ = true;
    }
    poll_ = std::move(loaded.poll);
    simulator_.Reset(*poll_, nowMs);
}

bool Companion::Step() {
    if (settings_.hostAlive && !settings_.hostAlive()) {
        return false;
    }
    const std::uint64_t now = clock_.NowMs();
    // The first Step always checks; later ones check once 250 ms have passed since the last check.
    if (!checkedOnce_ || now - lastCheckMs_ >= kFileCheckMs) {
        checkedOnce_ = true;
        lastCheckMs_ = now;
        CheckPollFile(now);
    }
    // Advance adds votes to poll_ in place.
    if (poll_ && simulator_.Advance(*poll_, now)) {
        needsDrawing_ = true;
    }
    if (needsDrawing_ && poll_) {
        renderer_.Render(*poll_, picture_);
        needsDrawing_ = false;
        needsPublishing_ = true;
    }
    if (needsPublishing_) {
        const PublishResult result = publisher_.Publish(picture_);
        if (result.published) {
            // While lastSequence_ is still 0, nothing has been published, so this note appears
            // once.
            if (lastSequence_ == 0) {
                reporter_.Note("published the first picture, " + std::to_string(picture_.Width()) + " x " +
                               std::to_string(picture_.Height()));
            }
            lastSequence_ = result.sequence;
            needsPublishing_ = false;
        } else {
            // needsPublishing_ stays set, so the same picture is retried on the next Step.
            ReportOnce(result.error);
        }
    }
    return true;
}

} // namespace pollcompanion
