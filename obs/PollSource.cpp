/*
 * Implements the OBS input source that shows a poll: each source keeps its own identity and one
 * poll file in the config folder, and shows the frames a companion process draws. Create and
 * Update run TakePoll, which picks or makes the poll file and copies its channel and size into the
 * settings; later property edits are written back to the file. On the graphics thread, Tick
 * reconfigures the companion after a poll change, opens the frame channel named by the identity,
 * and premultiplies each new frame in linear light; Render uploads that frame to a texture and
 * blends it. identitiesLock guards the global sets, each source's lock guards what both threads
 * read, and SetModuleFolders must run before any source is made.
 */
#include "obs/PollSource.h"

#include "companion/ChannelName.h"
#include "companion/FrameReader.h"
#include "obs/CompanionProcess.h"
#include "obs/PollFiles.h"
#include "os/Os.h"

#include <graphics/graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ombrelobs {
namespace {

constexpr const char* kIdKey = "poll_id";
constexpr const char* kPollKey = "poll_file";
constexpr const char* kChannelKey = "channel";
constexpr const char* kWidthKey = "width";
constexpr const char* kHeightKey = "height";
// The empty poll name stands for a new poll: TakePoll replaces it with a fresh name, and the
// properties list offers it as the new-poll entry.
constexpr const char* kNewPoll = "";

// Both are set by SetModuleFolders: shipped files resolve under dataFolder, while poll files and
// the log live under configFolder.
std::string dataFolder;
std::string configFolder;

// Identities of the sources alive now: a source made with one of them is a duplicate (OBS copies
// a source's settings), and a duplicate is a new poll.
std::mutex identitiesLock;
std::set<std::string> identities;
// A multiset, because several sources may show the same file. Each source adds one entry and
// removes one, so count tells whether any source still shows a file.
std::multiset<std::string> pollsShown; // the poll files of the sources alive now

// Formats the GUID in braces as 8-4-4-4-12 uppercase hex digits; 38 characters plus the terminator
// fill the 39-byte buffer.
std::string NewIdentity() {
    const os::Guid guid = os::NewGuid();
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                  guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

std::string DataFile(const char* name) { return (fs::u8path(dataFolder) / name).u8string(); }

// The companion draws with straight alpha in sRGB. OBS blends in linear light with premultiplied
// alpha (as its image source does with linear alpha): each colour is taken to linear light,
// weighed by its alpha and taken back, so a half-transparent panel and anti-aliased edges come out
// as drawn, without a dark fringe over a bright scene.
struct SrgbTables {
    // The encode table steps through linear light in 1/16384 steps, far finer than 1/255, because
    // dark sRGB values lie close together in linear light and would merge under a coarser index.
    static constexpr int kEncodeSteps = 16384;
    float decode[256];
    unsigned char encode[kEncodeSteps + 1];
    SrgbTables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            // The sRGB transfer curve, taking each byte to linear light in 0..1.
            decode[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double l = static_cast<double>(i) / kEncodeSteps;
            const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            // Clamped and rounded, so every entry is a valid byte.
            encode[i] = static_cast<unsigned char>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
        }
    }
};

// Works in place on BGRA and leaves alpha unchanged. Opaque pixels are skipped, since weighing by
// 1 changes nothing. For alpha 128 and colour 255, decode gives 1.0 and the index is 8224 (linear
// 0.502), which encodes back to 188 instead of the 128 a plain multiply gives. Alpha 0 sends every
// colour to index 0, which is black.
void PremultiplyInLinearLight(std::vector<unsigned char>& bgra) {
    static const SrgbTables tables;
    unsigned char* p = bgra.data();
    const std::size_t count = bgra.size() / 4;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255)
            continue;
        // Folds alpha and the table's step count into one factor; because alpha is below 255 here,
        // the index stays under kEncodeSteps, and the +0.5 rounds it to the nearest step.
        const float weight = static_cast<float>(a) / 255.0f * SrgbTables::kEncodeSteps;
        for (int c = 0; c < 3; ++c)
            p[c] = tables.encode[static_cast<int>(tables.decode[p[c]] * weight + 0.5f)];
    }
}

// One per OBS source, made by Create and deleted by Destroy; OBS passes it back as the data
// pointer of each callback.
struct PollSource {
    obs_source_t* source = nullptr;

    // Settings side (OBS's UI thread) and frame side (its graphics thread) share these.
    std::mutex lock;
    // Set in Create and never changed afterwards, which is why Tick reads it without the lock.
    std::string identity;
    std::string pollName; // relative to the config folder
    // The absolute path of pollName, used to read and write the file and to launch the companion.
    std::string pollPath;
    // Read from the poll file by TakePoll; it is 0 when the file could not be read, which leaves
    // the page address empty.
    int port = kFirstControlPort;
    // Set by TakePoll and cleared by Tick once it has reconfigured the companion for the new poll.
    bool relaunch = false;
    int width = 0; // the picture's size: the poll file's until the first picture
    int height = 0;

