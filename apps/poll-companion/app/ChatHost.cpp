/*
 * Keeps one chat connection in step with the companion. After each companion step, AfterStep
 * compares the chat settings the current poll asks for with those running. It asks for them only
 * while this companion owns the poll and the file names a channel. It then keeps everything, swaps
 * in new counting rules, or stops the old client and builds a new intake and client. The client
 * feeds chat lines to the intake, which turns them into engine votes and can rewrite the poll
 * file's question. Status reports the link and the intake's counts as JSON.
 */
#include "app/ChatHost.h"

#include <boost/asio/post.hpp>

#include "control/PollFileWriter.h"

#include "nlohmann/json.hpp"

namespace pollcompanion {

ChatHost::ChatHost(boost::asio::io_context& loop, Companion& companion, Reporter& reporter, ChatTiming timing)
    : loop_(loop), companion_(companion), reporter_(reporter), timing_(timing) {}

nlohmann::json ChatHost::Status() const {
    // Null while no chat runs: AfterStep sets running_, intake_ and client_ together, so a missing
    // one means there is no chat.
    if (!running_ || !client_ || !intake_) {
        return nullptr;
    }
    const IntakeCounters& counts = intake_->Counters();
    const ChatLink link = client_->Link();
    const auto now = std::chrono::steady_clock::now();
    // Durations are clamped at zero, so a retry time already passed shows 0 rather than a negative
    // count.
    const auto seconds = [](std::chrono::steady_clock::duration d) {
        return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    nlohmann::json status{{"channel", running_->channel},
                          {"joined", client_->Joined()},
                          {"state", link.phase == ChatLink::Phase::Joined ? "joined"
                                    : link.phase == ChatLink::Phase::Lost ? "lost"
                                                                          : "connecting"},
                          {"sinceSeconds", seconds(now - link.since)},
                          {"votesLastMinute", intake_->VotesInLastMinute(companion_.NowMs())},
                          {"votes", counts.votes},
                          {"refused", counts.refused},
                          {"refusedBy", counts.refusedBy},
                          {"duplicates", counts.duplicates},
                          {"partnerVotes", counts.partnerVotes},
                          {"partnerLeftOut", counts.partnerLeftOut},
                          {"sharedChat", running_->partnerVotes ? "all" : "own"},
                          {"voters", running_->voters.empty() ? nlohmann::json("everyone") : nlohmann::json(running_->voters)},
                          {"weighted", !running_->weights.empty()}};
    if (link.phase == ChatLink::Phase::Lost) {
        status["reason"] = link.reason;
        status["retryInSeconds"] = seconds(link.retryAt - now);
    }
    return status;
}

namespace {

// Whether two chat settings reach the same channel the same way (the rest are counting rules).
bool SameConnection(const ChatSettings& a, const ChatSettings& b) {
    return a.server == b.server && a.port == b.port && a.channel == b.channel && a.nick == b.nick;
}

} // namespace

void ChatHost::AfterStep() {
    const auto& poll = companion_.CurrentPoll();
    std::optional<ChatSettings> wanted;
    if (companion_.Owner() && poll && !poll->chat.channel.empty()) {
        wanted = poll->chat;
    }
    // Two empty optionals, or identical settings, leave everything as it is; this runs after every
    // step, so most calls return here.
    if (wanted == running_) {
        return;
    }
    if (wanted && running_ && intake_ && SameConnection(*wanted, *running_)) {
        // New counting rules (who may vote, weights, partner channels): the connection stays.
        intake_->SetSettings(*wanted);
        running_ = wanted;
        return;
    }
    // Any other change (another server, port, channel or nick, or chat no longer wanted) stops the
    // old client first; running_ still holds the old settings here and names the channel in the
    // note.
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
            if (!WritePollEdit(*file, PollEdit{question, options, std::nullopt, std::nullopt, std::nullopt}, error)) {
                return false;
            }
            // The new question is taken on the loop's next turn, not inside this chat line's handler.
            boost::asio::post(loop_, [this] { companion_.ReloadNow(); });
            return true;
        },
        log);
    client_ = std::make_unique<ChatClient>(
        loop_, *wanted,
        [this](const IrcMessage& message) {
            // Engine is null while this companion does not own the poll, so chat lines arriving
            // then are dropped.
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
