// The control server on real sockets, in process: limits, floods and slow clients, live updates.
#include "control/ControlServer.h"

#include "FakePollControl.h"
#include "HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pollcompanion;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// The server on its own thread, as the companion's loop runs it.
class ControlServerTest : public testing::Test {
protected:
    ControlServerTest() {
        std::string error;
        EXPECT_TRUE(server.Listen(0, error)) << error;
        port = server.Port();
        thread = std::thread([this] { loop.run(); });
    }
    ~ControlServerTest() override {
        asio::post(loop, [this] {
            server.Stop();
            work.reset();
        });
        thread.join();
    }

    // Runs f on the server's thread and waits for it.
    template <typename F>
    auto OnLoop(F f) {
        std::packaged_task<decltype(f())()> task(f);
        auto result = task.get_future();
        asio::post(loop, [&task] { task(); });
        return result.get();
    }

    // A raw connection that sends text and nothing more.
    std::unique_ptr<tcp::socket> Raw(const std::string& text) {
        auto socket = std::make_unique<tcp::socket>(client);
        socket->connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        asio::write(*socket, asio::buffer(text));
        return socket;
    }

    FakePollControl control;
    asio::io_context loop;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(loop)};
    ControlApi api{control, kToken, 0};
    ControlServer server{loop, api};
    std::uint16_t port = 0;
    std::thread thread;
    asio::io_context client;
};

TEST_F(ControlServerTest, AnswersOverHttpWithTheApisRules) {
    EXPECT_EQ(HttpCall(port, "GET", "/api/poll").status, 200);
    EXPECT_EQ(HttpCall(port, "GET", "/api/poll").headers.count("Access-Control-Allow-Origin"), 0u) << "no read for any site";
    EXPECT_EQ(HttpCall(port, "POST", "/api/poll/open").status, 401);
    EXPECT_EQ(HttpCall(port, "POST", "/api/poll/open", "", kToken, {}, "rebound.example.com").status, 403);
    const HttpResult opened = HttpCall(port, "POST", "/api/poll/open", "{}", kToken);
    EXPECT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(OnLoop([this] { return control.engine.State(); }), PollState::Open);
    HttpResult page = HttpCall(port, "GET", "/", "", "", {}, "localhost:" + std::to_string(port));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
}

TEST_F(ControlServerTest, OversizedBodiesAndHeadersAreRefusedUnread) {
    const HttpResult body = HttpCall(port, "POST", "/api/votes", std::string(70 * 1024, 'x'), kToken);
    EXPECT_EQ(body.status, 413);
    const HttpResult headers = HttpCall(port, "GET", "/api/poll", "", "", {{"X-Filler", std::string(9000, 'y')}});
    EXPECT_EQ(headers.status, 431);
}

TEST_F(ControlServerTest, ABodyOfExactly64KiBIsReadAndOneByteMoreIsNot) {
    EXPECT_NE(HttpCall(port, "POST", "/api/votes", std::string(ControlApi::kMaxBodyBytes, ' '), kToken).status, 413);
    EXPECT_EQ(HttpCall(port, "POST", "/api/votes", std::string(ControlApi::kMaxBodyBytes + 1, ' '), kToken).status, 413);
}

TEST_F(ControlServerTest, HeadAnswersHeadersOnlyAndTheConnectionStaysInStep) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto socket = Raw("HEAD /api/poll HTTP/1.1\r\n" + host + "\r\nGET /api/poll HTTP/1.1\r\n" + host +
                      "Connection: close\r\n\r\n");
    std::string received;
    boost::system::error_code error;
    char chunk[4096];
    for (int reads = 0; reads < 1000 && !error; ++reads) {
        const std::size_t n = socket->read_some(asio::buffer(chunk), error);
        received.append(chunk, n);
    }
    const std::size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << received;
    const std::string headAnswer = received.substr(0, headEnd);
    EXPECT_EQ(headAnswer.rfind("HTTP/1.1 200", 0), 0u) << headAnswer;
    EXPECT_NE(headAnswer.find("Content-Length: "), std::string::npos) << "the length a GET would have";
    // Right after the HEAD's headers comes the GET's answer, not a body.
    const std::string rest = received.substr(headEnd + 4);
    EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << rest.substr(0, 200);
    EXPECT_NE(rest.find("\"options\""), std::string::npos) << "the GET has its body";
}

