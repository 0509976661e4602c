// The Board API client: the only code that talks to the Lichess service during
// play. Blocking calls (create an AI game, list the account's ongoing games,
// read or follow a game's state, submit a move, resign or abort), each with a
// request of its own, so calls share no
// connection and may run at once on different worker threads.
//
// The token goes only into the Authorization header: never into a message, and
// never to another host when the service redirects.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "lichess/state.h"

namespace kelpyard::lichess {

using lichess_state::LichessRequestedColor;

// The base URL built in (a build setting).
std::string builtin_base_url();
// The base URL the program plays against: the built-in one, unless a test
// executable replaced it once before dispatch. The shipped executable never
// replaces it.
std::string service_base_url();
void replace_service_base_url(std::string base_url);

// Whether the token may go to this base URL: https, or plain http only to
// this machine (localhost or a loopback address), the rule the account's
// service address follows too.
bool service_url_allowed(std::string_view base_url);
// "Lichess address {} is refused: it must use https (plain http only to this machine)"
Error insecure_service_error(std::string_view base_url);

inline constexpr std::string_view kUserAgent = "kelpyard/0.1";
inline constexpr std::chrono::milliseconds kTimeout{12000};
// The whole of one request, however its reply trickles in.
inline constexpr std::chrono::milliseconds kRequestLimit{30000};
// The whole of one followed game stream, which is then opened again.
inline constexpr std::chrono::milliseconds kStreamLimit{600000};

// A side as the service names it.
enum class LichessPlayerColor : uint8_t { White, Black };
std::string_view to_string(LichessPlayerColor c);
// The lenient reading: trimmed and lowered "white" or "black"; anything else absent.
std::optional<LichessPlayerColor> player_color_from_api_value(std::string_view text);

// Insecure: the request was not sent, because the service's address would
// carry the token in clear (see service_url_allowed).
enum class LichessRequestErrorKind : uint8_t {
  Timeout,
  Network,
  RateLimited,
  Server,
  Authentication,
  NotFound,
  Client,
  Insecure
};
std::string_view to_string(LichessRequestErrorKind k);

// A failed Board API request, classified so callers can decide on a retry.
struct LichessRequestError {
  LichessRequestErrorKind kind = LichessRequestErrorKind::Network;
  std::optional<std::chrono::seconds> retry_after;
  std::string message;  // the whole text, context included
  std::optional<http::TransportError> source;
  // For a 4xx: the service's own `error` text (one line, terminal-safe,
  // without the request's secrets), to show the user as the reason.
  std::optional<std::string> service_text;

  // Timeout, Network, RateLimited and Server.
  bool is_transient() const;

  static LichessRequestError from_transport(std::string_view context, const http::TransportError& error);
};

// What a call returns on failure: a classified request error, or an ordinary
// error without a kind (a reply that does not parse, a stream without a board
// state, a level out of range).
class LichessError {
 public:
  LichessError(LichessRequestError e) : value_(std::move(e)) {}  // NOLINT: implicit by design
  LichessError(Error e) : value_(std::move(e)) {}                 // NOLINT

  // The request error inside, or null for an error without a kind.
  const LichessRequestError* request_error() const { return std::get_if<LichessRequestError>(&value_); }
  std::optional<LichessRequestErrorKind> kind() const;
  std::optional<std::chrono::seconds> retry_after() const;
  // The service's own words in a 4xx refusal, when it gave some.
  std::optional<std::string> service_text() const;
  // The outermost message.
  std::string message() const;
  // As the program's ordinary error (for reporting).
  Error to_error() const;

