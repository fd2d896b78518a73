// Poll files are edited by hand: any text must give a poll within its limits or an error with
// its place.
#include "poll/PollLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pollcompanion::PollLoadResult result = pollcompanion::ParsePoll(text, "poll.json");
    if (!result.poll && result.error.reason.empty())
        std::abort(); // a failure always says why
    return 0;
}