    // Graphics thread only.
    CompanionProcess companion;
    framechannel::FrameReader reader;
    // The earliest time Tick tries the frame reader again, so a companion that is not yet up is
    // probed once a second.
    CompanionProcess::Clock::time_point nextOpen{};
    std::vector<unsigned char> pixels;
    int pixelsWidth = 0;
    int pixelsHeight = 0;
    // Set by Tick when pixels holds a new frame, and cleared by Render once that frame is in the
    // texture.
    bool upload = false;
    gs_texture_t* texture = nullptr;
    // The size of the current texture; a frame of another size makes Render recreate it.
    int textureWidth = 0;
    int textureHeight = 0;
};

// Points the source at the poll named in settings, making it when missing. Called with the lock.
void TakePoll(PollSource& poll, obs_data_t* settings) {
    // An empty name, from a new source, a copy or the new-poll entry, becomes poll.json while no
    // source shows it and polls/<identity>.json otherwise. The name is stored back in the settings
    // so it persists.
    std::string name = obs_data_get_string(settings, kPollKey);
    {
        // Taken while the caller holds poll.lock; no path nests the two locks in the other order.
        std::lock_guard<std::mutex> hold(identitiesLock);
        if (name.empty()) {
            name = NewPollName(pollsShown.count("poll.json") != 0, poll.identity);
            obs_data_set_string(settings, kPollKey, name.c_str());
        }
        // Moves this source's entry from the old name to the new one. On the first call pollName
        // is empty, so nothing is removed.
        if (!poll.pollName.empty())
            pollsShown.erase(pollsShown.find(poll.pollName));
        pollsShown.insert(name);
    }
    std::string error;
    // A failure is only logged: the source still points at the name, and the facts read below then
    // come back with read false and port 0.
    if (!EnsurePollFile(configFolder, name, DataFile("poll.json"), error))
        blog(LOG_ERROR, "[ombrel] no poll for source '%s': %s", obs_source_get_name(poll.source), error.c_str());
    poll.pollName = name;
    poll.pollPath = (fs::u8path(configFolder) / fs::u8path(name)).u8string();
    const PollFacts facts = ReadPollFacts(poll.pollPath);
    poll.port = facts.port;
    // The file's size is taken only while no picture has set one; Update zeroes width before
    // switching polls so that the new file's size applies.
    if (facts.read && poll.width == 0) {
        poll.width = facts.width;
        poll.height = facts.height;
    }
    // The settings take what the file holds, overwriting whatever the properties carried.
    obs_data_set_string(settings, kChannelKey, facts.channel.c_str());
    obs_data_set_int(settings, kWidthKey, facts.width);
    obs_data_set_int(settings, kHeightKey, facts.height);
    poll.relaunch = true;
}

const char* GetName(void*) { return obs_module_text("OmbrelPoll"); }

// A stored identity is kept when no live source has it, so a loaded scene keeps its poll; an empty
// identity marks a brand-new source.
void* Create(obs_data_t* settings, obs_source_t* source) {
    auto* poll = new PollSource();
    poll->source = source;
    std::string identity = obs_data_get_string(settings, kIdKey);
    {
        std::lock_guard<std::mutex> hold(identitiesLock);
        // An identity that is already alive means OBS copied a source's settings. The copy gets a
        // new identity and an empty poll name, so TakePoll gives it a file of its own instead of
        // the original's.
        if (identity.empty() || identities.count(identity) != 0) {
            const bool duplicate = !identity.empty();
            identity = NewIdentity();
            obs_data_set_string(settings, kIdKey, identity.c_str());
            if (duplicate)
                obs_data_set_string(settings, kPollKey, kNewPoll); // a copy is a poll of its own
        }
        identities.insert(identity);
    }
    // Held through TakePoll, which requires it.
    std::lock_guard<std::mutex> hold(poll->lock);
    poll->identity = identity;
    TakePoll(*poll, settings);
    return poll;
}

void Destroy(void* data) {
    auto* poll = static_cast<PollSource*>(data);
    // Its poll is free for a new source from now on (before its companion is told to stop).
    {
        std::lock_guard<std::mutex> hold(identitiesLock);
        identities.erase(poll->identity);
        // Only one entry is removed, so other sources showing the same file still count.
        if (const auto shown = pollsShown.find(poll->pollName); shown != pollsShown.end())
            pollsShown.erase(shown);
    }
    poll->companion.Stop();
    poll->reader.Close();
    // The texture belongs to the graphics context, so it is destroyed between obs_enter_graphics
    // and obs_leave_graphics.
    if (poll->texture != nullptr) {
        obs_enter_graphics();
        gs_texture_destroy(poll->texture);
        obs_leave_graphics();
    }
    // On Linux this reaps companions that were released while still running; on Windows it does
    // nothing.
    os::ReapReleasedPrograms();
    delete poll;
}

