// Win32 text length: MultiByteToWideChar in the ANSI code page with no output buffer; no conversion kept.
#include "os/Os.h"

#include <windows.h>

namespace os {

int AnsiTextLength(const char* text) { return MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0); }

} // namespace os
