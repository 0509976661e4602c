/*
 * Holds the saved record of one Lichess game: its text rules, its scope, its consistency checks
 * and its JSON form. A scope is built from environment variables or the working directory, a new
 * record is created around it, and validate() decides whether the fields agree with each other.
 * encode_record() turns a record into JSON text and decode_record() turns text back into a record,
 * checking the schema version first. Encoding and decoding check form only, so a caller that
 * relies on the record's invariants has to run validate() itself. The enumeration name tables are
 * shared by both directions, which keeps written and accepted spellings the same.
 */
#include "lichess/state.h"

#include <array>
#include <limits>
#include <span>
#include <system_error>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "chess/session.h"
#include "hooks/event_file.h"

namespace kelpyard::lichess_state {

namespace {

// The position of a name in each of these tables is the numeric value of its enumerator: name_of()
// indexes by the value and the readers cast the found position back. Reordering a table or its
// enum changes the meaning of stored files, so new names belong in the same place in both.
constexpr std::array<std::string_view, 3> kRequestedColor = {"white", "black", "random"};
constexpr std::array<std::string_view, 2> kAssignedColor = {"white", "black"};
constexpr std::array<std::string_view, 4> kDisposition = {"active", "offline", "retry", "closed"};
constexpr std::array<std::string_view, 5> kSafeExitDisposition = {"none", "retained", "request_pending",
                                                                  "awaiting_terminal", "closed"};
constexpr std::array<std::string_view, 2> kSafeExitAction = {"resign", "abort"};
constexpr std::array<std::string_view, 5> kOutcome = {"player_win", "player_loss", "draw", "aborted", "unknown"};
constexpr std::array<std::string_view, 7> kReason = {"checkmate", "stalemate", "resignation", "timeout",
                                                     "draw",      "aborted",   "other"};

// A value beyond the table gives "unknown" instead of reading past the array. Only kOutcome lists
// that word as a real name, so for the other enums such text is refused when the file is read
// back.
template <size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, uint8_t v) {
  return v < N ? names[v] : std::string_view("unknown");
}

// Plain range tests keep this independent of the locale, and bytes outside ASCII fail all three
// ranges whether char is signed or not.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the bare unexpected value so that it converts both to Status and to a Result of another
// type. The message carries the kind of identifier and leaves out the rejected text.
std::unexpected<Error> identifier_error(std::string_view name) {
  return failf("persisted Lichess {} identifier is invalid", name);
}

}  // namespace

// These spellings are also the stored file form, so changing one makes existing files unreadable.
std::string_view to_string(LichessRequestedColor v) { return name_of(kRequestedColor, static_cast<uint8_t>(v)); }
std::string_view to_string(LichessAssignedColor v) { return name_of(kAssignedColor, static_cast<uint8_t>(v)); }
std::string_view to_string(LichessDisposition v) { return name_of(kDisposition, static_cast<uint8_t>(v)); }
std::string_view to_string(LichessSafeExitDisposition v) {
  return name_of(kSafeExitDisposition, static_cast<uint8_t>(v));
}
std::string_view to_string(LichessSafeExitAction v) { return name_of(kSafeExitAction, static_cast<uint8_t>(v)); }
std::string_view to_string(LichessTerminalOutcome v) { return name_of(kOutcome, static_cast<uint8_t>(v)); }
std::string_view to_string(LichessTerminalReason v) { return name_of(kReason, static_cast<uint8_t>(v)); }

// ---------------------------------------------------------------- text rules

bool is_identifier(std::string_view text) {
  // The limit counts bytes, from 1 to 128. With the character set below, "game:ab_1.2" passes
  // while "a/b" and "a b" do not, so an identifier has no path separator or white space.
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  return true;
}

Status required_identifier(std::string_view name, std::string_view text) {
  if (!is_identifier(text)) return identifier_error(name);
  return {};
}

