#pragma once
// How the companions of other scenes that show the same poll see it: the owner replaces
// "view.json" in the store folder (atomically, at most twice a second, only with what is on
// the disk); the others read it and draw it.
#include "engine/PollEngine.h"
#include "engine/PollStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pollcompanion {

struct SharedView {
    PollSnapshot poll;
    std::uint32_t ownerProcess = 0;
    StorePosition durable;  // everything up to here was on the disk when the view was written
    StorePosition replayed; // where the owner's replay ended when it took the poll over
};

std::string EncodeView(const SharedView& view);
std::optional<SharedView> DecodeView(const std::string& text);

// The snapshot as JSON, as the view and the control server show it.
std::string SnapshotJson(const PollSnapshot& poll, std::int64_t nowMs);
// The same as a JSON value, for callers that add to it.
nlohmann::json SnapshotObject(const PollSnapshot& poll, std::int64_t nowMs);

} // namespace pollcompanion
