/*
 * Runs the live benchmarks' helpers against real processes. IrcAudience owns an Asio loop on its
 * own thread and keeps every viewer on it; callers post work there and poll atomic counters from
 * their own thread. CompanionRig writes a poll file naming a free control port, starts the
 * companion beside the benchmark, waits for its control-page line, reads the token and then waits
 * until the poll reports "open". TreeMeter finds a process's descendants through /proc parent
 * links, sums their memory on a sampling thread between Begin and End, and diffs summed CPU time
 * across that span.
 */
#include "bench/LiveRig.h"

#include "companion/FrameChannel.h"
#include "control/ControlToken.h"
#include "poll/Utf8.h"

#include "HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// ready is checked before any sleep, so a condition that already holds returns true even with a
// zero limit; otherwise it is rechecked every 5 ms.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (!ready()) {
        if (SteadyClock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// On failure the error_code overload gives an empty path, so the result is the bare file name,
// relative to the working directory.
fs::path BesideBench(const char* file) {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path() / file;
}

// The work guard keeps loop_.run() from returning while no viewer has work yet; thread_ is
// declared last, so the loop starts only after every other member exists.
IrcAudience::IrcAudience(std::uint16_t port, std::string channel)
    : work_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(loop_.get_executor())),
      channel_(std::move(channel)), port_(port), thread_([this] { loop_.run(); }) {}

// Stopping is posted so viewers are touched only on the loop thread; stop() then ends run() so the
// join returns.
IrcAudience::~IrcAudience() {
    asio::post(loop_, [this] {
        for (auto& viewer : viewers_) {
            viewer->Stop();
        }
    });
    work_.reset();
    loop_.stop();
    thread_.join();
}

// before lets a second call continue the numbering of viewers_ and raise the joined target: a
// first call with count 600 waits for joined_ to reach 600.
bool IrcAudience::Join(int count, const std::string& prefix, std::chrono::milliseconds limit) {
    const int before = static_cast<int>(viewers_.size());
    for (int i = 0; i < count; ++i) {
        auto viewer = std::make_shared<IrcViewer>(loop_, prefix + std::to_string(i), channel_);
        viewers_.push_back(viewer);
    }
    // A few at a time, each joined one making room for the next: hundreds of connections at once
    // overflow the server's queue of new connections, and those wait seconds to be taken up.
    constexpr int kAtOnce = 64;
    // The shared index is read and advanced only on the loop thread.
    auto next = std::make_shared<std::size_t>(static_cast<std::size_t>(before));
    auto startNext = std::make_shared<std::function<void()>>();
    // The viewers keep it alive; it holds itself only weakly.
    *startNext = [this, next, self = std::weak_ptr<std::function<void()>>(startNext)] {
        if (*next < viewers_.size()) {
            auto& viewer = viewers_[(*next)++];
            viewer->onJoined = [this, strong = self.lock()] {
                ++joined_;
                (*strong)();
            };
            viewer->Go(port_);
        }
    };
    // With fewer than kAtOnce new viewers, the extra calls find the index at the end and do
    // nothing.
    asio::post(loop_, [startNext] {
        for (int i = 0; i < kAtOnce; ++i) {
            (*startNext)();
        }
    });
    return WaitUntil([&] { return joined_.load() >= before + count; }, limit);
}

// The handler is installed on the loop thread and the caller blocks until it is, so lines are
// counted only from after this returns; that wait also keeps the reference to done valid.
void IrcAudience::CountRelayed(int viewer) {
    std::promise<void> done;
    asio::post(loop_, [this, &done, v = viewers_.at(static_cast<std::size_t>(viewer))] {
        // Whole PRIVMSG lines received; a line cut between two reads waits for its end.
        auto partial = std::make_shared<std::string>();
        // Example: data "…PRIVMSG #poll :4\r\n:a PRIV" counts one line and leaves ":a PRIV" to be
        // finished by the next read.
        v->onRelayed = [this, partial](std::string_view data) {
            partial->append(data);
            std::size_t at = 0;
            long lines = 0;
            for (std::size_t end; (end = partial->find("\r\n", at)) != std::string::npos; at = end + 2) {
                if (std::string_view(*partial).substr(at, end - at).find(" PRIVMSG ") != std::string_view::npos) {
                    ++lines;
                }
            }
            partial->erase(0, at);
            if (lines > 0) {
                relayed_ += lines;
                // The time is stored as a raw tick count so it fits an atomic; LastRelayed
                // rebuilds the time point from it.
                lastRelayed_ = SteadyClock::now().time_since_epoch().count();
            }
        };
        done.set_value();
    });
    done.get_future().wait();
}
// All lines go out in one send: texts {"4"} on "#poll" give "PRIVMSG #poll :4\r\n".
void IrcAudience::Say(int viewer, const std::vector<std::string>& texts) {
    std::string lines;
    for (const auto& text : texts) {
        lines += "PRIVMSG " + channel_ + " :" + text + "\r\n";
    }
    asio::post(loop_, [v = viewers_.at(static_cast<std::size_t>(viewer)), lines] { v->Say(lines); });
}

