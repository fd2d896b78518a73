// The live poll as a streamer runs it, each figure beside its floor or its peer: votes from a real
// IRC server's channel, votes through the control API, the time from a vote to the screen of a
// host with the plugin, and what the companion costs against the browser widget streamers add
// today. Real processes on 127.0.0.1: ngircd, the companion program, headless Chromium.
#include "apps/ombrel-host/FrameLoop.h"
#include "apps/ombrel-host/SourceSet.h"
#include "bench/BenchHost.h"
#include "bench/LiveRig.h"
#include "HttpClient.h"
#include "bench/ResultTable.h"
#include "companion/FrameChannel.h"
#include "plugin/Plugin.h"
#include "os/TestHooks.h"
#include "poll/Utf8.h"

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <atomic>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using bench::SteadyClock;
using Json = nlohmann::json;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Fixed(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// The floor of an acknowledged vote at a given rate: votes due every 1/rate s, appended to a file
// in the same folder and made durable with fdatasync, as many at a time as are due when the last
// sync ends (the best any server that answers after the disk can do), timed from when each was due.
std::vector<double> GroupCommitMs(const fs::path& folder, int rate, double seconds) {
    const fs::path file = folder / "floor.log";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<double> ms;
    if (fd < 0) {
        return ms;
    }
    const std::string record = "3f2a9c1e {\"v\":\"api-12-345\",\"o\":2,\"t\":1765551610123}\n";
    const int votes = static_cast<int>(rate * seconds);
    const auto start = SteadyClock::now();
    const auto dueAt = [&](int k) { return start + std::chrono::microseconds(1000000L * k / rate); };
    for (int next = 0; next < votes;) {
        std::this_thread::sleep_until(dueAt(next));
        int last = next;
        const auto now = SteadyClock::now();
        while (last < votes && dueAt(last) <= now) {
            ++last;
        }
        std::string batch;
        for (int k = next; k < last; ++k) {
            batch += record;
        }
        if (write(fd, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()) || fdatasync(fd) != 0) {
            break;
        }
        const auto done = SteadyClock::now();
        for (int k = next; k < last; ++k) {
            ms.push_back(Ms(done - dueAt(k)));
        }
        next = last;
    }
    close(fd);
    fs::remove(file);
    return ms;
}

// One connection of the load: keep-alive, on the load's one Asio thread (so the figure is the
// companion's, not that of 32 client threads fighting over two cores). Sends its share of the
// paced votes at their due times, timing each answer from when the vote was due (a slow answer
// also delays the ones behind it), then votes as fast as it gets answers until floodEnd.
struct PacedVoter : std::enable_shared_from_this<PacedVoter> {
    PacedVoter(asio::io_context& io, std::uint16_t port, std::string token, int index)
        : stream(io), timer(io), port(port), token(std::move(token)), index(index) {}

    void Start(SteadyClock::time_point first, std::chrono::microseconds every, int count,
               SteadyClock::time_point floodUntil) {
        start = first;
        step = every;
        paced = count;
        floodEnd = floodUntil;
        stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                             [self = shared_from_this()](beast::error_code error) {
                                 if (error) {
                                     self->failed += self->paced;
                                     return;
                                 }
                                 self->Next();
                             });
    }
    void Next() {
        if (sent < paced) {
            const auto due = start + step * sent;
            timer.expires_at(due);
            timer.async_wait([self = shared_from_this(), due](beast::error_code) { self->Send(due, true); });
        } else if (SteadyClock::now() < floodEnd) {
            Send(SteadyClock::now(), false);
        }
    }
    void Send(SteadyClock::time_point due, bool timed) {
        request = {http::verb::post, "/api/votes", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::authorization, "Bearer " + token);
        request.set(http::field::content_type, "application/json");
        request.keep_alive(true);
        const int n = sent++;
        request.body() = Json{{"voter", (timed ? "api-" : "flood-") + std::to_string(index) + "-" + std::to_string(n)},
                              {"option", 1 + (index + n) % 4}}
                             .dump();
        request.prepare_payload();
        http::async_write(stream, request, [self = shared_from_this(), due, timed](beast::error_code error, std::size_t) {
            if (error) {
                ++self->failed;
                return;
            }
            self->response = {};
            http::async_read(self->stream, self->buffer, self->response,
                             [self, due, timed](beast::error_code error, std::size_t) {
                                 if (error) {
                                     ++self->failed;
                                     return;
                                 }
                                 if (self->response.result_int() != 200) {
                                     ++self->failed;
                                 } else if (timed) {
                                     self->latencies.push_back(Ms(SteadyClock::now() - due));
                                 } else {
                                     ++self->flooded;
                                 }
                                 self->Next();
                             });
        });
    }

    beast::tcp_stream stream;
    asio::steady_timer timer;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    std::uint16_t port;
    std::string token;
    int index;
    SteadyClock::time_point start;
    std::chrono::microseconds step{0};
    SteadyClock::time_point floodEnd;
    int paced = 0;
    int sent = 0;
    long flooded = 0;
    long failed = 0;
    std::vector<double> latencies;
};

