#include "lichess/state.h"

#include <array>
#include <chrono>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "chess/session.h"
#include "hooks/event_file.h"

namespace kelpyard::lichess_state {

namespace {

constexpr std::array<std::string_view, 3> kRequestedColor = {"white", "black", "random"};
constexpr std::array<std::string_view, 2> kAssignedColor = {"white", "black"};
constexpr std::array<std::string_view, 4> kDisposition = {"active", "offline", "retry", "closed"};
constexpr std::array<std::string_view, 5> kSafeExitDisposition = {"none", "retained", "request_pending",
                                                                  "awaiting_terminal", "closed"};
constexpr std::array<std::string_view, 2> kSafeExitAction = {"resign", "abort"};
constexpr std::array<std::string_view, 5> kOutcome = {"player_win", "player_loss", "draw", "aborted", "unknown"};
constexpr std::array<std::string_view, 7> kReason = {"checkmate", "stalemate", "resignation", "timeout",
                                                     "draw",      "aborted",   "other"};

template <size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, uint8_t v) {
  return v < N ? names[v] : std::string_view("unknown");
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::unexpected<Error> identifier_error(std::string_view name) {
  return failf("persisted Lichess {} identifier is invalid", name);
}

}  // namespace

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
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  return true;
}

Status required_identifier(std::string_view name, std::string_view text) {
  if (!is_identifier(text)) return identifier_error(name);
  return {};
}

Result<std::optional<std::string>> optional_identifier(std::string_view name,
                                                       const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  std::string_view trimmed = strings::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  if (!is_identifier(trimmed)) return identifier_error(name);
  return std::optional<std::string>(std::string(trimmed));
}

bool is_remote_status_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_uci_move_text(std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return false;
  auto file = [](char c) { return c >= 'a' && c <= 'h'; };
  auto rank = [](char c) { return c >= '1' && c <= '8'; };
  if (!file(text[0]) || !rank(text[1]) || !file(text[2]) || !rank(text[3])) return false;
  if (text.size() == 5) {
    char p = text[4];
    return p == 'b' || p == 'n' || p == 'q' || p == 'r';
  }
  return true;
}

bool remote_status_is_closed(std::string_view text) { return !chess_puzzle::lichess_status_in_play(text); }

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
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns <= 0) return 0;
  return static_cast<uint64_t>(ns) / 1'000'000u;  // int64 nanoseconds cannot overflow u64 milliseconds
}

// ---------------------------------------------------------------- scope

Result<LichessScope> LichessScope::from_environment() {
  std::optional<std::string> project = process::env_utf8("KELPYARD_PROJECT_ID");
  std::optional<std::string> event_file = process::env("KELPYARD_EVENT_FILE");
  std::optional<std::string> event_scope;
  if (event_file) event_scope = scope_from_event_file(fs::path(*event_file));

  std::optional<std::string> candidate;
  if (project && !project->empty()) {
    candidate = project;
  } else if (!event_scope) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("could not derive standalone Lichess project scope");
    candidate = hooks::scoped_project_id("codex", cwd, "standalone");
  }

  std::optional<std::string> session = process::env_utf8("KELPYARD_SESSION_ID");
  std::optional<std::string> correlation = process::env_utf8("KELPYARD_CHILD_CORRELATION_ID");

  std::string scope_id = candidate ? std::string(strings::trim_white_space(*candidate)) : std::string();
  if (scope_id.empty() && event_scope) scope_id = *event_scope;
  if (scope_id.empty()) return fail("Lichess state needs a KelpYard project scope");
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
  LichessGameRecord r;
  r.scope = std::move(scope);
  r.level = level;
  r.requested_color = color;
  r.started_at_unix_ms = now;
  r.updated_at_unix_ms = now;
  KY_TRY_VOID(r.validate());
  return r;
}

