/*
 * Lists, reads, creates and edits the poll JSON files kept under a config folder, using libobs's
 * obs_data to parse and build them. ListPolls gives the relative names, and EnsurePollFile copies
 * a sample into a missing file with a control port that no listed poll uses. ReadPollFacts pulls
 * the size, port and channel out of a file, and WritePollSettings writes a changed size and
 * channel back. Both writers finish through Save, which pretty-prints with Indent and replaces the
 * file by renaming a temporary copy over it. PageAddress builds the local control-page link from a
 * token file kept beside the poll.
 */
#include "obs/PollFiles.h"

#include <obs-module.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace ombrelobs {
namespace {

// obs_data reads and writes JSON through libobs's own allocator: nothing of ours crosses over.
struct Data {
    // Takes over one reference; a null pointer, as obs_data getters give for an absent object, is
    // accepted and never released.
    explicit Data(obs_data_t* data) : data(data) {}
    ~Data() {
        if (data != nullptr)
            obs_data_release(data);
    }
    // Copies are deleted so that one reference can never be released twice.
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    obs_data_t* data;
};

// The file's control.port when the file sets it, else kFirstControlPort, including when the
// control object is absent.
int PortOf(obs_data_t* poll) {
    Data control(obs_data_get_obj(poll, "control"));
    // obs_data_has_user_value tells a port written in the file apart from a default, so only a
    // written port is used.
    if (control.data != nullptr && obs_data_has_user_value(control.data, "port"))
        return static_cast<int>(obs_data_get_int(control.data, "port"));
    return kFirstControlPort;
}

// libobs writes JSON on one line; a streamer may open the file: one key or value a line, indented.
// Only whitespace outside strings is added, so the value stays the same.
std::string Indent(const char* json) {
    std::string out;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Starts a new line indented two spaces per open level; it reads depth when called, so callers
    // change depth first.
    const auto newline = [&] {
        out += '\n';
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    for (const char* p = json; *p != '\0'; ++p) {
        const char c = *p;
        // Inside a string every character is copied unchanged; a backslash marks the next
        // character as escaped, so an escaped quote does not end the string.
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[':
            out += c;
            // An empty object or array stays on one line: its closer is copied at once and
            // skipped, with no change in depth. For {"a":[1,2],"b":{}} the lines come out as {,
            // then   "a": [, then     1,, then     2, then   ],, then   "b": {}, then }.
            if (p[1] == '}' || p[1] == ']') {
                out += *++p;
                break;
            }
            ++depth;
            newline();
            break;
        case '}':
        case ']':
            --depth;
            newline();
            out += c;
            break;
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += ": ";
            break;
        // Whitespace outside strings is dropped, so spacing already in the input never doubles
        // what this adds.
        case ' ':
        case '\n':
        case '\r':
        case '\t':
            break;
        default:
            out += c;
        }
    }
    out += '\n';
    return out;
}

// Writes data to path as indented JSON; on failure it returns false and error names the step that
// failed.
bool Save(obs_data_t* data, const fs::path& path, std::string& error) {
    // Null here means libobs produced no JSON text for the data.
    const char* json = obs_data_get_json(data);
    if (json == nullptr) {
        error = "could not write " + path.u8string() + " as JSON";
        return false;
    }
    // Written beside and renamed over, so a crash leaves the old file or the new one, never half.
    fs::path partial = path;
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << Indent(json);
        out.flush();
        // A failed open or write leaves the stream in a failed state, which is checked after the
        // flush.
        if (!out) {
            error = "could not write " + partial.u8string();
            return false;
        }
    }
    std::error_code failed;
    // std::filesystem::rename replaces a file already at path.
    fs::rename(partial, path, failed);
    if (failed) {
        error = "could not replace " + path.u8string() + ": " + failed.message();
        return false;
    }
    return true;
}

} // namespace

// A missing file, a path that is not a regular file, or text that does not parse gives facts with
// read false and every other field at its default, port included at 0.
PollFacts ReadPollFacts(const std::string& path) {
    PollFacts facts;
    std::error_code missing;
    // The error-code overload makes an unreadable path a plain false instead of an exception.
    if (!fs::is_regular_file(fs::u8path(path), missing))
        return facts;
    Data poll(obs_data_create_from_json_file(path.c_str()));
    if (poll.data == nullptr)
        return facts;
    facts.read = true;
    facts.width = static_cast<int>(obs_data_get_int(poll.data, "width"));
    facts.height = static_cast<int>(obs_data_get_int(poll.data, "height"));
    facts.port = PortOf(poll.data);
    Data chat(obs_data_get_obj(poll.data, "chat"));
    if (chat.data != nullptr)
        facts.channel = obs_data_get_string(chat.data, "channel");
    return facts;
}

// While some source shows poll.json, a new source gets a file of its own under polls/, named after
// its identity.
std::string NewPollName(bool firstPollInUse, const std::string& identity) {
    return firstPollInUse ? "polls/" + identity + ".json" : "poll.json";
}

