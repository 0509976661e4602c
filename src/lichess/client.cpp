/*
 * Turns each Board API call into one HTTP request, and its reply into typed records or a
 * LichessError. An ordinary call builds a request with the token, has the base URL checked, sends
 * it, and lets ensure_success judge the status before a parser reads the body. The two stream
 * calls instead feed lines through read_stream_line as they arrive, and stream_outcome settles the
 * result once the transfer is over. Parsers report plain errors, which the client methods wrap
 * with a context. The only mutable state kept here between calls is the base URL slot, guarded by
 * its mutex.
 */
#include "lichess/client.h"

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "base/json.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "build_settings.h"

// Propagates the error of a LichessResult, as KY_TRY does for Result.
#define LICHESS_TRY(expr)                                                         \
  ({                                                                              \
    auto&& lichess_try_r = (expr);                                                \
    if (!lichess_try_r) return std::unexpected<LichessError>(std::move(lichess_try_r.error())); \
    std::move(*lichess_try_r);                                                    \
  })

namespace kelpyard::lichess {

namespace {

using json::Value;

// Bounds stream_snapshot by lines, not only by time: a stream that sends nothing but blank lines
// or other events is given up early instead of holding the caller until the overall limit.
constexpr size_t kMaxStreamLines = 8;
// The service's own words in a refusal are shown on a status line.
constexpr size_t kMaxErrorTextBytes = 160;
// A line of the game stream is a few hundred bytes; this only stops a runaway.
constexpr size_t kMaxStreamLineBytes = 1u << 20;

// Only A to Z change. Bytes of a multi-byte UTF-8 character lie outside that range and pass
// through, and the process locale plays no part, as it would with std::tolower.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pointer aims into `obj`, so it must not outlive it. A key whose value is JSON null gives a
// non-null pointer to a null value; that is why callers test is_null() as well.
const Value* member(const Value& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// A null fails the type check like any other non-string, but an empty string passes: the key is
// known to be there, not that its text says something.
Result<std::string> required_text(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v) return failf("missing field `{}`", key);
  if (!v->is_string()) return failf("invalid type: {}, expected a string for `{}`", json::type_name(*v), key);
  return v->get<std::string>();
}

// A text with a default for a missing key; null is a type error.
Result<std::string> text_or_empty(const Value& obj, std::string_view key) {
  if (!member(obj, key)) return std::string();
  return required_text(obj, key);
}

// Absent, null and an unknown word all read as no color, and only a value of another type is an
// error. So "White" gives White and "random" gives nothing, without losing the record around it.
Result<std::optional<LichessPlayerColor>> lenient_color(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<LichessPlayerColor>();
  if (!v->is_string()) return failf("invalid type: {}, expected a string for `{}`", json::type_name(*v), key);
  return player_color_from_api_value(v->get_ref<const std::string&>());
}

// Here the match is exact: "White", which lenient_color accepts, is an error. As read_state uses
// this for the winner, an unexpected word there fails the whole stream line.
Result<std::optional<LichessPlayerColor>> strict_color(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<LichessPlayerColor>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "white") return std::optional(LichessPlayerColor::White);
    if (s == "black") return std::optional(LichessPlayerColor::Black);
    return failf("unknown variant for `{}`, expected `white` or `black`", key);
  }
  return failf("invalid type: {}, expected a string for `{}`", json::type_name(*v), key);
}

// Missing `moves` or `status` become empty texts, so an empty status in a snapshot can mean that
// the service sent none.
Result<BoardGameState> read_state(const Value& obj) {
  if (!obj.is_object()) return failf("invalid type: {}, expected a game state", json::type_name(obj));
  BoardGameState s;
  s.moves = KY_TRY(text_or_empty(obj, "moves"));
  s.status = KY_TRY(text_or_empty(obj, "status"));
  s.winner = KY_TRY(strict_color(obj, "winner"));
  return s;
}