Status LichessGameRecord::validate() const {
  if (version != kSchemaVersion) return fail("persisted Lichess state uses an unsupported schema version");
  KY_TRY_VOID(required_identifier("scope", scope.scope_id));
  KY_TRY(optional_identifier("session", scope.session_id));
  KY_TRY(optional_identifier("correlation", scope.correlation_id));
  if (level < 1 || level > 8) return fail("persisted Lichess level is invalid");
  if (game_id) KY_TRY_VOID(required_identifier("game", *game_id));
  if (!is_remote_status_text(remote_status)) return fail("persisted Lichess remote status is invalid");
  for (const auto& m : moves)
    if (!is_uci_move_text(m)) return fail("persisted Lichess move is invalid");
  if (pending_uci && !is_uci_move_text(*pending_uci)) return fail("persisted Lichess move is invalid");
  if (!pending_uci && pending_uci_submitted) return fail("persisted Lichess pending-move state is invalid");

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
      if (disposition != LichessDisposition::Closed) return fail("persisted Lichess safe-exit state is inconsistent");
      if (!terminal_result) return fail("persisted Lichess closed safe-exit state has no terminal result");
      break;
  }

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
  if (t.ply != t.moves.size()) return fail("persisted Lichess terminal ply is invalid");

  bool winner_ok = true;
  if (t.outcome == LichessTerminalOutcome::PlayerWin)
    winner_ok = t.player_color && t.winner && *t.player_color == *t.winner;
  else if (t.outcome == LichessTerminalOutcome::PlayerLoss)
    winner_ok = t.player_color && t.winner && *t.player_color != *t.winner;
  if (!winner_ok) return fail("persisted Lichess winner mapping is invalid");

  bool agrees = game_id && *game_id == t.game_id && t.remote_status == remote_status && t.moves == moves &&
                t.player_color == assigned_color && disposition == LichessDisposition::Closed &&
                safe_exit_disposition == LichessSafeExitDisposition::Closed;
  if (!agrees) return fail("persisted Lichess terminal result does not match its game state");

  if (started_at_unix_ms != 0) {
    uint64_t expected = strings::saturating_sub(t.completed_at_unix_ms, started_at_unix_ms);
    if (t.duration_ms != expected) return fail("persisted Lichess terminal duration is inconsistent");
  }
  if (result_recorded != result_recorded_at_unix_ms.has_value())
    return fail("persisted Lichess result receipt is incomplete");
  if (result_recorded_at_unix_ms && *result_recorded_at_unix_ms < t.completed_at_unix_ms)
    return fail("persisted Lichess result receipt predates completion");
  return {};
}

// ---------------------------------------------------------------- file form

