// POSIX process identity: the process id; nothing about threads or other processes.
#include "os/Os.h"

#include <unistd.h>

namespace os {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

} // namespace os