// An absent or null player gives an empty optional, while a player object without `aiLevel` gives
// a present one with no level. snapshot_from_event treats both as not the AI.
Result<std::optional<BoardGamePlayer>> read_player(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<BoardGamePlayer>();
  if (!v->is_object()) return failf("invalid type: {}, expected a player for `{}`", json::type_name(*v), key);
  BoardGamePlayer p;
  const Value* level = member(*v, "aiLevel");
  if (level && !level->is_null()) {
    // Sign and range are checked before the cast to eight bits, which would otherwise wrap: 8
    // passes, while 256 (which would become 0) and -1 are errors.
    if (!level->is_number_unsigned() || level->get<uint64_t>() > 255)
      return fail("invalid value for `aiLevel`, expected u8");
    p.ai_level = static_cast<uint8_t>(level->get<uint64_t>());
  }
  return std::optional<BoardGamePlayer>(p);
}

// Valid JSON that is an array or a bare value fails here, so the record readers can look up keys
// at once.
Result<Value> parse_object(std::string_view text) {
  Value v = KY_TRY(json::parse(text));
  if (!v.is_object()) return failf("invalid type: {}, expected an object", json::type_name(v));
  return v;
}

// Copies each move, because the snapshot outlives the event whose text the views point into.
std::vector<std::string> split_moves(std::string_view moves) {
  std::vector<std::string> out;
  for (std::string_view move : strings::split_ascii_space(moves)) out.emplace_back(move);
  return out;
}

// Expects a status outside 2xx; both callers check that first. 408 and 429 are picked out of the
// 4xx range because is_transient counts their kinds as worth a retry. Whatever is not named, a 3xx
// included, falls to Client: 503 gives Server, 400 gives Client.
LichessRequestErrorKind classify_status(long status) {
  if (status == 401 || status == 403) return LichessRequestErrorKind::Authentication;
  if (status == 404) return LichessRequestErrorKind::NotFound;
  if (status == 408) return LichessRequestErrorKind::Timeout;
  if (status == 429) return LichessRequestErrorKind::RateLimited;
  if (status >= 500 && status <= 599) return LichessRequestErrorKind::Server;
  return LichessRequestErrorKind::Client;
}

std::string_view requested_color_text(LichessRequestedColor c) { return lichess_state::to_string(c); }

}  // namespace

std::string builtin_base_url() { return build::kLichessBaseUrl; }

namespace {
struct BaseUrlSlot {
  std::mutex mu;
  std::string url = builtin_base_url();
};
// Built on first use, so it does not depend on the order in which static objects of other files
// are set up. The language guarantees a single initialization even when threads arrive together.
BaseUrlSlot& base_url_slot() {
  static BaseUrlSlot slot;
  return slot;
}
}  // namespace

// Returns a copy made under the lock; a reference could be read while a replacement is being
// assigned. A Client made earlier holds its own copy and does not see a later replacement.
std::string service_base_url() {
  BaseUrlSlot& slot = base_url_slot();
  std::lock_guard lock(slot.mu);
  return slot.url;
}

void replace_service_base_url(std::string base_url) {
  BaseUrlSlot& slot = base_url_slot();
  std::lock_guard lock(slot.mu);
  slot.url = std::move(base_url);
}

bool service_url_allowed(std::string_view base_url) { return http::secure_or_local_url(base_url, true); }

Error insecure_service_error(std::string_view base_url) {
  return Error(fmt::format("Lichess address {} is refused: it must use https (plain http only to this machine)",
                           strings::terminal_safe(base_url)));
}

std::string_view to_string(LichessPlayerColor c) { return c == LichessPlayerColor::White ? "white" : "black"; }

std::optional<LichessPlayerColor> player_color_from_api_value(std::string_view text) {
  std::string s = ascii_lower(strings::trim_white_space(text));
  if (s == "white") return LichessPlayerColor::White;
  if (s == "black") return LichessPlayerColor::Black;
  return std::nullopt;
}