namespace {

using json::Ordered;
using json::Value;

template <typename T>
Ordered opt_json(const std::optional<T>& v) {
  return v ? Ordered(*v) : Ordered(nullptr);
}
template <typename E>
Ordered opt_enum(const std::optional<E>& v) {
  return v ? Ordered(std::string(to_string(*v))) : Ordered(nullptr);
}

Ordered moves_json(const std::vector<std::string>& moves) {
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

// The strict reader. Each step either yields its value or marks the whole
// document bad; the caller reports one fixed message, so the reason is not kept.
class Reader {
 public:
  bool bad = false;

  // An object with no keys outside `known`.
  const Value* object(const Value* v, std::initializer_list<std::string_view> known) {
    if (!v || !v->is_object()) return fail_null();
    for (auto it = v->begin(); it != v->end(); ++it)
      if (!strings::list_contains(known, std::string_view(it.key()))) return fail_null();
    return v;
  }

  static const Value* member(const Value* obj, std::string_view key) {
    auto it = obj->find(std::string(key));
    return it == obj->end() ? nullptr : &*it;
  }

  // Required (a missing key is an error), or with a default for a missing key.
  // Null is an error for both.
  template <typename T, typename F>
  T required(const Value* obj, std::string_view key, F&& read, std::optional<T> fallback = std::nullopt) {
    const Value* v = member(obj, key);
    if (!v) {
      if (fallback) return *fallback;
      bad = true;
      return T{};
    }
    return read(*v);
  }
  // Optional: a missing key or null is absent.
  template <typename T, typename F>
  std::optional<T> optional(const Value* obj, std::string_view key, F&& read) {
    const Value* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return read(*v);
  }

  std::string text(const Value& v) {
    if (!v.is_string()) return mark<std::string>();
    return v.get<std::string>();
  }
  bool boolean(const Value& v) {
    if (!v.is_boolean()) return mark<bool>();
    return v.get<bool>();
  }
  uint64_t unsigned_int(const Value& v, uint64_t max) {
    if (!v.is_number_unsigned()) return mark<uint64_t>();  // negative, fractional and 1.0 all refused
    uint64_t n = v.get<uint64_t>();
    if (n > max) return mark<uint64_t>();
    return n;
  }
  std::vector<std::string> texts(const Value& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return mark<std::vector<std::string>>();
    for (const auto& e : v) out.push_back(text(e));
    return out;
  }
  template <typename E, size_t N>
  E enumeration(const Value& v, const std::array<std::string_view, N>& names) {
    if (!v.is_string()) return mark<E>();
    const auto& s = v.get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
      if (names[i] == s) return static_cast<E>(i);
    return mark<E>();
  }

 private:
  template <typename T>
  T mark() {
    bad = true;
    return T{};
  }
  const Value* fail_null() {
    bad = true;
    return nullptr;
  }
};

std::optional<LichessScope> read_scope(Reader& r, const Value& v) {
  const Value* o = r.object(&v, {"scope_id", "session_id", "correlation_id"});
  if (!o) return std::nullopt;
  auto text = [&](const Value& x) { return r.text(x); };
  LichessScope s;
  s.scope_id = r.required<std::string>(o, "scope_id", text);
  s.session_id = r.optional<std::string>(o, "session_id", text);
  s.correlation_id = r.optional<std::string>(o, "correlation_id", text);
  return s;
}

std::optional<LichessTerminalResult> read_terminal(Reader& r, const Value& v) {
  const Value* o = r.object(&v, {"game_id", "player_color", "winner", "outcome", "reason", "remote_status", "moves",
                                 "ply", "duration_ms", "completed_at_unix_ms"});
  if (!o) return std::nullopt;
  auto text = [&](const Value& x) { return r.text(x); };
  auto u64 = [&](const Value& x) { return r.unsigned_int(x, std::numeric_limits<uint64_t>::max()); };
  auto color = [&](const Value& x) { return r.enumeration<LichessAssignedColor>(x, kAssignedColor); };
  LichessTerminalResult t;
  t.game_id = r.required<std::string>(o, "game_id", text);
  t.player_color = r.optional<LichessAssignedColor>(o, "player_color", color);
  t.winner = r.optional<LichessAssignedColor>(o, "winner", color);
  t.outcome = r.required<LichessTerminalOutcome>(
      o, "outcome", [&](const Value& x) { return r.enumeration<LichessTerminalOutcome>(x, kOutcome); });
  t.reason = r.required<LichessTerminalReason>(
      o, "reason", [&](const Value& x) { return r.enumeration<LichessTerminalReason>(x, kReason); });
  t.remote_status = r.required<std::string>(o, "remote_status", text);
  t.moves = r.required<std::vector<std::string>>(o, "moves", [&](const Value& x) { return r.texts(x); });
  t.ply = r.required<uint64_t>(o, "ply", u64);
  t.duration_ms = r.required<uint64_t>(o, "duration_ms", u64);
  t.completed_at_unix_ms = r.required<uint64_t>(o, "completed_at_unix_ms", u64);
  return t;
}

}  // namespace

Result<std::string> encode_record(const LichessGameRecord& rec) {
  Ordered o = Ordered::object();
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

Result<LichessGameRecord> decode_record(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("persisted Lichess state is malformed");
  const Value& root = *parsed;
  // The version comes first, so a file of another schema says so rather than
  // "malformed".
  const Value* version = root.is_object() ? Reader::member(&root, "version") : nullptr;
  if (!version || !version->is_number_unsigned() || version->get<uint64_t>() != kSchemaVersion)
    return fail("persisted Lichess state uses an unsupported schema version");

  Reader r;
  const Value* o = r.object(&root, {"version", "scope", "game_id", "level", "requested_color", "assigned_color",
                                    "remote_status", "moves", "pending_uci", "pending_uci_submitted",
                                    "worker_generation", "disposition", "retry_attempt", "next_retry_unix_ms",
                                    "started_at_unix_ms", "safe_exit_disposition", "safe_exit_action",
                                    "terminal_result", "result_recorded", "result_recorded_at_unix_ms",
                                    "updated_at_unix_ms"});
  if (!o) return fail("persisted Lichess state is malformed");
  auto text_of = [&](const Value& x) { return r.text(x); };
  auto u64 = [&](const Value& x) { return r.unsigned_int(x, std::numeric_limits<uint64_t>::max()); };
  auto boolean = [&](const Value& x) { return r.boolean(x); };

  LichessGameRecord rec;
  rec.version = static_cast<uint32_t>(r.unsigned_int(*version, std::numeric_limits<uint32_t>::max()));
  std::optional<LichessScope> scope = r.required<std::optional<LichessScope>>(
      o, "scope", [&](const Value& x) { return read_scope(r, x); });
  if (scope) rec.scope = std::move(*scope);
  else r.bad = true;
  rec.game_id = r.optional<std::string>(o, "game_id", text_of);
  rec.level = static_cast<uint8_t>(r.required<uint64_t>(o, "level", [&](const Value& x) { return r.unsigned_int(x, 255); }));
  rec.requested_color = r.required<LichessRequestedColor>(
      o, "requested_color", [&](const Value& x) { return r.enumeration<LichessRequestedColor>(x, kRequestedColor); });
  rec.assigned_color = r.optional<LichessAssignedColor>(
      o, "assigned_color", [&](const Value& x) { return r.enumeration<LichessAssignedColor>(x, kAssignedColor); });
  rec.remote_status = r.required<std::string>(o, "remote_status", text_of);
  rec.moves = r.required<std::vector<std::string>>(o, "moves", [&](const Value& x) { return r.texts(x); });
  rec.pending_uci = r.optional<std::string>(o, "pending_uci", text_of);
  rec.pending_uci_submitted = r.required<bool>(o, "pending_uci_submitted", boolean);
  rec.worker_generation = r.required<uint64_t>(o, "worker_generation", u64);
  rec.disposition = r.required<LichessDisposition>(
      o, "disposition", [&](const Value& x) { return r.enumeration<LichessDisposition>(x, kDisposition); });
  rec.retry_attempt = static_cast<uint32_t>(r.required<uint64_t>(
      o, "retry_attempt", [&](const Value& x) { return r.unsigned_int(x, std::numeric_limits<uint32_t>::max()); }));
  rec.next_retry_unix_ms = r.optional<uint64_t>(o, "next_retry_unix_ms", u64);
  rec.started_at_unix_ms = r.required<uint64_t>(o, "started_at_unix_ms", u64, uint64_t{0});
  rec.safe_exit_disposition = r.required<LichessSafeExitDisposition>(
      o, "safe_exit_disposition",
      [&](const Value& x) { return r.enumeration<LichessSafeExitDisposition>(x, kSafeExitDisposition); },
      LichessSafeExitDisposition::None);
  rec.safe_exit_action = r.optional<LichessSafeExitAction>(
      o, "safe_exit_action", [&](const Value& x) { return r.enumeration<LichessSafeExitAction>(x, kSafeExitAction); });
  const Value* terminal = Reader::member(o, "terminal_result");
  if (terminal && !terminal->is_null()) {
    rec.terminal_result = read_terminal(r, *terminal);
    if (!rec.terminal_result) r.bad = true;
  }
  rec.result_recorded = r.required<bool>(o, "result_recorded", boolean, false);
  rec.result_recorded_at_unix_ms = r.optional<uint64_t>(o, "result_recorded_at_unix_ms", u64);
  rec.updated_at_unix_ms = r.required<uint64_t>(o, "updated_at_unix_ms", u64);
  if (r.bad) return fail("persisted Lichess state is malformed");
  return rec;
}

}  // namespace kelpyard::lichess_state
