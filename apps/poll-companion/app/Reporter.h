#pragma once
// Where the companion tells what happens: notes on standard output, errors on standard error
// and, with a time stamp, appended to the log file beside the program.
#include <filesystem>
#include <ostream>
#include <string>

namespace pollcompanion {

class Reporter {
public:
    // logFile may be empty: no log file. tag is put before every log line (the scene text).
    Reporter(std::ostream& out, std::ostream& err, std::filesystem::path logFile, std::string tag);

    void Note(const std::string& text);
    // A note that must also be found later: started by the shell on Windows, the program has no
    // console, so standard output alone is lost.
    void NoteAndLog(const std::string& text);
    void Error(const std::string& text);

    // The log file is moved aside to "<name>.old" when it grows past this.
    static constexpr std::uintmax_t kMaxLogBytes = 1024 * 1024;

private:
    void AppendToLog(const std::string& text);

    std::ostream& out_;
    std::ostream& err_;
    std::filesystem::path logFile_;
    std::string tag_;
};

} // namespace pollcompanion
