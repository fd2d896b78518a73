#pragma once
// Debian's ngircd as the tests and the benchmarks run it: on 127.0.0.1 only, no DNS, no ident, no
// connection limits, its log in a file of the folder it is given. Stops with its object; started
// again on the same port, it stands for a chat server that died and came back. POSIX only.
#include "TestProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class NgircdServer {
public:
    static bool Installed();

    // Starts the server in folder (its configuration and log go there) on a free port, or on the
    // port it had before; true once it takes connections (bounded by limit, not a pace).
    bool Start(const std::filesystem::path& folder, std::string& error,
               std::chrono::seconds limit = std::chrono::seconds(20));
    // Kills it, as a crash would.
    void Stop() { process_.reset(); }
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<TestProcess> process_;
};
