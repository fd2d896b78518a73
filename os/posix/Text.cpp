// POSIX text length: the 8-bit text is taken as it is (UTF-8), one unit a byte; no conversion.
#include "os/Os.h"

#include <climits>
#include <cstring>

namespace os {

int AnsiTextLength(const char* text) {
    if (text == nullptr)
        return 0;
    const std::size_t bytes = std::strlen(text);
    if (bytes >= static_cast<std::size_t>(INT_MAX))
        return 0;
    return static_cast<int>(bytes) + 1;
}

} // namespace os
