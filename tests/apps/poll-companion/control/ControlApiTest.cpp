#include "control/ControlApi.h"
#include "control/PollFileWriter.h"
#include "platform/DurableFile.h"

#include "FakePollControl.h"
#include "PollTestSupport.h"

#include "nlohmann/json.hpp"

#include <gtest/gtest.h>

using namespace pollcompanion;
using Json = nlohmann::json;

namespace {

constexpr std::uint16_t kPort = 47800;
const std::string kToken = "0123456789abcdef0123456789abcdef";

struct ApiCase {
    const char* name;
    const char* method;
    const char* target;
    const char* host;
    const char* origin;
    std::string authorization;
    std::string body;
    int status;
    const char* inBody; // a part of the answer
};

void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

class ControlApiTable : public testing::TestWithParam<ApiCase> {};

const std::string kBearer = "Bearer " + kToken;
const char* kHost = "127.0.0.1:47800";

TEST_P(ControlApiTable, AnswersAndRefusesAsDocumented) {
    const ApiCase& c = GetParam();
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    HttpRequest request{c.method, c.target, c.host, c.origin, c.authorization, c.body};
    const HttpResponse response = api.Handle(request);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_NE(response.body.find(c.inBody), std::string::npos) << response.body;
    if (c.status >= 400) {
        EXPECT_EQ(control.engine.State(), PollState::Ready) << "a refused request changes nothing";
        EXPECT_EQ(ReadTextFile(control.tree.PollJson()).find("Pets"), std::string::npos);
    }
    EXPECT_EQ(response.body.find(kToken), std::string::npos) << "no answer ever holds the token";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlApiTable,
    testing::Values(
        ApiCase{"ReadPoll", "GET", "/api/poll", kHost, "", "", "", 200, "\"title\":\"Best pet?\""},
        ApiCase{"ReadPollLocalhost", "GET", "/api/poll", "LocalHost:47800", "", "", "", 200, "\"state\":\"ready\""},
        ApiCase{"ReadFromAnyLocalPage", "GET", "/api/poll", kHost, "http://example.com", "", "", 200, "Cats"},
        ApiCase{"Page", "GET", "/", kHost, "", "", "", 200, "<!doctype html>"},
        ApiCase{"WrongHost", "GET", "/api/poll", "evil.example:47800", "", "", "", 403, "Host header"},
        ApiCase{"WrongPortInHost", "GET", "/api/poll", "127.0.0.1:80", "", "", "", 403, "Host header"},
        ApiCase{"NoHost", "POST", "/api/poll/open", "", "", kBearer, "", 403, "Host header"},
        ApiCase{"NoToken", "POST", "/api/poll/open", kHost, "", "", "", 401, "needs the token"},
        ApiCase{"WrongToken", "POST", "/api/poll/open", kHost, "", "Bearer ffffffffffffffffffffffffffffffff", "", 401,
                "not this server's"},
        ApiCase{"TokenAsBasic", "POST", "/api/poll/open", kHost, "", "Basic " + kToken, "", 401, "needs the token"},
        ApiCase{"ForeignOrigin", "POST", "/api/poll/open", kHost, "http://evil.example", kBearer, "", 403,
                "another origin"},
        ApiCase{"OriginOtherPort", "POST", "/api/poll/open", kHost, "http://127.0.0.1:8080", kBearer, "", 403,
                "another origin"},
        // The page's origin is matched whole, never as a prefix.
        ApiCase{"OriginWithTheAddressAsPrefix", "POST", "/api/poll/open", kHost, "http://127.0.0.1:47800.evil.example",
                kBearer, "", 403, "another origin"},
        ApiCase{"OriginWithAPortThatStartsAlike", "POST", "/api/poll/open", kHost, "http://127.0.0.1:478001", kBearer, "",
                403, "another origin"},
        ApiCase{"OriginLocalhostAsPrefix", "POST", "/api/poll/open", kHost, "http://localhost:47800@evil.example", kBearer,
                "", 403, "another origin"},
        ApiCase{"HugeBody", "POST", "/api/votes", kHost, "", kBearer, std::string(64 * 1024 + 1, ' '), 413, "64 KiB"},
        ApiCase{"BadJson", "POST", "/api/votes", kHost, "", kBearer, "{\"voter\": \"a\",\n \"option\": }", 400,
                "bad JSON: parse error at line 2, column 12"},
        ApiCase{"NumberBeyondAnyType", "PUT", "/api/poll", kHost, "", kBearer, "{\"title\": \"T\", \"options\": [1e99999]}",
                400, "bad JSON"},
        ApiCase{"NotAnObject", "POST", "/api/votes", kHost, "", kBearer, "[1]", 400, "JSON object"},
        ApiCase{"VoteWhileReady", "POST", "/api/votes", kHost, "", kBearer, "{\"voter\": \"a\", \"option\": 1}", 409,
                "not open"},
        ApiCase{"VoteWithoutVoter", "POST", "/api/votes", kHost, "", kBearer, "{\"option\": 1}", 400, "needs"},
        ApiCase{"CloseWhileReady", "POST", "/api/poll/close", kHost, "", kBearer, "", 409, "not open"},
        ApiCase{"OpenNegative", "POST", "/api/poll/open", kHost, "", kBearer, "{\"duration\": -1}", 400, "duration"},
        ApiCase{"NewQuestionEmpty", "PUT", "/api/poll", kHost, "", kBearer, "{\"title\": \"  \", \"options\": [\"Cats\", \"Dogs\"]}",
                400, "the question is empty"},
        ApiCase{"NewQuestionDuplicateOptions", "PUT", "/api/poll", kHost, "", kBearer,
                "{\"title\": \"Pets?\", \"options\": [\"Cats\", \" cats \"]}", 400, "two options say"},
        ApiCase{"NewQuestionBlankOption", "PUT", "/api/poll", kHost, "", kBearer,
                "{\"title\": \"Pets?\", \"options\": [\"Cats\", \"   \"]}", 400, "needs a label"},
        ApiCase{"VoteWeightTooHeavy", "POST", "/api/votes", kHost, "", kBearer, "{\"voter\": \"a\", \"option\": 1, \"weight\": 101}",
                400, "weight"},
        ApiCase{"VoteWeightFraction", "POST", "/api/votes", kHost, "", kBearer,
                "{\"voter\": \"a\", \"option\": 1, \"weight\": 1.5}", 400, "weight"},
        ApiCase{"NewQuestionUnknownVoters", "PUT", "/api/poll", kHost, "", kBearer,
                "{\"title\": \"Pets?\", \"options\": [\"Cats\", \"Dogs\"], \"voters\": [\"followers\"]}", 400, "voters"},
        // Under half a millisecond would round to no deadline at all.
        ApiCase{"OpenForAnInstant", "POST", "/api/poll/open", kHost, "", kBearer, "{\"duration\": 0.0004}", 400,
                "at least 1 second"},
        ApiCase{"OpenUnderASecond", "POST", "/api/poll/open", kHost, "", kBearer, "{\"duration\": 0.999}", 400,
                "at least 1 second"},
        ApiCase{"NewQuestionUnderASecond", "PUT", "/api/poll", kHost, "", kBearer,
                "{\"title\": \"Pets?\", \"options\": [\"Cats\", \"Dogs\"], \"duration\": 0.5}", 400, "at least 1 second"},
        // Only the whole token: its start, or more than it, is not it.
        ApiCase{"TokenStartOnly", "POST", "/api/poll/open", kHost, "", "Bearer 0", "", 401, "not this server's"},
        ApiCase{"TokenHalf", "POST", "/api/poll/open", kHost, "", "Bearer " + kToken.substr(0, 16), "", 401,
                "not this server's"},
        ApiCase{"TokenAndMore", "POST", "/api/poll/open", kHost, "", kBearer + "0", "", 401, "not this server's"},
        ApiCase{"PutWithoutOptions", "PUT", "/api/poll", kHost, "", kBearer, "{\"title\": \"Pets\"}", 400, "options"},
        ApiCase{"PutSeventeenOptions", "PUT", "/api/poll", kHost, "", kBearer,
                "{\"title\": \"Pets\", \"options\": [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\","
                "\"12\",\"13\",\"14\",\"15\",\"16\",\"17\"]}",
                400, "from 1 to 16"},
        ApiCase{"PostToPoll", "POST", "/api/poll", kHost, "", kBearer, "{}", 405, "PUT"},
        ApiCase{"GetVotes", "GET", "/api/votes", kHost, "", "", "", 405, "POST"},
        ApiCase{"Delete", "DELETE", "/api/poll", kHost, "", kBearer, "", 405, "not served"},
        ApiCase{"Unknown", "GET", "/api/nothing", kHost, "", "", "", 404, "nothing at"},
        ApiCase{"UnknownChange", "POST", "/api/poll/explode", kHost, "", kBearer, "", 404, "nothing at"},
        ApiCase{"NoPictureYet", "GET", "/api/picture.png", kHost, "", "", "", 404, "no picture"}),
    [](const testing::TestParamInfo<ApiCase>& info) { return std::string(info.param.name); });

class ControlApiFlow : public testing::Test {
protected:
    HttpResponse Send(const char* method, const char* target, const std::string& body = "") {
        return api.Handle(HttpRequest{method, target, kHost, "http://127.0.0.1:47800", kBearer, body});
    }
    FakePollControl control;
    ControlApi api{control, kToken, kPort};
};

TEST_F(ControlApiFlow, AWholePollFromTheApi) {
    HttpResponse r = Send("POST", "/api/poll/open", "{\"duration\": 90}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body)["state"], "open");
    EXPECT_EQ(Json::parse(r.body)["secondsLeft"], 90);
    EXPECT_EQ(control.flushes, 1) << "on the disk before the answer";

    r = Send("POST", "/api/votes", "{\"voter\": \"alice\", \"option\": 2}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Json::parse(r.body), (Json{{"accepted", true}, {"changed", true}}));
    r = Send("POST", "/api/votes", "{\"voter\": \"alice\", \"option\": 3}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Json::parse(r.body)["accepted"], false);
    EXPECT_NE(Json::parse(r.body)["reason"].get<std::string>().find("no option 3"), std::string::npos);
    Send("POST", "/api/votes", "{\"voter\": \"bob\", \"option\": 2}");
    Send("POST", "/api/votes", "{\"voter\": \"carol\", \"option\": 1}");
    EXPECT_EQ(Send("PUT", "/api/poll", "{\"title\": \"Pets\", \"options\": [\"A\"]}").status, 409)
        << "an open poll is not rewritten";

    r = Send("POST", "/api/poll/close");
    ASSERT_EQ(r.status, 200);
    const Json closed = Json::parse(r.body);
    EXPECT_EQ(closed["state"], "closed");
    EXPECT_EQ(closed["winners"], Json::array({2}));
    EXPECT_EQ(closed["options"][1]["percent"], 67);
    EXPECT_EQ(closed["total"], 3);

    // The flush failing is never answered as a plain success.
    Send("POST", "/api/poll/reset");
    Send("POST", "/api/poll/open");
    control.flushError = "disk full";
    r = Send("POST", "/api/votes", "{\"voter\": \"dave\", \"option\": 1}");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("not yet on the disk: disk full"), std::string::npos);
}

TEST_F(ControlApiFlow, PutRewritesTheFileKeepingItsOtherKeys) {
    const HttpResponse r = Send("PUT", "/api/poll", "{\"title\": \"Pets?\", \"options\": [\"Cats\", {\"label\": \"Fish\"}], \"duration\": 45}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(control.fileChanges, 1);
    const Json file = Json::parse(ReadTextFile(control.tree.PollJson()));
    EXPECT_EQ(file["title"], "Pets?");
    EXPECT_EQ(file["options"][1]["label"], "Fish");
    EXPECT_EQ(file["duration"], 45);
    EXPECT_EQ(file["width"], 320);
    EXPECT_EQ(file["_note"], "kept");
}

// Two tabs, a moderator's "!poll new" and a hand edit all rewrite the poll file: a change names
// the revision it was made from, and a stale one is refused instead of overwriting a newer question.
TEST(ControlApiRevisions, AStaleWriteIsRefusedAndTheRevisionMovesWithEveryChange) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    const auto revision = [&] { return Json::parse(api.Handle(HttpRequest{"GET", "/api/poll", kHost, "", "", ""}).body)["revision"]; };
    const auto put = [&](const std::string& title, const std::string& from, bool asHeader = false) {
        const std::string body = "{\"title\": \"" + title + "\", \"options\": [\"A\", \"B\"]" +
                                 (asHeader || from.empty() ? std::string() : ", \"revision\": \"" + from + "\"") + "}";
        HttpRequest request{"PUT", "/api/poll", kHost, "", kBearer, body};
        if (asHeader) {
            request.ifMatch = "\"" + from + "\"";
        }
        return api.Handle(request);
    };
    const std::string first = revision();
    ASSERT_FALSE(first.empty());
    // The page saves from what it loaded: taken, and the revision moves.
    EXPECT_EQ(put("From the page?", first).status, 200);
    const std::string second = revision();
    EXPECT_NE(second, first);
    // Another tab still holding the first revision: refused, and told what is current.
    const HttpResponse stale = put("From a stale tab?", first);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(Json::parse(stale.body)["revision"], second);
    EXPECT_NE(ReadTextFile(control.tree.PollJson()).find("From the page?"), std::string::npos) << "overwritten";
    // A moderator's "!poll new" (the same writer) and a hand edit move the revision too.
    std::string error;
    ASSERT_TRUE(WritePollEdit(control.tree.PollJson(), PollEdit{"From chat?", {"X", "Y"}, std::nullopt, std::nullopt, std::nullopt}, error));
    const std::string third = revision();
    EXPECT_NE(third, second);
    EXPECT_EQ(put("Again from the page?", second, true).status, 409) << "If-Match names the revision too";
    // A hand edit (here of a key no save touches) moves the revision.
    std::string edited = ReadTextFile(control.tree.PollJson());
    edited.replace(edited.find("\"kept\""), 6, "\"edited\"");
    WriteTextFile(control.tree.PollJson(), edited);
    EXPECT_NE(revision(), third);
    EXPECT_EQ(put("Stale after a hand edit?", third).status, 409);
    EXPECT_EQ(put("Fresh?", revision(), true).status, 200);
    // A bot that names no revision writes as before.
    EXPECT_EQ(put("No revision?", "").status, 200);
}

// A save from the page keeps the file as the streamer wrote it wherever the edit does not reach.
TEST(PollFileWriterKeeps, KeyOrderWholeNumbersUnknownKeysAndComments) {
    struct FileCase {
        const char* name;
        const char* before;
        std::optional<double> duration;
        const char* after;
    };
    const FileCase cases[] = {
        {"OrderAndComments",
         "{\"_comment\": \"my poll\", \"width\": 1280, \"title\": \"Old\", \"options\": [{\"label\": \"A\"}], \"zeta\": 1}",
         std::nullopt,
         "{\n  \"_comment\": \"my poll\",\n  \"width\": 1280,\n  \"title\": \"New?\",\n  \"options\": [\n    {\n      "
         "\"label\": \"Yes\"\n    },\n    {\n      \"label\": \"No\"\n    }\n  ],\n  \"zeta\": 1\n}\n"},
        {"WholeDurationStaysWhole", "{\"duration\": 30, \"title\": \"Old\", \"options\": []}", 60.0,
         "{\n  \"duration\": 60,\n  \"title\": \"New?\",\n  \"options\": [\n    {\n      \"label\": \"Yes\"\n    },\n    "
         "{\n      \"label\": \"No\"\n    }\n  ]\n}\n"},
        {"FractionStays", "{\"title\": \"Old\", \"options\": [], \"graceSeconds\": 2.5}", 90.5,
         "{\n  \"title\": \"New?\",\n  \"options\": [\n    {\n      \"label\": \"Yes\"\n    },\n    {\n      \"label\": "
         "\"No\"\n    }\n  ],\n  \"graceSeconds\": 2.5,\n  \"duration\": 90.5\n}\n"},
    };
    for (const auto& c : cases) {
        ScratchTree tree;
        WriteTextFile(tree.PollJson(), c.before);
        std::string error;
        ASSERT_TRUE(WritePollEdit(tree.PollJson(), PollEdit{"New?", {"Yes", "No"}, c.duration, std::nullopt, std::nullopt}, error)) << error;
        EXPECT_EQ(ReadTextFile(tree.PollJson()), c.after) << c.name;
    }
}

TEST_F(ControlApiFlow, OnlyTheOwnerChangesAndThePageOriginMayAskFirst) {
    control.owner = false;
    EXPECT_EQ(Send("POST", "/api/poll/open").status, 503);
    const HttpResponse own = api.Handle(HttpRequest{"OPTIONS", "/api/votes", kHost, "http://localhost:47800", "", ""});
    EXPECT_EQ(own.status, 204);
    EXPECT_FALSE(own.headers.empty());
    const HttpResponse foreign = api.Handle(HttpRequest{"OPTIONS", "/api/votes", kHost, "http://evil.example", "", ""});
    EXPECT_EQ(foreign.status, 204);
    EXPECT_TRUE(foreign.headers.empty()) << "a foreign page is not told it may send changes";
}

TEST(ControlApiReads, OnlyThePagesOwnAndListedOriginsMayReadCrossOrigin) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    api.SetReadOrigins({"https://overlay.example"});
    struct OriginCase {
        const char* origin;
        const char* allowed; // the Access-Control-Allow-Origin answered; empty: none
    };
    const OriginCase cases[] = {
        {"", ""},                                              // a bot or the page itself: no header needed
        {"http://example.com", ""},                            // any site the streamer visits
        {"http://evil.example", ""},
        {"http://127.0.0.1:47800", "http://127.0.0.1:47800"}, // the page's own origin
        {"http://localhost:47800", "http://localhost:47800"},
        {"https://overlay.example", "https://overlay.example"}, // listed in control.allowOrigins
        {"https://OVERLAY.example", "https://OVERLAY.example"},
        {"http://overlay.example", ""},                        // another scheme is another origin
        {"https://overlay.example.evil", ""},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/api/poll", "/api/history"}) {
            const HttpResponse response = api.Handle(HttpRequest{"GET", target, kHost, c.origin, "", ""});
            EXPECT_EQ(response.status, 200) << target;
            std::string header;
            for (const auto& [name, value] : response.headers) {
                if (name == "Access-Control-Allow-Origin") {
                    header = value;
                }
            }
            EXPECT_EQ(header, c.allowed) << c.origin << " " << target;
        }
    }
}

TEST(ControlApiVotes, ABotsVoteCarriesItsWeightAndTheNewQuestionWhoMayVote) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    const auto send = [&](const char* method, const char* path, const std::string& body) {
        return api.Handle(HttpRequest{method, path, kHost, "", kBearer, body});
    };
    ASSERT_EQ(send("POST", "/api/poll/open", "{}").status, 200);
    EXPECT_EQ(send("POST", "/api/votes", R"({"voter": "yt:viewer", "option": 2, "weight": 5})").status, 200);
    EXPECT_EQ(send("POST", "/api/votes", R"({"voter": "kick:viewer", "option": 1})").status, 200);
    const Json poll = Json::parse(api.Handle(HttpRequest{"GET", "/api/poll", kHost, "", "", ""}).body);
    EXPECT_EQ(poll["options"][1]["votes"], 5);
    EXPECT_EQ(poll["total"], 6);
    EXPECT_EQ(poll["voters"], 2);
    ASSERT_EQ(send("POST", "/api/poll/close", "{}").status, 200);
    ASSERT_EQ(send("PUT", "/api/poll", R"({"title": "Next?", "options": ["A", "B"], "voters": ["subscriber", "vip"]})").status,
              200);
    const Json file = Json::parse(ReadTextFile(control.tree.PollJson()));
    EXPECT_EQ(file["chat"]["voters"], Json::array({"subscriber", "vip"}));
    ASSERT_EQ(send("PUT", "/api/poll", R"({"title": "Next?", "options": ["A", "B"], "voters": "everyone"})").status, 200);
    EXPECT_EQ(Json::parse(ReadTextFile(control.tree.PollJson()))["chat"]["voters"], "everyone");
}

} // namespace

