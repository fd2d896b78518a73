#pragma once
// The control server's answers, apart from the network: a request in, a response out. Who may
// ask what (Host, Origin, token), the JSON API over the engine, the page. ControlServer puts it on
// sockets; tests call it directly.
#include "control/PollControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pollcompanion {

struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string target; // "/api/poll?x=1"
    std::string host;
    std::string origin;        // empty when the request has none
    std::string authorization; // the header's value, empty when none
    std::string body;
    std::string ifMatch = {};  // the If-Match header: the revision a change was made from
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // An accepted change: it may be answered only once a flush has put it on the disk.
    bool afterFlush = false;
    // Answered later (a preview drawn off the loop): the server calls it with how to answer, and
    // the answer comes on the loop.
    std::function<void(std::function<void(HttpResponse)> answer)> later;
};

class ControlApi {
public:
    ControlApi(PollControl& control, std::string token, std::uint16_t port)
        : control_(control), token_(std::move(token)), port_(port) {}

    void SetPort(std::uint16_t port) { port_ = port; }
    // Web origins whose pages may read the poll cross-origin besides the page's own (the poll
    // file's control.allowOrigins). Others get no Access-Control-Allow-Origin: a browser keeps
    // the answer from them, so a site the streamer visits cannot read the prepared question.
    void SetReadOrigins(std::vector<std::string> origins) { readOrigins_ = std::move(origins); }
    // The Access-Control-Allow-Origin value for a read from that origin; empty: none.
    std::string ReadOriginHeader(const std::string& origin) const;
    // The answer to a request; an accepted change is flushed to the disk first, and one answered
    // later is waited for when the control answers at once (a test's does).
    HttpResponse Handle(const HttpRequest& request);
    // The same without the flush: a response with afterFlush set waits for one Flush, which may
    // serve every change that came in meanwhile (one disk sync for a burst of votes, not one each),
    // and then goes out as AfterFlush makes it.
    HttpResponse HandleDeferred(const HttpRequest& request);
    bool Flush(std::string& error) { return control_.Flush(error); }
    // The response as it is when the flush worked, else 503: accepted, but not on the disk yet.
    static HttpResponse AfterFlush(HttpResponse response, bool flushed, const std::string& error);

    // The body of the live-update event: the poll as GET /api/poll gives it.
    std::string PollJson();
    // Whether the request may open the event stream (the same rules as GET /api/poll).
    bool MayRead(const HttpRequest& request, HttpResponse& refusal) const;

    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
    // A preview costs tens of milliseconds of a core: the same style of the same picture is drawn
    // once (the last few are kept), and at most this many new ones a second.
    static constexpr std::size_t kKeptPreviews = 8;
    static constexpr int kPreviewsPerSecond = 4;

private:
    bool HostAllowed(const std::string& host) const;
    bool OriginAllowed(const std::string& origin) const;
    bool TokenMatches(const std::string& authorization) const;
    HttpResponse Change(const HttpRequest& request, const std::string& path);
    HttpResponse Preview(const HttpRequest& request, HttpResponse response);

    PollControl& control_;
    std::vector<std::pair<std::string, std::string>> previews_; // key (style text, picture) -> PNG, newest last
    std::int64_t previewWindowMs_ = 0;
    int previewsInWindow_ = 0;
    std::vector<std::string> readOrigins_;
    std::string token_;
    std::uint16_t port_;
    // A preview answered after this API is gone (its server stopped) is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// {"error": reason}
HttpResponse ErrorResponse(int status, const std::string& reason);

// The page served at "/".
const std::string& ControlPageHtml();

} // namespace pollcompanion
