#include "app/ChatHost.h"

#include "control/PollFileWriter.h"

namespace pollcompanion {

ChatHost::ChatHost(boost::asio::io_context& loop, Companion& companion, Reporter& reporter, ChatTiming timing)
    : loop_(loop), companion_(companion), reporter_(reporter), timing_(timing) {}

void ChatHost::AfterStep() {
    const auto& poll = companion_.CurrentPoll();
    std::optional<ChatSettings> wanted;
    if (companion_.Owner() && poll && !poll->chat.channel.empty()) {
        wanted = poll->chat;
    }
    if (wanted == running_) {
        return;
    }
    if (client_) {
        client_->Stop();
        client_.reset();
        intake_.reset();
        reporter_.NoteAndLog("chat: stopped reading " + running_->channel);
    }
    running_ = wanted;
    if (!wanted) {
        return;
    }
    const auto log = [this](const std::string& text) { reporter_.NoteAndLog(text); };
    intake_ = std::make_unique<ChatIntake>(
        *wanted,
        [this](const std::string& question, const std::vector<std::string>& options, std::string& error) {
            const auto file = companion_.PollFile();
            if (!file) {
                error = "there is no poll file";
                return false;
            }
            if (!WritePollEdit(*file, PollEdit{question, options, std::nullopt}, error)) {
                return false;
            }
            companion_.ReloadNow();
            return true;
        },
        log);
    client_ = std::make_unique<ChatClient>(
        loop_, *wanted,
        [this](const IrcMessage& message) {
            if (PollEngine* engine = companion_.Engine()) {
                // Whatever a chat line holds, it must not take the companion down.
                try {
                    intake_->Handle(message, *engine, companion_.NowMs());
                } catch (const std::exception& e) {
                    reporter_.Error(std::string("chat: a message could not be handled: ") + e.what());
                }
            }
        },
        log, timing_);
    client_->Start();
}

} // namespace pollcompanion