// scene_ is declared before cleanup_, so the block name is built from the chosen scene, generated
// or given.
CompanionRig::CompanionRig(const std::string& scene)
    : scene_(scene.empty() ? UniqueScene("bench") : scene),
      cleanup_(std::wstring(framechannel::kBlockPrefix) + pollcompanion::Utf8ToWide(scene_)),
      controlPort_(FreePort()) {}

// The program ends before its instance lock file is removed.
CompanionRig::~CompanionRig() {
    process_.reset(); // killed and collected
    RemoveInstanceLockFile(scene_);
}

// With port 40123 and no origin, the text after the options is `, "autoOpen": true, "control":
// {"port": 40123}` followed by pollExtra.
bool CompanionRig::Start(int width, int height, const std::string& pollExtra, std::string& error) {
    WriteTextFile(tree_.PollJson(),
                  PollText("Which topic next?", {{"Rendering", 0}, {"Networking", 0}, {"Audio", 0}, {"Plugins", 0}},
                           width, height,
                           ", \"autoOpen\": true, \"control\": {\"port\": " + std::to_string(controlPort_) +
                               (allowOrigin_.empty() ? "" : ", \"allowOrigins\": [\"" + allowOrigin_ + "\"]") + "}" +
                               pollExtra));
    process_ = std::make_unique<TestProcess>();
    // Arguments: "4", this process's id as the host, and the scene.
    if (!process_->Start(BesideBench("PollCompanion"), {"4", std::to_string(getpid()), scene_}, tree_.Root(),
                         tree_.Root() / "companion.err")) {
        error = "the companion program did not start";
        return false;
    }
    std::string seen;
    if (!WaitForOutput("control page: http://127.0.0.1:" + std::to_string(controlPort_) + "/#token=",
                       std::chrono::seconds(60), &seen)) {
        error = "the companion's control page did not come up: " + seen + ReadTextFile(tree_.Root() / "companion.err");
        return false;
    }
    // The token file is read only after the control line appears; trailing newlines are cut, and a
    // file of newlines alone becomes empty (npos + 1 is 0).
    token_ = ReadTextFile(pollcompanion::TokenFileOf(tree_.PollJson()));
    token_.erase(token_.find_last_not_of('\n') + 1);
    if (!WaitUntil([&] { return Poll().value("state", "") == "open"; }, std::chrono::seconds(20))) {
        error = "the poll did not open";
        return false;
    }
    return true;
}

bool CompanionRig::WaitForOutput(const std::string& text, std::chrono::seconds limit, std::string* seen) {
    if (!process_) {
        return false;
    }
    // The read blocks until the line or the end of the output: a program that never says it is
    // ended after the limit, which ends the read.
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    // If done is not set within the limit, SIGKILL ends the program and with it its output, which
    // ends ReadUntil.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!wake.wait_for(guard, limit, [&] { return done; })) {
            kill(static_cast<pid_t>(process_->Id()), SIGKILL);
        }
    });
    const bool found = process_->ReadUntil(text, seen);
    {
        std::lock_guard<std::mutex> guard(lock);
        // done is set under the lock so the watchdog cannot miss it between its check and its
        // wait.
        done = true;
    }
    wake.notify_one();
    watchdog.join();
    return found;
}

