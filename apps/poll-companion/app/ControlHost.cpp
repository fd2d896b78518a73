/*
 * Keeps the control server in step with the companion. AfterStep works out the port the current
 * poll wants, stops or restarts the server through Start (which loads the token and listens), and
 * then sends the API's poll JSON to live streams only when it has changed, with keep-alives in
 * between. The PollControl answers read the companion directly, cache the encoded picture per
 * published sequence, and hand previews to the drawer's thread.
 */
#include "app/ControlHost.h"

#include "control/ControlToken.h"
#include "engine/History.h"
#include "render/PngEncoder.h"

#include <boost/asio/post.hpp>

namespace pollcompanion {

ControlHost::ControlHost(boost::asio::io_context& loop, Companion& companion, Reporter& reporter)
    : loop_(loop), companion_(companion), reporter_(reporter) {}

std::vector<std::string> ControlHost::HistoryLines() {
    const auto file = companion_.PollFile();
    // No poll file means no history: an empty list rather than an error.
    return file ? History(HistoryFileOf(*file)).Lines() : std::vector<std::string>();
}

std::string ControlHost::PicturePng() {
    // Encoded once per published picture, however often it is asked for.
    if (companion_.LastSequence() != pictureSequence_) {
        picturePng_ = EncodePng(companion_.Picture());
        pictureSequence_ = companion_.LastSequence();
    }
    return picturePng_;
}

std::int32_t ControlHost::PictureSequence() { return companion_.LastSequence(); }

void ControlHost::DrawPreviewPng(const Style& style, std::function<void(std::string png)> done) {
    PreviewRequest request;
    if (!companion_.PreviewOf(style, request)) {
        // When PreviewOf cannot build a request, done is still called, at once and with an empty
        // PNG, so the page always gets an answer.
        done(std::string());
        return;
    }
    // Drawn on the drawer's thread; answered on the loop, like everything the page is told.
    previews_.Draw(std::move(request), [&loop = loop_, done = std::move(done)](std::string png) {
        // The handler is mutable so that its copy of done can receive png by move.
        boost::asio::post(loop, [done, png = std::move(png)]() mutable { done(std::move(png)); });
    });
}

void ControlHost::Start(std::uint64_t tickMs) {
    // These are set before any early return, so a failed start (no file, no token, busy port)
    // waits kRetryMs before AfterStep tries again.
    tried_ = true;
    lastTryMs_ = tickMs;
    const auto file = companion_.PollFile();
    if (!file) {
        return;
    }
    std::string error;
    const std::string token = LoadOrMakeToken(TokenFileOf(*file), error);
    // An empty token means failure; the error is reported only when it differs from the last one,
    // so retrying every 10 s does not repeat the same line.
    if (token.empty()) {
        if (error != lastError_) {
            reporter_.Error("the control page is off: no token (" + error + ")");
            lastError_ = error;
        }
        return;
    }
    api_ = std::make_unique<ControlApi>(*this, token, static_cast<std::uint16_t>(wantedPort_));
    server_ = std::make_unique<ControlServer>(loop_, *api_);
    if (!server_->Listen(static_cast<std::uint16_t>(wantedPort_), error)) {
        const std::string text = "the control page is off: cannot listen on 127.0.0.1:" + std::to_string(wantedPort_) +
                                 " (" + error + "); the overlay works on, and the port is tried again every " +
                                 std::to_string(kRetryMs / 1000) + " s";
        if (text != lastError_) {
            reporter_.Error(text);
            lastError_ = text;
        }
        // A null server_ is what AfterStep reads as "retry after kRetryMs".
        server_.reset();
        return;
    }
    // Clearing lastError_ lets a later failure be reported again; clearing lastBroadcast_ makes
    // the first AfterStep after a start broadcast even a state the previous server already sent.
    lastError_.clear();
    lastBroadcast_.clear();
    // Several polls may share one log (OBS Studio's): the line names its poll.
    reporter_.NoteAndLog("control page: http://127.0.0.1:" + std::to_string(server_->Port()) + "/#token=" + token +
                         " (poll " + file->filename().u8string() + ")");
}

void ControlHost::AfterStep(std::uint64_t tickMs) {
    const auto& poll = companion_.CurrentPoll();
    // The port is 0 unless the companion owns the poll and has one. For example, with controlPort
    // 8765 on the first step, wantedPort_ goes from -1 to 8765 and tried_ becomes false, so Start
    // runs.
    const int port = companion_.Owner() && poll ? poll->controlPort : 0;
    if (port != wantedPort_ || (port == 0 && server_)) {
        if (server_) {
            server_->Stop();
            server_.reset();
            reporter_.Note("control page stopped");
        }
        wantedPort_ = port;
        tried_ = false;
    }
    // Worked example: Start failed at tick 5000; at 12000 only 7000 ms have passed, so nothing
    // happens; at 15000 Start runs again.
    if (wantedPort_ > 0 && !server_ && (!tried_ || tickMs - lastTryMs_ >= kRetryMs)) {
        Start(tickMs);
    }
    if (!server_) {
        return;
    }
    // The origins are set on every step, so an edited poll file reaches the API without restarting
    // the server.
    api_->SetReadOrigins(poll ? poll->controlAllowOrigins : std::vector<std::string>());
    const std::string json = api_->PollJson();
    if (json != lastBroadcast_) {
        server_->Broadcast(json);
        lastBroadcast_ = json;
        lastKeepAliveMs_ = tickMs;
    } else if (tickMs - lastKeepAliveMs_ >= kKeepAliveMs) {
        server_->KeepAlive();
        lastKeepAliveMs_ = tickMs;
    }
}

} // namespace pollcompanion
