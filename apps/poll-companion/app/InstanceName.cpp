/*
 * Builds the lock names. InstanceName escapes the scene text into a bounded ASCII name, falling
 * back to a hash, and HostMarkerName appends the host process id to it.
 */
#include "app/InstanceName.h"

#include <cstdint>
#include <cstdio>

namespace pollcompanion {

namespace {

constexpr const char* kPrefix = "OmbrelPollCompanion";
constexpr std::size_t kMaxName = 160;

bool Kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_' || c == '.';
}

} // namespace

std::string InstanceName(const std::string& sceneText) {
    std::string name = kPrefix;
    // Example: "a b" gives the prefix + "a%20b".
    for (char c : sceneText) {
        const auto byte = static_cast<unsigned char>(c);
        if (Kept(byte)) {
            name += c;
        } else {
            char escaped[4];
            // Four bytes hold "%", two hex digits and the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
        // Escaping stops once the name has outgrown kMaxName, since that name will be replaced
        // anyway.
        if (name.size() > kMaxName) {
            break;
        }
    }
    // Exactly 160 characters is kept; 161 or more takes the hash.
    if (name.size() <= kMaxName) {
        return name;
    }
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    // The hash covers the whole scene text, not only the part escaped before the loop stopped.
    for (char c : sceneText) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    char hex[17];
    // The zero padding always gives 16 digits, so the fallback name has a fixed length.
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(hash));
    return std::string(kPrefix) + "#" + hex;
}

std::string HostMarkerName(const std::string& instanceName, std::uint32_t hostProcessId) {
    return instanceName + "#host" + std::to_string(hostProcessId);
}

} // namespace pollcompanion
