/*
 * Draws previews away from the companion's loop. Draw queues a job and starts the worker on first
 * use, and Run takes one job at a time under the mutex and paints it through a single
 * PreviewPainter. The destructor sets stopping_, drops the queued jobs and joins. The painter
 * rebuilds its fonts and renderer only when the font list changes.
 */
#include "app/PreviewDrawer.h"

#include "render/PngEncoder.h"

#include <exception>
#include <system_error>

namespace pollcompanion {

void PreviewPainter::Draw(const PreviewRequest& request, Image& image) {
    // Any change in either list, or in its order, changes the key; the blank line keeps a font
    // moved between the lists from giving the same key.
    std::string key;
    for (const auto& font : request.fonts) {
        key += font.u8string() + '\n';
    }
    key += '\n';
    for (const auto& font : request.defaultFonts) {
        key += font.path.u8string() + '\n';
    }
    if (!renderer_ || key != fontKey_) {
        // The renderer is built from *fonts_, so it goes before the font set it uses is replaced.
        renderer_.reset();
        fonts_ = std::make_unique<FontSet>();
        // A font the look names and cannot be used is the page's to show, not the log's.
        std::string ignored;
        for (const auto& font : request.fonts) {
            fonts_->Add(FontFile{font, FontKind::Chosen, {}}, ignored);
        }
        for (const auto& font : request.defaultFonts) {
            std::error_code missing;
            // Default fonts missing on disk are skipped; the error_code overload keeps the check
            // from throwing.
            if (std::filesystem::is_regular_file(font.path, missing)) {
                fonts_->Add(font, ignored);
            }
        }
        renderer_ = std::make_unique<PollRenderer>(*fonts_);
        fontKey_ = key;
    }
    renderer_->Render(request.drawn, request.status, image);
    // What a preview misses or cuts is the page's to show, not the log's.
    renderer_->TakeMissing();
    renderer_->TakeFallbacks();
    renderer_->TakeNotices();
}

PreviewDrawer::~PreviewDrawer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting stopping_ under the lock lets the worker's wait predicate see it; clearing jobs_
        // destroys their done callbacks without calling them.
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PreviewDrawer::Draw(PreviewRequest request, std::function<void(std::string)> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{std::move(request), std::move(done)});
        // The thread is started under the lock, so two concurrent Draw calls cannot both start
        // one.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    wake_.notify_one();
}

void PreviewDrawer::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping is checked first, so the worker ends even when jobs remain.
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::string png;
        try {
            Image image;
            painter_.Draw(job.request, image);
            png = EncodePng(image);
        } catch (const std::exception&) {
            png.clear(); // out of memory for a picture: no preview, and the companion goes on
        }
        // done runs outside the lock, and it also runs with an empty PNG after an exception.
        job.done(std::move(png));
    }
}

} // namespace pollcompanion
