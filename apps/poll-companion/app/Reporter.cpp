#include "app/Reporter.h"

#include "platform/DurableFile.h"

#include <ctime>
#include <fstream>

namespace pollcompanion {

namespace fs = std::filesystem;

namespace {
constexpr const char* kName = "Ombrel poll companion";
}

Reporter::Reporter(std::ostream& out, std::ostream& err, fs::path logFile, std::string tag)
    : out_(out), err_(err), logFile_(std::move(logFile)), tag_(std::move(tag)) {}

void Reporter::Note(const std::string& text) { out_ << kName << ": " << text << std::endl; }

void Reporter::NoteAndLog(const std::string& text) {
    Note(text);
    AppendToLog(text);
}

void Reporter::Error(const std::string& text) {
    err_ << kName << ": " << text << std::endl;
    AppendToLog(text);
}

void Reporter::AppendToLog(const std::string& text) {
    if (logFile_.empty()) {
        return;
    }
    std::error_code error;
    if (fs::file_size(logFile_, error) > kMaxLogBytes && !error) {
        fs::path old = logFile_;
        old += ".old";
        fs::rename(logFile_, old, error);
    }
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    }
    // The log holds the control page's address with its token: this user's alone. A read-only
    // program folder must not stop the companion, so a failed write is let go.
    platform::AppendPrivately(logFile_, std::string(stamp) + " [" + tag_ + "] " + text + "\n");
}

} // namespace pollcompanion