// POST /api/votes from 32 connections at once: paced at 500 votes a second in all for 10 s, then
// as fast as the connections go for 3 s.
void ApiVotes(benchmark::State& state) {
    constexpr int kConnections = 32;
    constexpr int kRate = 500;
    constexpr double kPacedSeconds = 10;
    constexpr double kFloodSeconds = 3;
    for (auto _ : state) {
        bench::CompanionRig rig;
        std::string error;
        if (!rig.Start(640, 360, "", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::vector<double> floor = GroupCommitMs(rig.Folder(), kRate, 5);

        asio::io_context io;
        const int votesEach = static_cast<int>(kRate * kPacedSeconds / kConnections);
        const auto start = SteadyClock::now() + std::chrono::milliseconds(200);
        const auto every = std::chrono::microseconds(1000000L * kConnections / kRate);
        const auto floodEnd = start + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(kPacedSeconds + kFloodSeconds));
        std::vector<std::shared_ptr<PacedVoter>> load;
        for (int c = 0; c < kConnections; ++c) {
            load.push_back(std::make_shared<PacedVoter>(io, rig.ControlPort(), rig.Token(), c));
            // Connection c's votes fall between the others': one every 2 ms in all.
            load.back()->Start(start + std::chrono::microseconds(1000000L * c / kRate), every, votesEach, floodEnd);
        }
        io.run_for(std::chrono::seconds(static_cast<int>(kPacedSeconds + kFloodSeconds) + 30)); // a failure bound
        std::vector<double> latencies;
        long failed = 0, flooded = 0, sent = 0;
        for (const auto& voter : load) {
            latencies.insert(latencies.end(), voter->latencies.begin(), voter->latencies.end());
            failed += voter->failed;
            flooded += voter->flooded;
            sent += voter->sent;
        }
        const long voters = rig.Poll().value("voters", 0L);

        const double p50 = bench::Quantile(latencies, 0.5), p99 = bench::Quantile(latencies, 0.99);
        bench::ResultRow row;
        row.benchmark = "API votes, 32 connections, 500 votes/s";
        row.measured = Fixed("p50 %.2f ms, p99 %.2f ms; flat out %.0f votes/s", p50, p99,
                             static_cast<double>(flooded) / kFloodSeconds) +
                       (failed || voters != sent
                            ? "; " + std::to_string(failed) + " failed, " + std::to_string(voters) + " of " +
                                  std::to_string(sent) + " counted"
                            : "; all " + std::to_string(sent) + " counted");
        row.floor = Fixed("append + fdatasync, 500/s: p50 %.2f ms, p99 %.2f ms", bench::Quantile(floor, 0.5),
                          bench::Quantile(floor, 0.99));
        row.ratio = bench::FormatRatio(p99 / std::max(1e-6, bench::Quantile(floor, 0.99)));
        row.target = "p99 < 20 ms at 500 votes/s, none lost";
        row.verdict = p99 < 20 && failed == 0 && voters == sent && latencies.size() == static_cast<std::size_t>(
                                                                                            votesEach * kConnections)
                          ? bench::Verdict::Pass
                          : bench::Verdict::Miss;
        bench::Record(row);
    }
}
BENCHMARK(ApiVotes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Previews are drawn on the loop that counts votes: vote latency while 4 requesters ask for 25
// previews each (as a web page's images would, without the token; and as the page's own tabs
// would, with it, each a style of its own), beside the same votes with nobody asking.
void PreviewStorm(benchmark::State& state) {
    for (auto _ : state) {
        bench::CompanionRig rig;
        std::string error;
        if (!rig.Start(1920, 1080, "", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        HttpCall(rig.ControlPort(), "POST", "/api/poll/open", "{}", rig.Token());
        std::atomic<int> voter{0};
        const auto votes = [&](int count) {
            std::vector<double> ms;
            for (int i = 0; i < count; ++i) {
                const std::string body = R"({"voter": "v)" + std::to_string(voter++) + R"(", "option": 1})";
                const auto start = SteadyClock::now();
                if (HttpCall(rig.ControlPort(), "POST", "/api/votes", body, rig.Token()).status == 200) {
                    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
                }
            }
            return ms;
        };
        const auto stormed = [&](bool withToken, std::atomic<int>& drawn) {
            std::vector<std::thread> requesters;
            std::atomic<bool> done{false};
            for (int r = 0; r < 4; ++r) {
                requesters.emplace_back([&, r] {
                    for (int k = 0; k < 25 && !done; ++k) {
                        const std::string target =
                            "/api/preview.png?style=%7B%22textSize%22%3A" + std::to_string(12 + r * 25 + k) + "%7D";
                        drawn += HttpCall(rig.ControlPort(), "GET", target, "", withToken ? rig.Token() : "").status == 200;
                    }
                });
            }
            std::vector<double> ms = votes(100);
            done = true;
            for (auto& requester : requesters) {
                requester.join();
            }
            return ms;
        };
        const std::vector<double> idle = votes(100);
        std::atomic<int> drawnHostile{0};
        std::atomic<int> drawnPage{0};
        const std::vector<double> hostile = stormed(false, drawnHostile);
        const std::vector<double> page = stormed(true, drawnPage);
        const double idle50 = bench::Quantile(idle, 0.5);
        const double worst = std::max(bench::Quantile(hostile, 0.5), bench::Quantile(page, 0.5));
        bench::ResultRow row;
        row.benchmark = "API votes beside 4 preview requesters";
        row.measured = Fixed("without the token: p50 %.2f ms, max %.2f ms; with it: p50 %.2f ms, max %.2f ms",
                             bench::Quantile(hostile, 0.5), bench::Quantile(hostile, 1.0), bench::Quantile(page, 0.5),
                             bench::Quantile(page, 1.0)) +
                       "; previews drawn " + std::to_string(drawnHostile.load()) + " and " + std::to_string(drawnPage.load());
        row.floor = Fixed("nobody asking: p50 %.2f ms, max %.2f ms", idle50, bench::Quantile(idle, 1.0));
        row.ratio = bench::FormatRatio(worst / std::max(1e-6, idle50));
        row.target = "p50 within 1.5x of idle";
        row.verdict = worst <= 1.5 * idle50 && drawnHostile == 0 ? bench::Verdict::Pass : bench::Verdict::Miss;
        bench::Record(row);
    }
}
BENCHMARK(PreviewStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string ChatSection(std::uint16_t port) {
    return ", \"chat\": {\"server\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
           ", \"channel\": \"poll\", \"nick\": \"ombrel\"}";
}

// ngircd started in folder, and the companion of a 640 x 360 poll joined to its channel "#poll".
bool StartWithChat(const fs::path& folder, bench::IrcServer& server, bench::CompanionRig& rig, std::string& error) {
    if (!server.Start(folder, error) || !rig.Start(640, 360, ChatSection(server.Port()), error)) {
        return false;
    }
    if (!rig.WaitForOutput("chat: joined #poll")) {
        error = "the companion did not join the channel";
        return false;
    }
    return true;
}

// Several hundred viewers of a real IRC server vote at once, as fast as the server relays them;
// beside a bare client in the same channel that only counts the lines relayed to it.
void ChatEndToEnd(benchmark::State& state) {
    constexpr int kViewers = 600;
    for (auto _ : state) {
        ScratchTree serverFolder;
        bench::IrcServer server;
        bench::CompanionRig rig;
        std::string error;
        if (!StartWithChat(serverFolder.Root(), server, rig, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        bench::IrcAudience floor(server.Port(), "#poll");
        bench::IrcAudience audience(server.Port(), "#poll");
        if (!floor.Join(1, "floor", std::chrono::seconds(30)) ||
            !audience.Join(kViewers, "viewer", std::chrono::seconds(120))) {
            state.SkipWithError(("the viewers could not all join the channel: " + std::to_string(audience.Joined()) +
                                 " of " + std::to_string(kViewers))
                                    .c_str());
            return;
        }
        floor.CountRelayed(0);
        // Each viewer votes three times, each in its own way: "!vote 4", a bare "4", then an option
        // of its own. Until its last line is counted a viewer's ballot is on option 4, so the
        // tallies are the expected ones only once every last vote is in.
        std::vector<long> expected(4, 0);
        const auto go = SteadyClock::now();
        for (int v = 0; v < kViewers; ++v) {
            audience.Say(v, {"!vote 4", "4", "!vote " + std::to_string(1 + v % 3)});
            ++expected[static_cast<std::size_t>(v % 3)];
        }
        constexpr long kLines = 3L * kViewers;
        constexpr long kVotes = kLines;
        Json poll;
        const auto complete = [&] {
            poll = rig.Poll();
            if (!poll.contains("options") || poll["options"].size() != 4) {
                return false;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                if (poll["options"][i].value("votes", -1L) != expected[i]) {
                    return false;
                }
            }
            return true;
        };
        const bool counted = bench::WaitUntil(complete, std::chrono::seconds(60));
        const double subject = Seconds(SteadyClock::now() - go);
        bench::WaitUntil([&] { return floor.Relayed() >= kLines; }, std::chrono::seconds(10));
        const double floorSeconds = Seconds(floor.LastRelayed() - go);
        long lost = 0;
        for (std::size_t i = 0; i < 4 && poll.contains("options"); ++i) {
            lost += std::max(0L, expected[i] - poll["options"][i].value("votes", 0L));
        }
        const long twice = std::max(0L, poll.value("total", 0L) - static_cast<long>(kViewers));

        bench::ResultRow row;
        row.benchmark = "chat intake end to end (ngircd, 600 viewers)";
        row.measured = Fixed("%.0f votes/s; ", kVotes / subject) +
                       std::to_string(lost) + " lost, " + std::to_string(twice) + " counted twice" +
                       (counted ? "" : " (not all counted in 60 s)");
        row.floor = Fixed("relayed to a bare client: %.0f lines/s (%.0f of %.0f lines)",
                          static_cast<double>(floor.Relayed()) / floorSeconds, static_cast<double>(floor.Relayed()),
                          static_cast<double>(kLines));
        row.ratio = bench::FormatRatio(subject / floorSeconds);
        row.target = ">= 2,000 votes/s, none lost or counted twice";
        row.verdict = counted && lost == 0 && twice == 0 && kVotes / subject >= 2000 ? bench::Verdict::Pass
                                                                                      : bench::Verdict::Miss;
        bench::Record(row);
    }
}
BENCHMARK(ChatEndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The header sequence of a block, followed every millisecond on a thread of its own: when each
// new picture appeared.
class BlockWatch {
public:
    explicit BlockWatch(const std::wstring& name) {
        block_ = os::OpenOrCreateBlock(name, framechannel::kBlockSize).handle;
        view_ = block_ ? static_cast<const char*>(os::MapBlock(block_, framechannel::kBlockSize)) : nullptr;
        running_ = view_ != nullptr;
        if (running_) {
            thread_ = std::thread([this] {
                while (running_) {
                    const int sequence = Sequence();
                    if (sequence > 0 && (seen_.empty() || seen_.back().first != sequence)) {
                        std::lock_guard<std::mutex> guard(lock_);
                        seen_.emplace_back(sequence, SteadyClock::now());
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        }
    }
    ~BlockWatch() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        os::UnmapBlock(const_cast<char*>(view_), framechannel::kBlockSize);
        os::CloseBlock(block_);
    }
    // The sequence in the header now; 0 when there is none.
    int Sequence() const {
        char header[framechannel::kHeaderSize];
        std::memcpy(header, view_ + framechannel::kHeaderOffset, sizeof header);
        const auto parsed = framechannel::ParseFrameHeader(header);
        return parsed.lengthOk && parsed.taken ? parsed.sequence : 0;
    }
    std::vector<std::pair<int, SteadyClock::time_point>> Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    bool Ok() const { return view_ != nullptr; }

private:
    os::BlockHandle block_;
    const char* view_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<int, SteadyClock::time_point>> seen_;
};

// After each host frame: when a new texture was made (the plugin picked up a picture) and which
// picture the block held then.
class PickupObserver final : public ombrelhost::FrameObserver {
public:
    PickupObserver(hostkit::CpuGraphicsSystem& canvas, BlockWatch& watch, std::atomic<bool>& stop)
        : canvas_(canvas), watch_(watch), stop_(stop) {}
    bool FrameDone(int) override {
        hostkit::ClearLog();
        const std::size_t textures = canvas_.TexturesCreated();
        if (textures != textures_) {
            textures_ = textures;
            pickups.emplace_back(watch_.Sequence(), SteadyClock::now());
        }
        return !stop_.load();
    }
    std::vector<std::pair<int, SteadyClock::time_point>> pickups;

private:
    hostkit::CpuGraphicsSystem& canvas_;
    BlockWatch& watch_;
    std::atomic<bool>& stop_;
    std::size_t textures_ = 0;
};

// A vote typed in the channel until a frame of a host with the plugin shows it: ngircd, the
// companion program, and the host's own frame loop (ombrel-host's, at its 30 frames a second) in
// this process. Beside the floor the plugin sets: the first pickup after the vote was sent.
void VoteToScreen(benchmark::State& state) {
    constexpr int kVoters = 20;
    constexpr double kSeconds = 45;
    for (auto _ : state) {
        hostkit::CpuGraphicsSystem canvas(1920, 1080);
        bench::HostGlobals host(canvas);
        os::ClearTestTickCount(); // the plugin's once-a-second pickup runs on the real clock here
        hostkit::SetLogEcho(false);
        LoadPlugin();
        hostkit::ConfigTree tree;
        XElement* scene = bench::AddPollScene(host.app, tree.Root(), L"Scene", 1, true);
        // Made as the host makes them; the plugin gives the scene its GUID, the companion's name.
        ombrelhost::SourceSet sources;
        sources.StartScene(host.app, scene, [](const std::string&) {});
        const std::string sceneText = hostkit::ToUtf8(scene->GetString(L"sceneGuid", L""));
        if (sources.Count() != 1 || sceneText.empty()) {
            state.SkipWithError("the plugin made no source with a scene GUID");
            return;
        }

        ScratchTree serverFolder;
        bench::IrcServer server;
        bench::CompanionRig rig(sceneText);
        std::string error;
        if (!StartWithChat(serverFolder.Root(), server, rig, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        bench::IrcAudience audience(server.Port(), "#poll");
        if (!audience.Join(kVoters, "voter", std::chrono::seconds(60))) {
            state.SkipWithError("the voters could not join the channel");
            return;
        }
        BlockWatch watch(std::wstring(framechannel::kBlockPrefix) + pollcompanion::Utf8ToWide(sceneText));
        if (!watch.Ok()) {
            state.SkipWithError("cannot map the companion's block");
            return;
        }

        // Votes at random moments 250 to 450 ms apart: each one after the last has been drawn,
        // at every phase of the plugin's one-second pickup. Each voter moves to another option,
        // so every vote changes the picture.
        std::atomic<bool> stop{false};
        std::vector<SteadyClock::time_point> sent;
        std::thread voting([&] {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> gap(250, 450);
            std::vector<int> ballot(kVoters, 0);
            const auto end = SteadyClock::now() + std::chrono::duration<double>(kSeconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the first pickups first
            for (int k = 0; SteadyClock::now() < end; ++k) {
                const int voter = k % kVoters;
                ballot[voter] = ballot[voter] % 4 + 1;
                sent.push_back(SteadyClock::now());
                audience.Say(voter, {"!vote " + std::to_string(ballot[voter])});
                std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the last vote's pickup
            stop = true;
        });
        ombrelhost::SteadyFrameClock clock;
        ombrelhost::FramePacing pacing;
        pacing.frames = static_cast<int>((kSeconds + 10) * 30);
        pacing.fps = 30;
        PickupObserver observer(canvas, watch, stop);
        ombrelhost::RunFrames(sources, canvas, clock, pacing, observer);
        stop = true;
        voting.join();
        sources.StopAndDestroy();

        const auto published = watch.Seen();
        std::vector<double> toPublished, toScreen, floor;
        int unseen = 0;
        for (const auto& at : sent) {
            auto picture = std::find_if(published.begin(), published.end(), [&](const auto& p) { return p.second > at; });
            const auto pickupAfter = std::find_if(observer.pickups.begin(), observer.pickups.end(),
                                                  [&](const auto& p) { return p.second > at; });
            if (picture == published.end() || pickupAfter == observer.pickups.end()) {
                ++unseen;
                continue;
            }
            const auto shown = std::find_if(pickupAfter, observer.pickups.end(),
                                            [&](const auto& p) { return p.first >= picture->first; });
            if (shown == observer.pickups.end()) {
                ++unseen;
                continue;
            }
            toPublished.push_back(Ms(picture->second - at));
            toScreen.push_back(Seconds(shown->second - at));
            floor.push_back(Seconds(pickupAfter->second - at));
        }
        const double p50 = bench::Quantile(toScreen, 0.5), p99 = bench::Quantile(toScreen, 0.99);
        const double published99 = bench::Quantile(toPublished, 0.99);
        bench::ResultRow row;
        row.benchmark = "vote to screen (chat -> host frame, 30 fps)";
        row.measured = Fixed("p50 %.2f s, p99 %.2f s; to the published frame p50 %.0f ms, p99 %.0f ms", p50, p99,
                             bench::Quantile(toPublished, 0.5), published99) +
                       "; " + std::to_string(toScreen.size()) + " votes" +
                       (unseen ? ", " + std::to_string(unseen) + " never shown" : "");
        row.floor = Fixed("next pickup after the vote: p50 %.2f s, p99 %.2f s", bench::Quantile(floor, 0.5),
                          bench::Quantile(floor, 0.99));
        row.ratio = bench::FormatRatio(p99 / std::max(1e-6, bench::Quantile(floor, 0.99)));
        row.target = "p50 <= 0.6 s, p99 <= 1.1 s; published p99 <= 100 ms";
        row.verdict = !toScreen.empty() && unseen == 0 && p50 <= 0.6 && p99 <= 1.1 && published99 <= 100
                          ? bench::Verdict::Pass
                          : bench::Verdict::Miss;
        bench::Record(row);
    }
}
BENCHMARK(VoteToScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The poll widget a streamer would otherwise add as a browser source, in Debian's headless
// Chromium, fed by the companion's own live stream of the poll; beside the companion drawing the
// same poll, for the same 30 s of votes typed in the channel (through ngircd, counted in neither).
void AgainstBrowserWidget(benchmark::State& state) {
    constexpr double kSeconds = 30;
    constexpr int kVotesPerSecond = 20;
    const fs::path widget = OMBREL_BENCH_WIDGET;
    const fs::path chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium)) {
        state.SkipWithError("chromium is not installed (scripts/install-deps.sh installs it)");
        return;
    }
    constexpr int kViewers = 100;
    for (auto _ : state) {
        ScratchTree serverFolder;
        // The widget is a web page as a streamer's browser source loads it: from a web server (here
        // Python's, on 127.0.0.1), its origin listed in the poll file's control.allowOrigins. A page
        // opened from a file has the origin "null", which the companion lets read nothing.
        const std::uint16_t webPort = FreePort();
        TestProcess web;
        if (!web.Start("/usr/bin/python3",
                       {"-m", "http.server", std::to_string(webPort), "--bind", "127.0.0.1", "--directory",
                        widget.parent_path().string()},
                       serverFolder.Root(), serverFolder.Root() / "web.err")) {
            state.SkipWithError("python3 -m http.server did not start");
            return;
        }
        const std::string origin = "http://127.0.0.1:" + std::to_string(webPort);
        if (!bench::WaitUntil([&] { return HttpCall(webPort, "GET", "/" + widget.filename().string()).status == 200; },
                              std::chrono::seconds(30))) {
            state.SkipWithError("the widget's web server did not answer");
            return;
        }
        bench::IrcServer server;
        bench::CompanionRig rig;
        rig.AllowOrigin(origin);
        std::string error;
        if (!StartWithChat(serverFolder.Root(), server, rig, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        bench::IrcAudience audience(server.Port(), "#poll");
        if (!audience.Join(kViewers, "viewer", std::chrono::seconds(60))) {
            state.SkipWithError("the viewers could not join the channel");
            return;
        }
        const fs::path browserLog = rig.Folder() / "chromium.err";
        TestProcess browser;
        if (!browser.Start(chromium,
                           {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--user-data-dir=" + (rig.Folder() / "profile").string(), "--window-size=640,360",
                            "--hide-scrollbars", "--enable-logging=stderr", "--v=0", "--no-proxy-server",
                            // Every name but the loopback address resolves to nothing.
                            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                            origin + "/" + widget.filename().string() + "#port=" + std::to_string(rig.ControlPort())},
                           rig.Folder(), browserLog)) {
            state.SkipWithError("chromium did not start");
            return;
        }
        const auto logHas = [&](const std::string& text) {
            return ReadTextFile(browserLog).find(text) != std::string::npos;
        };
        if (!bench::WaitUntil([&] { return logHas("widget: live"); }, std::chrono::seconds(60))) {
            state.SkipWithError("the widget did not connect to the companion's live stream");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past the browser's start-up work

        bench::TreeMeter companion(rig.Pid());
        bench::TreeMeter browserTree(static_cast<pid_t>(browser.Id()));
        companion.Begin();
        browserTree.Begin();
        const auto start = SteadyClock::now();
        const int votes = static_cast<int>(kSeconds * kVotesPerSecond);
        // Each vote moves its viewer to another option: every one changes the poll.
        std::vector<int> ballot(kViewers, 0);
        for (int k = 0; k < votes; ++k) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(k * 1000000L / kVotesPerSecond));
            const int viewer = k % kViewers;
            ballot[viewer] = (ballot[viewer] + 1 + k / kViewers % 2) % 4;
            audience.Say(viewer, {"!vote " + std::to_string(ballot[viewer] + 1)});
        }
        std::this_thread::sleep_until(start + std::chrono::duration<double>(kSeconds));
        companion.End();
        browserTree.End();
        const long total = rig.Poll().value("total", -1L);
        const bool widgetCaughtUp = bench::WaitUntil(
            [&] { return logHas("widget: total " + std::to_string(total) + "\""); }, std::chrono::seconds(5));

        const double companionCpu = companion.CpuSeconds() / companion.WallSeconds();
        const double browserCpu = browserTree.CpuSeconds() / browserTree.WallSeconds();
        const double cpuRatio = companionCpu / std::max(1e-9, browserCpu);
        const double memoryRatio = companion.PeakRssBytes() / std::max(1.0, browserTree.PeakRssBytes());
        bench::ResultRow row;
        row.benchmark = "against a browser widget (30 s, 20 votes/s)";
        row.measured = "companion: " + Fixed("%.2f%% of a core, ", companionCpu * 100) +
                       bench::FormatBytes(companion.PeakRssBytes()) + " RSS (" +
                       bench::FormatBytes(companion.PeakPssBytes()) + " PSS)";
        row.floor = "Chromium widget, " + std::to_string(browserTree.Processes()) + " processes: " +
                    Fixed("%.1f%% of a core, ", browserCpu * 100) + bench::FormatBytes(browserTree.PeakRssBytes()) +
                    " RSS (" + bench::FormatBytes(browserTree.PeakPssBytes()) + " PSS)" +
                    (widgetCaughtUp ? "" : "; the widget did not show the final count");
        row.ratio = "CPU 1/" + Fixed("%.0f", 1 / std::max(1e-9, cpuRatio)) + ", memory 1/" +
                    Fixed("%.0f", 1 / std::max(1e-9, memoryRatio));
        row.target = "CPU <= 1/20, memory <= 1/10 of the browser's";
        row.verdict = widgetCaughtUp && cpuRatio <= 1.0 / 20 && memoryRatio <= 1.0 / 10
                          ? bench::Verdict::Pass
                          : bench::Verdict::Miss;
        bench::Record(row);
    }
}
BENCHMARK(AgainstBrowserWidget)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
