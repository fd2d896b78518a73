/*
 * Serves the local control page and its HTTP API over the poll engine and poll file that control_
 * holds. HandleDeferred checks the Host header of every request, answers CORS preflights, and
 * sends GET and HEAD to read-only views: the page, the poll state, the history as JSON or CSV, the
 * style, previews and the published picture. POST and PUT get through only from the page's own
 * origin with the bearer token, and then go to Change. Change either rewrites the poll file,
 * refusing stale revisions, or drives the engine, marking engine results afterFlush so Handle
 * writes them to disk before answering. Previews are drawn later through a callback, limited by a
 * kept list and a per-second count held as member state.
 */
#include "control/ControlApi.h"

#include "control/PollFileWriter.h"
#include "engine/SharedView.h"
#include "poll/Poll.h"
#include "poll/PollLoader.h"
#include "poll/Utf8.h"
#include "render/Look.h"

#include "nlohmann/json.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace pollcompanion {

using Json = nlohmann::json;

namespace {


// Compares every byte whatever the first difference, so the answer's timing tells nothing.
bool SameSecret(const std::string& a, const std::string& b) {
    // A size mismatch sets the result up front. The loop still walks all of a, reading 0 past the
    // end of b, so the number of steps depends only on a's length.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

HttpResponse JsonResponse(int status, const Json& body) {
    HttpResponse response;
    response.status = status;
    // Invalid UTF-8 in any string is replaced instead of throwing, so one stray byte in a label
    // cannot fail the whole answer.
    response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

// Reads a JSON body; a refusal with the place of the fault when it is none.
bool ParseBody(const std::string& body, Json& out, HttpResponse& refusal) {
    // An empty body counts as {}, so actions like close or reset need no body at all.
    if (body.empty()) {
        out = Json::object();
        return true;
    }
    try {
        out = Json::parse(body);
    } catch (const Json::parse_error& e) {
        std::string reason = e.what();
        // Keeps only the text after the library's bracketed exception id and its "] ".
        if (const auto tag = reason.find("] "); tag != std::string::npos) {
            reason.erase(0, tag + 2);
        }
        // The parser's own text names the line and column.
        refusal = ErrorResponse(400, "bad JSON: " + reason);
        return false;
    } catch (const Json::exception& e) {
        // A number too large for any type ("1e99999") is no syntax error but is refused the same.
        std::string reason = e.what();
        if (const auto tag = reason.find("] "); tag != std::string::npos) {
            reason.erase(0, tag + 2);
        }
        refusal = ErrorResponse(400, "bad JSON: " + reason);
        return false;
    }
    // Arrays, strings and numbers are valid JSON, but every route reads named fields, so only an
    // object passes.
    if (!out.is_object()) {
        refusal = ErrorResponse(400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// Engine refusals map onto HTTP: Invalid gives 400, Storage gives 503, and any other refusal gives
// 409.
int StatusOf(const CommandResult& result) {
    switch (result.refusal) {
    case CommandResult::Refusal::Invalid:
        return 400;
    case CommandResult::Refusal::Storage:
        return 503;
    default:
        return 409;
    }
}

// The target without its query: "/api/preview.png?style=x" gives "/api/preview.png".
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// A change made from an older revision of the poll file (If-Match, or the body's "revision") than
// the file's now: refused, so a stale tab cannot overwrite what another wrote since. No revision
// named: nothing to compare.
std::optional<HttpResponse> StaleRefusal(const std::filesystem::path& file, PollPart part, std::string from,
                                         const std::string& reason) {
    // Quotes are dropped, so an If-Match sent quoted, as ETags are, still compares equal to the
    // bare revision.
    from.erase(std::remove(from.begin(), from.end(), '"'), from.end());
    const std::string current = PollFileRevision(file, part);
    if (from.empty() || from == current) {
        return std::nullopt;
    }
    return JsonResponse(409, Json{{"error", reason}, {"stale", true}, {"revision", current}});
}

// The value of one query parameter, percent-decoded ("+" is a space); nullopt when absent.
std::optional<std::string> QueryValue(const std::string& target, const std::string& name) {
    const auto question = target.find('?');
    if (question == std::string::npos) {
        return std::nullopt;
    }
    // Walks the pairs separated by '&' until at passes the end; a name with no '=' matches with an
    // empty value.
    std::size_t at = question + 1;
    while (at <= target.size()) {
        const auto end = std::min(target.find('&', at), target.size());
        const std::string pair = target.substr(at, end - at);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            const std::string raw = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            std::string value;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                const auto hex = [](char c) {
                    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                };
                // A '%' is decoded only when two hex digits follow; otherwise it is kept as
                // written. For example, "a%2Bb+c" gives "a+b c".
                if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                    value += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i] == '+' ? ' ' : raw[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

Json LookJson(const Look& look) {
    Json options = Json::array();
    for (const std::uint32_t colour : look.options) {
        options.push_back(ColourText(colour));
    }
    // Sizes that are not set are written as null instead of a number.
    const auto orNull = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    // textOutline is the set outline if there is one, otherwise "auto" when outlineEms is
    // positive, otherwise "none". textShadow is true for any non-zero shadow colour.
    return Json{{"layout", LayoutName(look.layout)},
                {"titleAlign", AlignName(look.titleAlign)},
                {"colors",
                 {{"text", ColourText(look.text)},
                  {"panel", ColourText(look.panel)},
                  {"track", ColourText(look.track)},
                  {"accent", ColourText(look.accent)},
                  {"options", options}}},
                {"textSize", orNull(look.textSize)},
                {"cornerRadius", orNull(look.cornerRadius)},
                {"padding", orNull(look.padding)},
                {"textOutline", look.outline ? Json(*look.outline) : Json(look.outlineEms > 0 ? "auto" : "none")},
                {"textShadow", look.shadowColour != 0},
                {"show",
                 {{"numbers", look.show.numbers},
                  {"votes", look.show.votes},
                  {"percentages", look.show.percentages},
                  {"total", look.show.total},
                  {"countdown", look.show.countdown},
                  {"howToVote", look.show.howToVote}}}};
}

// One CSV field: quoted when it holds a comma, a quote or a line break, and a text a spreadsheet
// would take for a formula ("=1+1", "@cmd") kept as text with a leading apostrophe.
std::string CsvField(const std::string& value, bool text) {
    std::string field = value;
    // Only text fields are guarded, so a title "-5" becomes "'-5", while the end column, passed
    // false, is left as it is.
    if (text && !field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos) {
        field.insert(0, "'");
    }
    // A leading or trailing space also forces quotes, and inner quotes are doubled: a,"b" becomes
    // "a,""b""" inside quotes.
    if (field.find_first_of(",\"\r\n") == std::string::npos && (field.empty() || (field.front() != ' ' && field.back() != ' '))) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Every ended poll, one row each: round, title, end, how, total, voters, winners, then label and
// votes per option. UTF-8 with a byte order mark and CRLF line ends, as spreadsheets expect.
std::string HistoryCsv(const std::vector<std::string>& lines) {
    // Lines that are not JSON objects are skipped, since parsing without exceptions gives a
    // discarded value. most is the widest options list, and it sets how many option/votes column
    // pairs the header gets.
    std::vector<Json> rows;
    std::size_t most = 0;
    for (const auto& line : lines) {
        Json row = Json::parse(line, nullptr, false);
        if (!row.is_object()) {
            continue;
        }
        most = std::max(most, row.value("options", Json::array()).size());
        rows.push_back(std::move(row));
    }
    // The three leading bytes are the UTF-8 byte order mark.
    std::string csv = "\xEF\xBB\xBFround,title,end,how,total,voters,winners";
    for (std::size_t i = 1; i <= most; ++i) {
        csv += ",option " + std::to_string(i) + ",votes " + std::to_string(i);
    }
    csv += "\r\n";
    // Missing or wrongly typed fields become empty cells instead of failing the export.
    const auto number = [](const Json& v) { return v.is_number() ? v.dump() : std::string(); };
    const auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    for (const Json& row : rows) {
        const Json options = row.value("options", Json::array());
        std::string winners;
        for (const Json& winner : row.value("winners", Json::array())) {
            // Winners are 1-based option indexes, and any that is out of range or not an unsigned
            // number is skipped. Labels are joined with " / ", so winners [1,3] over labels A, B,
            // C give "A / C".
            if (winner.is_number_unsigned() && winner.get<std::size_t>() >= 1 && winner.get<std::size_t>() <= options.size()) {
                winners += (winners.empty() ? "" : " / ") + text(options[winner.get<std::size_t>() - 1].value("label", Json()));
            }
        }
        csv += number(row.value("round", Json())) + "," + CsvField(text(row.value("title", Json())), true) + "," +
               CsvField(text(row.value("end", Json())), false) + "," + CsvField(text(row.value("how", Json())), true) + "," +
               number(row.value("total", Json())) + "," + number(row.value("voters", Json())) + "," + CsvField(winners, true);
        for (std::size_t i = 0; i < most; ++i) {
            if (i < options.size() && options[i].is_object()) {
                csv += "," + CsvField(text(options[i].value("label", Json())), true) + "," + number(options[i].value("votes", Json()));
            } else {
                // Rows with fewer options than the widest are padded with empty pairs: when most
                // is 3, a row with two options ends in ",,".
                csv += ",,";
            }
        }
        csv += "\r\n";
    }
    return csv;
}

} // namespace

// Every plain error is a JSON object with a single "error" field.
HttpResponse ErrorResponse(int status, const std::string& reason) {
    return JsonResponse(status, Json{{"error", reason}});
}

bool ControlApi::HostAllowed(const std::string& host) const {
    const std::string port = std::to_string(port_);
    const std::string h = AsciiLower(host);
    return h == "127.0.0.1:" + port || h == "localhost:" + port;
}

bool ControlApi::OriginAllowed(const std::string& origin) const {
    const std::string port = std::to_string(port_);
    const std::string o = AsciiLower(origin);
    return o.empty() || o == "http://127.0.0.1:" + port || o == "http://localhost:" + port;
}

// Echoes the request's origin in its own case when it is the page's own or is listed in
// readOrigins_, compared in lower case. An empty result means no Access-Control-Allow-Origin
// header is added.
std::string ControlApi::ReadOriginHeader(const std::string& origin) const {
    if (origin.empty()) {
        return "";
    }
    const std::string o = AsciiLower(origin);
    if (OriginAllowed(o) || std::find(readOrigins_.begin(), readOrigins_.end(), o) != readOrigins_.end()) {
        return origin;
    }
    return "";
}

// The scheme is matched without regard to case and must have something after it; the rest is
// compared with token_ through SameSecret.
bool ControlApi::TokenMatches(const std::string& authorization) const {
    const std::string prefix = "Bearer ";
    return authorization.size() > prefix.size() &&
           AsciiLower(authorization.substr(0, prefix.size())) == AsciiLower(prefix) &&
           SameSecret(authorization.substr(prefix.size()), token_);
}

// Only the Host is checked here; the origin and token checks follow later, route by route.
bool ControlApi::MayRead(const HttpRequest& request, HttpResponse& refusal) const {
    if (!HostAllowed(request.host)) {
        // A page on the web that rebinds its name to 127.0.0.1 still sends its own name here.
        refusal = ErrorResponse(403, "refused: the Host header must be 127.0.0.1:" + std::to_string(port_) +
                                         " or localhost:" + std::to_string(port_));
        return false;
    }
    return true;
}

std::string ControlApi::PollJson() {
    // The owner's engine is newer than what was last drawn: a change answers with its own effect.
    PollEngine* engine = control_.Engine();
    // Without an owned engine, the snapshot control_ last kept is used. In either case an
    // undefined poll answers with an empty shape whose state is null.
    const auto snapshot = engine != nullptr ? std::optional<PollSnapshot>(engine->Snapshot()) : control_.Snapshot();
    if (!snapshot || !snapshot->defined) {
        return Json{{"state", nullptr}, {"title", ""}, {"options", Json::array()}, {"total", 0}, {"voters", 0}}.dump();
    }
    Json poll = SnapshotObject(*snapshot, control_.NowMs());
    // durationMs is given in seconds: 90000 becomes 90.
    poll["durationSeconds"] = static_cast<double>(snapshot->definition.durationMs) / 1000.0;
    poll["allowChange"] = snapshot->definition.allowChange;
    poll["revision"] = control_.QuestionRevision();
    poll["lookRevision"] = control_.LookRevision();
    poll["simulated"] = control_.Simulated();
    const std::string fileError = control_.PollFileError();
    poll["fileError"] = fileError.empty() ? Json(nullptr) : Json(fileError);
    poll["cut"] = control_.CutTexts();
    poll["chat"] = control_.ChatStatus();
    return poll.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HttpResponse ControlApi::HandleDeferred(const HttpRequest& request) {
    HttpResponse refusal;
    if (!MayRead(request, refusal)) {
        return refusal;
    }
    const std::string path = PathOf(request.target);
    const bool read = request.method == "GET" || request.method == "HEAD";
    // A missing or foreign origin gets a bare 204 with no CORS headers.
    if (request.method == "OPTIONS") {
        // Only the page's own origin is told it may send changes.
        HttpResponse response;
        response.status = 204;
        response.contentType.clear();
        if (!request.origin.empty() && OriginAllowed(request.origin)) {
            response.headers = {{"Access-Control-Allow-Origin", request.origin},
                                {"Access-Control-Allow-Methods", "GET, POST, PUT"},
                                {"Access-Control-Allow-Headers", "Authorization, Content-Type"}};
        }
        return response;
    }
    if (read) {
        HttpResponse response;
        if (path == "/" || path == "/index.html") {
            response.contentType = "text/html; charset=utf-8";
            response.body = ControlPageHtml();
            // The policy allows inline scripts and styles, limits connections to this server and
            // lets any page frame it; no-store keeps the page out of caches.
            response.headers = {{"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                                 "script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors *"},
                                {"Cache-Control", "no-store"}};
            return response;
        }
        // Bots and tools read freely (they are not browsers); web pages only from the page's own
        // origin and the ones the poll file lists.
        response.headers = {{"Cache-Control", "no-store"}, {"Vary", "Origin"}};
        if (const std::string allowed = ReadOriginHeader(request.origin); !allowed.empty()) {
            response.headers.emplace_back("Access-Control-Allow-Origin", allowed);
        }
        if (path == "/api/poll") {
            response.body = PollJson();
            return response;
        }
        if (path == "/api/check") {
            // The page asks on load whether its token is this server's, before any click needs it.
            if (!TokenMatches(request.authorization)) {
                return ErrorResponse(401, "the token is missing or not this server's");
            }
            response.body = Json{{"token", "ok"}}.dump();
            return response;
        }
        if (path == "/api/history") {
            Json history = Json::array();
            for (const auto& line : control_.HistoryLines()) {
                history.push_back(Json::parse(line, nullptr, false));
            }
            response.body = history.dump(-1, ' ', false, Json::error_handler_t::replace);
            return response;
        }
        if (path == "/api/history.csv") {
            response.body = HistoryCsv(control_.HistoryLines());
            response.contentType = "text/csv; charset=utf-8";
            response.headers.emplace_back("Content-Disposition", "attachment; filename=\"poll-results.csv\"");
            return response;
        }
        // Answers with the saved style text as written, the look it resolves to with its preset
        // name, the resolved look of every preset, and the look revision to send back with a later
        // PUT.
        if (path == "/api/style") {
            const auto file = control_.PollFile();
            Json presets = Json::object();
            for (const StylePreset preset : kPresets) {
                Style style;
                style.preset = preset;
                presets[PresetName(preset)] = LookJson(ResolveLook(style));
            }
            const Style current = control_.CurrentStyle();
            Json look = LookJson(ResolveLook(current));
            look["preset"] = PresetName(current.preset);
            // With no poll file, or style text that does not parse to an object, style is an empty
            // object.
            const Json style = Json::parse(file ? ReadStyleText(*file) : std::string("{}"), nullptr, false);
            response.body = Json{{"style", style.is_object() ? style : Json::object()},
                                 {"look", look},
                                 {"presets", presets},
                                 {"revision", control_.LookRevision()}}
                                .dump(-1, ' ', false, Json::error_handler_t::replace);
            return response;
        }
        if (path == "/api/preview.png") {
            return Preview(request, std::move(response));
        }
        if (path == "/api/picture.png") {
            response.body = control_.PicturePng();
            if (response.body.empty()) {
                return ErrorResponse(404, "no picture has been published yet");
            }
            response.contentType = "image/png";
            return response;
        }
        // Change paths asked for with GET get 405 rather than 404, with a message naming POST.
        if (path.rfind("/api/poll/", 0) == 0 || path == "/api/votes") {
            return ErrorResponse(405, "use POST for " + path);
        }
        return ErrorResponse(404, "nothing at " + path);
    }
    // Each change passes the method, the Origin, the token and the body size checks, in that
    // order, before any parsing.
    if (request.method != "POST" && request.method != "PUT") {
        return ErrorResponse(405, "method " + request.method + " is not served");
    }
    if (!OriginAllowed(request.origin)) {
        return ErrorResponse(403, "refused: a change from another origin (" + request.origin + ")");
    }
    // A missing or non-Bearer header and a wrong token get separate 401s; the wrong token also
    // carries invalid_token in WWW-Authenticate.
    const std::string prefix = "Bearer ";
    if (request.authorization.size() <= prefix.size() ||
        AsciiLower(request.authorization.substr(0, prefix.size())) != AsciiLower(prefix)) {
        HttpResponse response = ErrorResponse(401, "a change needs the token: Authorization: Bearer <token>");
        response.headers = {{"WWW-Authenticate", "Bearer"}};
        return response;
    }
    if (!SameSecret(request.authorization.substr(prefix.size()), token_)) {
        HttpResponse response = ErrorResponse(401, "the token is not this server's");
        response.headers = {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}};
        return response;
    }
    if (request.body.size() > kMaxBodyBytes) {
        return ErrorResponse(413, "the body is larger than 64 KiB");
    }
    return Change(request, path);
}

HttpResponse ControlApi::Preview(const HttpRequest& request, HttpResponse response) {
    // The page's Look panel: the poll as it is, drawn with a style not saved yet. Drawing costs real
    // time (off the loop that counts votes, but a core all the same), so only the page (with the
    // token) may ask, a style already drawn for this picture is answered from what was kept, and
    // new ones are bounded per second.
    if (!TokenMatches(request.authorization)) {
        HttpResponse refusal = ErrorResponse(401, "a preview needs the token: Authorization: Bearer <token>");
        refusal.headers = {{"WWW-Authenticate", "Bearer"}};
        return refusal;
    }
    // With a style query, that unsaved style is parsed and drawn; without one, the saved style is
    // drawn.
    const auto text = QueryValue(request.target, "style");
    Style style;
    if (text) {
        if (auto problem = ParseStyle(*text, style)) {
            return ErrorResponse(400, *problem);
        }
    } else {
        style = control_.CurrentStyle();
    }
    // The key joins the style text (or "(saved)"), the picture sequence and the poll revision, as
    // in "(saved)@12@<revision>". A kept image is reused only while all three are unchanged.
    const std::string key = (text ? *text : std::string("(saved)")) + "@" + std::to_string(control_.PictureSequence()) +
                            "@" + control_.PollRevision();
    response.contentType = "image/png";
    // Hits are answered at once and do not count toward the per-second limit.
    for (const auto& kept : previews_) {
        if (kept.first == key) {
            response.body = kept.second;
            return response;
        }
    }
    const std::int64_t now = control_.NowMs();
    // A window lasts one second from its first draw, and a clock that went back also starts a new
    // one.
    if (now - previewWindowMs_ >= 1000 || now < previewWindowMs_) {
        previewWindowMs_ = now;
        previewsInWindow_ = 0;
    }
    // Once kPreviewsPerSecond draws have started in the window, each further new key gets 429
    // until the window ends.
    if (previewsInWindow_ >= kPreviewsPerSecond) {
        HttpResponse busy = ErrorResponse(429, "too many previews at once; the page asks again in a moment");
        busy.headers = {{"Retry-After", "1"}};
        return busy;
    }
    ++previewsInWindow_;
    // The draw runs through response.later. The callback holds a weak pointer to alive_ and does
    // nothing once it has expired, so it never touches previews_ after this ControlApi is gone.
    // base carries the headers and the content type already set.
    response.later = [this, alive = std::weak_ptr<int>(alive_), key, style,
                      base = response](std::function<void(HttpResponse)> answer) {
        control_.DrawPreviewPng(style, [this, alive, key, base, answer](std::string png) {
            if (alive.expired()) {
                return;
            }
            if (png.empty()) {
                answer(ErrorResponse(404, "there is no poll to draw"));
                return;
            }
            // previews_ works as a queue: at kKeptPreviews the oldest entry, at the front, is
            // dropped before the new one goes in.
            if (previews_.size() >= kKeptPreviews) {
                previews_.erase(previews_.begin());
            }
            previews_.emplace_back(key, png);
            HttpResponse drawn = base;
            drawn.body = std::move(png);
            answer(std::move(drawn));
        });
    };
    return response;
}

HttpResponse ControlApi::Change(const HttpRequest& request, const std::string& path) {
    // Unknown paths get 404 before the method is checked.
    const bool known = path == "/api/poll" || path == "/api/poll/open" || path == "/api/poll/close" ||
                       path == "/api/poll/reset" || path == "/api/votes" || path == "/api/poll/simulate" ||
                       path == "/api/style";
    if (!known) {
        return ErrorResponse(404, "nothing at " + path);
    }
    // The two paths that replace a whole document take PUT and the actions take POST; the wrong
    // method gets 405.
    const bool put = path == "/api/poll" || path == "/api/style";
    if (put != (request.method == "PUT")) {
        return ErrorResponse(405, std::string("use ") + (put ? "PUT" : "POST") + " for " + path);
    }
    Json body;
    HttpResponse refusal;
    if (!ParseBody(request.body, body, refusal)) {
        return refusal;
    }
    if (path == "/api/style") {
        // The look changes the picture, never the votes: it may change while the poll is open.
        Style style;
        // ParseStyle checks the body re-serialised, and that same text is what gets written.
        if (auto problem = ParseStyle(body.dump(-1, ' ', false, Json::error_handler_t::replace), style)) {
            return ErrorResponse(400, *problem);
        }
        const auto file = control_.PollFile();
        if (!file) {
            return ErrorResponse(503, "there is no poll file to write");
        }
        // Only If-Match counts here, and it is compared with the look part of the file alone, so a
        // question edit made elsewhere does not make the look stale.
        if (auto stale = StaleRefusal(*file, PollPart::Look, request.ifMatch,
                                      "the look was changed elsewhere since this page loaded it")) {
            return *stale;
        }
        std::string error;
        if (!WriteStyle(*file, body.dump(-1, ' ', false, Json::error_handler_t::replace), error)) {
            return ErrorResponse(500, "cannot write the poll file: " + error);
        }
        // control_ is then told the file changed, and the answer gives the new revision for the
        // next If-Match.
        control_.PollFileChanged();
        return JsonResponse(200, Json{{"saved", true}, {"style", body}, {"revision", PollFileRevision(*file, PollPart::Look)}});
    }
    PollEngine* engine = control_.Engine();
    // Every route below needs the engine, so a companion without one answers 503.
    if (engine == nullptr) {
        return ErrorResponse(503, "this companion does not own the poll");
    }
    const std::int64_t now = control_.NowMs();
    CommandResult result;
    if (path == "/api/poll/simulate") {
        // Simulated viewers are a demo's; the page can only turn them off (the file's "simulate" goes).
        const auto on = body.find("on");
        // An absent value, a non-boolean value and true are all refused.
        if (on == body.end() || !on->is_boolean() || on->get<bool>()) {
            return ErrorResponse(400, "only {\"on\": false} is taken: simulated viewers are turned on in the poll file");
        }
        const auto file = control_.PollFile();
        std::string error;
        if (!file || !WriteSimulationOff(*file, error)) {
            return ErrorResponse(500, "cannot write the poll file: " + (file ? error : std::string("there is none")));
        }
        control_.PollFileChanged();
        return JsonResponse(200, Json::parse(PollJson()));
    }
    if (path == "/api/poll") {
        // Edits go into the file, not the engine, and only while the poll is not open.
        if (engine->State() == PollState::Open) {
            return ErrorResponse(409, "the poll is open: close it before changing it");
        }
        PollEdit edit;
        const auto title = body.find("title");
        const auto options = body.find("options");
        if (title == body.end() || !title->is_string() || options == body.end() || !options->is_array()) {
            return ErrorResponse(400, "a poll needs \"title\" (text) and \"options\" (an array of labels)");
        }
        edit.title = title->get<std::string>();
        // Each option may be a bare label or an object with a string label; anything else refuses
        // the whole edit.
        for (const auto& option : *options) {
            if (option.is_string()) {
                edit.labels.push_back(option.get<std::string>());
            } else if (option.is_object() && option.contains("label") && option["label"].is_string()) {
                edit.labels.push_back(option["label"].get<std::string>());
            } else {
                return ErrorResponse(400, "each option is a label or {\"label\": ...}");
            }
        }
        if (const auto duration = body.find("duration"); duration != body.end() && !duration->is_null()) {
            if (!duration->is_number()) {
                return ErrorResponse(400, "\"duration\" must be a number of seconds");
            }
            edit.durationSeconds = duration->get<double>();
        }
        // Who may vote from chat: "everyone", or a list of classes (chat.voters in the file).
        if (const auto voters = body.find("voters"); voters != body.end() && !voters->is_null()) {
            std::vector<std::string> classes;
            // "everyone" leaves classes empty, so it is written as an empty list. Otherwise the
            // list must not be empty and every entry must be one of kVoterClasses, as in ["vip",
            // "moderator"].
            const bool everyone = voters->is_string() && *voters == "everyone";
            bool valid = everyone || (voters->is_array() && !voters->empty());
            for (const auto& entry : everyone ? Json::array() : *voters) {
                valid = valid && entry.is_string() &&
                        std::any_of(std::begin(kVoterClasses), std::end(kVoterClasses),
                                    [&](const char* c) { return entry == c; });
                if (valid) {
                    classes.push_back(entry.get<std::string>());
                }
            }
            if (!valid) {
                return ErrorResponse(400, "\"voters\" must be \"everyone\" or a list of \"subscriber\", \"vip\", "
                                          "\"moderator\", \"broadcaster\"");
            }
            edit.voters = classes;
        }
        // The Twitch channel chat votes come from: "name" or "#name"; "" or null takes chat off.
        if (const auto channel = body.find("channel"); channel != body.end()) {
            // null becomes "", which takes chat off. A string goes through NormalizeChannel, and a
            // nullopt from it, or any other JSON type, is refused.
            const auto normalized =
                channel->is_null() ? std::optional<std::string>("") : channel->is_string()
                                                                        ? NormalizeChannel(channel->get<std::string>())
                                                                        : std::nullopt;
            if (!normalized) {
                return ErrorResponse(400, "\"channel\" must be a Twitch login like \"#name\" (letters, digits, _)");
            }
            edit.channel = *normalized;
        }
        const auto file = control_.PollFile();
        if (!file) {
            return ErrorResponse(503, "there is no poll file to write");
        }
        if (const auto problem = CheckEdit(edit)) {
            return ErrorResponse(400, *problem);
        }
        // The revision the edit was made from (If-Match, or "revision"): a stale one, from a tab
        // that missed a newer question (another tab, a moderator's "!poll new", a hand edit),
        // must not overwrite it.
        std::string from = request.ifMatch;
        // A string "revision" in the body takes precedence over If-Match.
        if (const auto revision = body.find("revision"); revision != body.end() && revision->is_string()) {
            from = revision->get<std::string>();
        }
        if (auto stale = StaleRefusal(*file, PollPart::Question, from,
                                      "the question was changed elsewhere since this page loaded it")) {
            return *stale;
        }
        std::string error;
        if (!WritePollEdit(*file, edit, error)) {
            return ErrorResponse(500, "cannot write the poll file: " + error);
        }
        control_.PollFileChanged();
        return JsonResponse(200, Json::parse(PollJson()));
    }
    if (path == "/api/votes") {
        const auto voter = body.find("voter");
        const auto option = body.find("option");
        // option must be an integer from 0 to 255; anything beyond that range is refused here,
        // before the engine sees it.
        if (voter == body.end() || !voter->is_string() || option == body.end() || !option->is_number_integer() ||
            option->get<std::int64_t>() < 0 || option->get<std::int64_t>() > 255) {
            return JsonResponse(400, Json{{"accepted", false},
                                          {"reason", "a vote needs \"voter\" (text) and \"option\" (1-based, 0 withdraws)"}});
        }
        // A bot that bridges another platform, or a tip, may give its vote a weight.
        std::uint32_t weight = 1;
        if (const auto w = body.find("weight"); w != body.end()) {
            // weight must be an integer from 1 to PollEngine::kMaxWeight; without it, a vote
            // weighs 1.
            if (!w->is_number_integer() || w->get<std::int64_t>() < 1 ||
                w->get<std::int64_t>() > static_cast<std::int64_t>(PollEngine::kMaxWeight)) {
                return JsonResponse(400, Json{{"accepted", false},
                                              {"reason", "\"weight\" must be a whole number from 1 to 100"}});
            }
            weight = static_cast<std::uint32_t>(w->get<std::int64_t>());
        }
        result = engine->Vote(voter->get<std::string>(), static_cast<std::uint32_t>(option->get<std::int64_t>()), now,
                              weight);
    } else if (path == "/api/poll/open") {
        std::optional<std::int64_t> durationMs;
        if (const auto duration = body.find("duration"); duration != body.end() && !duration->is_null()) {
            // Negative values and values above kMaxDurationSeconds are refused; 0 passes, but a
            // positive value below kMinDurationSeconds is refused next.
            if (!duration->is_number() || !(duration->get<double>() >= 0) ||
                duration->get<double>() > kMaxDurationSeconds) {
                return ErrorResponse(400, "\"duration\" must be from 0 to 604800 seconds");
            }
            if (duration->get<double>() > 0 && duration->get<double>() < kMinDurationSeconds) {
                return ErrorResponse(400, kShortDuration);
            }
            // Seconds become rounded milliseconds: 1.2345 gives 1235.
            durationMs = std::llround(duration->get<double>() * 1000.0);
        }
        // Without "duration", Open gets nullopt.
        result = engine->Open(now, durationMs);
    } else if (path == "/api/poll/close") {
        result = engine->Close(now);
    } else {
        // The only known path left at this point is /api/poll/reset.
        result = engine->Reset(now);
    }
    if (!result.accepted) {
        // Vote refusals keep the accepted/reason shape that /api/votes answers with; other
        // refusals use the plain error body.
        if (path == "/api/votes") {
            return JsonResponse(StatusOf(result), Json{{"accepted", false}, {"reason", result.reason}});
        }
        return ErrorResponse(StatusOf(result), result.reason);
    }
    // Nobody hears "accepted" before it is on the disk.
    HttpResponse response = path == "/api/votes"
                                ? JsonResponse(200, Json{{"accepted", true}, {"changed", result.changed}})
                                : JsonResponse(200, Json::parse(PollJson()));
    // afterFlush makes Handle flush before answering, and a failed flush replaces the answer with
    // a 503.
    response.afterFlush = true;
    return response;
}

HttpResponse ControlApi::AfterFlush(HttpResponse response, bool flushed, const std::string& error) {
    // Cleared so the answer no longer asks for a flush.
    response.afterFlush = false;
    if (!flushed) {
        // Nothing is undone here: the engine keeps the change, and the client only learns that it
        // has not reached the disk yet.
        return JsonResponse(503, Json{{"accepted", false}, {"reason", "accepted, but not yet on the disk: " + error}});
    }
    return response;
}

// The synchronous entry point: a flush runs first, then any deferred work runs at once. Only an
// answer its callback gives before later returns is used; otherwise the answer is 503.
HttpResponse ControlApi::Handle(const HttpRequest& request) {
    HttpResponse response = HandleDeferred(request);
    if (response.afterFlush) {
        std::string error;
        const bool flushed = control_.Flush(error);
        response = AfterFlush(std::move(response), flushed, error);
    }
    if (response.later) {
        std::optional<HttpResponse> answered;
        response.later([&answered](HttpResponse answer) { answered = std::move(answer); });
        response = answered ? std::move(*answered) : ErrorResponse(503, "the answer is not ready");
    }
    return response;
}

} // namespace pollcompanion
