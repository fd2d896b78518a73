#pragma once
// A PollControl over a real engine (no store) and a poll file in a scratch folder, with a clock of
// the test's own, for the control API's and server's tests.
#include "control/PollControl.h"

#include "PollTestSupport.h"
#include "poll/PollLoader.h"

#include <functional>
#include <future>
#include <optional>
#include <string>

class FakePollControl : public pollcompanion::PollControl {
public:
    FakePollControl();

    pollcompanion::PollEngine* Engine() override { return owner ? &engine : nullptr; }
    bool Flush(std::string& error) override {
        ++flushes;
        error = flushError;
        return flushError.empty();
    }
    std::optional<pollcompanion::PollSnapshot> Snapshot() override { return engine.Snapshot(); }
    std::optional<std::filesystem::path> PollFile() override { return tree.PollJson(); }
    void PollFileChanged() override { ++fileChanges; }
    std::vector<std::string> HistoryLines() override { return history; }
    std::string PicturePng() override { return png; }
    std::int64_t NowMs() override { return now; }
    // Drawn at once; with holdPreviews, a preview waits until the test hands it over (its drawing
    // "takes" as long).
    void DrawPreviewPng(const pollcompanion::Style& style, std::function<void(std::string)> done) override {
        previewed = style;
        ++previewsDrawn;
        if (!holdPreviews) {
            done("\x89PNG preview");
            return;
        }
        heldPreviews.push_back(std::move(done));
        if (previewAsked) {
            previewAsked->set_value();
            previewAsked.reset();
        }
    }
    std::int32_t PictureSequence() override { return pictureSequence; }
    pollcompanion::Style CurrentStyle() override {
        const auto loaded = pollcompanion::LoadPollFile(tree.PollJson());
        return loaded.poll ? loaded.poll->style : pollcompanion::Style{};
    }
    std::string PollRevision() override { return pollcompanion::PollFileRevision(tree.PollJson()); }
    std::string QuestionRevision() override {
        return pollcompanion::PollFileRevision(tree.PollJson(), pollcompanion::PollPart::Question);
    }
    std::string LookRevision() override {
        return pollcompanion::PollFileRevision(tree.PollJson(), pollcompanion::PollPart::Look);
    }

    ScratchTree tree;
    pollcompanion::PollEngine engine;
    bool owner = true;
    std::string flushError;
    int flushes = 0;
    int fileChanges = 0;
    std::vector<std::string> history;
    std::string png;
    std::optional<pollcompanion::Style> previewed;
    int previewsDrawn = 0;
    bool holdPreviews = false;
    std::vector<std::function<void(std::string)>> heldPreviews;
    std::optional<std::promise<void>> previewAsked; // set when a held preview is asked for
    std::int32_t pictureSequence = 1;
    std::int64_t now = 1765551600000;
};
