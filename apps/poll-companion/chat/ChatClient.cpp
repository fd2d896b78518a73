/*
 * Keeps one IRC connection to the configured chat server alive on an asio loop, through a shared
 * Impl that each pending callback holds by shared_ptr. Connect resolves and connects. Connected
 * registers, then starts the read loop and the ping watchdog. Received splits bytes into lines for
 * Line, which answers the server, tracks the join and passes PRIVMSG and CLEARCHAT to the handler.
 * Any failure goes to Lost, which closes the socket, bumps generation so callbacks of the old
 * socket return without acting, and arms retryTimer to call Connect after a Backoff wait; Stop
 * sets stopped, which Connect and the I/O callbacks check first.
 */
#include "chat/ChatClient.h"

#include "poll/Utf8.h"
#include "platform/Random.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <deque>

namespace pollcompanion {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Turns four random bytes into a double in [0, 1): dividing by one more than the largest 32-bit
// value keeps even an all-ones draw below 1, as Backoff's jitter expects.
double Random01() {
    std::uint32_t bits = 0;
    platform::RandomBytes(&bits, sizeof bits);
    return static_cast<double>(bits) / 4294967296.0;
}

// The nick used when settings give none: the fixed prefix plus a number from 10000 to 99999, since
// bits % 90000 spans 0 to 89999.
std::string AnonymousNick() {
    std::uint32_t bits = 0;
    platform::RandomBytes(&bits, sizeof bits);
    return "justinfan" + std::to_string(10000 + bits % 90000);
}


// The longest line Received keeps; the byte that goes past it switches to discarding until the
// next newline.
constexpr std::size_t kMaxLineBytes = kMaxTagBytes + kMaxMessageBytes;

} // namespace

