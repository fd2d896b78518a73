#pragma once
// The control server's token: 128 random bits as 32 hex digits, made on first start and kept in
// "<poll>.control-token" beside the poll file, readable by the user only (created 0600 on Linux).
#include <filesystem>
#include <optional>
#include <string>

namespace pollcompanion {

std::filesystem::path TokenFileOf(const std::filesystem::path& pollFile);

// The token in file, or a new one written there. Empty with error set when neither works.
std::string LoadOrMakeToken(const std::filesystem::path& file, std::string& error);

} // namespace pollcompanion
