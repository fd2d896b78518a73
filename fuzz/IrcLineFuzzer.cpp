// Chat servers (and whoever pretends to be one) send any bytes: every line must parse or be refused
// with a reason, and what parses must be matched as a chat command without a crash.
#include "chat/ChatCommand.h"
#include "chat/IrcLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    pollcompanion::IrcMessage message;
    std::string reason;
    if (!pollcompanion::ParseIrcLine(line, message, reason)) {
        if (reason.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    if (message.command.empty()) {
        std::abort();
    }
    static const std::vector<std::string> labels = {"Crème brûlée", "Crumble", "Éclair", "Apple pie"};
    for (const auto& param : message.params) {
        pollcompanion::ParseChatCommand(param, labels, true);
    }
    return 0;
}
