/*
 * Runs libobs headless on an X11/EGL display for tests and captures its rendered output. Start
 * brings libobs up step by step, loads the one staged module, makes a scene the output of channel
 * 0 and registers OnFrame, which copies each frame into latest_ under lock_ and wakes arrived_.
 * FrameNumber and WaitForFrame read that frame from the test thread, and Shutdown undoes Start in
 * reverse.
 */
#include "ObsTestHost.h"

#include <obs-nix-platform.h>

#include <X11/Xlib.h>

#include <cstring>

bool ObsTestHost::Start(const std::string& configFolder, const std::string& moduleFolder, std::string& error) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        error = "no X display (run under xvfb-run)";
        return false;
    }
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);
    if (!obs_startup("en-US", configFolder.c_str(), nullptr)) {
        error = "obs_startup failed";
        return false;
    }
    // Set as soon as libobs is up, so Shutdown still calls obs_shutdown when a later step of Start
    // fails.
    started_ = true;
    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = kFps;
    video.fps_den = 1;
    video.base_width = video.output_width = kWidth;
    video.base_height = video.output_height = kHeight;
    video.output_format = VIDEO_FORMAT_BGRA;
    video.colorspace = VIDEO_CS_SRGB;
    video.range = VIDEO_RANGE_FULL;
    video.gpu_conversion = true;
    video.scale_type = OBS_SCALE_BICUBIC;
    if (const int reset = obs_reset_video(&video); reset != OBS_VIDEO_SUCCESS) {
        error = "obs_reset_video failed: " + std::to_string(reset);
        return false;
    }
    obs_module_t* module = nullptr;
    const std::string binary = moduleFolder + "/bin/64bit/ombrel.so";
    const std::string data = moduleFolder + "/data";
    if (const int opened = obs_open_module(&module, binary.c_str(), data.c_str()); opened != MODULE_SUCCESS) {
        error = "obs_open_module(" + binary + ") failed: " + std::to_string(opened);
        return false;
    }
    if (!obs_init_module(module)) {
        error = "obs_init_module failed";
        return false;
    }
    scene_ = obs_scene_create("Ombrel test");
    obs_set_output_source(0, obs_scene_get_source(scene_));
    // Registered last, once the scene is the output, so every frame it sees comes from the
    // finished setup.
    obs_add_raw_video_callback(nullptr, OnFrame, this);
    return true;
}

long ObsTestHost::Shutdown() {
    if (!started_)
        return 0;
    // The callback goes first so OnFrame stops touching this; the scene is released before
    // obs_shutdown, and bnum_allocs is read after it to count what libobs left behind.
    obs_remove_raw_video_callback(OnFrame, this);
    obs_set_output_source(0, nullptr);
    if (scene_ != nullptr)
        obs_scene_release(scene_);
    scene_ = nullptr;
    obs_shutdown();
    started_ = false;
    const long left = bnum_allocs();
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
    display_ = nullptr;
    return left;
}

void ObsTestHost::OnFrame(void* param, struct video_data* frame) {
    auto* host = static_cast<ObsTestHost*>(param);
    {
        std::lock_guard<std::mutex> hold(host->lock_);
        host->latest_.bgra.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
        // Rows are copied one by one because frame->linesize[0] may exceed kWidth * 4 = 5120
        // bytes; the buffer holds 5120 * 720 = 3,686,400 bytes, packed.
        for (std::uint32_t row = 0; row < kHeight; ++row)
            std::memcpy(host->latest_.bgra.data() + static_cast<std::size_t>(row) * kWidth * 4,
                        frame->data[0] + static_cast<std::size_t>(row) * frame->linesize[0], kWidth * 4);
        ++host->latest_.number;
    }
    host->arrived_.notify_all();
}

std::uint64_t ObsTestHost::FrameNumber() {
    std::lock_guard<std::mutex> hold(lock_);
    return latest_.number;
}

// Only frames numbered after the one current at entry count; each wake copies latest_ and unlocks
// while test runs so OnFrame is not held up, so frames arriving meanwhile are skipped. Example:
// entry at frame 10, test passes on frame 13, *frames = 3.
bool ObsTestHost::WaitForFrame(const std::function<bool(const OutputFrame&)>& test, std::chrono::milliseconds timeout,
                               std::uint64_t* frames) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> hold(lock_);
    const std::uint64_t first = latest_.number;
    std::uint64_t seen = first;
    while (true) {
        if (!arrived_.wait_until(hold, deadline, [&] { return latest_.number != seen; }))
            return false;
        seen = latest_.number;
        const OutputFrame copy = latest_;
        hold.unlock();
        const bool passed = test(copy);
        hold.lock();
        if (passed) {
            if (frames != nullptr)
                *frames = copy.number - first;
            return true;
        }
    }
}
