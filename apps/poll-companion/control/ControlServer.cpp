/*
 * Serves ControlApi on the loopback interface with Boost.Beast: Impl owns the acceptor and a list
 * of weak pointers to sessions, and each Session reads one HTTP request at a time. It hands each
 * request to ControlApi::HandleDeferred and writes the answer at once, after a batched flush, or
 * when a deferred answer arrives. A GET of /api/events turns a session into a server-sent-events
 * stream that Broadcast and KeepAlive feed. Sessions and Impl point at each other only weakly, so
 * each stays alive through the shared_from_this captured by its pending handlers, and every
 * handler runs on the one loop given to the constructor.
 */
#include "control/ControlServer.h"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <optional>
#include <list>
#include <vector>

namespace pollcompanion {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Session;

// Held through ControlServer's shared_ptr; posted flushes and accept handlers capture it so it
// outlives them.
struct ControlServer::Impl : std::enable_shared_from_this<ControlServer::Impl> {
    Impl(asio::io_context& loop, ControlApi& api) : loop(loop), api(api), acceptor(loop) {}

    void Accept();
    void Prune();
    // Answers the change once a flush has put it on the disk. The flush runs after the handlers
    // ready now, so the requests that came in together share it.
    void AwaitFlush(std::shared_ptr<Session> session, HttpResponse response, bool keepAlive);
    void FlushAndAnswer();

    struct Waiting {
        std::shared_ptr<Session> session;
        HttpResponse response;
        bool keepAlive;
    };

    asio::io_context& loop;
    ControlApi& api;
    tcp::acceptor acceptor;
    // Sessions are appended as they are accepted, so the front is the oldest; entries that expired
    // or closed stay until Prune drops them.
    std::list<std::weak_ptr<Session>> sessions; // oldest first
    std::vector<Waiting> waiting;
    // At most one FlushAndAnswer is posted at a time; changes arriving before it runs join waiting
    // and share its flush.
    bool flushPosted = false;
    std::uint16_t port = 0;
    // Only ever incremented, so it numbers streams in the order they started.
    std::uint64_t streamsStarted = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::weak_ptr<ControlServer::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {}

    void Start() { Read(); }
    // Shutdown errors are ignored; closed_ tells Prune, Send, stream counting and late answers
    // that this session is finished.
    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        closed_ = true;
    }
    bool Streaming() const { return streaming_; }
    // True for any open non-stream session: one reading, one idle between keep-alive requests, or
    // one awaiting a flush or a later answer.
    bool MidRequest() const { return !streaming_ && !closed_; }
    bool Closed() const { return closed_; }

