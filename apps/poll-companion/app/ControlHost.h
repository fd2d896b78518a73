#pragma once
// Runs the control server while this companion owns the poll and the poll file asks for one:
// listens on its port, logs the page's address (with the token) once, tells the live-update
// streams of every change, and stops when the companion lets the poll go.
#include "app/Companion.h"
#include "app/PreviewDrawer.h"
#include "app/Reporter.h"
#include "control/ControlApi.h"
#include "control/ControlServer.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pollcompanion {

class ControlHost : public PollControl {
public:
    ControlHost(boost::asio::io_context& loop, Companion& companion, Reporter& reporter);

    // After each step of the companion.
    void AfterStep(std::uint64_t tickMs);

    bool Listening() const { return server_ && server_->Listening(); }
    std::uint16_t Port() const { return server_ ? server_->Port() : 0; }

    // PollControl
    PollEngine* Engine() override { return companion_.Engine(); }
    bool Flush(std::string& error) override { return companion_.Flush(error); }
    std::optional<PollSnapshot> Snapshot() override { return companion_.Shown(); }
    std::optional<std::filesystem::path> PollFile() override { return companion_.PollFile(); }
    void PollFileChanged() override { companion_.ReloadNow(); }
    std::vector<std::string> HistoryLines() override;
    std::string PicturePng() override;
    std::int32_t PictureSequence() override;
    std::int64_t NowMs() override { return companion_.NowMs(); }
    nlohmann::json ChatStatus() override { return chatStatus_ ? chatStatus_() : nlohmann::json(nullptr); }
    std::string PollRevision() override { return companion_.PollRevision(); }
    std::string QuestionRevision() override { return companion_.QuestionRevision(); }
    std::string LookRevision() override { return companion_.LookRevision(); }
    std::string PollFileError() override { return companion_.PollFileError(); }
    void DrawPreviewPng(const Style& style, std::function<void(std::string png)> done) override;
    std::vector<std::string> CutTexts() override { return companion_.CutTexts(); }
    Style CurrentStyle() override {
        const auto& poll = companion_.CurrentPoll();
        return poll ? poll->style : Style{};
    }
    bool Simulated() override {
        const auto& poll = companion_.CurrentPoll();
        return poll && poll->simulate.votesPerSecond > 0;
    }

    // Where the chat's state comes from (the chat host), for the page.
    void SetChatStatus(std::function<nlohmann::json()> chatStatus) { chatStatus_ = std::move(chatStatus); }

    static constexpr std::uint64_t kRetryMs = 10000;
    static constexpr std::uint64_t kKeepAliveMs = 15000;

private:
    void Start(std::uint64_t tickMs);

    boost::asio::io_context& loop_;
    Companion& companion_;
    std::function<nlohmann::json()> chatStatus_;
    Reporter& reporter_;
    std::unique_ptr<ControlApi> api_;
    std::unique_ptr<ControlServer> server_;
    int wantedPort_ = -1;
    std::uint64_t lastTryMs_ = 0;
    bool tried_ = false;
    std::string lastError_;
    std::string lastBroadcast_;
    std::uint64_t lastKeepAliveMs_ = 0;
    std::int32_t pictureSequence_ = -1;
    std::string picturePng_;
    PreviewDrawer previews_; // last: its thread ends before the rest goes
};

} // namespace pollcompanion
