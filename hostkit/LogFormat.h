#pragma once
// The printf-style formatter behind Log and AppWarning.
#include <cstdarg>
#include <string>

namespace hostkit {

// Understands %d %i %u %x %X %o %c %s (wide text) %hs (8-bit text) %f %% with the flags - 0 + space, a width,
// a precision and the sizes h hh l ll z. Anything else is copied as written and reads no value.
std::wstring FormatLogTextV(const wchar_t* format, std::va_list args);

} // namespace hostkit
