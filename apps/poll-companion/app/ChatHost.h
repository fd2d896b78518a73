#pragma once
// Runs the chat intake while this companion owns the poll and the poll file names a channel: a
// client for the channel's chat feeding the engine; started again when the chat settings change,
// stopped when the companion lets the poll go.
#include "app/Companion.h"
#include "app/Reporter.h"
#include "chat/ChatClient.h"
#include "chat/ChatIntake.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace pollcompanion {

class ChatHost {
public:
    ChatHost(boost::asio::io_context& loop, Companion& companion, Reporter& reporter, ChatTiming timing = {});

    // After each step of the companion.
    void AfterStep();

    const ChatClient* Client() const { return client_.get(); }
    // The chat's state and counts as a JSON object for the page; "null" without chat.
    nlohmann::json Status() const;
    const ChatIntake* Intake() const { return intake_.get(); }

private:
    boost::asio::io_context& loop_;
    Companion& companion_;
    Reporter& reporter_;
    ChatTiming timing_;
    std::optional<ChatSettings> running_;
    std::unique_ptr<ChatIntake> intake_;
    std::unique_ptr<ChatClient> client_;
};

} // namespace pollcompanion