std::string_view to_string(LichessRequestErrorKind k) {
  switch (k) {
    case LichessRequestErrorKind::Timeout: return "timeout";
    case LichessRequestErrorKind::Network: return "network";
    case LichessRequestErrorKind::RateLimited: return "rate_limited";
    case LichessRequestErrorKind::Server: return "server";
    case LichessRequestErrorKind::Authentication: return "authentication";
    case LichessRequestErrorKind::NotFound: return "not_found";
    case LichessRequestErrorKind::Client: return "client";
    case LichessRequestErrorKind::Insecure: return "insecure";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new kind is not handled.
  return "client";
}

// ---------------------------------------------------------------- errors

bool LichessRequestError::is_transient() const {
  // Authentication, NotFound, Client and Insecure are left out because the same request, sent
  // again, would be expected to meet the same refusal.
  return kind == LichessRequestErrorKind::Timeout || kind == LichessRequestErrorKind::Network ||
         kind == LichessRequestErrorKind::RateLimited || kind == LichessRequestErrorKind::Server;
}

// The order of the tests decides the kind. A timeout wins over any status already received; then a
// 503 whose body broke off is Server, while status 0, or a 200 with a broken body, is Network.
// retry_after and service_text stay empty on this path, even for a 429.
LichessRequestError LichessRequestError::from_transport(std::string_view context, const http::TransportError& error) {
  LichessRequestError e;
  if (error.kind == http::ErrorKind::Timeout)
    e.kind = LichessRequestErrorKind::Timeout;
  else if (error.status != 0 && (error.status < 200 || error.status > 299))
    e.kind = classify_status(error.status);  // an error status whose body then failed
  else
    e.kind = LichessRequestErrorKind::Network;
  e.message = fmt::format("{}: {}", context, error.message);
  e.source = error;
  return e;
}

// An empty result means an ordinary error, such as a reply that did not parse. Code that decides
// on a retry by kind has to handle that case too.
std::optional<LichessRequestErrorKind> LichessError::kind() const {
  if (auto* r = request_error()) return r->kind;
  return std::nullopt;
}

std::optional<std::chrono::seconds> LichessError::retry_after() const {
  if (auto* r = request_error()) return r->retry_after;
  return std::nullopt;
}

std::optional<std::string> LichessError::service_text() const {
  if (auto* r = request_error()) return r->service_text;
  return std::nullopt;
}

std::string LichessError::message() const {
  if (auto* r = request_error()) return r->message;
  // With the request error ruled out, the variant holds its other alternative, so this std::get
  // finds an Error.
  return std::get<Error>(value_).message();
}

// Kind, delay and service text are lost in this conversion, so a decision that needs them has to
// be made before it.
Error LichessError::to_error() const {
  if (auto* r = request_error()) return Error(r->message);  // the transport text is already in the message
  return std::get<Error>(value_);
}

// HTTP also allows a date in this header. A date is not a plain number, so it gives nothing, the
// same as a missing header.
std::optional<std::chrono::seconds> parse_retry_after(std::optional<std::string> header) {
  if (!header) return std::nullopt;
  const std::optional<uint64_t> parsed = strings::parse_unsigned<uint64_t>(strings::trim_white_space(*header));
  if (!parsed) return std::nullopt;
  const uint64_t n = *parsed;
  // std::chrono::seconds holds 63 bits; a longer delay is as good as forever.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::chrono::seconds::max().count());
  // The cap comes before the cast to the signed count: 2^63 would otherwise turn negative, and a
  // caller would see a delay already past. A value such as 60 goes through unchanged.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(n > kMax ? kMax : n));
}

namespace {

// Gives nothing when the body is not a JSON object, when `error` is not a string, or when the text
// is blank once cleaned, so callers never append an empty reason.
std::optional<std::string> service_error_text(std::string_view body, const http::Request* sent) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  std::string said = it->get<std::string>();
  // Taken out of the text as it reads once its escapes are undone, which
  // could hide a secret from a look at the body's bytes; and before it is
  // cut short, which could leave a part of one.
  if (sent) said = http::redact_request_secrets(std::move(said), *sent);
  // One line, safe for a terminal, short enough for a status line.
  std::string text = strings::terminal_safe(said);
  // Without a newline, find gives npos and substr keeps the whole text. The cut comes before the
  // trim, so a text that starts with a newline has an empty first line and yields no reason. The
  // result is copied into a string at once because the trimmed view points into the temporary from
  // substr.
  text = std::string(strings::trim_white_space(text.substr(0, text.find('\n'))));
  for (char& c : text)
    if (c == '\t') c = ' ';
  text = strings::shorten(text, kMaxErrorTextBytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Only a 4xx has its body read for a reason; other statuses end with the phrase. A 404 whose body
// is {"error": "No such game"} gives "Lichess returned HTTP 404 Not Found: No such game".
std::string refusal_text(const http::Response& response, const http::Request* sent) {
  std::string_view phrase = http::reason_phrase(response.status);
  std::string message = fmt::format("Lichess returned HTTP {} {}", response.status,
                                    phrase.empty() ? std::string_view("<unknown status code>") : phrase);
  if (response.status >= 400 && response.status <= 499)
    if (auto said = service_error_text(response.body, sent)) message += ": " + *said;
  return message;
}

// A redirect status that reaches this point is a failure too, of kind Client. With `sent` null
// nothing is taken out of the service's text, so a caller whose request carries a token or login
// code must pass that request.
LichessResult<http::Response> ensure_success(std::string_view context, http::Response response,
                                             const http::Request* sent) {
  if (response.status >= 200 && response.status <= 299) return response;
  LichessRequestError e;
  e.kind = classify_status(response.status);
  e.retry_after = parse_retry_after(response.header("retry-after"));
  e.message = fmt::format("{}: {}", context, refusal_text(response, sent));
  // The message already contains this text; it is kept apart so a caller can show the reason
  // without the context and status in front of it.
  if (response.status >= 400 && response.status <= 499) e.service_text = service_error_text(response.body, sent);
  return std::unexpected(LichessError(std::move(e)));
}

// ---------------------------------------------------------------- records

Result<ChallengeAiResponse> parse_challenge_response(std::string_view body) {
  Value v = KY_TRY(parse_object(body));
  ChallengeAiResponse r;
  r.id = KY_TRY(required_text(v, "id"));
  r.player = KY_TRY(lenient_color(v, "player"));
  return r;
}

Result<OAuthTokenResponse> parse_token_response(std::string_view body) {
  Value v = KY_TRY(parse_object(body));
  OAuthTokenResponse r;
  r.access_token = KY_TRY(required_text(v, "access_token"));
  return r;
}

// One bad entry fails the whole reply, and no partial list is returned. An empty `nowPlaying`
// gives an empty vector, so having no games stays distinct from an unreadable reply.
Result<std::vector<OngoingGame>> parse_ongoing_games(std::string_view body) {
  Value v = KY_TRY(parse_object(body));
  const Value* list = member(v, "nowPlaying");
  if (!list) return fail("missing field `nowPlaying`");
  if (!list->is_array()) return failf("invalid type: {}, expected a list for `nowPlaying`", json::type_name(*list));
  std::vector<OngoingGame> out;
  for (const Value& item : *list) {
    if (!item.is_object()) return failf("invalid type: {}, expected a game", json::type_name(item));
    OngoingGame g;
    g.game_id = KY_TRY(required_text(item, "gameId"));
    g.color = KY_TRY(lenient_color(item, "color"));
    // More lenient than read_player: a missing opponent, or a level of another type or above 255,
    // leaves ai_level empty, and the game is still listed.
    if (const Value* opponent = member(item, "opponent"); opponent && opponent->is_object()) {
      const Value* ai = member(*opponent, "ai");
      if (ai && ai->is_number_unsigned() && ai->get<uint64_t>() <= 255) g.ai_level = static_cast<uint8_t>(ai->get<uint64_t>());
    }
    out.push_back(std::move(g));
  }
  return out;
}

// `type` is required and picks the record. For a type other than the two handled here the
// remaining keys are not looked at, so a chat line, for one, cannot end a stream by its shape.
Result<BoardStreamEvent> parse_stream_event(std::string_view line) {
  Value v = KY_TRY(parse_object(line));
  std::string type = KY_TRY(required_text(v, "type"));
  if (type == "gameFull") {
    GameFullEvent e;
    e.id = KY_TRY(required_text(v, "id"));
    e.player = KY_TRY(lenient_color(v, "player"));
    e.white = KY_TRY(read_player(v, "white"));
    e.black = KY_TRY(read_player(v, "black"));
    const Value* state = member(v, "state");
    if (!state) return fail("missing field `state`");
    e.state = KY_TRY(read_state(*state));
    return BoardStreamEvent(std::move(e));
  }
  // In this event the state's fields sit beside `type`, so the whole object is read, not a member
  // of it.
  if (type == "gameState") return BoardStreamEvent(GameStateEvent{KY_TRY(read_state(v))});
  return BoardStreamEvent(OtherEvent{});
}

// A full event names its game and may tell the player's side. A state event has neither: the
// requested id fills game_id and player_color stays empty, so a caller that needs the side must
// keep it from the full event.
std::optional<BoardGameSnapshot> snapshot_from_event(const BoardStreamEvent& event, std::string_view requested_game_id) {
  if (const auto* full = std::get_if<GameFullEvent>(&event)) {
    BoardGameSnapshot s;
    s.game_id = full->id;
    s.moves = split_moves(full->state.moves);
    s.status = full->state.status;
    s.winner = full->state.winner;
    if (full->player) {
      s.player_color = full->player;
    } else {
      // Without `player`, the side follows from the AI's seat: if white has aiLevel 3 and black
      // has none, the player is Black. When both or neither have a level, player_color stays
      // empty. The test is whether a level is present, not its value, so level 0 counts as well.
      bool white_ai = full->white && full->white->ai_level;
      bool black_ai = full->black && full->black->ai_level;
      if (white_ai && !black_ai) s.player_color = LichessPlayerColor::Black;
      if (black_ai && !white_ai) s.player_color = LichessPlayerColor::White;
    }
    return s;
  }
  if (const auto* st = std::get_if<GameStateEvent>(&event)) {
    BoardGameSnapshot s;
    s.game_id = std::string(requested_game_id);
    s.moves = split_moves(st->state.moves);
    s.status = st->state.status;
    s.winner = st->state.winner;
    return s;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- requests

std::string service_url(std::string_view base_url, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Only the path is stripped here. A base that still ends in a slash would give two in a row;
  // Client's constructor removes them beforehand.
  return fmt::format("{}/{}", base_url, path);
}

// Escapes byte by byte, so a character outside ASCII becomes several escapes. "a/b" gives "a%2Fb",
// and since the dot is not in the plain set, ".." gives "%2E%2E".
std::string path_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative signed char, a byte above 127 would shift to a
  // negative index into kHex. Byte 0xC3 splits into 12 and 3 and is written "%C3".
  for (unsigned char c : value) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Adds no Authorization header, so it also suits requests without a token; Client::request adds
// that header itself.
http::Request client_request(std::string method, std::string url, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds overall) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.emplace_back("User-Agent", std::string(kUserAgent));
  // One limit on each wait (for the response, then for more of its body), and
  // one on the whole call, so a reply fed a byte at a time cannot hold a
  // worker for good.
  req.timeout = overall;
  // A request can thus fail well before `overall`: by default, 12 seconds of silence end it, while
  // a reply that keeps arriving may take up to 30.
  req.connect_timeout = timeout;
  req.idle_timeout = timeout;
  // Redirects are followed as browsers do. libcurl sends a custom Authorization
  // header only to the origin (host, port and scheme) the request began with.
  req.follow_redirects = true;
  return req;
}

// Trailing slashes go once, here, so that service_url can join with a single one. The address is
// not judged yet: an insecure one shows up as an Insecure error when a call is about to send.
Client::Client(std::string base_url, std::chrono::milliseconds timeout, std::chrono::milliseconds overall)
    : base_url_(std::move(base_url)), timeout_(timeout), overall_(overall) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

// Puts the token in the request without looking at the address. The result must therefore go out
// through send, or after address_allowed(), as in the two stream calls.
http::Request Client::request(std::string method, std::string_view path, std::string_view token) const {
  http::Request req = client_request(std::move(method), service_url(base_url_, path), timeout_, overall_);
  req.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  return req;
}

LichessResult<void> Client::address_allowed() const {
  if (service_url_allowed(base_url_)) return {};
  LichessRequestError e;
  e.kind = LichessRequestErrorKind::Insecure;
  e.message = insecure_service_error(base_url_).message();
  return std::unexpected(LichessError(std::move(e)));
}

// The address is checked before anything leaves. A failed transfer and a status outside 2xx then
// both become a LichessError, so callers see a response only when it succeeded. `req` is handed on
// so that its token can be taken out of a refusal that quotes it.
LichessResult<http::Response> Client::send(std::string_view context, const http::Request& req) const {
  if (auto allowed = address_allowed(); !allowed) return std::unexpected(std::move(allowed.error()));
  auto response = http::send(req);
  if (!response) return std::unexpected(LichessError(LichessRequestError::from_transport(context, response.error())));
  return ensure_success(context, std::move(*response), &req);
}

LichessResult<ChallengeAiResponse> Client::start_ai_game(std::string_view token, uint8_t level,
                                                         LichessRequestedColor color) const {
  // Checked before a request is built, so a bad level costs no network call and gives an error
  // without a kind: 1 and 8 pass, 0 and 9 do not.
  if (level < 1 || level > 8) return std::unexpected(LichessError(Error("Lichess AI level must be between 1 and 8")));
  http::Request req = request("POST", "/api/challenge/ai", token);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::form_encode(
      {{"level", std::to_string(level)}, {"color", std::string(requested_color_text(color))}, {"days", "3"}});
  // A failed send returns from here with its kind intact. A reply that fails to parse below gives
  // an error without a kind, yet the service may already have created the game, so repeating the
  // call could start a second one.
  http::Response response = LICHESS_TRY(send("create Lichess AI game", req));
  auto parsed = parse_challenge_response(response.body);
  if (!parsed)
    return std::unexpected(LichessError(std::move(parsed.error()).context("failed to parse Lichess AI challenge response")));
  return std::move(*parsed);
}

LichessResult<std::vector<OngoingGame>> Client::ongoing_games(std::string_view token) const {
  // An account with more games than `nb` gets a list of 50, and nothing in the result marks it as
  // cut short.
  http::Request req = request("GET", "/api/account/playing?nb=50", token);
  http::Response response = LICHESS_TRY(send("list ongoing Lichess games", req));
  auto parsed = parse_ongoing_games(response.body);
  if (!parsed)
    return std::unexpected(LichessError(std::move(parsed.error()).context("failed to parse Lichess ongoing games")));
  return std::move(*parsed);
}

namespace {

std::string board_stream_path(std::string_view game_id) { return "/api/board/game/stream/" + path_segment(game_id); }

// One line of a board stream: the game's state when the line carries one. A
// line that is not UTF-8 or not a stream event ends the stream as its failure;
// a blank line (the service keeping the stream alive) carries nothing.
Result<std::optional<BoardGameSnapshot>> read_stream_line(std::string_view raw, std::string_view game_id) {
  if (!unicode::is_valid_utf8(raw)) return fail("stream did not contain valid UTF-8");
  std::string_view line = strings::trim_white_space(raw);
  // Success with an empty optional means there is nothing to report and reading goes on. Events of
  // other types give the same through snapshot_from_event.
  if (line.empty()) return std::optional<BoardGameSnapshot>();
  auto event = parse_stream_event(line);
  if (!event) return fail(std::move(event.error()).context("failed to parse Lichess board stream event"));
  return snapshot_from_event(*event, game_id);
}

// How a stream ended: the request's own failure, a failed read once the stream
// had begun, a refusal by status (its body cleared of the request's own
// secrets), or the failure a line gave.
LichessResult<void> stream_outcome(std::string_view context, const http::Request& req,
                                   std::expected<http::Response, http::TransportError> response,
                                   std::optional<Error> line_failure) {
  // A stream that breaks after a 2xx status gives an error without a kind, even when the cause was
  // a timeout. Only a failure before that is classified by from_transport.
  if (!response) {
    const http::TransportError& e = response.error();
    // Once the stream has begun, a failure is a failed read of it, not of the request.
    if (e.status >= 200 && e.status <= 299) return std::unexpected(LichessError(Error(e.message)));
    return std::unexpected(LichessError(LichessRequestError::from_transport(context, e)));
  }
  // The status is judged before line_failure, so a refusal such as 404 is reported with its kind
  // even if a line has failed as well.
  LICHESS_TRY(ensure_success(context, std::move(*response), &req));
  if (line_failure) return std::unexpected(LichessError(std::move(*line_failure)));
  return {};
}

}  // namespace

// Reading stops at the first line that carries a state or fails, or at the line limit. The
// callback leaves its findings in the locals it captures by reference, and they are examined after
// the blocking send has returned.
LichessResult<BoardGameSnapshot> Client::stream_snapshot(std::string_view token, std::string_view game_id) const {
  if (auto allowed = address_allowed(); !allowed) return std::unexpected(std::move(allowed.error()));
  http::Request req = request("GET", board_stream_path(game_id), token);
  req.max_response_bytes = kMaxStreamLineBytes;

  size_t lines = 0;
  std::optional<BoardGameSnapshot> snapshot;
  std::optional<Error> failure;
  auto on_line = [&](std::string_view raw) {
    ++lines;
    auto state = read_stream_line(raw, game_id);
    if (!state) {
      failure = std::move(state.error());
      return false;
    }
    if (*state) {
      snapshot = std::move(*state);
      return false;
    }
    // The counter was already raised for this line: at the seventh, 7 < 8 reads on; the eighth
    // returns false and leaves `snapshot` empty, which becomes the "yet" error below.
    return lines < kMaxStreamLines;  // blank and other lines count too
  };
  auto response = http::send_streaming(req, on_line);
  auto ended =
      stream_outcome(fmt::format("stream Lichess game {}", game_id), req, std::move(response), std::move(failure));
  // The outcome comes before the snapshot, so even a state already found is dropped if the
  // transfer reports an error. This relies on send_streaming giving a response, not an error, when
  // on_line ends the read.
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (!snapshot) return std::unexpected(LichessError(Error("Lichess stream did not include a board state yet")));
  return std::move(*snapshot);
}

LichessResult<void> Client::follow_game(std::string_view token, std::string_view game_id,
                                        const std::function<bool(const BoardGameSnapshot&)>& on_state,
                                        const std::atomic<bool>& stop) const {
  if (auto allowed = address_allowed(); !allowed) return std::unexpected(std::move(allowed.error()));
  http::Request req = request("GET", board_stream_path(game_id), token);
  // The ordinary limit, 30 seconds by default, would cut the stream short; max keeps a longer one
  // given to the constructor. The idle limit is unchanged, so the service's blank lines must
  // arrive within it or the stream ends.
  req.timeout = std::max(overall_, kStreamLimit);
  req.max_response_bytes = kMaxStreamLineBytes;

  std::optional<Error> failure;
  auto on_line = [&](std::string_view raw) {
    // The line that finds `stop` set is dropped unread, even if it carries a state. The call then
    // ends the same way as when the service closes the stream, so a caller that must tell the two
    // apart has to look at `stop` itself.
    if (stop.load()) return false;
    auto state = read_stream_line(raw, game_id);
    if (!state) {
      failure = std::move(state.error());
      return false;
    }
    // on_state runs in the middle of the transfer, so a slow one delays the next line. The
    // snapshot it gets is a local of this callback: whatever is to be kept must be copied.
    return *state ? on_state(**state) : true;
  };
  auto response = http::send_streaming(req, on_line);
  return stream_outcome(fmt::format("follow Lichess game {}", game_id), req, std::move(response), std::move(failure));
}

// Success means a 2xx status; the body is not read, so the new position has to come from the
// game's stream. After a timeout it is open whether the service received the move.
LichessResult<void> Client::play_move(std::string_view token, std::string_view game_id, std::string_view uci) const {
  http::Request req =
      request("POST", fmt::format("/api/board/game/{}/move/{}", path_segment(game_id), path_segment(uci)), token);
  LICHESS_TRY(send(fmt::format("submit move {} to Lichess", uci), req));
  return {};
}

// `action` serves both as the last path segment and as the start of the error context: "resign"
// fails with a message beginning "resign Lichess game: ".
LichessResult<void> Client::post_board_game_action(std::string_view token, std::string_view game_id,
                                                   std::string_view action) const {
  http::Request req =
      request("POST", fmt::format("/api/board/game/{}/{}", path_segment(game_id), path_segment(action)), token);
  LICHESS_TRY(send(fmt::format("{} Lichess game", action), req));
  return {};
}

}  // namespace kelpyard::lichess
