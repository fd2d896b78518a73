#include "ScriptedChatServer.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <istream>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kLimit = std::chrono::seconds(20); // a failure limit, not a speed target
}

ScriptedChatServer::ScriptedChatServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
}

bool ScriptedChatServer::Accept() {
    // The connection before stays open: whether the client gives it up is for the client to tell.
    previous_ = std::move(socket_);
    socket_ = std::make_unique<tcp::socket>(io_);
    buffer_.consume(buffer_.size());
    bool accepted = false;
    acceptor_.async_accept(*socket_, [&](boost::system::error_code error) { accepted = !error; });
    io_.restart();
    io_.run_for(kLimit);
    return accepted;
}

std::string ScriptedChatServer::ReadLine() {
    if (!socket_) {
        return {};
    }
    bool done = false;
    asio::async_read_until(*socket_, buffer_, "\r\n", [&](boost::system::error_code error, std::size_t) { done = !error; });
    io_.restart();
    io_.run_for(kLimit);
    if (!done) {
        return {};
    }
    std::istream in(&buffer_);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void ScriptedChatServer::Send(const std::string& bytes) {
    boost::system::error_code ignored;
    if (socket_) {
        asio::write(*socket_, asio::buffer(bytes), ignored);
    }
}

void ScriptedChatServer::Hang() {
    boost::system::error_code ignored;
    if (socket_) {
        socket_->close(ignored);
    }
}
