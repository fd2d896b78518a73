#pragma once
// A chat server of the tests' own that speaks like Twitch, one scripted connection at a time, on
// 127.0.0.1 and a port the system picks. Its calls block (bounded) and run on a thread of the
// test; the client under test runs on the test's event loop meanwhile.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <memory>
#include <string>

class ScriptedChatServer {
public:
    ScriptedChatServer();
    std::uint16_t Port() const { return port_; }

    // Waits for the next connection; false when none came within the limit.
    bool Accept();
    // The next line the client sent, without its line end; empty when none came within the limit.
    std::string ReadLine();
    // Sends raw bytes (lines with their own "\r\n").
    void Send(const std::string& bytes);
    void Hang(); // closes the connection

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
    std::unique_ptr<boost::asio::ip::tcp::socket> previous_;
    boost::asio::streambuf buffer_;
    std::uint16_t port_ = 0;
};
