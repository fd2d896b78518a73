#pragma once
// A bare libobs host for tests: starts libobs headless on the X display (Xvfb, Mesa), loads only
// the staged ombrel module (loading every module needs OBS's Qt front end), shows a scene and keeps
// the latest output frame from a raw video callback (BGRA: exact under llvmpipe).
#include <obs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct OutputFrame {
    std::uint64_t number = 0; // frames since the start
    std::vector<unsigned char> bgra; // kWidth x kHeight, top row first
};

class ObsTestHost {
public:
    static constexpr std::uint32_t kWidth = 1280;
    static constexpr std::uint32_t kHeight = 720;
    static constexpr std::uint32_t kFps = 30;

    // configFolder: where libobs puts each module's config folder (ours: <configFolder>/ombrel).
    bool Start(const std::string& configFolder, const std::string& moduleFolder, std::string& error);
    // Releases the scene, shuts libobs down; the number of libobs blocks still allocated after it.
    long Shutdown();

    obs_scene_t* Scene() const { return scene_; }

    // Waits until a frame after the current one satisfies test, up to timeout; false on timeout.
    // frames, when given, gets how many output frames went by.
    bool WaitForFrame(const std::function<bool(const OutputFrame&)>& test, std::chrono::milliseconds timeout,
                      std::uint64_t* frames = nullptr);
    std::uint64_t FrameNumber();

private:
    static void OnFrame(void* param, struct video_data* frame);

    void* display_ = nullptr;
    obs_scene_t* scene_ = nullptr;
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable arrived_;
    OutputFrame latest_;
};