TEST_F(ControlServerTest, AFloodOfSlowClientsDoesNotLockTheStreamerOut) {
    // 150 connections that each send half a request and then nothing, as a slow or hostile client.
    std::vector<std::unique_ptr<tcp::socket>> slow;
    for (int i = 0; i < 150; ++i) {
        slow.push_back(Raw("GET /api/poll HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: "));
    }
    // The streamer still gets in: a new connection pushes out the oldest unfinished one.
    for (int i = 0; i < 5; ++i) {
        const HttpResult vote = HttpCall(port, "POST", "/api/poll/open", "{}", kToken);
        EXPECT_TRUE(vote.status == 200 || vote.status == 409) << vote.status;
    }
    EXPECT_EQ(OnLoop([this] { return control.engine.State(); }), PollState::Open);
    EXPECT_LE(OnLoop([this] { return server.Connections(); }), ControlServer::kMaxConnections);
    std::cout << "[ figures  ] 150 slow connections held, 5 of 5 requests from the streamer answered, at most "
              << ControlServer::kMaxConnections << " connections kept\n";
}

TEST_F(ControlServerTest, StreamsHeldByOthersMakeRoomForANewOne) {
    // A client holds every stream the server keeps, and more; the page's new stream still gets
    // its updates, and the oldest held ones are pushed out.
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (std::size_t i = 0; i < ControlServer::kMaxStreams + 4; ++i) {
        held.push_back(Raw(request));
        asio::streambuf buffer;
        asio::read_until(*held.back(), buffer, "\n\ndata: ");
    }
    auto page = Raw(request);
    asio::streambuf buffer;
    asio::read_until(*page, buffer, "\n\ndata: ");
    const std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_LE(OnLoop([this] { return server.Streams(); }), ControlServer::kMaxStreams);
    // The first held stream was pushed out long ago: its connection ends.
    boost::system::error_code error;
    char chunk[4096];
    for (int reads = 0; reads < 100 && !error; ++reads) {
        held.front()->read_some(asio::buffer(chunk), error);
    }
    EXPECT_EQ(error, asio::error::eof);
    // The page's stream is live: a change reaches it.
    ASSERT_EQ(HttpCall(port, "POST", "/api/poll/open", "{}", kToken).status, 200);
    OnLoop([this] {
        server.Broadcast(api.PollJson());
        return 0;
    });
    asio::read_until(*page, buffer, "\"state\":\"open\"");
}