 private:
  std::variant<LichessRequestError, Error> value_;
};

template <typename T>
using LichessResult = std::expected<T, LichessError>;

// The reply to the AI challenge.
struct ChallengeAiResponse {
  std::string id;
  std::optional<LichessPlayerColor> player;
  friend bool operator==(const ChallengeAiResponse&, const ChallengeAiResponse&) = default;
};

// One of the account's ongoing games, as the service lists them.
struct OngoingGame {
  std::string game_id;
  std::optional<LichessPlayerColor> color;  // the player's side
  std::optional<uint8_t> ai_level;          // set when the opponent is the AI
  friend bool operator==(const OngoingGame&, const OngoingGame&) = default;
};

// The reply to the OAuth token exchange.
struct OAuthTokenResponse {
  std::string access_token;
};

// One read of a game's state, from the first full or state event of its stream.
struct BoardGameSnapshot {
  std::string game_id;
  std::vector<std::string> moves;
  std::string status;
  std::optional<LichessPlayerColor> player_color;
  std::optional<LichessPlayerColor> winner;
  friend bool operator==(const BoardGameSnapshot&, const BoardGameSnapshot&) = default;
};

// One line of the game stream.
struct BoardGamePlayer {
  std::optional<uint8_t> ai_level;
};
struct BoardGameState {
  std::string moves;
  std::string status;
  std::optional<LichessPlayerColor> winner;
};
struct GameFullEvent {
  std::string id;
  std::optional<LichessPlayerColor> player;
  std::optional<BoardGamePlayer> white;
  std::optional<BoardGamePlayer> black;
  BoardGameState state;
};
struct GameStateEvent {
  BoardGameState state;
};
struct OtherEvent {};
using BoardStreamEvent = std::variant<GameFullEvent, GameStateEvent, OtherEvent>;

// The readers of the service's records. Keys they don't know are ignored; a
// missing required key or a value of the wrong type is an error.
Result<ChallengeAiResponse> parse_challenge_response(std::string_view body);
Result<OAuthTokenResponse> parse_token_response(std::string_view body);
// {"nowPlaying": [{"gameId": ..., "color": ..., "opponent": {"ai": level}}, ...]}
Result<std::vector<OngoingGame>> parse_ongoing_games(std::string_view body);
Result<BoardStreamEvent> parse_stream_event(std::string_view line);
// The snapshot a full or state event gives; nullopt for other events.
std::optional<BoardGameSnapshot> snapshot_from_event(const BoardStreamEvent& event, std::string_view requested_game_id);

// The request settings every call uses: a fresh request, the 12-second wait
// for the response and for each further piece of its body, the 30-second limit
// on the whole request, the user agent.
http::Request client_request(std::string method, std::string url, std::chrono::milliseconds timeout = kTimeout,
                             std::chrono::milliseconds overall = kRequestLimit);
// The URL of a path on the service: "{base}/{path without leading slashes}".
std::string service_url(std::string_view base_url, std::string_view path);
// A path segment from a game id, move or action, percent-encoded so that no
// value can add segments or be read as "." or "..".
std::string path_segment(std::string_view value);

// The response when its status is 2xx; otherwise the classified error, with
// the delay of its "retry-after" header and, for a 4xx, the service's own
// `error` text (one line, terminal-safe, cut short). A refusal may quote the
// request it refuses: with `sent`, that request's own secrets (its token, a
// login's code and verifier) are taken out of the text.
LichessResult<http::Response> ensure_success(std::string_view context, http::Response response,
                                             const http::Request* sent = nullptr);
// "Lichess returned HTTP 400 Bad Request", followed for a 4xx by ": " and the
// service's `error` text when the body has one, without `sent`'s secrets.
std::string refusal_text(const http::Response& response, const http::Request* sent = nullptr);
// "retry-after" as whole seconds: digits only after trimming.
std::optional<std::chrono::seconds> parse_retry_after(std::optional<std::string> header);

// The Board API at one base URL. Holds no connection: each call builds its own
// request, so a Client may be shared by threads.
class Client {
 public:
  explicit Client(std::string base_url, std::chrono::milliseconds timeout = kTimeout,
                  std::chrono::milliseconds overall = kRequestLimit);

  const std::string& base_url() const { return base_url_; }

  LichessResult<ChallengeAiResponse> start_ai_game(std::string_view token, uint8_t level,
                                                   LichessRequestedColor color) const;
  // The account's ongoing games (at most 50).
  LichessResult<std::vector<OngoingGame>> ongoing_games(std::string_view token) const;
  // Reads the stream's first lines only (at most 8), then closes the connection.
  LichessResult<BoardGameSnapshot> stream_snapshot(std::string_view token, std::string_view game_id) const;
  // Follows the game's stream for as long as it stays open: every board state
  // (the first full event, then each state event) goes to `on_state` as it
  // arrives. Ends when `on_state` returns false or `stop` is set (seen at the
  // next line; the service sends blank lines to keep a stream alive), when
  // the service ends the stream (success), or with the error that broke it.
  // The whole stream is limited too (kStreamLimit); the caller opens it again.
  LichessResult<void> follow_game(std::string_view token, std::string_view game_id,
                                  const std::function<bool(const BoardGameSnapshot&)>& on_state,
                                  const std::atomic<bool>& stop) const;
  LichessResult<void> play_move(std::string_view token, std::string_view game_id, std::string_view uci) const;
  // `action` is "resign" or "abort".
  LichessResult<void> post_board_game_action(std::string_view token, std::string_view game_id,
                                             std::string_view action) const;

 private:
  http::Request request(std::string method, std::string_view path, std::string_view token) const;
  // The refusal to send anything to an address that would carry the token in clear.
  LichessResult<void> address_allowed() const;
  LichessResult<http::Response> send(std::string_view context, const http::Request& req) const;

  std::string base_url_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds overall_;
};

}  // namespace kelpyard::lichess
