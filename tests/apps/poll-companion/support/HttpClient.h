#pragma once
// A small blocking HTTP client for tests (Boost.Beast), to 127.0.0.1 only.
#include <cstdint>
#include <map>
#include <string>

struct HttpResult {
    int status = 0;     // 0: no answer (refused, closed, timed out)
    std::string body;
    std::map<std::string, std::string> headers;
};

// One request on a connection of its own. host: the Host header; empty gives 127.0.0.1:port.
HttpResult HttpCall(std::uint16_t port, const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& token = "",
                    const std::map<std::string, std::string>& extra = {}, const std::string& host = "");

// A port no one listens on right now (the system's pick, let go again).
std::uint16_t FreePort();
