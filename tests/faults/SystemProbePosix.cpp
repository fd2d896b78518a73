// Linux: descriptors counted in /proc/self/fd; block names outlive their users, so that question has no answer.
#include "SystemProbe.h"

#include <filesystem>

std::optional<std::size_t> OpenHandleCount() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    if (error) {
        return std::nullopt;
    }
    return count;
}

std::optional<bool> FullBlockExists(const std::wstring&) {
    return std::nullopt;
}