namespace {

// A save changes what it changes: an option whose label stays, as chat tells labels apart, keeps the
// keys the streamer put on it (starting votes, notes), wherever it moved to.
TEST(PollFileWriterKeeps, AnOptionWhoseLabelStaysKeepsItsKeys) {
    ScratchTree tree;
    WriteTextFile(tree.PollJson(), R"({"title": "Old", "options": [{"label": "Rendering", "votes": 40, "_note": "carried over"},
                                                                    {"label": "Networking", "votes": 12}]})");
    std::string error;
    ASSERT_TRUE(WritePollEdit(tree.PollJson(), PollEdit{"New?", {"NETWORKING", "Rendering", "Audio"}, std::nullopt, std::nullopt, std::nullopt},
                              error))
        << error;
    const Json options = Json::parse(ReadTextFile(tree.PollJson()))["options"];
    EXPECT_EQ(options[0], Json::parse(R"({"label": "NETWORKING", "votes": 12})"));
    EXPECT_EQ(options[1], Json::parse(R"({"label": "Rendering", "votes": 40, "_note": "carried over"})"));
    EXPECT_EQ(options[2], Json::parse(R"({"label": "Audio"})")) << "a new label starts bare";
}

// A refused or failed save says what went wrong, and leaves the file as it was.
TEST(PollFileWriterSays, WhatFailed) {
    struct FailCase {
        const char* name;
        PollEdit edit;
        bool diskFails;
        const char* said;
    };
    const FailCase cases[] = {
        {"BadQuestionBytes", PollEdit{"Best \xC3?", {"A", "B"}, std::nullopt, std::nullopt, std::nullopt}, false,
         "the question is not valid UTF-8"},
        {"BadLabelBytes", PollEdit{"Best?", {"A", "B\xFF\xFE"}, std::nullopt, std::nullopt, std::nullopt}, false,
         "option 2's label is not valid UTF-8"},
        {"DiskFails", PollEdit{"Best?", {"A", "B"}, std::nullopt, std::nullopt, std::nullopt}, true, "injected fault"},
    };
    for (const auto& c : cases) {
        ScratchTree tree;
        const std::string before = R"({"title": "Old", "options": [{"label": "X"}]})";
        WriteTextFile(tree.PollJson(), before);
        platform::SetFileFaultsForTests(
            [&c](platform::FileStep step, const std::filesystem::path&) { return c.diskFails && step == platform::FileStep::Replace; });
        std::string error;
        EXPECT_FALSE(WritePollEdit(tree.PollJson(), c.edit, error)) << c.name;
        platform::SetFileFaultsForTests(nullptr);
        EXPECT_NE(error.find(c.said), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find("UTF-8") != std::string::npos, !c.diskFails) << c.name << ": " << error;
        EXPECT_EQ(ReadTextFile(tree.PollJson()), before) << c.name;
    }
}

