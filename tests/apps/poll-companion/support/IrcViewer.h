#pragma once
// A viewer of a channel on the tests' IRC server (NgircdServer), for the chat tests and the live
// benchmarks alike: connects to 127.0.0.1, registers and joins; a connection refused or dropped
// before it joined is made again a little later, a bounded number of times. Once joined it sends
// what it is told to say, reading all the while (a client that does not read is dropped for a
// full send queue). Runs on the Asio loop it is given; POSIX only, as ngircd is.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class IrcViewer : public std::enable_shared_from_this<IrcViewer> {
public:
    IrcViewer(boost::asio::io_context& loop, std::string nick, std::string channel);

    // Connects and joins. With retryUntilConfirmed, a connection lost later (a busy machine, a
    // server restart) is made again too, until Confirmed(), and all said so far is said again
    // (the same votes again change no tally).
    void Go(std::uint16_t port, bool retryUntilConfirmed = false);
    // Lines to send, each ending in CR LF: sent once joined.
    void Say(const std::string& lines);
    // After what was said, a PING: the server handles a client's lines in order, so its PONG
    // says it has taken all of them. Confirmed() from then on.
    void Confirm();
    // Closes the connection; no more attempts.
    void Stop();

    bool Joined() const { return joined_; }
    bool Confirmed() const { return confirmed_; }
    int Retries() const { return retries_; }

    std::function<void()> onJoined;                 // each time it has joined
    std::function<void(std::string_view)> onRelayed; // what the server sends once joined

private:
    void Retry(int attempt);
    void Write(std::string text);
    void WriteNext();
    void Read();

    boost::asio::io_context& loop_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer retry_;
    std::string nick_;
    std::string channel_;
    std::uint16_t port_ = 0;
    bool retryUntilConfirmed_ = false;
    int attempts_ = 0;
    int retries_ = 0;
    bool stopped_ = false;
    bool joined_ = false;
    bool confirming_ = false;
    bool confirmed_ = false;
    std::string said_;              // everything said, to say again on a new connection
    std::deque<std::string> pending_;
    std::string seen_;
    char sink_[16384];
};