// Absent text and text of only white space both succeed as no value; anything else is trimmed
// before it is checked. " abc " gives "abc", while "a b" is an error because the inner space
// remains.
Result<std::optional<std::string>> optional_identifier(std::string_view name,
                                                       const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  std::string_view trimmed = strings::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  if (!is_identifier(trimmed)) return identifier_error(name);
  return std::optional<std::string>(std::string(trimmed));
}

// Narrower than an identifier: at most 64 bytes, and neither '.' nor ':' is accepted. It checks
// the form only, so a status name this program has not met still passes.
bool is_remote_status_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

// Checks the shape of a move, not whether it is legal or even changes square. "e2e4" and "e7e8q"
// pass; "e7e8k", "e9e4" and an upper-case "E2E4" do not.
bool is_uci_move_text(std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return false;
  auto file = [](char c) { return c >= 'a' && c <= 'h'; };
  auto rank = [](char c) { return c >= '1' && c <= '8'; };
  if (!file(text[0]) || !rank(text[1]) || !file(text[2]) || !rank(text[3])) return false;
  // The fifth character is the promotion piece, in lower case; king and pawn are not choices.
  if (text.size() == 5) {
    char p = text[4];
    return p == 'b' || p == 'n' || p == 'q' || p == 'r';
  }
  return true;
}

// Closed is defined as not in play, so any status the in-play test does not list counts as the end
// of the game.
bool remote_status_is_closed(std::string_view text) { return !chess_puzzle::lichess_status_in_play(text); }

// Takes the scope out of the file name alone: "/tmp/codex-abc.json" gives "abc". The stem loses
// only the last extension, so "codex-a.b.json" gives "a.b". A bare "codex-" leaves an empty rest,
// which is not an identifier and gives no scope.
std::optional<std::string> scope_from_event_file(const fs::path& path) {
  std::string stem = path.stem().string();
  if (stem.empty()) return std::nullopt;
  constexpr std::string_view kPrefix = "codex-";
  if (stem.size() < kPrefix.size() || !stem.starts_with(kPrefix)) return std::nullopt;
  std::string rest = stem.substr(kPrefix.size());
  if (!is_identifier(rest)) return std::nullopt;  // also refuses bytes that are not ASCII
  return rest;
}

uint64_t now_unix_ms() {
  const int64_t ms = time::now_unix_ms();
  // A clock set before 1970 would wrap to a huge value in the cast, so it is clamped to 0. As a
  // start time, 0 also makes validate() skip the duration check.
  return ms <= 0 ? 0 : static_cast<uint64_t>(ms);
}

// ---------------------------------------------------------------- scope

Result<LichessScope> LichessScope::from_environment() {
  std::optional<std::string> project = process::env_utf8("KELPYARD_PROJECT_ID");
  std::optional<std::string> event_file = process::env("KELPYARD_EVENT_FILE");
  std::optional<std::string> event_scope;
  if (event_file) event_scope = scope_from_event_file(fs::path(*event_file));

  // The sources in order of preference are the project variable, the event file's name and the
  // working directory. The directory is consulted only when the first is unset or empty and the
  // second gives nothing.
  std::optional<std::string> candidate;
  if (project && !project->empty()) {
    candidate = project;
  } else if (!event_scope) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("could not derive standalone Lichess project scope");
    candidate = KY_TRY(hooks::scoped_project_id("codex", cwd, "standalone"));
  }

  std::optional<std::string> session = process::env_utf8("KELPYARD_SESSION_ID");
  std::optional<std::string> correlation = process::env_utf8("KELPYARD_CHILD_CORRELATION_ID");

  // A project variable of only white space counted as set above, yet trims to nothing here. The
  // event file's scope then takes over, and without one the call fails, since the directory was
  // not tried.
  std::string scope_id = candidate ? std::string(strings::trim_white_space(*candidate)) : std::string();
  if (scope_id.empty() && event_scope) scope_id = *event_scope;
  if (scope_id.empty()) return fail("Lichess state needs a KelpYard project scope");
  // A project name with forbidden characters ends in an error here and does not fall back to the
  // event file's scope.
  KY_TRY_VOID(required_identifier("scope", scope_id));

  LichessScope scope;
  scope.scope_id = std::move(scope_id);
  scope.session_id = KY_TRY(optional_identifier("session", session));
  scope.correlation_id = KY_TRY(optional_identifier("correlation", correlation));
  return scope;
}