    // Queues one event for a live-update stream.
    void Send(std::string text) {
        // Broadcast and KeepAlive call this on every session, so ordinary request sessions drop
        // the event here.
        if (!streaming_ || closed_) {
            return;
        }
        // The event being written sits in current_, not the queue; with 8 queued, a new one pops
        // the oldest and the queue stays at 8.
        if (queue_.size() >= 8) {
            queue_.pop_front(); // a reader that falls behind gets the newest, not everything
        }
        queue_.push_back(std::move(text));
        // Only one async_write is in flight at a time; WriteNext chains the rest from its
        // completion handler.
        if (!writing_) {
            WriteNext();
        }
    }

private:
    void Read() {
        // A fresh parser for each request, with the header and body limits set before reading.
        parser_.emplace();
        parser_->header_limit(ControlServer::kMaxHeaderBytes);
        parser_->body_limit(ControlApi::kMaxBodyBytes);
        // The deadline covers the whole request read, so a client that sends too slowly gets an
        // error below and is closed.
        stream_.expires_after(std::chrono::seconds(ControlServer::kRequestSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
    }

    void OnRead(beast::error_code error) {
        // The rest of the oversized message is unread on the socket, so the answer closes the
        // connection instead of keeping it alive.
        if (error == http::error::body_limit) {
            Respond(ErrorResponse(413, "the body is larger than 64 KiB"), false);
            return;
        }
        if (error == http::error::header_limit) {
            Respond(ErrorResponse(431, "the headers are larger than 8 KiB"), false);
            return;
        }
        // Any other read error, such as the deadline passing or the client closing, ends the
        // session without an answer.
        if (error) {
            Close();
            return;
        }
        // The server was destroyed meanwhile; there is no API left to ask.
        auto server = server_.lock();
        if (!server) {
            Close();
            return;
        }
        const auto& message = parser_->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        // Remembered for Respond, which strips the body of a HEAD answer.
        head_ = request.method == "HEAD";
        request.target = std::string(message.target());
        request.host = std::string(message[http::field::host]);
        request.origin = std::string(message[http::field::origin]);
        request.authorization = std::string(message[http::field::authorization]);
        request.body = message.body();
        request.ifMatch = std::string(message[http::field::if_match]);
        const bool keepAlive = message.keep_alive();
        // The query is cut off first: "/api/events?x=1" compares as "/api/events"; with no '?',
        // find gives npos and substr keeps the whole target.
        if (request.method == "GET" && request.target.substr(0, request.target.find('?')) == "/api/events") {
            HttpResponse refusal;
            if (!server->api.MayRead(request, refusal)) {
                Respond(refusal, false);
                return;
            }
            // No Read follows: a stream connection carries no further requests.
            StartStream(*server, request.origin);
            return;
        }
        // Nothing a request does may take the companion down: the overlay and the votes go on.
        try {
            // HandleDeferred rather than Handle, so the disk flush can be batched through
            // AwaitFlush.
            HttpResponse answer = server->api.HandleDeferred(request);
            if (answer.afterFlush) {
                server->AwaitFlush(shared_from_this(), std::move(answer), keepAlive);
                return;
            }
            if (answer.later) {
                // Nothing is read on this connection meanwhile: its next request waits for this answer.
                answer.later([self = shared_from_this(), keepAlive](HttpResponse drawn) {
                    if (!self->Closed()) {
                        self->Respond(drawn, keepAlive);
                    }
                });
                return;
            }
            Respond(answer, keepAlive);
        } catch (const std::exception& e) {
            Respond(ErrorResponse(500, std::string("internal error: ") + e.what()), false);
        }
    }

public:
    // The answer, then the next request on a connection kept alive.
    void Respond(const HttpResponse& answer, bool keepAlive) {
        // Shared, and captured by the write handler, so the response outlives the asynchronous
        // write.
        auto response = std::make_shared<http::response<http::string_body>>();
        response->result(static_cast<unsigned>(answer.status));
        response->version(11);
        response->set(http::field::server, "Ombrel");
        if (!answer.contentType.empty()) {
            response->set(http::field::content_type, answer.contentType);
        }
        response->set("X-Content-Type-Options", "nosniff");
        for (const auto& header : answer.headers) {
            response->set(header.first, header.second);
        }
        response->body() = answer.body;
        response->keep_alive(keepAlive);
        // Content-Length is computed before a HEAD's body is cleared, so it matches what the GET
        // would send.
        response->prepare_payload();
        if (head_) {
            // The headers a GET would have, and no body: a client keeping the connection reads
            // the next answer where it starts.
            response->body().clear();
        }
        stream_.expires_after(std::chrono::seconds(ControlServer::kRequestSeconds));
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keepAlive](beast::error_code error, std::size_t) {
                              // After a write error or a non-keep-alive answer the session closes;
                              // otherwise the next request is read.
                              if (error || !keepAlive) {
                                  self->Close();
                                  return;
                              }
                              self->Read();
                          });
    }

private:
    // The stream's headers and events are written raw to the socket, since its body never ends and
    // has no length.
    void StartStream(ControlServer::Impl& server, const std::string& origin) {
        // At the limit the oldest stream makes room: whoever holds streams open cannot lock the
        // page out, and a page pushed out connects again.
        std::vector<std::shared_ptr<Session>> streams;
        for (const auto& weak : server.sessions) {
            if (auto session = weak.lock(); session && session->Streaming() && !session->Closed()) {
                streams.push_back(std::move(session));
            }
        }
        std::sort(streams.begin(), streams.end(),
                  [](const auto& a, const auto& b) { return a->streamStarted_ < b->streamStarted_; });
        // Closes the oldest so that, with this one added, at most kMaxStreams remain: with a limit
        // of 4 and 4 open, only i = 0 passes (0 + 4 <= 4).
        for (std::size_t i = 0; i + ControlServer::kMaxStreams <= streams.size(); ++i) {
            streams[i]->Close();
        }
        streamStarted_ = ++server.streamsStarted;
        streaming_ = true;
        // A stream has no deadline; it lasts until the client goes or a write fails.
        stream_.expires_never();
        const std::string allowed = server.api.ReadOriginHeader(origin);
        // retry: 1000 asks the browser's EventSource to reconnect after 1000 ms; Vary: Origin
        // because Access-Control-Allow-Origin depends on the requesting origin.
        queue_.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n" +
                         (allowed.empty() ? std::string() : "Access-Control-Allow-Origin: " + allowed + "\r\n") +
                         "Vary: Origin\r\nX-Content-Type-Options: nosniff\r\n"
                         "Connection: keep-alive\r\n\r\nretry: 1000\n\n");
        // A new stream gets the current poll at once, before any broadcast.
        queue_.push_back("data: " + server.api.PollJson() + "\n\n");
        WriteNext();
        // The client sends nothing more; a read that ends tells the stream is gone.
        stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code, std::size_t) {
            self->Close();
        });
    }

    // current_ owns the bytes being written until the write completes, since asio::buffer does not
    // copy them.
    void WriteNext() {
        if (queue_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        asio::async_write(stream_.socket(), asio::buffer(current_),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  self->Close();
                                  return;
                              }
                              self->WriteNext();
                          });
    }

    beast::tcp_stream stream_;
    std::weak_ptr<ControlServer::Impl> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool head_ = false;      // the request being answered is a HEAD: headers only
    std::uint64_t streamStarted_ = 0; // the order streams started in: the oldest makes room first
    bool streaming_ = false;
    bool writing_ = false;
    bool closed_ = false;
    std::deque<std::string> queue_;
    std::string current_;
    char discard_[64];
};

