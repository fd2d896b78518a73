#pragma once
// File access by UTF-8 path inside HostApi (wide paths on Windows), with the system's reason on failure.
#include <cstdio>
#include <string>

namespace hostkit {

// Opens a file with an fopen mode; null with errno set on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Reads the whole file; false with reason set (the system's message) on failure.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& reason);
// Writes data to a temporary file in path's folder, flushes it to the disk, then renames it over
// path. When path is a symbolic link, the file it finally names is replaced that way (the
// temporary file beside it) and the link stays. On failure the temporary file is removed, path
// is untouched and reason says why.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& reason);

} // namespace hostkit
