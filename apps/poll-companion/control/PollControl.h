#pragma once
// What the control server needs of the companion that owns the poll: its engine, the disk, the
// poll file, the picture. The companion's adapter implements it (app/CompanionControl.h), tests a
// fake of their own.
#include "engine/PollEngine.h"
#include "poll/Poll.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

class PollControl {
public:
    virtual ~PollControl() = default;

    // The engine while this companion owns the poll; null otherwise.
    virtual PollEngine* Engine() = 0;
    // Puts every accepted change on the disk.
    virtual bool Flush(std::string& error) = 0;
    // The poll as it is now (the engine's, or the owner's view), if there is one.
    virtual std::optional<PollSnapshot> Snapshot() = 0;
    virtual std::optional<std::filesystem::path> PollFile() = 0;
    // The poll file was rewritten: read it again now.
    virtual void PollFileChanged() = 0;
    virtual std::vector<std::string> HistoryLines() = 0;
    // The picture last published, as PNG; empty when there is none yet.
    virtual std::string PicturePng() = 0;
    // Wall-clock milliseconds.
    virtual std::int64_t NowMs() = 0;
    // The chat intake's state and counts as a JSON object; null without chat.
    virtual nlohmann::json ChatStatus() { return nullptr; }
    // The poll file's revision as last read, and why it cannot be used (empty: it can).
    virtual std::string PollRevision() { return ""; }
    // The revisions of the question and of the look (PollPart): each save names its own.
    virtual std::string QuestionRevision() { return PollRevision(); }
    virtual std::string LookRevision() { return PollRevision(); }
    virtual std::string PollFileError() { return ""; }
    // The poll as it is now, drawn with another style, as PNG (empty when there is no poll), handed
    // to done on the loop; drawn meanwhile wherever the control draws it. done may never be called
    // if the companion stops first.
    virtual void DrawPreviewPng(const Style& /*style*/, std::function<void(std::string png)> done) { done(std::string()); }
    // The sequence of the picture last published: a preview of it is the same until it moves.
    virtual std::int32_t PictureSequence() { return 0; }
    // What the overlay's picture cuts short now ("the question", "option 3").
    virtual std::vector<std::string> CutTexts() { return {}; }
    // The style the poll file gives now (the default when none).
    virtual Style CurrentStyle() { return {}; }
    // Whether the poll file lets simulated viewers vote (a demo's "simulate").
    virtual bool Simulated() { return false; }
};

} // namespace pollcompanion
