// The look from the API: read, preview unsaved, save into the poll file; and the results as CSV.
#include "control/ControlApi.h"
#include "engine/History.h"

#include "FakePollControl.h"
#include "PollTestSupport.h"

#include "nlohmann/json.hpp"

#include <gtest/gtest.h>

using namespace pollcompanion;
using Json = nlohmann::json;

namespace {

// The API is built with this port, and kHost and kOrigin name the same port on the loopback
// address, so requests built from them pass the Host and Origin checks that
// AChangeNeedsTheTokenThePagesOriginAndPut refuses for other values.
constexpr std::uint16_t kPort = 47800;
// The API is built with this token; Send puts it into a Bearer header by default, and an empty
// token leaves the Authorization field empty.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const char* kHost = "127.0.0.1:47800";
const char* kOrigin = "http://127.0.0.1:47800";

class StyleApi : public testing::Test {
protected:
    // Builds the request a page would send, with the fixture's host; every default gives a request
    // the API accepts, so each test changes only the one field it checks.
    HttpResponse Send(const char* method, const std::string& target, const std::string& body = "",
                      const std::string& token = kToken, const std::string& origin = kOrigin) {
        return api.Handle(HttpRequest{method, target, kHost, origin, token.empty() ? "" : "Bearer " + token, body});
    }
    FakePollControl control;
    // The API works on the fake control, so tests read what it did (fileChanges, previewed,
    // previewsDrawn) and steer it (now, pictureSequence, history).
    ControlApi api{control, kToken, kPort};
};

TEST_F(StyleApi, ASavedStyleIsInTheFileWithEverythingElseAndTheVotesStay) {
    ASSERT_EQ(Send("POST", "/api/poll/open").status, 200);
    ASSERT_EQ(Send("POST", "/api/votes", R"({"voter": "ann", "option": 2})").status, 200);
    // The style mixes a preset with overrides, including an eight-digit option colour, and the
    // file must hold it exactly as sent.
    const std::string style = R"({"preset": "light", "layout": "compact", "colors": {"accent": "#FF0000", "options": ["#112233", "#44556677"]}, "textSize": 24, "show": {"percentages": false}})";
    // One PUT with a good style answers saved and makes exactly one change to the poll file.
    const HttpResponse saved = Send("PUT", "/api/style", style);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Json::parse(saved.body)["saved"], true);
    EXPECT_EQ(control.fileChanges, 1);
    // The fake's poll file holds a title and an unknown _note key before the save; both are still
    // there after it, so the style is merged into the file rather than written over it.
    const Json file = Json::parse(ReadTextFile(control.tree.PollJson()));
    EXPECT_EQ(file["style"], Json::parse(style));
    EXPECT_EQ(file["title"], "Best pet?");
    EXPECT_EQ(file["_note"], "kept");
    // An open poll takes a new look: the picture changes, never the votes.
    EXPECT_EQ(control.engine.State(), PollState::Open);
    // Ann's vote for option 2 was the only one, so the tallies stay {0, 1} after the save.
    EXPECT_EQ(control.engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 1}));

    // A read returns the stored style as sent and the resolved look, where the overrides show over
    // the light preset.
    const Json read = Json::parse(Send("GET", "/api/style").body);
    EXPECT_EQ(read["style"], Json::parse(style));
    EXPECT_EQ(read["look"]["preset"], "light");
    EXPECT_EQ(read["look"]["layout"], "compact");
    EXPECT_EQ(read["look"]["colors"]["accent"], "#FF0000");
    EXPECT_EQ(read["look"]["colors"]["options"], Json::array({"#112233", "#44556677"}));
    EXPECT_EQ(read["look"]["show"]["percentages"], false);
    for (const char* preset : {"dark", "light", "glass", "minimal"}) {
        ASSERT_TRUE(read["presets"].contains(preset)) << preset;
        // Each of the four presets is offered, with a text colour in the seven-character #RRGGBB
        // form.
        EXPECT_EQ(read["presets"][preset]["colors"]["text"].get<std::string>().size(), 7u) << preset;
    }
}

// One refused style: the test name, the body sent, and the text the error must contain to name the
// offending key.
struct BadStyle {
    const char* name;
    const char* body;
    const char* key; // the answer names it
};

class StyleApiRefuses : public StyleApi, public testing::WithParamInterface<BadStyle> {};

// Every bad body is refused with 400 before anything is written, so the poll file keeps its exact
// bytes and the fake counts no change.
TEST_P(StyleApiRefuses, ABadValueNamingTheKeyAndTheFileStaysAsItWas) {
    const std::string before = ReadTextFile(control.tree.PollJson());
    const HttpResponse r = Send("PUT", "/api/style", GetParam().body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find(GetParam().key), std::string::npos) << r.body;
    EXPECT_EQ(ReadTextFile(control.tree.PollJson()), before);
    EXPECT_EQ(control.fileChanges, 0);
}