// ---------------------------------------------------------------- record

Result<LichessGameRecord> LichessGameRecord::create(LichessScope scope, uint8_t level, LichessRequestedColor color,
                                                    uint64_t now) {
  // Fields not set here keep their member defaults, and validate() covers those as well. A level
  // outside 1 to 8 therefore comes back as an error and no record is handed out.
  LichessGameRecord r;
  r.scope = std::move(scope);
  r.level = level;
  r.requested_color = color;
  r.started_at_unix_ms = now;
  r.updated_at_unix_ms = now;
  KY_TRY_VOID(r.validate());
  return r;
}

// Stops at the first broken rule and changes nothing. Basic field forms come first, then the two
// dispositions, then the terminal result, whose checks compare it with fields already checked
// above.
Status LichessGameRecord::validate() const {
  if (version != kSchemaVersion) return fail("persisted Lichess state uses an unsupported schema version");
  KY_TRY_VOID(required_identifier("scope", scope.scope_id));
  KY_TRY(optional_identifier("session", scope.session_id));
  KY_TRY(optional_identifier("correlation", scope.correlation_id));
  if (level < 1 || level > 8) return fail("persisted Lichess level is invalid");
  // A record may exist before its game has an identifier; a terminal result later makes the
  // identifier compulsory.
  if (game_id) KY_TRY_VOID(required_identifier("game", *game_id));
  if (!is_remote_status_text(remote_status)) return fail("persisted Lichess remote status is invalid");
  for (const auto& m : moves)
    if (!is_uci_move_text(m)) return fail("persisted Lichess move is invalid");
  if (pending_uci && !is_uci_move_text(*pending_uci)) return fail("persisted Lichess move is invalid");
  // The submitted flag describes the pending move, so whoever clears the move has to clear the
  // flag with it.
  if (!pending_uci && pending_uci_submitted) return fail("persisted Lichess pending-move state is invalid");

  // A retry time is present exactly when the disposition is Retry. Leaving that state means
  // clearing the time in the same update, or the record no longer validates.
  switch (disposition) {
    case LichessDisposition::Active:
    case LichessDisposition::Offline:
      if (next_retry_unix_ms) return fail("persisted Lichess retry timestamp is unexpected");
      break;
    case LichessDisposition::Retry:
      if (!next_retry_unix_ms) return fail("persisted Lichess retry state is incomplete");
      break;
    case LichessDisposition::Closed:
      if (next_retry_unix_ms) return fail("persisted Lichess retry timestamp is unexpected");
      if (pending_uci) return fail("closed Lichess state cannot retain a pending move");
      break;
  }

  // An action is required while a request is pending or its terminal state is awaited, and
  // forbidden for None and Retained. Closed accepts either, so the action that led there may stay
  // in the record.
  switch (safe_exit_disposition) {
    case LichessSafeExitDisposition::None:
    case LichessSafeExitDisposition::Retained:
      if (safe_exit_action) return fail("persisted Lichess safe-exit state has an unexpected action");
      break;
    case LichessSafeExitDisposition::RequestPending:
    case LichessSafeExitDisposition::AwaitingTerminal:
      if (!safe_exit_action) return fail("persisted Lichess safe-exit state is incomplete");
      break;
    case LichessSafeExitDisposition::Closed:
      // Together with the agreement check further down, this ties the two both ways: a closed safe
      // exit needs a terminal result, and a terminal result needs a closed safe exit. A closed
      // disposition alone may still have no result.
      if (disposition != LichessDisposition::Closed) return fail("persisted Lichess safe-exit state is inconsistent");
      if (!terminal_result) return fail("persisted Lichess closed safe-exit state has no terminal result");
      break;
  }

  // Without a result there is nothing to acknowledge, so both receipt fields must be unset. The
  // return also lets the rest of the function use the result without testing for it.
  if (!terminal_result) {
    if (result_recorded) return fail("persisted Lichess result receipt has no terminal result");
    if (result_recorded_at_unix_ms) return fail("persisted Lichess result receipt is incomplete");
    return {};
  }

  const LichessTerminalResult& t = *terminal_result;
  KY_TRY_VOID(required_identifier("game", t.game_id));
  if (!is_remote_status_text(t.remote_status)) return fail("persisted Lichess remote status is invalid");
  if (!remote_status_is_closed(t.remote_status)) return fail("persisted Lichess terminal result is not terminal");
  for (const auto& m : t.moves)
    if (!is_uci_move_text(m)) return fail("persisted Lichess move is invalid");
  // Each entry in the move list is one half-move: "e2e4" and "e7e5" make a ply of 2, not 1.
  if (t.ply != t.moves.size()) return fail("persisted Lichess terminal ply is invalid");

  // A win needs both colours known and equal, a loss both known and different. For a player on
  // white, a winner of black can only be a loss. Draws, aborted games and unknown outcomes are not
  // checked against the winner.
  bool winner_ok = true;
  if (t.outcome == LichessTerminalOutcome::PlayerWin)
    winner_ok = t.player_color && t.winner && *t.player_color == *t.winner;
  else if (t.outcome == LichessTerminalOutcome::PlayerLoss)
    winner_ok = t.player_color && t.winner && *t.player_color != *t.winner;
  if (!winner_ok) return fail("persisted Lichess winner mapping is invalid");

  // The result repeats parts of the record, and the copies must be equal, including every move in
  // order. A missing player colour matches only a missing assigned colour. Any update to the
  // status or moves after completion therefore has to reach both copies.
  bool agrees = game_id && *game_id == t.game_id && t.remote_status == remote_status && t.moves == moves &&
                t.player_color == assigned_color && disposition == LichessDisposition::Closed &&
                safe_exit_disposition == LichessSafeExitDisposition::Closed;
  if (!agrees) return fail("persisted Lichess terminal result does not match its game state");

  // Files without a start time are read with 0, and no duration can be derived from that.
  // Otherwise a start of 1000 and a completion of 61000 require exactly 60000; the saturating
  // subtraction gives 0 when completion lies before the start.
  if (started_at_unix_ms != 0) {
    uint64_t expected = strings::saturating_sub(t.completed_at_unix_ms, started_at_unix_ms);
    if (t.duration_ms != expected) return fail("persisted Lichess terminal duration is inconsistent");
  }
  // The flag and its time have to be set together; either one alone is refused.
  if (result_recorded != result_recorded_at_unix_ms.has_value())
    return fail("persisted Lichess result receipt is incomplete");
  // Recording in the same millisecond as completion is accepted; only an earlier time is refused.
  if (result_recorded_at_unix_ms && *result_recorded_at_unix_ms < t.completed_at_unix_ms)
    return fail("persisted Lichess result receipt predates completion");
  return {};
}

