#include "NgircdServer.h"

#include "HttpClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <thread>

namespace {

const char* kNgircd = "/usr/sbin/ngircd";

bool Reachable(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code error;
    probe.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
    return !error;
}

} // namespace

bool NgircdServer::Installed() { return std::filesystem::exists(kNgircd); }

bool NgircdServer::Start(const std::filesystem::path& folder, std::string& error, std::chrono::seconds limit) {
    if (!Installed()) {
        error = "ngircd is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    if (port_ == 0) {
        port_ = FreePort();
    }
    std::ofstream(folder / "ngircd.conf")
        << "[Global]\nName = irc.ombrel.test\nInfo = Ombrel tests\nListen = 127.0.0.1\nPorts = " << port_
        << "\nAdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@127.0.0.1\n"
        << "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nPingTimeout = 120\n"
        << "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
    process_ = std::make_unique<TestProcess>();
    // Its log goes to stdout, a line or two per connection: into a file, not a pipe nobody reads
    // (a full pipe stops the server).
    if (!process_->Start(kNgircd, {"-n", "-f", (folder / "ngircd.conf").string()}, folder, folder / "ngircd.err",
                         folder / "ngircd.log")) {
        error = "ngircd did not start";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Reachable(port_)) {
        if (std::chrono::steady_clock::now() > end) {
            error = "ngircd does not listen on 127.0.0.1:" + std::to_string(port_);
            return false;
        }
        // Waiting for another process to come up: a bounded poll, not a pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