// Parsing without exceptions turns a body that is not JSON into a discarded value instead of
// throwing.
nlohmann::json CompanionRig::Poll() const {
    return nlohmann::json::parse(HttpCall(controlPort_, "GET", "/api/poll").body, nullptr, false);
}

namespace {

// A /proc file's text, empty when it cannot be read. Read with the system's calls: a process that
// ends while its file is read makes read() fail (ESRCH), which an istreambuf_iterator turns into an
// exception; here it is the end of that process's figures.
std::string ReadProcText(const std::string& path) {
    // At most 1024 reads of 4 KiB; a read error after some data clears the text rather than
    // returning part of it.
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (int reads = 0; reads < 1024; ++reads) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) {
                text.clear();
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Every process's parent, from /proc.
std::map<pid_t, pid_t> Parents() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return parents;
    }
    // Entries that are not numbers give 0 from atoi and are skipped.
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string text = ReadProcText("/proc/" + std::to_string(pid) + "/stat");
        // The command name in parentheses may hold spaces or ')', so the last ')' is used: "123 (a
        // b) S 1 …" leaves "S 1 …", parent 1.
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos || end + 2 > text.size()) {
            continue;
        }
        std::istringstream rest(text.substr(end + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    closedir(proc);
    return parents;
}

// Breadth first over one /proc snapshot: the vector grows while it is walked, so grandchildren are
// found through their parents' entries.
std::vector<pid_t> Tree(pid_t root) {
    const auto parents = Parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// smaps_rollup gives kB; both sums are in bytes and are added to the caller's totals, so an
// unreadable file adds nothing.
void Memory(pid_t pid, double& rss, double& pss) {
    std::istringstream rollup(ReadProcText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string name;
    double kib = 0;
    std::string unit;
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        fields >> name >> kib >> unit;
        if (name == "Rss:") {
            rss += kib * 1024;
        } else if (name == "Pss:") {
            pss += kib * 1024;
        }
    }
}

} // namespace

double ProcessCpuSeconds(pid_t pid, bool withCollectedChildren) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // The scheduler's nanosecond count, where the kernel keeps one, for the process alone.
    std::istringstream schedstat(ReadProcText(proc + "/schedstat"));
    unsigned long long onCpuNs = 0;
    if (!withCollectedChildren && schedstat >> onCpuNs) {
        return static_cast<double>(onCpuNs) * 1e-9;
    }
    const std::string text = ReadProcText(proc + "/stat");
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 > text.size()) {
        return -1.0;
    }
    // After the name: state is field 3; utime, stime, cutime and cstime are fields 14 to 17.
    std::istringstream fields(text.substr(end + 2));
    // Field 15 stops after utime and stime; 17 adds cutime and cstime. With 100, 50, 20, 10 ticks
    // at 100 ticks a second: 1.8 s with children, 1.5 s without.
    const int last = withCollectedChildren ? 17 : 15;
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= last && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An unreadable process counts as 0 instead of -1.
double TreeMeter::CpuNow() {
    double total = 0;
    for (pid_t pid : Tree(root_)) {
        total += std::max(0.0, ProcessCpuSeconds(pid, true));
    }
    return total;
}

void TreeMeter::Sample() {
    double rss = 0, pss = 0;
    const auto tree = Tree(root_);
    for (pid_t pid : tree) {
        Memory(pid, rss, pss);
    }
    peakRss_ = std::max(peakRss_, rss);
    peakPss_ = std::max(peakPss_, pss);
    processes_ = std::max(processes_, static_cast<int>(tree.size()));
}

// The CPU baseline is taken before the sampler starts, so the whole span is covered.
void TreeMeter::Begin() {
    begin_ = SteadyClock::now();
    cpuAtBegin_ = CpuNow();
    running_ = true;
    thread_ = std::thread([this] {
        while (running_) {
            Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

// running_ makes a second End, or the destructor after End, a no-op; the final Sample after the
// join catches the state at End.
void TreeMeter::End() {
    if (!running_) {
        return;
    }
    running_ = false;
    thread_.join();
    Sample();
    cpuSeconds_ = CpuNow() - cpuAtBegin_;
    wallSeconds_ = std::chrono::duration<double>(SteadyClock::now() - begin_).count();
}

TreeMeter::~TreeMeter() { End(); }

} // namespace bench
