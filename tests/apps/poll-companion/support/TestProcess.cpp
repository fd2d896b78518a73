/*
 * Line reading over the platform's FillBuffer: buffer_ keeps bytes read but not yet returned,
 * ReadLine splits them at '\n' and drops one trailing '\r' so Windows line ends compare equal, and
 * ReadUntil and ReadRest build on the same buffer.
 */
#include "TestProcess.h"

std::optional<std::string> TestProcess::ReadLine() {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        // At the end of output, a last line with no '\n' is still returned once, and the following
        // call gives nullopt.
        if (!FillBuffer()) {
            if (buffer_.empty()) {
                return std::nullopt;
            }
            std::string line;
            line.swap(buffer_);
            return line;
        }
    }
}

bool TestProcess::ReadUntil(const std::string& text, std::string* seen) {
    while (const auto line = ReadLine()) {
        if (seen != nullptr) {
            *seen += *line + "\n";
        }
        if (line->find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string TestProcess::ReadRest() {
    while (FillBuffer()) {
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
}
