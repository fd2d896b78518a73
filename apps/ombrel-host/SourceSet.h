#pragma once
// The sources of the current scene: made the way the host makes them when a scene is loaded, driven
// every frame, and stopped and destroyed at the end.
#include "hostkit/HostKit.h"

#include <functional>
#include <string>
#include <vector>

namespace ombrelhost {

// Receives the host's own warnings (not the plugin's log lines), in UTF-8.
using WarningSink = std::function<void(const std::string& message)>;

class SourceSet {
public:
    SourceSet() = default;
    ~SourceSet();
    SourceSet(const SourceSet&) = delete;
    SourceSet& operator=(const SourceSet&) = delete;

    // For each item of the scene, in order, whose class is registered: the configure callback
    // (element, true) when the item has no "data" child yet, then the create callback with "data",
    // then Start. Items of no registered class, and items whose source comes back null, are
    // skipped with a warning.
    void StartScene(const hostkit::HostApplication& app, XElement* scene, const WarningSink& warn);

    // One frame's work for each source, in item order: Tick(seconds), then Render at the item's
    // current x, y, cx, cy (read anew, since the plugin rewrites cx and cy). An item without cx or
    // cy takes its source's size for it.
    void Frame(float seconds);

    // Stop on every source, then destroys every source.
    void StopAndDestroy();

    std::size_t Count() const { return placed.size(); }

private:
    struct Placed {
        XElement* item;
        ImageSource* source;
    };
    std::vector<Placed> placed;
};

} // namespace ombrelhost