// ---------------------------------------------------------------- file form

namespace {

using json::Ordered;
using json::Value;

// An empty optional becomes an explicit null, so the key still appears in the file.
template <typename T>
Ordered opt_json(const std::optional<T>& v) {
  return v ? Ordered(*v) : Ordered(nullptr);
}
// Stores the name and not the number, matching what enum_value() accepts.
template <typename E>
Ordered opt_enum(const std::optional<E>& v) {
  return v ? Ordered(std::string(to_string(*v))) : Ordered(nullptr);
}

Ordered moves_json(const std::vector<std::string>& moves) {
  // Starting from an explicit array makes an empty move list come out as [], which the list reader
  // needs, and not as null.
  Ordered a = Ordered::array();
  for (const auto& m : moves) a.push_back(m);
  return a;
}

Ordered scope_json(const LichessScope& s) {
  Ordered o = Ordered::object();
  o["scope_id"] = s.scope_id;
  o["session_id"] = opt_json(s.session_id);
  o["correlation_id"] = opt_json(s.correlation_id);
  return o;
}

// The keys here must match the list in read_terminal(), where an extra key is an error.
Ordered terminal_json(const LichessTerminalResult& t) {
  Ordered o = Ordered::object();
  o["game_id"] = t.game_id;
  o["player_color"] = opt_enum(t.player_color);
  o["winner"] = opt_enum(t.winner);
  o["outcome"] = std::string(to_string(t.outcome));
  o["reason"] = std::string(to_string(t.reason));
  o["remote_status"] = t.remote_status;
  o["moves"] = moves_json(t.moves);
  o["ply"] = t.ply;
  o["duration_ms"] = t.duration_ms;
  o["completed_at_unix_ms"] = t.completed_at_unix_ms;
  return o;
}

// The strict reader, on the shared record readers: unknown keys, a missing
// required key, null where a value is required, a wrong type and an unknown
// enumeration name are all errors. The caller reports one fixed message, so
// the reason is not kept.
template <size_t N>
Result<size_t> enum_value(const Value& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return fail("not a name");  // only the plain spelling is stored
  // Gives the position of the name in the table, which the callers cast to the enum.
  return json::as_variant(v, std::span<const std::string_view>(names));
}

template <typename E, size_t N>
Result<E> required_enum(const json::Fields& f, std::string_view key, const std::array<std::string_view, N>& names) {
  // E cannot be deduced from the arguments, so callers name it and must pair it with the right
  // table; the compiler does not notice a mismatched pair.
  const Value* v = KY_TRY(f.value(key));
  return static_cast<E>(KY_TRY(enum_value(*v, names)));
}

template <typename E, size_t N>
Result<std::optional<E>> optional_enum(const json::Fields& f, std::string_view key,
                                       const std::array<std::string_view, N>& names) {
  // Testing for presence lets a missing value read as none, the counterpart of the null that
  // opt_enum() writes. A value that is there but has an unknown name is still an error, not none.
  if (!f.present(key)) return std::optional<E>();
  return std::optional<E>(static_cast<E>(KY_TRY(enum_value(*f.get(key), names))));
}

Result<std::optional<uint64_t>> optional_u64(const json::Fields& f, std::string_view key) {
  if (!f.present(key)) return std::optional<uint64_t>();
  // The bound is the full 64-bit range, so every time the encoder can write is accepted here.
  return std::optional<uint64_t>(KY_TRY(json::as_uint(*f.get(key), std::numeric_limits<uint64_t>::max(), "u64")));
}

// A key that may be left out of older files, with its default; null is still an error.
template <typename T, typename Read>
Result<T> defaulted(const json::Fields& f, std::string_view key, T fallback, Read read) {
  // The reader runs only when the key exists, so its missing-key error cannot arise, while a bad
  // value still fails instead of turning into the default.
  if (!f.get(key)) return fallback;
  return read();
}

// Reads the strings as they stand; the identifier rules are applied by validate(), not here.
Result<LichessScope> read_scope(const Value& v) {
  json::Fields f = KY_TRY(json::Fields::of(v, "LichessScope", {"scope_id", "session_id", "correlation_id"}, true));
  LichessScope s;
  s.scope_id = KY_TRY(f.str("scope_id"));
  s.session_id = KY_TRY(f.opt_str("session_id"));
  s.correlation_id = KY_TRY(f.opt_str("correlation_id"));
  return s;
}

// Checks types and names only. Whether the ply fits the moves or the winner fits the outcome is
// left to validate().
Result<LichessTerminalResult> read_terminal(const Value& v) {
  json::Fields f = KY_TRY(json::Fields::of(v, "LichessTerminalResult",
                                           {"game_id", "player_color", "winner", "outcome", "reason", "remote_status",
                                            "moves", "ply", "duration_ms", "completed_at_unix_ms"},
                                           true));
  LichessTerminalResult t;
  t.game_id = KY_TRY(f.str("game_id"));
  t.player_color = KY_TRY(optional_enum<LichessAssignedColor>(f, "player_color", kAssignedColor));
  t.winner = KY_TRY(optional_enum<LichessAssignedColor>(f, "winner", kAssignedColor));
  t.outcome = KY_TRY(required_enum<LichessTerminalOutcome>(f, "outcome", kOutcome));
  t.reason = KY_TRY(required_enum<LichessTerminalReason>(f, "reason", kReason));
  t.remote_status = KY_TRY(f.str("remote_status"));
  t.moves = KY_TRY(f.str_list("moves"));
  t.ply = KY_TRY(f.u<uint64_t>("ply"));
  t.duration_ms = KY_TRY(f.u<uint64_t>("duration_ms"));
  t.completed_at_unix_ms = KY_TRY(f.u<uint64_t>("completed_at_unix_ms"));
  return t;
}

// The key list has to stay in step with encode_record(), because a key written there but not named
// here makes the file unreadable. A new key that existing files lack also needs defaulted() or an
// optional reader below.
Result<LichessGameRecord> read_record(const Value& root) {
  json::Fields f = KY_TRY(json::Fields::of(
      root, "LichessGameRecord",
      {"version", "scope", "game_id", "level", "requested_color", "assigned_color", "remote_status", "moves",
       "pending_uci", "pending_uci_submitted", "worker_generation", "disposition", "retry_attempt",
       "next_retry_unix_ms", "started_at_unix_ms", "safe_exit_disposition", "safe_exit_action", "terminal_result",
       "result_recorded", "result_recorded_at_unix_ms", "updated_at_unix_ms"},
      true));
  LichessGameRecord rec;
  rec.version = KY_TRY(f.u<uint32_t>("version"));
  rec.scope = KY_TRY(read_scope(*KY_TRY(f.value("scope"))));
  rec.game_id = KY_TRY(f.opt_str("game_id"));
  // The read only has to fit eight bits, so a level of 9 is decoded and then refused by
  // validate().
  rec.level = KY_TRY(f.u<uint8_t>("level"));
  rec.requested_color = KY_TRY(required_enum<LichessRequestedColor>(f, "requested_color", kRequestedColor));
  rec.assigned_color = KY_TRY(optional_enum<LichessAssignedColor>(f, "assigned_color", kAssignedColor));
  rec.remote_status = KY_TRY(f.str("remote_status"));
  rec.moves = KY_TRY(f.str_list("moves"));
  rec.pending_uci = KY_TRY(f.opt_str("pending_uci"));
  rec.pending_uci_submitted = KY_TRY(f.boolean("pending_uci_submitted"));
  rec.worker_generation = KY_TRY(f.u<uint64_t>("worker_generation"));
  rec.disposition = KY_TRY(required_enum<LichessDisposition>(f, "disposition", kDisposition));
  rec.retry_attempt = KY_TRY(f.u<uint32_t>("retry_attempt"));
  rec.next_retry_unix_ms = KY_TRY(optional_u64(f, "next_retry_unix_ms"));
  // The default of 0 stands for an unknown start and is what turns off the duration check.
  rec.started_at_unix_ms =
      KY_TRY(defaulted(f, "started_at_unix_ms", uint64_t{0}, [&] { return f.u<uint64_t>("started_at_unix_ms"); }));
  // A file without this key reads as None, which validate() accepts only with no action and no
  // terminal result.
  rec.safe_exit_disposition = KY_TRY(defaulted(f, "safe_exit_disposition", LichessSafeExitDisposition::None, [&] {
    return required_enum<LichessSafeExitDisposition>(f, "safe_exit_disposition", kSafeExitDisposition);
  }));
  rec.safe_exit_action = KY_TRY(optional_enum<LichessSafeExitAction>(f, "safe_exit_action", kSafeExitAction));
  // The nested reader runs only for a value that is there, since it expects an object; otherwise
  // the optional stays empty.
  if (f.present("terminal_result")) rec.terminal_result = KY_TRY(read_terminal(*f.get("terminal_result")));
  rec.result_recorded =
      KY_TRY(defaulted(f, "result_recorded", false, [&] { return f.boolean("result_recorded"); }));
  rec.result_recorded_at_unix_ms = KY_TRY(optional_u64(f, "result_recorded_at_unix_ms"));
  rec.updated_at_unix_ms = KY_TRY(f.u<uint64_t>("updated_at_unix_ms"));
  return rec;
}

}  // namespace

