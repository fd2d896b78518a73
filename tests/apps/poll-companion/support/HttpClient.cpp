#include "HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpResult HttpCall(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                    const std::string& token, const std::map<std::string, std::string>& extra, const std::string& host) {
    HttpResult result;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(30)); // a failure limit, not a speed target
        stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        http::request<http::string_body> request(http::string_to_verb(method), target, 11);
        request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
        if (!token.empty()) {
            request.set(http::field::authorization, "Bearer " + token);
        }
        for (const auto& header : extra) {
            request.set(header.first, header.second);
        }
        request.body() = body;
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // A response body over 64 MiB fails the read, so the call returns status 0.
        parser.body_limit(64 * 1024 * 1024);
        http::read(stream, buffer, parser);
        result.status = static_cast<int>(parser.get().result_int());
        result.body = parser.get().body();
        for (const auto& field : parser.get()) {
            // A header name that comes more than once keeps only its last value.
            result.headers[std::string(field.name_string())] = std::string(field.value());
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    } catch (const std::exception&) {
        // Refused connections, the 30 s expiry and parse errors all end here; status 0 means no
        // answer.
        result.status = 0;
    }
    return result;
}

std::uint16_t FreePort() {
    asio::io_context io;
    // Port 0 lets the system choose; the acceptor closes on return, so nothing is listening on
    // that port afterwards.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}
