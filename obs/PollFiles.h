#pragma once
// The streamer's poll files in the module's config folder: poll.json for the first poll, then
// polls/<identity>.json, each made from the sample the module ships, each with a control port of
// its own. What the source's properties change (channel, size) is written into the file, leaving
// every other key as it was; the companion sees the file change and follows.
#include <string>
#include <vector>

namespace ombrelobs {

inline constexpr int kFirstControlPort = 47800;
inline constexpr int kMinSide = 16;
inline constexpr int kMaxSide = 4096;

struct PollFacts {
    bool read = false; // false: the file is missing or is not a JSON object
    int width = 0;
    int height = 0;
    int port = 0;          // the control page's port, 47800 when the file names none
    std::string channel;   // "#name", empty when chat is not set up
};

PollFacts ReadPollFacts(const std::string& path);

// The relative name of the poll of a new source: poll.json (the streamer's first poll, made when
// missing) while no source shows it, else polls/<identity>.json.
std::string NewPollName(bool firstPollInUse, const std::string& identity);

// Makes folder/relative from the sample when it is missing, with the lowest control port from
// 47800 up that no other poll in the folder uses. False, with the reason, when it cannot.
bool EnsurePollFile(const std::string& folder, const std::string& relative, const std::string& sample,
                    std::string& error);

// Writes channel (empty: no chat), width and height into the poll file where they differ from
// what it holds. Returns whether it wrote; error says why it could not.
bool WritePollSettings(const std::string& path, const std::string& channel, int width, int height,
                       std::string& error);

// Every poll in the folder, by relative name: poll.json first, then polls/*.json by name.
std::vector<std::string> ListPolls(const std::string& folder);

// The control page with its token, once the companion has made the token; empty before.
std::string PageAddress(const std::string& pollPath, int port);

} // namespace ombrelobs
