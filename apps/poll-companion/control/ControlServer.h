#pragma once
// The control page and API on 127.0.0.1, served with Boost.Beast on the companion's own event
// loop (one thread: the engine is never touched from elsewhere). Bounded against slow and
// flooding clients: headers 8 KiB, bodies 64 KiB, a whole request within 10 s, at most 64
// connections (a new one pushes out the oldest that has not finished its request) and 16 streams
// of live updates.
#include "control/ControlApi.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pollcompanion {

class ControlServer {
public:
    ControlServer(boost::asio::io_context& loop, ControlApi& api);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port the system picks). False with the reason.
    bool Listen(std::uint16_t port, std::string& error);
    // Stops listening and closes every connection.
    void Stop();
    bool Listening() const;
    std::uint16_t Port() const;

    // Sends the poll to every stream of live updates.
    void Broadcast(const std::string& pollJson);
    // A comment line to every stream, so proxies and the page see the line is alive.
    void KeepAlive();

    std::size_t Connections() const;
    std::size_t Streams() const;

    static constexpr std::size_t kMaxConnections = 64;
    // Live-update streams held at once; one more pushes the oldest out.
    static constexpr std::size_t kMaxStreams = 16;
    static constexpr int kRequestSeconds = 10;
    static constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace pollcompanion