// One rule for "the same label": what chat cannot tell apart is refused by the editor.
struct LabelCase {
    const char* name;
    std::vector<std::string> labels;
    int status;
};

class LabelRule : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelRule, TheEditorRefusesWhatChatCannotTellApart) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    const Json body{{"title", "Drink?"}, {"options", GetParam().labels}};
    const HttpResponse r = api.Handle(HttpRequest{"PUT", "/api/poll", kHost, "", kBearer, body.dump()});
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    if (r.status == 400) {
        EXPECT_NE(r.body.find("same to chat"), std::string::npos) << r.body;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelRule,
    testing::Values(LabelCase{"AccentedInTwoCases", {"CAF\xC3\x89", "caf\xC3\xA9", "\xEF\xBC\xA3\xEF\xBD\x81\xEF\xBD\x86\xEF\xBD\x85"}, 400},
                    LabelCase{"AsciiCase", {"Tea", "tea"}, 400},
                    LabelCase{"FullWidthIsItsAsciiSelf", {"\xEF\xBC\xB4\xEF\xBD\x85\xEF\xBD\x81", "tea"}, 400},
                    LabelCase{"BlanksAtTheEnds", {" Tea", "Tea  "}, 400},
                    // "!vote café" and "!vote cafe" each find theirs: chat tells these apart.
                    LabelCase{"AnAccentApart", {"cafe", "caf\xC3\xA9"}, 200},
                    LabelCase{"Different", {"Tea", "Coffee"}, 200}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(PollLoaderLabels, SaysWhenTwoLabelsAreTheSameToChat) {
    const PollLoadResult loaded = ParsePoll(R"({"title": "Drink?", "options": [{"label": "Tea"}, {"label": "TEA"}]})", "poll.json");
    ASSERT_TRUE(loaded.poll.has_value()) << "still read";
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_NE(loaded.warnings[0].Text().find("options[1].label"), std::string::npos) << loaded.warnings[0].Text();
    EXPECT_NE(loaded.warnings[0].Text().find("same to chat as option 1"), std::string::npos) << loaded.warnings[0].Text();
}

// The question editor sets the chat channel, for either host.
TEST(ControlApiChannel, TheQuestionSetsTheChannelAndAnEmptyOneTakesChatOff) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    const auto put = [&](const std::string& channel) {
        return api.Handle(HttpRequest{"PUT", "/api/poll", kHost, "", kBearer,
                                      R"({"title": "Drink?", "options": ["Tea", "Coffee"], "channel": )" + channel + "}"});
    };
    ASSERT_EQ(put("\" #MyChannel \"").status, 200);
    Json file = Json::parse(ReadTextFile(control.tree.PollJson()));
    EXPECT_EQ(file["chat"]["channel"], "#mychannel");
    const std::string before = ReadTextFile(control.tree.PollJson());
    EXPECT_EQ(put("\"my channel!\"").status, 400);
    EXPECT_EQ(put("12").status, 400);
    EXPECT_EQ(ReadTextFile(control.tree.PollJson()), before) << "a refused channel changes nothing";
    ASSERT_EQ(put("null").status, 200);
    file = Json::parse(ReadTextFile(control.tree.PollJson()));
    EXPECT_FALSE(file.contains("chat")) << file.dump();
}

} // namespace