TEST_F(ControlServerTest, LiveUpdatesArriveOnEveryChange) {
    auto stream = Raw("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    asio::streambuf buffer;
    asio::read_until(*stream, buffer, "\n\ndata: ");
    asio::read_until(*stream, buffer, "\n\n");
    std::string first(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    EXPECT_NE(first.find("text/event-stream"), std::string::npos);
    EXPECT_NE(first.find("\"state\":\"ready\""), std::string::npos);
    buffer.consume(buffer.size());

    EXPECT_EQ(HttpCall(port, "POST", "/api/poll/open", "{}", kToken).status, 200);
    OnLoop([this] {
        server.Broadcast(api.PollJson());
        return 0;
    });
    asio::read_until(*stream, buffer, "\n\n");
    const std::string next(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    EXPECT_NE(next.find("\"state\":\"open\""), std::string::npos) << next;
    EXPECT_EQ(OnLoop([this] { return server.Streams(); }), 1u);
    // A foreign Host gets no stream.
    EXPECT_EQ(HttpCall(port, "GET", "/api/events", "", "", {}, "evil.example").status, 403);
}

// Votes that come in together share a flush, and nobody hears "accepted" before it: with the loop
// held, eight complete requests arrive; once it runs, they share a flush or two, never one each. A
// flush that fails answers every one of them 503.
TEST_F(ControlServerTest, VotesThatArriveTogetherShareOneFlushAndAreAnsweredAfterIt) {
    ASSERT_EQ(HttpCall(port, "POST", "/api/poll/open", "{}", kToken).status, 200);
    // Until the server counts exactly that many connections (the closed ones of a round before gone).
    const auto connectionsReach = [this](std::size_t count) {
        for (int tries = 0; tries < 100000; ++tries) {
            if (OnLoop([this] { return server.Connections(); }) == count) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    };
    for (const std::string failure : {"", "disk full"}) {
        constexpr int kVotes = 8;
        ASSERT_TRUE(connectionsReach(0));
        std::vector<std::unique_ptr<tcp::socket>> sockets;
        for (int i = 0; i < kVotes; ++i) {
            sockets.push_back(std::make_unique<tcp::socket>(client));
            sockets.back()->connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        }
        // Every connection accepted and waiting for its request.
        ASSERT_TRUE(connectionsReach(kVotes));
        const int flushesBefore = OnLoop([&] {
            control.flushError = failure;
            return control.flushes;
        });
        std::promise<void> release;
        asio::post(loop, [future = release.get_future().share()] { future.wait(); });
        for (int i = 0; i < kVotes; ++i) {
            const std::string body = "{\"voter\": \"v" + failure + std::to_string(i) + "\", \"option\": 1}";
            asio::write(*sockets[static_cast<std::size_t>(i)],
                        asio::buffer("POST /api/votes HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
        }
        release.set_value();
        for (auto& socket : sockets) {
            asio::streambuf answer;
            asio::read_until(*socket, answer, "\r\n");
            const std::string status(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data()));
            EXPECT_EQ(status.rfind(failure.empty() ? "HTTP/1.1 200" : "HTTP/1.1 503", 0), 0u) << status;
        }
        // The loop may take the eight in more than one turn, but never one flush each.
        const int flushes = OnLoop([this] { return control.flushes; }) - flushesBefore;
        EXPECT_GE(flushes, 1) << failure;
        EXPECT_LE(flushes, kVotes / 2) << failure;
    }
    EXPECT_EQ(OnLoop([this] { return control.engine.Voters(); }), 16u);
}

// A preview is drawn off the loop: while one is drawn, votes are counted and answered.
TEST_F(ControlServerTest, WhileAPreviewIsDrawnVotesAreAnsweredAndThePreviewComesAfter) {
    ASSERT_EQ(HttpCall(port, "POST", "/api/poll/open", "{}", kToken).status, 200);
    std::future<void> asked = OnLoop([this] {
        control.holdPreviews = true;
        control.previewAsked.emplace();
        return control.previewAsked->get_future();
    });
    const std::string target = "/api/preview.png?style=%7B%22preset%22%3A%22light%22%7D";
    auto preview = std::async(std::launch::async, [&] { return HttpCall(port, "GET", target, "", kToken); });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the preview was never asked for";

    const HttpResult vote = HttpCall(port, "POST", "/api/votes", "{\"voter\": \"ann\", \"option\": 2}", kToken);
    EXPECT_EQ(vote.status, 200) << "a vote is answered while the preview is drawn: " << vote.body;
    EXPECT_EQ(HttpCall(port, "GET", "/api/poll").status, 200);
    EXPECT_EQ(preview.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the preview waits for its picture";

    OnLoop([this] {
        for (auto& done : control.heldPreviews) {
            done("\x89PNG drawn off the loop");
        }
        control.heldPreviews.clear();
        return 0;
    });
    const HttpResult drawn = preview.get();
    EXPECT_EQ(drawn.status, 200);
    EXPECT_EQ(drawn.headers.at("Content-Type"), "image/png");
    EXPECT_EQ(drawn.body, "\x89PNG drawn off the loop");
    const HttpResult again = HttpCall(port, "GET", target, "", kToken);
    EXPECT_EQ(again.body, drawn.body) << "the same look of the same picture is kept";
    EXPECT_EQ(OnLoop([this] { return control.previewsDrawn; }), 1) << "and not drawn again";
    EXPECT_EQ(OnLoop([this] { return control.engine.BallotOf("ann"); }), 2u);
}

TEST_F(ControlServerTest, APortInUseIsAClearFailure) {
    ControlServer second(loop, api);
    std::string error;
    EXPECT_FALSE(OnLoop([&] { return second.Listen(port, error); }));
    EXPECT_FALSE(error.empty());
}

} // namespace