// Keys are reported as dotted paths under style, with an index for list items: in
// OptionColourNotHex the second colour is bad, so the answer names style.colors.options[1].
// Misspelt keys are refused, not ignored, and a body that is not an object or not JSON gets its
// own message.
INSTANTIATE_TEST_SUITE_P(
    Table, StyleApiRefuses,
    testing::Values(BadStyle{"UnknownPreset", R"({"preset": "neon"})", "style.preset"},
                    BadStyle{"UnknownLayout", R"({"layout": "grid"})", "style.layout"},
                    BadStyle{"ColourName", R"({"colors": {"text": "red"}})", "style.colors.text"},
                    BadStyle{"ShortHex", R"({"colors": {"panel": "#FFF"}})", "style.colors.panel"},
                    BadStyle{"OptionColourNotHex", R"({"colors": {"options": ["#112233", "#GG0000"]}})", "style.colors.options[1]"},
                    BadStyle{"NoOptionColours", R"({"colors": {"options": []}})", "style.colors.options"},
                    BadStyle{"TextTooLarge", R"({"textSize": 1000})", "style.textSize"},
                    BadStyle{"OutlineNegative", R"({"textOutline": -1})", "style.textOutline"},
                    BadStyle{"ShadowText", R"({"textShadow": "yes"})", "style.textShadow"},
                    BadStyle{"ShowNotFlag", R"({"show": {"total": 1}})", "style.show.total"},
                    BadStyle{"ShowTypo", R"({"show": {"totals": false}})", "style.show.totals"},
                    BadStyle{"KeyTypo", R"({"layot": "rows"})", "style.layot"},
                    BadStyle{"NotAnObject", R"(["dark"])", "JSON object"},
                    BadStyle{"NotJson", R"({"preset": )", "bad JSON"}),
    [](const testing::TestParamInfo<BadStyle>& info) { return std::string(info.param.name); });

// Each request is right in every field but one: no token or a wrong token of the right length
// gives 401, a foreign Origin or Host gives 403, and POST gives 405.
TEST_F(StyleApi, AChangeNeedsTheTokenThePagesOriginAndPut) {
    const std::string before = ReadTextFile(control.tree.PollJson());
    EXPECT_EQ(Send("PUT", "/api/style", R"({"preset": "light"})", "").status, 401);
    EXPECT_EQ(Send("PUT", "/api/style", R"({"preset": "light"})", std::string(32, 'f')).status, 401);
    EXPECT_EQ(Send("PUT", "/api/style", R"({"preset": "light"})", kToken, "http://evil.example").status, 403);
    EXPECT_EQ(Send("POST", "/api/style", R"({"preset": "light"})").status, 405);
    EXPECT_EQ(api.Handle(HttpRequest{"PUT", "/api/style", "evil.example:47800", kOrigin, "Bearer " + kToken,
                                     R"({"preset": "light"})"})
                  .status,
              403);
    EXPECT_EQ(ReadTextFile(control.tree.PollJson()), before);
    // A stale page's save does not overwrite a newer file.
    HttpRequest stale{"PUT", "/api/style", kHost, kOrigin, "Bearer " + kToken, R"({"preset": "light"})"};
    // An If-Match value that does not match the file's current one gives 409, and the file is left
    // as it was.
    stale.ifMatch = "\"0000000000000000\"";
    EXPECT_EQ(api.Handle(stale).status, 409);
    EXPECT_EQ(ReadTextFile(control.tree.PollJson()), before);
}

TEST_F(StyleApi, ThePreviewDrawsAStyleNotSaved) {
    // {"preset":"minimal","layout":"columns"}, as a page's script encodes it.
    const HttpResponse r =
        Send("GET", "/api/preview.png?style=%7B%22preset%22%3A%22minimal%22%2C%22layout%22%3A%22columns%22%7D");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, "image/png");
    // The fake records the style it was asked to draw, showing the query string was decoded and
    // parsed into the preset and layout.
    ASSERT_TRUE(control.previewed.has_value());
    EXPECT_EQ(control.previewed->preset, StylePreset::Minimal);
    EXPECT_EQ(control.previewed->layout, StyleLayout::Columns);
    EXPECT_EQ(control.fileChanges, 0) << "a preview writes nothing";
    // A bad style in the query is checked by the same rules as a save and names the same key.
    const HttpResponse bad = Send("GET", "/api/preview.png?style=%7B%22preset%22%3A%22neon%22%7D");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("style.preset"), std::string::npos) << bad.body;
}

