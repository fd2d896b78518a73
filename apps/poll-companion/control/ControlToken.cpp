/*
 * Finds or creates the control token. A token already in the file is reused only when, after
 * trailing whitespace is trimmed, it is exactly 32 lowercase hex digits. Otherwise 16 random bytes
 * become a new token, which is written atomically for the user alone.
 */
#include "control/ControlToken.h"

#include "engine/PollStore.h"
#include "platform/DurableFile.h"
#include "platform/Random.h"

#include <cctype>

namespace pollcompanion {

std::filesystem::path TokenFileOf(const std::filesystem::path& pollFile) {
    // For "polls/show.json" this gives "polls/show.control-token": the extension is dropped and
    // the token sits in the same folder.
    return pollFile.parent_path() / (pollFile.stem().u8string() + ".control-token");
}

std::string LoadOrMakeToken(const std::filesystem::path& file, std::string& error) {
    std::string text;
    if (ReadWholeFile(file, text, error)) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        // A token of the wrong length or with uppercase digits is not reported. It falls through
        // and is replaced by a new one.
        bool valid = text.size() == 32;
        for (const char c : text) {
            valid = valid && std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c));
        }
        if (valid) {
            return text;
        }
    }
    unsigned char bytes[16];
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        error = "the system gave no random bytes for the token";
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // Each byte gives two digits, high nibble first, so 0xa5 becomes "a5" and 16 bytes give 32
        // characters.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    // The token lets anyone run the poll: the file is this user's alone.
    if (!platform::ReplaceFileAtomically(file, token + "\n", error, platform::Survives::PowerLoss,
                                         platform::Readers::UserAlone)) {
        return {};
    }
    return token;
}

} // namespace pollcompanion