// Posting puts the flush behind handlers that are already ready, so changes read in the same loop
// turn share one disk sync.
void ControlServer::Impl::AwaitFlush(std::shared_ptr<Session> session, HttpResponse response, bool keepAlive) {
    waiting.push_back(Waiting{std::move(session), std::move(response), keepAlive});
    if (!flushPosted) {
        flushPosted = true;
        asio::post(loop, [self = shared_from_this()] { self->FlushAndAnswer(); });
    }
}

// flushPosted is cleared and waiting emptied before the flush, so a change accepted later posts a
// flush of its own.
void ControlServer::Impl::FlushAndAnswer() {
    flushPosted = false;
    std::vector<Waiting> batch;
    batch.swap(waiting);
    std::string error;
    const bool flushed = api.Flush(error);
    for (Waiting& w : batch) {
        // A session closed meanwhile gets no answer, though its change went through the same
        // flush.
        if (!w.session->Closed()) {
            w.session->Respond(ControlApi::AfterFlush(std::move(w.response), flushed, error), w.keepAlive);
        }
    }
}

// Drops entries whose session is gone or closed; Accept and Connections rely on it for an accurate
// count.
void ControlServer::Impl::Prune() {
    sessions.remove_if([](const std::weak_ptr<Session>& weak) {
        auto session = weak.lock();
        return !session || session->Closed();
    });
}

void ControlServer::Impl::Accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        // Once Stop closes the acceptor, the pending accept completes with an error and the accept
        // chain ends here.
        if (!self->acceptor.is_open()) {
            return;
        }
        if (!error) {
            self->Prune();
            // If every session is a stream, none is a victim, so the new socket is not taken and
            // closes as it goes out of scope.
            if (self->sessions.size() >= kMaxConnections) {
                // A flood must not lock the streamer out: the oldest connection still in the middle
                // of its request (slow, or idle) makes room.
                for (auto it = self->sessions.begin(); it != self->sessions.end(); ++it) {
                    auto session = it->lock();
                    if (session && session->MidRequest()) {
                        session->Close();
                        self->sessions.erase(it);
                        break;
                    }
                }
            }
            if (self->sessions.size() < kMaxConnections) {
                auto session = std::make_shared<Session>(std::move(socket), self);
                self->sessions.push_back(session);
                session->Start();
            }
        }
        // Re-armed even after an accept error, so a failed accept does not stop the server.
        self->Accept();
    });
}

ControlServer::ControlServer(asio::io_context& loop, ControlApi& api) : impl_(std::make_shared<Impl>(loop, api)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Listen(std::uint16_t port, std::string& error) {
    // Listening again closes the previous acceptor and every session first.
    Stop();
    beast::error_code code;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol(), code);
    if (!code) {
        // Windows: without exclusive use another program could bind the same port beside us.
#ifdef _WIN32
        impl_->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), code);
#else
        // Lets the port be bound again while old connections still linger in TIME_WAIT.
        impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), code);
#endif
    }
    if (!code) {
        impl_->acceptor.bind(endpoint, code);
    }
    if (!code) {
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, code);
    }
    // On any failure the partly opened acceptor is closed, so Listening reports false.
    if (code) {
        error = code.message();
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        return false;
    }
    // Read back from the socket, so asking for port 0 yields the port the system picked; the API
    // learns it too.
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->api.SetPort(impl_->port);
    impl_->Accept();
    return true;
}

void ControlServer::Stop() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    // Sessions still referenced by pending handlers see Closed when those handlers run.
    for (const auto& weak : impl_->sessions) {
        if (auto session = weak.lock()) {
            session->Close();
        }
    }
    impl_->sessions.clear();
}

bool ControlServer::Listening() const { return impl_->acceptor.is_open(); }
std::uint16_t ControlServer::Port() const { return impl_->port; }

void ControlServer::Broadcast(const std::string& pollJson) {
    for (const auto& weak : impl_->sessions) {
        if (auto session = weak.lock()) {
            // Every session gets it; Send keeps it only for open streams.
            session->Send("data: " + pollJson + "\n\n");
        }
    }
}

void ControlServer::KeepAlive() {
    for (const auto& weak : impl_->sessions) {
        if (auto session = weak.lock()) {
            // An SSE comment line, which EventSource ignores; it only sends traffic over each idle
            // stream.
            session->Send(": alive\n\n");
        }
    }
}

std::size_t ControlServer::Connections() const {
    // Pruning first so closed and destroyed sessions are not counted.
    impl_->Prune();
    return impl_->sessions.size();
}

std::size_t ControlServer::Streams() const {
    std::size_t streams = 0;
    for (const auto& weak : impl_->sessions) {
        // Counted without pruning: closed or destroyed sessions are skipped here instead.
        if (auto session = weak.lock(); session && session->Streaming() && !session->Closed()) {
            ++streams;
        }
    }
    return streams;
}

} // namespace pollcompanion
