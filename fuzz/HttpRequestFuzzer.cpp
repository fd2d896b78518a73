// The control server's requests come from any local program: any bytes, read by Beast's parser as
// the server reads them, then answered by the API, must give an answer and never give the token away.
#include "control/ControlApi.h"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

class NoPoll : public pollcompanion::PollControl {
public:
    NoPoll() {
        pollcompanion::PollDefinition d;
        d.title = "Fuzz";
        d.labels = {"A", "B"};
        d.startVotes = {0, 0};
        engine.Define(d, 0);
    }
    pollcompanion::PollEngine* Engine() override { return &engine; }
    bool Flush(std::string&) override { return true; }
    std::optional<pollcompanion::PollSnapshot> Snapshot() override { return engine.Snapshot(); }
    std::optional<std::filesystem::path> PollFile() override { return std::nullopt; }
    void PollFileChanged() override {}
    std::vector<std::string> HistoryLines() override { return {"{\"round\":1}"}; }
    std::string PicturePng() override { return {}; }
    std::int64_t NowMs() override { return 1000; }
    pollcompanion::PollEngine engine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    static const std::string token = "0123456789abcdef0123456789abcdef";
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(data, size), error);
    if (error || !parser.is_done()) {
        return 0;
    }
    const auto& message = parser.get();
    pollcompanion::HttpRequest request{std::string(message.method_string()), std::string(message.target()),
                                       std::string(message[http::field::host]),
                                       std::string(message[http::field::origin]),
                                       std::string(message[http::field::authorization]), message.body()};
    NoPoll control;
    pollcompanion::ControlApi api(control, token, 47800);
    const pollcompanion::HttpResponse response = api.Handle(request);
    // The answer may echo what the client sent; it must never hold the token the client did not send.
    const std::string sent(reinterpret_cast<const char*>(data), size);
    const bool leaked = response.body.find(token) != std::string::npos && sent.find(token) == std::string::npos;
    if (response.status < 100 || response.status > 599 || leaked) {
        std::abort();
    }
    return 0;
}