void Update(void* data, obs_data_t* settings) {
    auto* poll = static_cast<PollSource*>(data);
    std::lock_guard<std::mutex> hold(poll->lock);
    const std::string name = obs_data_get_string(settings, kPollKey);
    // Picking another poll, or the new-poll entry, reloads from that file, and the channel and
    // size in these settings are discarded because TakePoll overwrites them.
    if (name != poll->pollName) {
        // Pointed at another poll (or a new one): its file's settings are the ones shown.
        poll->width = 0;
        TakePoll(*poll, settings);
        return;
    }
    // Rejected text makes the file's current channel the one written, so the channel stays
    // unchanged while size edits still go through.
    const auto typed = framechannel::NormalizeChannel(obs_data_get_string(settings, kChannelKey));
    if (!typed) {
        blog(LOG_WARNING, "[ombrel] '%s' is not a Twitch channel name; the poll keeps its channel",
             obs_data_get_string(settings, kChannelKey));
    }
    const std::string channel = typed ? *typed : ReadPollFacts(poll->pollPath).channel;
    std::string error;
    const bool wrote = WritePollSettings(poll->pollPath, channel, static_cast<int>(obs_data_get_int(settings, kWidthKey)),
                                         static_cast<int>(obs_data_get_int(settings, kHeightKey)), error);
    // WritePollSettings returns false both on failure and when nothing differed, so only a
    // non-empty error marks a failure.
    if (!error.empty())
        blog(LOG_ERROR, "[ombrel] could not save the settings of poll %s: %s", poll->pollName.c_str(), error.c_str());
    else if (wrote)
        blog(LOG_INFO, "[ombrel] saved the settings of poll %s", poll->pollName.c_str());
}

// TakePoll overwrites these with the poll file's size for every source.
void Defaults(obs_data_t* settings) {
    obs_data_set_default_int(settings, kWidthKey, 640);
    obs_data_set_default_int(settings, kHeightKey, 360);
}

// The address is built under the lock and the browser is started after the lock is released.
// Returning false tells OBS that the property widgets need no refresh.
bool OpenPage(obs_properties_t*, obs_property_t*, void* data) {
    auto* poll = static_cast<PollSource*>(data);
    std::string address;
    {
        std::lock_guard<std::mutex> hold(poll->lock);
        address = PageAddress(poll->pollPath, poll->port);
    }
    if (address.empty() || !os::OpenAddress(address))
        blog(LOG_WARNING, "[ombrel] could not open the control page%s", address.empty() ? " (not started yet)" : "");
    return false;
}

// poll is null when OBS asks for properties with no source; the list then has no current entry,
// and the page line says the page is not ready.
obs_properties_t* Properties(void* data) {
    auto* poll = static_cast<PollSource*>(data);
    obs_properties_t* props = obs_properties_create();
    std::string current;
    std::string address;
    if (poll != nullptr) {
        std::lock_guard<std::mutex> hold(poll->lock);
        current = poll->pollName;
        address = PageAddress(poll->pollPath, poll->port);
    }
    obs_property_t* polls = obs_properties_add_list(props, kPollKey, obs_module_text("Poll"), OBS_COMBO_TYPE_LIST,
                                                    OBS_COMBO_FORMAT_STRING);
    for (const std::string& name : ListPolls(configFolder))
        obs_property_list_add_string(polls, name.c_str(), name.c_str());
    // ListPolls never lists a poll outside poll.json and polls/, so such a current poll is added
    // to keep the selection visible.
    if (!current.empty() && current != "poll.json" && fs::path(current).parent_path() != "polls")
        obs_property_list_add_string(polls, current.c_str(), current.c_str());
    obs_property_list_add_string(polls, obs_module_text("Poll.New"), kNewPoll);
    obs_properties_add_text(props, kChannelKey, obs_module_text("Channel"), OBS_TEXT_DEFAULT);
    obs_properties_add_int(props, kWidthKey, obs_module_text("Width"), kMinSide, kMaxSide, 1);
    obs_properties_add_int(props, kHeightKey, obs_module_text("Height"), kMinSide, kMaxSide, 1);
    obs_properties_add_button(props, "open_page", obs_module_text("OpenPage"), OpenPage);
    // The text is fixed when the properties are built, so a token made later shows only when they
    // are built again.
    const std::string shown = address.empty() ? std::string(obs_module_text("PageNotYet"))
                                              : std::string(obs_module_text("PageAddress")) + ": " + address;
    obs_properties_add_text(props, "page_address", shown.c_str(), OBS_TEXT_INFO);
    return props;
}

