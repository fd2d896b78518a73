#pragma once
// A read-only IRC client for a stream's chat, on the companion's event loop: registers (NICK,
// USER), asks for Twitch's tags and commands (a NAK is fine), joins the channel, answers PING,
// pings a quiet line itself and takes a missing answer for a dead connection, and reconnects on
// any loss with capped exponential backoff and jitter. It never blocks the loop: the overlay and
// the engine never wait on the network.
#include "chat/IrcLine.h"
#include "poll/Poll.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pollcompanion {

struct ChatTiming {
    std::chrono::milliseconds quietBeforePing{60000}; // no line for this long: PING the server
    std::chrono::milliseconds pongWait{20000};        // no line after our PING for this long: dead
    std::chrono::milliseconds backoffFirst{2000};     // the first wait before reconnecting
    std::chrono::milliseconds backoffMax{60000};
};

struct ChatCounters {
    std::uint64_t lines = 0;        // whole lines read
    std::uint64_t dropped = 0;      // too long or malformed
    std::uint64_t connects = 0;     // connections made
    std::uint64_t joins = 0;
};

// Where the link to the chat stands, for the page.
struct ChatLink {
    enum class Phase : std::uint8_t { Connecting, Joined, Lost };
    Phase phase = Phase::Connecting;
    std::string reason;                              // Lost: why
    std::chrono::steady_clock::time_point since;     // when it came to this phase
    std::chrono::steady_clock::time_point retryAt;   // Lost: when it tries again
};

class ChatClient {
public:
    using MessageHandler = std::function<void(const IrcMessage&)>;
    using Logger = std::function<void(const std::string&)>;

    ChatClient(boost::asio::io_context& loop, ChatSettings settings, MessageHandler onMessage, Logger log,
               ChatTiming timing = {});
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    void Start();
    void Stop();

    bool Joined() const;
    ChatLink Link() const;
    const ChatCounters& Counters() const;
    const std::string& Nick() const;

    // The wait before reconnection attempt n (0-based): first * 2^n, capped, then +-25 % with
    // random01 in [0, 1).
    static std::chrono::milliseconds Backoff(const ChatTiming& timing, int attempt, double random01);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace pollcompanion