// A preview is drawn on the loop that counts votes: no page without the token may ask for one, the
// same style of the same picture is drawn once, and a storm of new ones is bounded per second.
TEST_F(StyleApi, APreviewNeedsTheTokenIsDrawnOncePerStyleAndIsBoundedPerSecond) {
    const std::string minimal = "/api/preview.png?style=%7B%22preset%22%3A%22minimal%22%7D";
    // An empty token and a wrong one of the right length, both with no Origin, are refused before
    // anything is drawn.
    for (const std::string& token : {std::string(), std::string("ffffffffffffffffffffffffffffffff")}) {
        const HttpResponse refused = Send("GET", minimal, "", token, "");
        EXPECT_EQ(refused.status, 401) << token;
    }
    EXPECT_EQ(control.previewsDrawn, 0) << "nothing is drawn for a request without the token";

    ASSERT_EQ(Send("GET", minimal).status, 200);
    // The repeat is answered without a new draw, because neither the style nor the picture
    // changed.
    ASSERT_EQ(Send("GET", minimal).status, 200);
    EXPECT_EQ(control.previewsDrawn, 1) << "the same style of the same picture is drawn once";
    control.pictureSequence = 2; // a vote drew a new picture: its preview is drawn anew
    ASSERT_EQ(Send("GET", minimal).status, 200);
    EXPECT_EQ(control.previewsDrawn, 2);

    // Within one second, new styles up to the bound; past it, 429 and nothing drawn.
    int drawn = 0;
    int refused = 0;
    // Ten different text sizes make ten new styles, so none can be answered from an earlier draw.
    for (int size = 10; size < 20; ++size) {
        const HttpResponse r = Send("GET", "/api/preview.png?style=%7B%22textSize%22%3A" + std::to_string(size) + "%7D");
        drawn += r.status == 200;
        refused += r.status == 429;
        if (r.status == 429) {
            EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
        }
    }
    // Only draws count against the bound, not repeated answers: three requests succeeded above but
    // two were drawn. Were kPreviewsPerSecond 5, three of these ten would be drawn and seven
    // refused.
    EXPECT_EQ(drawn, ControlApi::kPreviewsPerSecond - 2); // two were spent above, in the same second
    EXPECT_EQ(refused, 10 - drawn);
    EXPECT_EQ(control.previewsDrawn, 2 + drawn);
    // Moving the fake clock on by 1000 ms starts a new second, so the next new style is drawn
    // again.
    control.now += 1000;
    EXPECT_EQ(Send("GET", "/api/preview.png?style=%7B%22textSize%22%3A30%7D").status, 200);
}

TEST_F(StyleApi, HistoryAsCsvQuotesWhatNeedsItAndStartsWithAByteOrderMark) {
    PollResults first;
    first.round = 1;
    // The title needs quoting for its comma, its quotes and its line break; the third label starts
    // with =, which the CSV prefixes with an apostrophe.
    first.title = "Comma, \"quote\" and\nline";
    first.labels = {"a,b", "\xE6\x97\xA5\xE6\x9C\xAC", "=1+1"};
    first.votes = {3, 5, 0};
    first.winners = {2};
    first.voters = 8;
    first.endedAtMs = 1765551600000;
    first.how = "closed";
    PollResults second = first;
    second.round = 2;
    second.title = "Plain";
    second.labels = {"x", "y"};
    second.votes = {1, 1};
    second.winners = {1, 2};
    // HistoryLine turns each result into the stored line the fake history returns, so the CSV is
    // built from lines like those in the history file.
    control.history = {HistoryLine(first), HistoryLine(second)};
    const HttpResponse r = Send("GET", "/api/history.csv");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/csv; charset=utf-8");
    // The header is as wide as the round with the most options, here three, so round 2 ends in two
    // empty cells. The winners column gives labels, joined by " / " on a tie; total is the sum of
    // votes (3 + 5 + 0 = 8). Rows end in CRLF, while the line break inside the quoted title stays
    // a bare line feed.
    const std::string expected =
        "\xEF\xBB\xBFround,title,end,how,total,voters,winners,option 1,votes 1,option 2,votes 2,option 3,votes 3\r\n"
        "1,\"Comma, \"\"quote\"\" and\nline\",2025-12-12T15:00:00.000Z,closed,8,8,\xE6\x97\xA5\xE6\x9C\xAC,\"a,b\",3,"
        "\xE6\x97\xA5\xE6\x9C\xAC,5,'=1+1,0\r\n"
        "2,Plain,2025-12-12T15:00:00.000Z,closed,2,8,x / y,x,1,y,1,,\r\n";
    EXPECT_EQ(r.body, expected);
    bool attachment = false;
    // The download must be marked as an attachment; the headers may come in any order.
    for (const auto& [name, value] : r.headers) {
        attachment = attachment || (name == "Content-Disposition" && value.find("attachment") != std::string::npos);
    }
    EXPECT_TRUE(attachment);
    control.history.clear();
    // With no rounds the body keeps the byte-order mark and only the fixed columns.
    EXPECT_EQ(Send("GET", "/api/history.csv").body, "\xEF\xBB\xBFround,title,end,how,total,voters,winners\r\n");
}

} // namespace