std::vector<std::string> ListPolls(const std::string& folder) {
    std::vector<std::string> polls;
    const fs::path root = fs::u8path(folder);
    std::error_code error;
    if (fs::is_regular_file(root / "poll.json", error))
        polls.push_back("poll.json");
    std::vector<std::string> more;
    // Only the extension is checked, and subfolders are not entered.
    for (const auto& entry : fs::directory_iterator(root / "polls", error)) {
        if (entry.path().extension() == ".json")
            more.push_back("polls/" + entry.path().filename().u8string());
    }
    std::sort(more.begin(), more.end());
    polls.insert(polls.end(), more.begin(), more.end());
    return polls;
}

// A path that already exists counts as success without being read.
bool EnsurePollFile(const std::string& folder, const std::string& relative, const std::string& sample,
                    std::string& error) {
    const fs::path path = fs::u8path(folder) / fs::u8path(relative);
    std::error_code failed;
    if (fs::exists(path, failed))
        return true;
    // For poll.json the parent is the folder itself; create_directories makes every missing level,
    // such as both the folder and polls/ for a first polls/<identity>.json.
    fs::create_directories(path.parent_path(), failed);
    if (failed) {
        error = "could not make " + path.parent_path().u8string() + ": " + failed.message();
        return false;
    }
    Data poll(obs_data_create_from_json_file(sample.c_str()));
    if (poll.data == nullptr) {
        error = "the sample poll " + sample + " is missing or not JSON";
        return false;
    }
    std::set<int> taken;
    // The new file does not exist yet, so only other polls' ports are taken. An unreadable poll
    // adds port 0, which never blocks the search.
    for (const std::string& other : ListPolls(folder))
        taken.insert(ReadPollFacts((fs::u8path(folder) / fs::u8path(other)).u8string()).port);
    int port = kFirstControlPort;
    // Picks the lowest free port from kFirstControlPort up: with 47800 and 47801 taken, it settles
    // on 47802. The search stops at 65535.
    while (taken.count(port) != 0 && port < 65535)
        ++port;
    // The sample's other keys are kept. Only control.port is set, and a control object is added
    // when the sample has none.
    Data control(obs_data_get_obj(poll.data, "control"));
    if (control.data == nullptr) {
        Data made(obs_data_create());
        obs_data_set_int(made.data, "port", port);
        obs_data_set_obj(poll.data, "control", made.data);
    } else {
        obs_data_set_int(control.data, "port", port);
    }
    return Save(poll.data, path, error);
}

// Sizes outside kMinSide..kMaxSide are ignored, so a width of 0 leaves the stored width alone. It
// returns false with error empty when nothing differed and nothing was written.
bool WritePollSettings(const std::string& path, const std::string& channel, int width, int height,
                       std::string& error) {
    Data poll(obs_data_create_from_json_file(path.c_str()));
    if (poll.data == nullptr) {
        error = path + " is missing or not JSON";
        return false;
    }
    bool changed = false;
    if (width >= kMinSide && width <= kMaxSide && obs_data_get_int(poll.data, "width") != width) {
        obs_data_set_int(poll.data, "width", width);
        changed = true;
    }
    if (height >= kMinSide && height <= kMaxSide && obs_data_get_int(poll.data, "height") != height) {
        obs_data_set_int(poll.data, "height", height);
        changed = true;
    }
    Data chat(obs_data_get_obj(poll.data, "chat"));
    // An absent chat object reads as an empty channel, so clearing a channel that is already
    // absent changes nothing.
    const std::string current = chat.data != nullptr ? obs_data_get_string(chat.data, "channel") : "";
    if (current != channel) {
        if (chat.data != nullptr && channel.empty()) {
            obs_data_erase(chat.data, "channel");
            // A chat section left empty would still ask for a connection: it goes with its channel.
            obs_data_item_t* first = obs_data_first(chat.data);
            // obs_data_first gives null once the chat object holds no item.
            if (first == nullptr)
                obs_data_erase(poll.data, "chat");
            obs_data_item_release(&first);
        } else if (chat.data != nullptr) {
            obs_data_set_string(chat.data, "channel", channel.c_str());
        } else {
            Data made(obs_data_create());
            obs_data_set_string(made.data, "channel", channel.c_str());
            obs_data_set_obj(poll.data, "chat", made.data);
        }
        changed = true;
    }
    // Save runs only when a value changed.
    return changed && Save(poll.data, fs::u8path(path), error);
}

std::string PageAddress(const std::string& pollPath, int port) {
    const fs::path poll = fs::u8path(pollPath);
    std::ifstream file(poll.parent_path() / (poll.stem().u8string() + ".control-token"));
    std::string token;
    if (!(file >> token) || port <= 0)
        return std::string();
    return "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token;
}

} // namespace ombrelobs
