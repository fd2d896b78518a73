#pragma once
// UTF-8 <-> wide text inside HostApi. Wide text is UTF-16 where wchar_t has 16 bits (Windows)
// and UTF-32 where it has 32 (Linux). Anything that is not a valid character becomes U+FFFD.
#include <cstddef>
#include <string>

namespace hostkit {

void AppendUtf8(const wchar_t* text, std::size_t length, std::string& out);
void AppendWide(const char* text, std::size_t length, std::wstring& out);

} // namespace hostkit
