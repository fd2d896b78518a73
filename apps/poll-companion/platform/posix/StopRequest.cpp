// Linux: a stop request is SIGTERM or SIGINT, taken on the loop by Boost.Asio's signal set.
#include "platform/StopRequest.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace pollcompanion::platform {

struct StopRequest::Waits {
    explicit Waits(boost::asio::io_context& loop) : signals(loop, SIGTERM, SIGINT) {}
    boost::asio::signal_set signals;
};

StopRequest::StopRequest(boost::asio::io_context& loop, const std::string& /*sceneText*/, std::function<void()> onStop)
    : waits_(std::make_unique<Waits>(loop)) {
    waits_->signals.async_wait([onStop = std::move(onStop)](const boost::system::error_code& error, int) {
        if (!error && onStop) {
            onStop();
        }
    });
}

StopRequest::~StopRequest() = default;

} // namespace pollcompanion::platform
