#pragma once
// The Twitch channel a poll reads its votes from, as the poll file keeps it. Shared by the
// companion's control page and the OBS module's properties, so both take the same names.
#include <optional>
#include <string>
#include <string_view>

namespace framechannel {

// "#name" in lower case from what a streamer types ("Name", "#name", " name "); empty for nothing;
// nullopt for a text that is not a Twitch login (letters, digits, "_", at most 25).
std::optional<std::string> NormalizeChannel(std::string_view typed);

} // namespace framechannel