namespace {

// The question and the look are saved apart, each naming its own revision: the page's look save
// never makes its next question save stale, nor the reverse; a hand edit moves both.
TEST(ControlApiRevisions, TheQuestionAndTheLookHaveARevisionEach) {
    FakePollControl control;
    ControlApi api(control, kToken, kPort);
    const auto read = [&] {
        const Json poll = Json::parse(api.Handle(HttpRequest{"GET", "/api/poll", kHost, "", "", ""}).body);
        const Json style = Json::parse(api.Handle(HttpRequest{"GET", "/api/style", kHost, "", "", ""}).body);
        EXPECT_EQ(poll["lookRevision"], style["revision"]);
        return std::make_pair(poll["revision"].get<std::string>(), style["revision"].get<std::string>());
    };
    const auto saveQuestion = [&](const std::string& title, const std::string& revision) {
        return api.Handle(HttpRequest{"PUT", "/api/poll", kHost, "", kBearer,
                                      R"({"title": ")" + title + R"(", "options": ["A", "B"], "revision": ")" + revision + R"("})"});
    };
    const auto saveLook = [&](const std::string& preset, const std::string& revision) {
        HttpRequest request{"PUT", "/api/style", kHost, "", kBearer, R"({"preset": ")" + preset + R"("})"};
        request.ifMatch = "\"" + revision + "\"";
        return api.Handle(request);
    };
    const auto [question, look] = read();
    // The look saved first, then the question from what was read before: both taken.
    ASSERT_EQ(saveLook("light", look).status, 200);
    EXPECT_EQ(read().first, question) << "a look save leaves the question's revision";
    ASSERT_EQ(saveQuestion("Tea or coffee?", question).status, 200);
    const auto [question2, look2] = read();
    EXPECT_NE(look2, look);
    EXPECT_NE(question2, question);
    // And the other way round.
    ASSERT_EQ(saveLook("glass", look2).status, 200);
    // Each still refuses a stale save of its own part.
    EXPECT_EQ(saveLook("dark", look2).status, 409) << "another tab's look is not overwritten unseen";
    EXPECT_EQ(saveQuestion("Stale?", question).status, 409);
    // A hand edit of something else moves both.
    const auto [question3, look3] = read();
    std::string edited = ReadTextFile(control.tree.PollJson());
    edited.replace(edited.find("\"kept\""), 6, "\"edited\"");
    WriteTextFile(control.tree.PollJson(), edited);
    EXPECT_EQ(saveQuestion("After a hand edit?", question3).status, 409);
    EXPECT_EQ(saveLook("dark", look3).status, 409);
}

} // namespace
