/*
 * Turns the view shared between companions (poll snapshot fields, owner process id and two store
 * positions) into one JSON object and parses it back, and builds the display JSON of a snapshot.
 * DecodeView returns nullopt for any malformed or incomplete text instead of throwing, and it
 * recomputes winners from the tallies rather than reading them. SnapshotJson is SnapshotObject
 * dumped with invalid UTF-8 replaced.
 */
#include "engine/SharedView.h"

#include "engine/Percentages.h"

#include "nlohmann/json.hpp"

namespace pollcompanion {

using Json = nlohmann::json;

namespace {

// The keys must match the ones DecodeView reads; unlike the store's snapshot header, this carries
// tallies and the voter count instead of ballots.
Json PollJson(const PollSnapshot& p) {
    return Json{{"defined", p.defined},
                {"title", p.definition.title},
                {"labels", p.definition.labels},
                {"start", p.definition.startVotes},
                {"durationMs", p.definition.durationMs},
                {"allowChange", p.definition.allowChange},
                {"graceMs", p.definition.graceMs},
                {"state", StateName(p.state)},
                {"round", p.round},
                {"openedAt", p.openedAtMs},
                {"closesAt", p.closesAtMs},
                {"closedAt", p.closedAtMs},
                {"timed", p.timedClose},
                {"tallies", p.tallies},
                {"voters", p.voters}};
}

Json PositionJson(const StorePosition& p) { return Json{{"generation", p.generation}, {"records", p.records}}; }

// at() throws on a missing key and get() throws on a wrong type; DecodeView catches both as a
// Json::exception.
StorePosition PositionOf(const Json& j) {
    return StorePosition{j.at("generation").get<std::uint64_t>(), j.at("records").get<std::uint64_t>()};
}

} // namespace

std::string EncodeView(const SharedView& view) {
    return Json{{"poll", PollJson(view.poll)},
                {"owner", view.ownerProcess},
                {"durable", PositionJson(view.durable)},
                {"replayed", PositionJson(view.replayed)}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SharedView> DecodeView(const std::string& text) {
    // Parsing without exceptions turns invalid text into a discarded value, which the is_object
    // test rejects.
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    try {
        SharedView view;
        const Json& p = j.at("poll");
        view.poll.defined = p.at("defined").get<bool>();
        view.poll.definition.title = p.at("title").get<std::string>();
        view.poll.definition.labels = p.at("labels").get<std::vector<std::string>>();
        view.poll.definition.startVotes = p.at("start").get<std::vector<std::uint64_t>>();
        view.poll.definition.durationMs = p.at("durationMs").get<std::int64_t>();
        view.poll.definition.allowChange = p.at("allowChange").get<bool>();
        view.poll.definition.graceMs = p.at("graceMs").get<std::int64_t>();
        const std::string state = p.at("state").get<std::string>();
        // Any state name other than "open" or "closed" is read as Ready.
        view.poll.state = state == "open" ? PollState::Open : state == "closed" ? PollState::Closed : PollState::Ready;
        view.poll.round = p.at("round").get<std::uint64_t>();
        view.poll.openedAtMs = p.at("openedAt").get<std::int64_t>();
        view.poll.closesAtMs = p.at("closesAt").get<std::int64_t>();
        view.poll.closedAtMs = p.at("closedAt").get<std::int64_t>();
        view.poll.timedClose = p.at("timed").get<bool>();
        view.poll.tallies = p.at("tallies").get<std::vector<std::uint64_t>>();
        view.poll.voters = p.at("voters").get<std::uint64_t>();
        // SnapshotObject indexes tallies by label position, so a count mismatch rejects the whole
        // view.
        if (view.poll.tallies.size() != view.poll.definition.labels.size()) {
            return std::nullopt;
        }
        // Winners are not in the text; they are derived again from the decoded tallies.
        view.poll.winners = Winners(view.poll.tallies);
        view.ownerProcess = j.at("owner").get<std::uint32_t>();
        view.durable = PositionOf(j.at("durable"));
        view.replayed = PositionOf(j.at("replayed"));
        return view;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string SnapshotJson(const PollSnapshot& p, std::int64_t nowMs) {
    return SnapshotObject(p, nowMs).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Options are numbered from 1 in label order, and each takes its votes and percentage from the
// same index.
Json SnapshotObject(const PollSnapshot& p, std::int64_t nowMs) {
    Json options = Json::array();
    const auto percent = Percentages(p.tallies);
    for (std::size_t i = 0; i < p.definition.labels.size(); ++i) {
        options.push_back(Json{{"number", i + 1},
                               {"label", p.definition.labels[i]},
                               {"votes", p.tallies[i]},
                               {"percent", percent[i]}});
    }
    // secondsLeft is written as JSON null when SecondsLeft gives no value.
    const auto left = p.SecondsLeft(nowMs);
    return Json{{"title", p.definition.title},
                {"state", StateName(p.state)},
                {"options", options},
                {"total", p.Total()},
                {"voters", p.voters},
                {"winners", p.winners},
                {"secondsLeft", left ? Json(*left) : Json(nullptr)},
                {"round", p.round}};
}

} // namespace pollcompanion