// Writes every key, with null for what is unset, and does not check the record first. An
// inconsistent record is encoded just the same, so validation belongs before this call.
Result<std::string> encode_record(const LichessGameRecord& rec) {
  Ordered o = Ordered::object();
  // The record's own version is written, not the constant, so a record carrying another number
  // produces text that decode_record() refuses.
  o["version"] = rec.version;
  o["scope"] = scope_json(rec.scope);
  o["game_id"] = opt_json(rec.game_id);
  o["level"] = rec.level;
  o["requested_color"] = std::string(to_string(rec.requested_color));
  o["assigned_color"] = opt_enum(rec.assigned_color);
  o["remote_status"] = rec.remote_status;
  o["moves"] = moves_json(rec.moves);
  o["pending_uci"] = opt_json(rec.pending_uci);
  o["pending_uci_submitted"] = rec.pending_uci_submitted;
  o["worker_generation"] = rec.worker_generation;
  o["disposition"] = std::string(to_string(rec.disposition));
  o["retry_attempt"] = rec.retry_attempt;
  o["next_retry_unix_ms"] = opt_json(rec.next_retry_unix_ms);
  o["started_at_unix_ms"] = rec.started_at_unix_ms;
  o["safe_exit_disposition"] = std::string(to_string(rec.safe_exit_disposition));
  o["safe_exit_action"] = opt_enum(rec.safe_exit_action);
  o["terminal_result"] = rec.terminal_result ? terminal_json(*rec.terminal_result) : Ordered(nullptr);
  o["result_recorded"] = rec.result_recorded;
  o["result_recorded_at_unix_ms"] = opt_json(rec.result_recorded_at_unix_ms);
  o["updated_at_unix_ms"] = rec.updated_at_unix_ms;
  return json::dump_pretty(o);
}

// Distinguishes two failures: text that is not JSON or does not fit the record is "malformed",
// while a wrong or absent version is "unsupported". A root that is not an object has no version
// and so falls under the second.
Result<LichessGameRecord> decode_record(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("persisted Lichess state is malformed");
  const Value& root = *parsed;
  // The version comes first, so a file of another schema says so rather than
  // "malformed".
  const Value* version = nullptr;
  if (root.is_object())
    if (auto it = root.find("version"); it != root.end()) version = &*it;
  // The order of the tests matters: the pointer and the number type are settled before the value
  // is fetched. A version written as a string, a negative number or a fraction is refused like a
  // different number.
  if (!version || !version->is_number_unsigned() || version->get<uint64_t>() != kSchemaVersion)
    return fail("persisted Lichess state uses an unsupported schema version");
  auto record = read_record(root);
  // The reader's own error is dropped in favour of the fixed message, so neither the failing key
  // nor its content reaches the caller.
  if (!record) return fail("persisted Lichess state is malformed");
  return std::move(*record);
}

}  // namespace kelpyard::lichess_state