// Doubles backoffFirst once per attempt, but stops doubling as soon as the wait reaches
// backoffMax, so a huge attempt count cannot overflow the double. With the defaults (2000 ms
// first, 60000 ms max): attempt 0 gives 1500 to 2500 ms; attempt 3 gives 16000, jittered to
// 12000..20000; attempt 5 reaches 64000, jittered to 48000..80000, and the cap cuts the top to
// 60000.
std::chrono::milliseconds ChatClient::Backoff(const ChatTiming& timing, int attempt, double random01) {
    double wait = static_cast<double>(timing.backoffFirst.count());
    for (int i = 0; i < attempt && wait < static_cast<double>(timing.backoffMax.count()); ++i) {
        wait *= 2;
    }
    // Jitter first, then the cap: the cap is the longest anyone waits.
    wait *= 0.75 + 0.5 * random01;
    wait = std::min(wait, static_cast<double>(timing.backoffMax.count()));
    return std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

// State shared by the client and every pending asio callback; the callbacks capture
// shared_from_this, so Impl lives until the last of them has run, even after ChatClient is
// destroyed.
struct ChatClient::Impl : std::enable_shared_from_this<ChatClient::Impl> {
    Impl(asio::io_context& loop, ChatSettings settings, MessageHandler onMessage, Logger log, ChatTiming timing)
        : loop(loop), settings(std::move(settings)), onMessage(std::move(onMessage)), log(std::move(log)),
          timing(timing), resolver(loop), socket(loop), retryTimer(loop), pingTimer(loop),
          nick(this->settings.nick.empty() ? AnonymousNick() : this->settings.nick) {}

    // Starts one connection attempt: resolve, then connect to any resolved endpoint. Each step's
    // callback compares its captured attempt with generation, so a result arriving after Lost or
    // after a newer Connect is ignored.
    void Connect() {
        if (stopped) {
            return;
        }
        if (settings.server.empty()) {
            // An empty name would resolve to this machine; no server set means no connection at all.
            log("chat: no server is set; not connecting");
            return;
        }
        const std::uint64_t attempt = ++generation;
        // Only a change of phase resets since: the first Connect finds Connecting already set by
        // link's initial value and keeps its construction time.
        if (link.phase != ChatLink::Phase::Connecting) {
            link.phase = ChatLink::Phase::Connecting;
            link.since = std::chrono::steady_clock::now();
        }
        resolver.async_resolve(settings.server, std::to_string(settings.port),
                               [self = shared_from_this(), attempt](error_code error, tcp::resolver::results_type results) {
                                   if (self->stopped || attempt != self->generation) {
                                       return;
                                   }
                                   if (error) {
                                       self->Lost("cannot find " + self->settings.server + ": " + error.message());
                                       return;
                                   }
                                   asio::async_connect(self->socket, results,
                                                       [self, attempt](error_code connectError, const tcp::endpoint&) {
                                                           if (self->stopped || attempt != self->generation) {
                                                               return;
                                                           }
                                                           if (connectError) {
                                                               self->Lost("cannot connect: " + connectError.message());
                                                               return;
                                                           }
                                                           self->Connected();
                                                       });
                               });
    }

    std::string Where() const { return settings.server + ":" + std::to_string(settings.port); }

    // Runs once the socket is up: clears the line state left by the old connection, queues
    // registration and the capability request in that order, then starts reading and the ping
    // watchdog.
    void Connected() {
        ++counters.connects;
        connected = true;
        log((reconnecting ? "chat: connected again to " : "chat: connected to ") + Where() + " as " + nick);
        // A partial line from the previous socket must not be glued onto the first line of this
        // one.
        buffer.clear();
        discarding = false;
        Send("NICK " + nick);
        Send("USER " + nick + " 0 * :" + nick);
        Send("CAP REQ :twitch.tv/tags twitch.tv/commands");
        Read();
        Quiet();
    }

    // Tears down the current connection and schedules the next attempt. Bumping generation makes
    // every read, write and ping callback of the old socket return untouched; clearing outbox
    // drops lines meant for it, since Connected sends registration afresh.
    void Lost(const std::string& reason) {
        if (stopped) {
            return;
        }
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        pingTimer.cancel();
        ++generation;
        const bool wasJoined = joined;
        joined = false;
        connected = false;
        writing = false;
        outbox.clear();
        // attempts counts failures since the last join (Line resets it on our JOIN), so the wait
        // grows only across consecutive failures.
        const auto wait = Backoff(timing, attempts++, Random01());
        // The wait is rounded to whole seconds for the log: 1500 ms shows as 2 s, 1499 ms as 1 s.
        log(std::string(wasJoined ? "chat: lost " : "chat: no connection to ") + Where() + " (" + reason +
            "); trying again in " + std::to_string((wait.count() + 500) / 1000) + " s");
        link.phase = ChatLink::Phase::Lost;
        link.reason = reason;
        link.since = std::chrono::steady_clock::now();
        link.retryAt = link.since + wait;
        reconnecting = true;
        retryTimer.expires_after(wait);
        // A wait cancelled by Stop comes back with an error and does not reconnect.
        retryTimer.async_wait([self = shared_from_this()](error_code error) {
            if (!error) {
                self->Connect();
            }
        });
    }

    // Adds CRLF and queues the line; writing marks that an async_write is in flight, so only one
    // runs at a time and lines leave in the order sent.
    void Send(std::string line) {
        outbox.push_back(std::move(line) + "\r\n");
        if (!writing) {
            WriteNext();
        }
    }

    // Moves the next queued line into current, which must outlive the async_write reading from it,
    // and on success calls itself for the one after. With nothing queued or no connection it
    // clears writing, so the next Send restarts the chain.
    void WriteNext() {
        if (outbox.empty() || !connected) {
            writing = false;
            return;
        }
        writing = true;
        current = std::move(outbox.front());
        outbox.pop_front();
        const std::uint64_t attempt = generation;
        asio::async_write(socket, asio::buffer(current), [self = shared_from_this(), attempt](error_code error, std::size_t) {
            if (self->stopped || attempt != self->generation) {
                return;
            }
            if (error) {
                self->Lost("cannot send: " + error.message());
                return;
            }
            self->WriteNext();
        });
    }

    // Reads up to sizeof chunk bytes and hands them to Received; another read is issued only if
    // the same connection is still up afterwards, since a line may have called Lost.
    void Read() {
        const std::uint64_t attempt = generation;
        socket.async_read_some(asio::buffer(chunk), [self = shared_from_this(), attempt](error_code error, std::size_t n) {
            if (self->stopped || attempt != self->generation) {
                return;
            }
            if (error) {
                self->Lost(error == asio::error::eof ? "the server closed the connection" : error.message());
                return;
            }
            self->Received(n);
            if (self->connected && attempt == self->generation) {
                self->Read();
            }
        });
    }

    // Splits what came into lines; a line longer than any the server may send is dropped whole.
    void Received(std::size_t n) {
        // Any bytes count as life, so the ping watchdog restarts before the lines are handled.
        Quiet();
        for (std::size_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                if (!discarding) {
                    // A line ending in CRLF loses its CR; a bare LF also ends a line, with nothing
                    // to strip.
                    if (!buffer.empty() && buffer.back() == '\r') {
                        buffer.pop_back();
                    }
                    Line(buffer);
                }
                buffer.clear();
                discarding = false;
                // Line may have called Lost (RECONNECT, ERROR, a refused nick); the rest of this
                // chunk belongs to the closed connection and is left unread.
                if (!connected) {
                    return;
                }
                continue;
            }
            if (discarding) {
                continue;
            }
            buffer += c;
            // The byte that makes the buffer one longer than kMaxLineBytes drops what has
            // gathered; bytes up to the next newline are skipped, and that newline ends the
            // dropped line without calling Line.
            if (buffer.size() > kMaxLineBytes) {
                Drop("a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
                buffer.clear();
                discarding = true;
            }
        }
    }

    // Counts every dropped line but logs only the first and then at most one per minute, each time
    // with the running total.
    void Drop(const std::string& reason) {
        ++counters.dropped;
        // Said at most once a minute, with the count: a broken server must not flood the log.
        const auto now = std::chrono::steady_clock::now();
        if (!toldDrops || now - lastDropLog >= std::chrono::minutes(1)) {
            log("chat: dropped " + std::to_string(counters.dropped) + " line(s) so far; the last: " + reason);
            lastDropLog = now;
            toldDrops = true;
        }
    }

    // Handles one complete line without its line ending; empty lines are ignored and unparseable
    // ones counted as dropped.
    void Line(const std::string& text) {
        if (text.empty()) {
            return;
        }
        IrcMessage message;
        std::string reason;
        if (!ParseIrcLine(text, message, reason)) {
            Drop(reason);
            return;
        }
        ++counters.lines;
        const std::string& command = message.command;
        if (command == "PING") {
            // The PONG echoes the PING's last parameter, or an empty one when it has none.
            Send("PONG :" + (message.params.empty() ? std::string() : message.params.back()));
        } else if (command == "001") {
            // 001 is the IRC welcome that ends registration; the channel is joined only after it.
            Send("JOIN " + settings.channel);
        } else if (command == "JOIN" && AsciiLower(message.Nick()) == AsciiLower(nick)) {
            joined = true;
            attempts = 0;
            link.phase = ChatLink::Phase::Joined;
            link.reason.clear();
            link.since = std::chrono::steady_clock::now();
            ++counters.joins;
            log("chat: joined " + settings.channel);
        } else if (command == "CAP" && message.params.size() >= 2) {
            if (message.params[1] == "NAK") {
                log("chat: the server has no Twitch tags; votes count by login");
            }
            if (message.params[1] == "ACK" || message.params[1] == "NAK") {
                // An IRCv3 server holds registration until the capability talk ends (Twitch
                // does not wait for it, and ignores it).
                Send("CAP END");
            }
        } else if (command == "RECONNECT") {
            Lost("the server asked to reconnect");
        } else if (command == "ERROR") {
            Lost("the server said: " + (message.params.empty() ? std::string("ERROR") : message.params.back()));
        } else if (command == "432") {
            // The server will not have this nick (too long for it, or characters it refuses): say
            // so in the log instead of waiting for a welcome that never comes.
            Lost("the server refused the nick " + nick + ": " +
                 (message.params.empty() ? std::string("erroneous nickname") : message.params.back()));
        } else if (command == "433") {
            // The nick is taken: another digit on the end, and on.
            nick += std::to_string(static_cast<int>(Random01() * 10));
            Send("NICK " + nick);
        } else if (command == "PRIVMSG" || command == "CLEARCHAT") {
            onMessage(message);
        }
    }

    // The line was just alive: the next PING waits a quiet spell from now.
    void Quiet() {
        // expires_after cancels the pending wait, whose callback then gets an error and returns,
        // so only the newest wait counts.
        awaitingPong = false;
        pingTimer.expires_after(timing.quietBeforePing);
        const std::uint64_t attempt = generation;
        pingTimer.async_wait([self = shared_from_this(), attempt](error_code error) {
            if (error || self->stopped || attempt != self->generation) {
                return;
            }
            if (self->awaitingPong) {
                self->Lost("no answer to a PING for " + std::to_string(self->timing.pongWait.count() / 1000) + " s");
                return;
            }
            // The quiet spell passed: send a PING and wait pongWait. Any reply reaches Received,
            // whose Quiet clears awaitingPong and re-arms the timer, cancelling this inner wait;
            // if nothing arrives, the connection is declared lost.
            self->awaitingPong = true;
            self->Send("PING :ombrel");
            self->pingTimer.expires_after(self->timing.pongWait);
            self->pingTimer.async_wait([self, attempt](error_code waitError) {
                if (waitError || self->stopped || attempt != self->generation || !self->awaitingPong) {
                    return;
                }
                self->Lost("no answer to a PING for " + std::to_string(self->timing.pongWait.count() / 1000) + " s");
            });
        });
    }

    // stopped is set before cancelling, so the handlers of the cancelled operations return without
    // calling Lost or scheduling a retry; Start clears it to connect again.
    void Stop() {
        stopped = true;
        error_code ignored;
        resolver.cancel();
        retryTimer.cancel();
        pingTimer.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    asio::io_context& loop;
    ChatSettings settings;
    MessageHandler onMessage;
    Logger log;
    ChatTiming timing;
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer retryTimer;
    asio::steady_timer pingTimer;
    std::string nick;
    std::uint64_t generation = 0; // a new one on every connection attempt: late callbacks of old ones do nothing
    bool stopped = false;
    bool connected = false;
    bool joined = false;
    bool reconnecting = false;
    bool writing = false;
    bool awaitingPong = false;
    int attempts = 0;
    std::deque<std::string> outbox;
    // The line being written, kept here because async_write reads from it until its callback runs.
    std::string current;
    std::string buffer;
    // Set while skipping the rest of an over-long line, until its newline.
    bool discarding = false;
    // Filled by each async_read_some; Received reads only its first n bytes.
    char chunk[4096];
    ChatCounters counters;
    ChatLink link{ChatLink::Phase::Connecting, {}, std::chrono::steady_clock::now(), {}};
    bool toldDrops = false;
    std::chrono::steady_clock::time_point lastDropLog{};
};

ChatClient::ChatClient(asio::io_context& loop, ChatSettings settings, MessageHandler onMessage, Logger log,
                       ChatTiming timing)
    : impl_(std::make_shared<Impl>(loop, std::move(settings), std::move(onMessage), std::move(log), timing)) {}

// Stopping here turns the pending callbacks into no-ops; they still keep Impl alive until they
// have run.
ChatClient::~ChatClient() { Stop(); }

// Clears stopped so a client stopped earlier can connect again.
void ChatClient::Start() {
    impl_->stopped = false;
    impl_->Connect();
}

void ChatClient::Stop() { impl_->Stop(); }
bool ChatClient::Joined() const { return impl_->joined; }
ChatLink ChatClient::Link() const { return impl_->link; }
// A reference into Impl, valid while this ChatClient exists.
const ChatCounters& ChatClient::Counters() const { return impl_->counters; }
const std::string& ChatClient::Nick() const { return impl_->nick; }

} // namespace pollcompanion
