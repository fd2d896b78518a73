#pragma once
// A request to stop from whoever started the companion, delivered on the event loop: SIGTERM or
// SIGINT on both systems, and on Windows (where a started program gets no signal) the event named
// framechannel::kStopEventPrefix + the scene text, set by the plugin that started it.
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace pollcompanion::platform {

class StopRequest {
public:
    // onStop runs on the loop, at most once.
    StopRequest(boost::asio::io_context& loop, const std::string& sceneText, std::function<void()> onStop);
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

private:
    struct Waits;
    std::unique_ptr<Waits> waits_;
};

} // namespace pollcompanion::platform
