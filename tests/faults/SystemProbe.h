#pragma once
// What the fault tests ask of the system about the test process itself.
#include <cstddef>
#include <optional>
#include <string>

// Open descriptors (Linux: the entries of /proc/self/fd) or handles (Windows: GetProcessHandleCount);
// empty when the system does not tell (Wine answers 0).
std::optional<std::size_t> OpenHandleCount();

// Whether a block of that name exists with its full 8 MiB, held open by somebody. Only Windows
// can tell: there a block goes with its last handle; on Linux a name outlives its users.
std::optional<bool> FullBlockExists(const std::wstring& name);
