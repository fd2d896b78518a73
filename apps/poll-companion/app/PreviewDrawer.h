#pragma once
// The control page's previews: the poll as it is now, drawn with a look not saved. A preview of a
// big picture takes tens of milliseconds to draw and encode, so the companion draws them on a
// thread of their own with fonts of their own, and the loop that counts votes never waits for one.
#include "poll/Poll.h"
#include "render/FontSet.h"
#include "render/Image.h"
#include "render/PollRenderer.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pollcompanion {

// Everything a preview needs, copied off the companion: a drawer reads nothing else.
struct PreviewRequest {
    Poll drawn;                                // the poll as it is now, with the previewed look
    LiveStatus status;
    std::vector<std::filesystem::path> fonts;  // the look's and the file's fonts, in order
    std::vector<FontFile> defaultFonts;        // then the bundled ones
};

// Draws previews one after the other, with a font set it loads again only when the fonts change.
// Used by one thread at a time.
class PreviewPainter {
public:
    void Draw(const PreviewRequest& request, Image& image);

private:
    std::unique_ptr<FontSet> fonts_;
    std::unique_ptr<PollRenderer> renderer_;
    std::string fontKey_;
};

// A PreviewPainter on a thread of its own. Draw returns at once; done gets the PNG (empty when it
// could not be encoded) on the drawer's thread. Jobs still waiting when the drawer is destroyed
// are dropped without their done.
class PreviewDrawer {
public:
    PreviewDrawer() = default;
    ~PreviewDrawer();
    PreviewDrawer(const PreviewDrawer&) = delete;
    PreviewDrawer& operator=(const PreviewDrawer&) = delete;

    void Draw(PreviewRequest request, std::function<void(std::string png)> done);

private:
    struct Job {
        PreviewRequest request;
        std::function<void(std::string)> done;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_; // started with the first preview
    PreviewPainter painter_; // the drawer's thread only
};

} // namespace pollcompanion
