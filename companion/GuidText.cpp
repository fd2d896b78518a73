/*
 * Formats a GUID record into braced upper-case hexadecimal text with snprintf, returning it as the
 * host's String.
 */
#include "companion/GuidText.h"

#include <cstdio>

String GuidToString(const os::Guid& guid) {
    // 38 characters and the NUL; the record's fields cannot make the text any longer.
    char text[40];
    // Zero-padded widths fix every group's length: data2 of 0x5E prints as 005E, and the fourth
    // group joins data4 bytes 0 and 1.
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned int>(guid.data1), static_cast<unsigned int>(guid.data2),
                  static_cast<unsigned int>(guid.data3), static_cast<unsigned int>(guid.data4[0]),
                  static_cast<unsigned int>(guid.data4[1]), static_cast<unsigned int>(guid.data4[2]),
                  static_cast<unsigned int>(guid.data4[3]), static_cast<unsigned int>(guid.data4[4]),
                  static_cast<unsigned int>(guid.data4[5]), static_cast<unsigned int>(guid.data4[6]),
                  static_cast<unsigned int>(guid.data4[7]));
    // The cast passes the buffer as narrow const char* text.
    return String(static_cast<const char*>(text));
}