void Tick(void* data, float) {
    auto* poll = static_cast<PollSource*>(data);
    const auto now = CompanionProcess::Clock::now();
    {
        std::lock_guard<std::mutex> hold(poll->lock);
        // Configured under the lock, so the poll path and poll name passed on come from the same
        // TakePoll.
        if (poll->relaunch) {
            poll->relaunch = false;
            poll->companion.Configure(CompanionLaunch{DataFile("Ombrel.exe"), poll->identity, poll->pollPath,
                                                      poll->pollName,
                                                      (fs::u8path(configFolder) / "Ombrel.log").u8string(),
                                                      DataFile("fonts")});
        }
    }
    // Called on every video tick, whether or not the frame reader is open.
    poll->companion.Tick(now);
    if (!poll->reader.IsOpen()) {
        if (now < poll->nextOpen)
            return;
        // The next attempt is booked before this one, so a failed open waits one second.
        poll->nextOpen = now + std::chrono::seconds(1);
        const std::string& id = poll->identity; // fixed from creation on
        // The identity holds only ASCII GUID characters, so widening each char gives the same
        // name.
        if (!poll->reader.Open(std::wstring(id.begin(), id.end())))
            return;
    }
    framechannel::FrameReader::Frame frame;
    // pixels is only filled when a new frame is ready; otherwise the texture keeps the last
    // upload.
    if (!poll->reader.TakeNewFrame(poll->pixels, frame))
        return;
    PremultiplyInLinearLight(poll->pixels);
    poll->pixelsWidth = frame.width;
    poll->pixelsHeight = frame.height;
    poll->upload = true;
    // The size is published under the lock because the settings side reads it too; the pixel
    // fields stay unlocked, since only this thread and Render, on the same thread, use them.
    std::lock_guard<std::mutex> hold(poll->lock);
    poll->width = frame.width;
    poll->height = frame.height;
}

void Render(void* data, gs_effect_t* effect) {
    auto* poll = static_cast<PollSource*>(data);
    if (poll->upload) {
        poll->upload = false;
        const auto* rows = poll->pixels.data();
        // A texture is created for the first frame and remade whenever the frame size changes;
        // otherwise its image is replaced, with rows of width × 4 bytes.
        if (poll->texture == nullptr || poll->textureWidth != poll->pixelsWidth ||
            poll->textureHeight != poll->pixelsHeight) {
            if (poll->texture != nullptr)
                gs_texture_destroy(poll->texture);
            poll->texture = gs_texture_create(static_cast<std::uint32_t>(poll->pixelsWidth),
                                              static_cast<std::uint32_t>(poll->pixelsHeight), GS_BGRA, 1, &rows,
                                              GS_DYNAMIC);
            poll->textureWidth = poll->pixelsWidth;
            poll->textureHeight = poll->pixelsHeight;
        } else {
            gs_texture_set_image(poll->texture, rows, static_cast<std::uint32_t>(poll->pixelsWidth) * 4, false);
        }
    }
    if (poll->texture == nullptr)
        return;
    // The sRGB framebuffer and the sRGB view of the texture make sampling and blending happen in
    // linear light, which matches the premultiplied pixels. The earlier sRGB and blend states are
    // restored afterwards.
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_blend_state_push();
    // ONE with INVSRCALPHA is the blend for premultiplied colour, which already carries its alpha.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), poll->texture);
    gs_draw_sprite(poll->texture, 0, static_cast<std::uint32_t>(poll->textureWidth),
                   static_cast<std::uint32_t>(poll->textureHeight));
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previous);
}

// Reports 0 until the poll file or a frame gives a positive size.
std::uint32_t Width(void* data) {
    auto* poll = static_cast<PollSource*>(data);
    std::lock_guard<std::mutex> hold(poll->lock);
    return poll->width > 0 ? static_cast<std::uint32_t>(poll->width) : 0;
}

std::uint32_t Height(void* data) {
    auto* poll = static_cast<PollSource*>(data);
    std::lock_guard<std::mutex> hold(poll->lock);
    return poll->height > 0 ? static_cast<std::uint32_t>(poll->height) : 0;
}

// OBS_SOURCE_SRGB declares that the source handles sRGB in its own rendering.
obs_source_info MakeInfo() {
    obs_source_info info{};
    info.id = "ombrel_poll";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.video_tick = Tick;
    info.video_render = Render;
    info.get_width = Width;
    info.get_height = Height;
    info.icon_type = OBS_ICON_TYPE_IMAGE;
    return info;
}

} // namespace

// Built on the first call; the returned reference stays valid for the life of the program.
const obs_source_info& PollSourceInfo() {
    static const obs_source_info info = MakeInfo();
    return info;
}

// A null folder becomes an empty string, so paths built from it become relative names.
void SetModuleFolders(const char* data, const char* config) {
    dataFolder = data != nullptr ? data : "";
    configFolder = config != nullptr ? config : "";
}

} // namespace ombrelobs
