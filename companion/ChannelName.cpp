/*
 * Turns typed text into a lower-case "#login", e.g. " #Name_1 " into "#name_1", or nullopt for
 * text that no login could be.
 */
#include "companion/ChannelName.h"

namespace framechannel {

std::optional<std::string> NormalizeChannel(std::string_view typed) {
    std::string name;
    for (const char c : typed) {
        // Blanks are dropped anywhere; a '#' is dropped only before the first kept character.
        if (c == ' ' || c == '\t' || (c == '#' && name.empty())) {
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) {
            return std::nullopt;
        }
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (name.size() > 25) {
        return std::nullopt;
    }
    return name.empty() ? std::string() : "#" + name;
}

} // namespace framechannel
