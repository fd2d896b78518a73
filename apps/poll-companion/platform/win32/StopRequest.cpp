// Windows: a stop request is the plugin's named event (a started program gets no signal), or
// SIGINT/SIGTERM where a console delivers them; both taken on the loop by Boost.Asio.
#include "platform/StopRequest.h"

#include "companion/FrameChannel.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <windows.h>

#include <csignal>

namespace pollcompanion::platform {

struct StopRequest::Waits {
    explicit Waits(boost::asio::io_context& loop) : signals(loop, SIGTERM, SIGINT), event(loop) {}
    boost::asio::signal_set signals;
    boost::asio::windows::object_handle event;
};

StopRequest::StopRequest(boost::asio::io_context& loop, const std::string& sceneText, std::function<void()> onStop)
    : waits_(std::make_unique<Waits>(loop)) {
    auto once = std::make_shared<std::function<void()>>(std::move(onStop));
    const auto fire = [once] {
        if (*once) {
            auto run = std::move(*once);
            *once = nullptr;
            run();
        }
    };
    waits_->signals.async_wait([fire](const boost::system::error_code& error, int) {
        if (!error) {
            fire();
        }
    });
    // Manual reset: a request made before the companion looked stays set until it is seen.
    std::wstring name = framechannel::kStopEventPrefix;
    const int units = MultiByteToWideChar(CP_UTF8, 0, sceneText.data(), static_cast<int>(sceneText.size()), nullptr, 0);
    if (units > 0) {
        std::wstring scene(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, sceneText.data(), static_cast<int>(sceneText.size()), scene.data(), units);
        name += scene;
    }
    if (HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {
        boost::system::error_code ignored;
        waits_->event.assign(event, ignored);
        waits_->event.async_wait([fire](const boost::system::error_code& error) {
            if (!error) {
                fire();
            }
        });
    }
}

StopRequest::~StopRequest() = default;

} // namespace pollcompanion::platform
