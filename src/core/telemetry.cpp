/*
 * Turns named events into sanitized JSON lines, appended to telemetry.jsonl under an install id
 * kept in installation.json. To record, the name is looked up in the kind table, the installation
 * is loaded or made, build_event adds campaign and agent and filters the properties, and the line
 * is appended. The config-driven entry points do this only in Local mode and then hand the event
 * to the sink, if one is set; milestones first claim a marker file. Reading back goes through
 * parse_event_line, or read_wait_change when only wait transitions matter.
 */
#include "core/telemetry.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/core.h>

#include "base/crypto.h"
#include "core/activity.h"
#include "base/files.h"
#include "base/json_fields.h"
#include "base/json_lexer.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "base/version.h"
#include "base/strings.h"

namespace kelpyard::telemetry {

namespace fs = std::filesystem;
using Kind = TelemetryEventKind;

namespace {

// The index of a name is the value of its TelemetryEventKind enumerator: lookups cast one to the
// other in both directions. A kind must be added at the same position here and in the enum, or
// events are recorded under the wrong name.
constexpr std::array<std::string_view, kEventKindCount> kKindNames = {
    "pane_started",
    "menu_opened",
    "settings_opened",
    "activity_browser_opened",
    "returned_to_codex",
    "recommendation_shown",
    "recommendation_accepted",
    "layout_changed",
    "activity_switched",
    "activity_started",
    "activity_completed",
    "terminal_geometry_seen",
    "wait_state_changed",
    "snooze_changed",
    "visibility_changed",
    "chess_window_requested",
    "chess_window_opened",
    "chess_window_reused",
    "chess_window_fallback",
    "chess_window_returned",
    "chess_window_crashed",
    "poker_profile_resolved",
    "poker_activity_completed",
    "setup_ready",
    "first_recommendation_shown",
    "first_completion",
    "retention_day_1_reached",
    "retention_day_7_reached",
};

// Indexed by DiagnosticErrorCode, so the order must match that enum.
constexpr std::array<std::string_view, 9> kErrorCodeNames = {
    "chess_launch_failed",     "chess_restore_failed", "chess_child_exit",
    "chess_child_missing",     "poker_profile_invalid", "poker_profile_missing",
    "poker_profile_duplicate", "poker_mode_disabled",  "poker_profile_load_failed",
};

// Indexed by ChessDiagnosticReason. The same words are the accepted `reason` values for chess
// window events.
constexpr std::array<std::string_view, 5> kReasonNames = {"completed", "launch_failed", "restore_failed",
                                                          "child_exit", "missing"};

// Checked twice: when the bucket is read from the environment, and again by the sanitizer when an
// event carries it.
constexpr std::array<std::string_view, 11> kCampaignBuckets = {
    "x", "docs", "other", "direct", "github", "launch", "reddit", "partner", "unknown", "newsletter", "product-hunt",
};

// Membership test that returns an owned copy of the text, or nothing, so that callers can chain it
// or return it as the canonical value.
std::optional<std::string> in(std::initializer_list<std::string_view> set, std::string_view text) {
  if (strings::list_contains(set, text)) return std::string(text);
  return std::nullopt;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
uint64_t now_seconds() {
  int64_t now = time::now_unix();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// ---------------------------------------------------------------- sanitizer

// Property keys each kind may carry besides campaign and agent.
bool kind_allows(Kind kind, std::string_view key) {
  // A key listed here also needs a value rule, in number_cap, is_bool_key or canonical_text;
  // without one sanitize_value drops it. The switch has no default label, so a compiler that
  // checks enum switches can point out a kind left without a case.
  switch (kind) {
    case Kind::pane_started:
    case Kind::retention_day_1_reached:
    case Kind::retention_day_7_reached:
      return strings::list_contains({"activity", "mode"}, key);
    case Kind::menu_opened:
    case Kind::activity_browser_opened:
      return strings::list_contains({"activity", "screen"}, key);
    case Kind::settings_opened:
      return strings::list_contains({"section"}, key);
    case Kind::returned_to_codex:
    case Kind::recommendation_accepted:
      return strings::list_contains({"activity"}, key);
    case Kind::recommendation_shown:
    case Kind::first_recommendation_shown:
      return strings::list_contains({"activity", "reason"}, key);
    case Kind::layout_changed:
      return strings::list_contains({"layout", "rows"}, key);
    case Kind::activity_switched:
      return strings::list_contains({"activity_from", "activity_to"}, key);
    case Kind::activity_started:
      return strings::list_contains({"activity", "source", "screen", "profile_source", "profile_status", "mode", "error_code"}, key);
    case Kind::activity_completed:
    case Kind::first_completion:
      return strings::list_contains({"activity", "completed", "success", "duration_ms", "mode",
              "street",   "quality",   "completion", "profile_source"}, key);
    case Kind::terminal_geometry_seen:
      return strings::list_contains({"terminal_width", "terminal_height"}, key);
    case Kind::wait_state_changed:
      return strings::list_contains({"previous_wait_state", "wait_state"}, key);
    case Kind::snooze_changed:
      return strings::list_contains({"action", "duration_ms"}, key);
    case Kind::visibility_changed:
      return strings::list_contains({"action", "visibility"}, key);
    case Kind::chess_window_requested:
    case Kind::chess_window_opened:
    case Kind::chess_window_reused:
    case Kind::chess_window_crashed:
      return strings::list_contains({"mode", "reason", "error_code"}, key);
    case Kind::chess_window_fallback:
      return strings::list_contains({"mode", "reason", "error_code", "fallback"}, key);
    case Kind::chess_window_returned:
      return strings::list_contains({"mode", "reason"}, key);
    case Kind::poker_profile_resolved:
      return strings::list_contains({"profile_source", "profile_status", "mode", "error_code"}, key);
    case Kind::poker_activity_completed:
      return strings::list_contains({"activity", "profile_source", "mode",   "street",     "quality",
              "completion", "completed",    "success", "duration_ms"}, key);
    // This kind carries nothing beyond the campaign and agent that key_allowed admits for all
    // kinds.
    case Kind::setup_ready:
      return false;
  }
  return false;
}

bool key_allowed(Kind kind, std::string_view key) {
  if (key == "campaign" || key == "agent") return true;
  return kind_allows(kind, key);
}

// Having a cap is what marks a key as numeric in sanitize_value. Larger values are lowered to the
// cap and not refused: `rows` of 5000 is stored as 1000, and `duration_ms` stops at one day, 24 *
// 60 * 60 * 1000.
std::optional<uint64_t> number_cap(std::string_view key) {
  if (key == "rows") return 1000;
  if (key == "duration_ms") return 86'400'000;
  if (key == "terminal_width" || key == "terminal_height") return 10'000;
  return std::nullopt;
}

bool is_bool_key(std::string_view key) { return key == "completed" || key == "success" || key == "fallback"; }

// Accepts both the stored ids and the display titles used by the recommendation table, so callers
// may pass either. Two chess titles fold into the one id "chess".
std::optional<std::string> canonical_activity(std::string_view t) {
  if (auto v = in({"typing", "quiz", "chess", "poker", "mixed", "recommended"}, t)) return v;
  if (t == "Typing Sprint") return "typing";
  if (t == "Quick Quiz") return "quiz";
  if (t == "Chess Tactics" || t == "Live Lichess") return "chess";
  if (t == "Poker Trainer") return "poker";
  return std::nullopt;
}

// Takes only the display titles: "Privacy & updates" becomes "privacy_updates", but the stored
// form is not accepted as input. Properties should therefore go through the sanitizer once, in
// their raw form.
std::optional<std::string> canonical_section(std::string_view t) {
  if (t == "Flow") return "flow";
  if (t == "Agents") return "agents";
  if (t == "Practice") return "practice";
  if (t == "Appearance") return "appearance";
  if (t == "Privacy & updates") return "privacy_updates";
  return std::nullopt;
}

// The same key has a different vocabulary per kind: "pot_odds" passes for activity_started but is
// dropped for chess_window_opened. Kinds without a case here and outside the chess window range
// get no mode.
std::optional<std::string> canonical_mode(Kind kind, std::string_view t) {
  switch (kind) {
    case Kind::pane_started:
    case Kind::retention_day_1_reached:
    case Kind::retention_day_7_reached:
      return in({"pane"}, t);
    case Kind::activity_started:
    case Kind::activity_completed:
    case Kind::first_completion:
      // "unknown" is accepted here through the chess vocabulary, which contains it; the poker
      // vocabulary does not, which is why the poker kinds below list it themselves.
      if (auto v = canonical_chess_mode(t)) return v;
      if (auto v = canonical_poker_mode(t)) return v;
      return in({"pane"}, t);
    case Kind::poker_profile_resolved:
    case Kind::poker_activity_completed:
      if (auto v = canonical_poker_mode(t)) return v;
      return in({"unknown"}, t);
    default:
      if (is_chess_window_kind(kind)) return canonical_chess_mode(t);
      return std::nullopt;
  }
}

// Maps one text property to its stored form, or to nothing, which drops it. Free text cannot pass:
// each branch ends in a fixed list or a fixed mapping, and a key without a branch falls through to
// nothing.
std::optional<std::string> canonical_text(Kind kind, std::string_view key, std::string_view t) {
  if (key == "campaign") {
    if (strings::list_contains(kCampaignBuckets, t)) return std::string(t);
    return std::nullopt;
  }
  if (key == "agent") return in({"codex", "claude", "standalone"}, t);
  if (key == "activity" || key == "activity_from" || key == "activity_to") return canonical_activity(t);
  if (key == "mode") return canonical_mode(kind, t);
  if (key == "screen") return in({"menu", "help", "arcade", "activity", "settings", "poker_profiles"}, t);
  if (key == "section") return canonical_section(t);
  // Recommendation events carry the full clause shown to the user and store a short code for it;
  // the other kinds with a reason take one of the diagnostic words unchanged.
  if (key == "reason") {
    if (kind == Kind::recommendation_shown || kind == Kind::first_recommendation_shown)
      return canonical_recommendation_reason(t);
    if (diagnostic_reason(t)) return std::string(t);
    return std::nullopt;
  }
  if (key == "source")
    return in({"next", "retry", "switch", "resume", "initial", "typing_preset", "poker_profile", "recommendation"}, t);
  if (key == "profile_source") return in({"builtin", "installed", "direct_file", "unknown"}, t);
  if (key == "profile_status") return in({"ready", "legacy", "invalid", "missing"}, t);
  if (key == "error_code") {
    if (diagnostic_error_code_from_str(t)) return std::string(t);
    return std::nullopt;
  }
  if (key == "street") return canonical_poker_street(t);
  if (key == "quality")
    return in({"optimal", "acceptable", "questionable", "major_mistake", "correct", "incorrect", "timeout", "ungraded"},
              t);
  if (key == "completion")
    return in({"first_try_success", "first_try_review", "revealed_retry_success", "revealed_retry_review",
               "incomplete", "timeout"},
              t);
  if (key == "layout") return in({"compact", "normal", "large", "full"}, t);
  if (key == "action") return in({"auto", "toggle", "snooze", "unsnooze"}, t);
  if (key == "visibility") return in({"auto", "expanded", "collapsed"}, t);
  if (key == "wait_state" || key == "previous_wait_state")
    return in({"active", "approval_needed", "idle", "hidden", "snoozed"}, t);
  return std::nullopt;
}

// A non-negative whole number held as an integer (never as floating point).
std::optional<uint64_t> whole_number(const json::Value& v, uint64_t cap) {
  // Unsigned values are handled first, so the signed branch below has only to refuse negatives.
  // Floating point matches no branch: 12.0 is dropped, not rounded.
  if (v.is_number_unsigned()) return std::min(v.get<uint64_t>(), cap);
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return std::min(static_cast<uint64_t>(i), cap);
  }
  if (json::is_big_integer(v)) {
    if (json::as_u128(v)) return cap;  // beyond 64 bits is beyond every cap
    return std::nullopt;
  }
  return std::nullopt;
}

// The key alone decides which type is expected; a value of another type is dropped and not
// converted, so "5" for `rows` or 1 for `success` does not get through.
std::optional<json::Value> sanitize_value(Kind kind, std::string_view key, const json::Value& v) {
  if (auto cap = number_cap(key)) {
    if (auto n = whole_number(v, *cap)) return json::Value(*n);
    return std::nullopt;
  }
  if (is_bool_key(key)) {
    if (v.is_boolean()) return v;
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& raw = v.get_ref<const std::string&>();
  // Counted before trimming, so padding cannot smuggle a long text through.
  if (unicode::char_count(raw) > 120) return std::nullopt;
  if (auto text = canonical_text(kind, key, unicode::trim(raw))) return json::Value(*text);
  return std::nullopt;
}

// ---------------------------------------------------------------- installation

std::optional<Installation> read_installation(const fs::path& path) {
  // Every way of failing, from a missing file to a blank id, gives the same empty answer, and
  // load_or_create_installation then makes a new identity. Tightening a check here therefore gives
  // installations that fail it a new install id.
  auto contents = files::read_file_if_exists(path);
  if (!contents || !*contents) return std::nullopt;
  auto doc = json::parse(unicode::trim(**contents));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto f = json::Fields::of(*doc, "Installation", {}, false);
  if (!f) return std::nullopt;
  auto schema = f->u<uint64_t>("schema_version");
  auto id = f->str("install_id");
  auto created = f->u<uint64_t>("created_at_unix");
  if (!schema || !id || !created) return std::nullopt;
  Installation rec;
  // Only schema 1 is read; a record with any other number counts as unreadable.
  if (*schema != 1) return std::nullopt;
  rec.schema_version = 1;
  rec.install_id = *id;
  rec.created_at_unix = *created;
  // An absent bucket reads as "unknown", but one that is present with the wrong type rejects the
  // whole record. The text is not compared with the known buckets here; an unlisted one is dropped
  // later, when build_event sanitizes it.
  rec.campaign_bucket = unknown_campaign_bucket();
  if (json::has(*doc, "campaign_bucket")) {
    auto bucket = f->str("campaign_bucket");
    if (!bucket) return std::nullopt;
    rec.campaign_bucket = *bucket;
  }
  if (unicode::trim(rec.install_id).empty()) return std::nullopt;
  return rec;
}

// Consulted only while a record is being created; afterwards the stored bucket counts. Trimmed and
// lower-cased first, so " GitHub " gives "github", while anything unlisted gives "unknown".
std::string campaign_bucket_from_env() {
  auto raw = process::env("KELPYARD_CAMPAIGN_BUCKET");
  if (!raw || !unicode::is_valid_utf8(*raw)) return unknown_campaign_bucket();
  std::string bucket = unicode::ascii_lower(unicode::trim(*raw));
  if (strings::list_contains(kCampaignBuckets, bucket)) return bucket;
  return unknown_campaign_bucket();
}

// The field names must match those read_installation asks for, or the record just written would
// not read back on the next start.
json::Ordered installation_json(const Installation& rec) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = rec.schema_version;
  o["install_id"] = rec.install_id;
  o["created_at_unix"] = rec.created_at_unix;
  o["campaign_bucket"] = rec.campaign_bucket;
  return o;
}

// Writes the installation record with the default creation mode (an existing
// file keeps its own); the identity is written once, when it is made. With
// `no_clobber`, a file that appeared meanwhile is kept and the write fails.
Status write_whole_file(const fs::path& path, std::string_view content, bool no_clobber = false) {
  // The failure is reduced to the plain system error because the caller adds the path and the
  // purpose as context.
  return files::write_atomic(path, content,
                             {.mode = 0666,
                              .umask_applies = true,
                              .keep_target_mode = true,
                              .no_clobber = no_clobber,
                              .describe = [](const files::WriteFailure& f) { return Error(files::os_error(f.err)); }});
}

// ---------------------------------------------------------------- events

json::Ordered to_ordered(const json::Value& v) {
  // Rebuilds the value recursively in the ordered type so that properties can sit inside the event
  // object of to_json.
  if (v.is_object()) {
    json::Ordered o = json::Ordered::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
    return o;
  }
  if (v.is_array()) {
    json::Ordered a = json::Ordered::array();
    for (const auto& e : v) a.push_back(to_ordered(e));
    return a;
  }
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  // Tested before the signed case so that values above the signed 64-bit range keep their size.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return v.get<double>();
  // Null, and whatever matched no test above, becomes null.
  return nullptr;
}

// The four usual UUID text forms: simple, hyphenated, braced and URN.
bool is_uuid_text(std::string_view s) { return strings::canonical_uuid(s).has_value(); }

// An unset, badly encoded or unrecognized agent name falls back to "standalone"; a recognized one
// is stored in its short form, so "Claude Code" gives "claude".
std::string process_agent() {
  auto raw = process::env("KELPYARD_AGENT_NAME");
  if (raw && unicode::is_valid_utf8(*raw)) {
    if (auto agent = normalized_agent(*raw)) return *agent;
  }
  return "standalone";
}

}  // namespace

// ---------------------------------------------------------------- vocabulary

std::optional<TelemetryEventKind> event_kind_from_name(std::string_view name) {
  // A linear search over the table. An unknown name is no error in itself: record_event_in_dir
  // answers it by recording nothing.
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  return std::nullopt;
}

// `at` throws for a value outside the table instead of reading past its end.
std::string_view event_kind_name(TelemetryEventKind kind) { return kKindNames.at(static_cast<size_t>(kind)); }

// A range test on enumerator values, so the six chess window kinds must stay adjacent, with
// requested first and crashed last. A kind inserted between them would be given chess modes and
// derived error codes.
bool is_chess_window_kind(TelemetryEventKind kind) {
  auto i = static_cast<size_t>(kind);
  return i >= static_cast<size_t>(Kind::chess_window_requested) && i <= static_cast<size_t>(Kind::chess_window_crashed);
}

std::optional<DiagnosticErrorCode> diagnostic_error_code_from_str(std::string_view text) {
  for (size_t i = 0; i < kErrorCodeNames.size(); ++i)
    if (kErrorCodeNames[i] == text) return static_cast<DiagnosticErrorCode>(i);
  return std::nullopt;
}

std::string_view diagnostic_error_code_name(DiagnosticErrorCode code) {
  return kErrorCodeNames.at(static_cast<size_t>(code));
}

std::string_view name(ChessDiagnosticReason v) { return kReasonNames.at(static_cast<size_t>(v)); }
std::string_view name(ChessDiagnosticMode v) {
  constexpr std::array<std::string_view, 4> names = {"puzzle", "bot", "lichess_ai", "unknown"};
  return names.at(static_cast<size_t>(v));
}
std::string_view name(PokerProfileSource v) {
  // These names must also appear in the sanitizer's `profile_source` list, or the property is
  // dropped.
  constexpr std::array<std::string_view, 4> names = {"builtin", "installed", "direct_file", "unknown"};
  return names.at(static_cast<size_t>(v));
}
std::string_view name(PokerProfileStatus v) {
  // The sanitizer's `profile_status` list has to hold the same words.
  constexpr std::array<std::string_view, 4> names = {"ready", "legacy", "invalid", "missing"};
  return names.at(static_cast<size_t>(v));
}

std::optional<ChessDiagnosticReason> diagnostic_reason(std::string_view text) {
  for (size_t i = 0; i < kReasonNames.size(); ++i)
    if (kReasonNames[i] == text) return static_cast<ChessDiagnosticReason>(i);
  return std::nullopt;
}

// Used where a reason is known but no code was given. `completed` is the one reason that is not a
// failure, so it yields no code.
std::optional<DiagnosticErrorCode> reason_error_code(ChessDiagnosticReason reason) {
  switch (reason) {
    case ChessDiagnosticReason::completed: return std::nullopt;
    case ChessDiagnosticReason::launch_failed: return DiagnosticErrorCode::chess_launch_failed;
    case ChessDiagnosticReason::restore_failed: return DiagnosticErrorCode::chess_restore_failed;
    case ChessDiagnosticReason::child_exit: return DiagnosticErrorCode::chess_child_exit;
    case ChessDiagnosticReason::missing: return DiagnosticErrorCode::chess_child_missing;
  }
  return std::nullopt;
}

// The hyphenated spelling is folded into the underscored one, so both count as the same mode.
std::optional<std::string> canonical_chess_mode(std::string_view text) {
  if (text == "lichess-ai") return "lichess_ai";
  return in({"puzzle", "bot", "unknown", "lichess_ai"}, text);
}

std::optional<std::string> canonical_poker_mode(std::string_view text) {
  return in({"pot_odds", "outs", "board_texture", "range_read", "preflop_decision", "exploit_decision",
             "street_by_street"},
            text);
}

std::optional<std::string> canonical_poker_street(std::string_view text) {
  return in({"preflop", "flop", "turn", "river", "unknown"}, text);
}

// Reads the clauses produced by recommendation::recommend. Those with a variable part are matched
// by prefix: "it matches your Focus training goal" and "it matches your selected training focus"
// both become "training_focus". Rewording a clause there without changing it here makes the
// sanitizer drop the reason.
std::optional<std::string> canonical_recommendation_reason(std::string_view text) {
  if (text == "your paused rep is ready") return "resume";
  if (text.starts_with("it matches your ")) return "training_focus";
  if (text.starts_with("recent results make ")) return "weak_skill";
  if (text == "it changes the skill after your last rep") return "skill_rotation";
  if (text.starts_with("you have a ")) return "streak";
  if (text == "it fits a short offline wait") return "short_offline_wait";
  return std::nullopt;
}

// Builds a new object from what passes and leaves out the rest without reporting it. Input that is
// not an object gives an empty one, apart from the values set by kind below.
Properties sanitize_properties(TelemetryEventKind kind, Properties props) {
  Properties out = Properties::object();
  if (props.is_object()) {
    for (auto it = props.begin(); it != props.end(); ++it) {
      if (!key_allowed(kind, it.key())) continue;
      if (auto v = sanitize_value(kind, it.key(), it.value())) out[it.key()] = std::move(*v);
    }
  }
  // Set after the filter, so a fallback event says true even when the caller passed false or left
  // it out.
  if (kind == Kind::chess_window_fallback) out["fallback"] = true;
  // A valid code from the caller is kept. Otherwise it is derived from the reason already in
  // `out`, so only a sanitized reason counts: "launch_failed" yields "chess_launch_failed", and
  // "completed" adds nothing.
  if (is_chess_window_kind(kind) && !out.contains("error_code")) {
    auto reason = out.find("reason");
    if (reason != out.end() && reason->is_string()) {
      if (auto r = diagnostic_reason(reason->get<std::string>()))
        if (auto code = reason_error_code(*r)) out["error_code"] = std::string(diagnostic_error_code_name(*code));
    }
  }
  return out;
}

// When a key occurs twice in the list, the later pair wins.
Properties properties(std::vector<std::pair<std::string, json::Value>> pairs) {
  Properties out = Properties::object();
  for (auto& [key, value] : pairs) out[key] = std::move(value);
  return out;
}

// ---------------------------------------------------------------- installation

std::string unknown_campaign_bucket() { return "unknown"; }

// Returns the stored identity if it reads; otherwise makes one, writes it, and settles races with
// other processes. Calling it can thus create both the directory and the file.
Result<Installation> load_or_create_installation(const fs::path& dir) {
  fs::path path = dir / "installation.json";
  // Looked at before the read: a file that appears after it is no damaged one.
  const bool was_there = files::exists(path);
  // A record that does not read is replaced, never reported.
  if (auto existing = read_installation(path)) return *existing;
  Installation rec;
  rec.install_id = crypto::uuid_v4();
  rec.created_at_unix = now_seconds();
  rec.campaign_bucket = campaign_bucket_from_env();
  fs::path parent = path.parent_path();
  if (auto made = files::create_dir_all(parent, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create installation directory {}", parent.string())));
  // Processes starting together on a fresh data directory each make one: the
  // first placed is the installation's, and the others take it, so every
  // event carries the same id. A record that does not read is replaced.
  const std::string text = json::dump_pretty(installation_json(rec)) + "\n";
  Status written = write_whole_file(path, text, !was_there);
  if (!written && !was_there) {
    // The write failed on a path that was empty before, which usually means another process got
    // there first, so its record is taken and the id made here is discarded.
    if (auto existing = read_installation(path)) return *existing;
    // Nothing readable is there after all. This second attempt may replace whatever file appeared,
    // and its result is the one reported.
    written = write_whole_file(path, text);
  }
  if (!written)
    return fail(std::move(written.error()).context(fmt::format("failed to write installation file {}", path.string())));
  return rec;
}

// Not a plain lookup: on first use it creates the installation record, and it fails if that cannot
// be written.
Result<std::string> install_id() {
  fs::path dir = KY_TRY(storage::data_dir());
  Installation rec = KY_TRY(load_or_create_installation(dir));
  return rec.install_id;
}

// ---------------------------------------------------------------- events

json::Ordered to_json(const TelemetryEvent& e) {
  // Fields go in by the names that parse_event_line and WaitChangeReader require, so a renamed or
  // removed field has to change in all three places.
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = e.schema_version;
  o["event_id"] = e.event_id;
  o["install_id"] = e.install_id;
  o["session_id"] = e.session_id;
  o["ts_unix"] = e.ts_unix;
  o["app_version"] = e.app_version;
  o["os"] = e.os;
  o["arch"] = e.arch;
  o["event_name"] = e.event_name;
  // Properties that are not an object are written as an empty one, because both readers refuse a
  // line whose `properties` has another type.
  o["properties"] = to_ordered(e.properties.is_object() ? e.properties : Properties::object());
  return o;
}

std::string to_line(const TelemetryEvent& event) { return json::dump_compact(to_json(event)); }

// Checks structure and types but not vocabulary: an unknown event name or another schema number
// still parses, and the properties are taken as they stand, without sanitizing.
Result<TelemetryEvent> parse_event_line(std::string_view line) {
  json::Value doc = KY_TRY(json::parse(line));
  if (!doc.is_object()) return fail("telemetry event must be a JSON object");
  TelemetryEvent e;
  auto f = KY_TRY(json::Fields::of(doc, "TelemetryEvent", {}, false));
  e.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  e.event_id = KY_TRY(f.str("event_id"));
  e.install_id = KY_TRY(f.str("install_id"));
  e.session_id = KY_TRY(f.str("session_id"));
  e.ts_unix = KY_TRY(f.u<uint64_t>("ts_unix"));
  e.app_version = KY_TRY(f.str("app_version"));
  e.os = KY_TRY(f.str("os"));
  e.arch = KY_TRY(f.str("arch"));
  e.event_name = KY_TRY(f.str("event_name"));
  if (!json::has(doc, "properties")) return fail("missing field `properties`");
  // Indexing comes after the presence check above, and the object is moved out because `doc` is
  // not needed again.
  json::Value& props = doc["properties"];
  if (!props.is_object()) return failf("invalid type for `properties`: {}, expected a map", json::describe(props));
  e.properties = std::move(props);
  return e;
}

// ---------------------------------------------------------------- wait changes

namespace {

// The grammar of parse_event_line (json::parse's syntax and limits, a
// repeated key refused at any depth, the ten fields and their types) without
// building a value: only the fields a wait change needs are kept.
class WaitChangeReader : json::Lexer {
 public:
  explicit WaitChangeReader(std::string_view line) : Lexer(line) {}

  // Walks the top-level members once, noting which required fields were seen, and gives a result
  // only when all of them are present, the name is the wanted one and nothing follows the object.
  // Fields may come in any order, since completeness is judged at the end.
  std::optional<WaitChange> read() {
    if (peek() != json::Token::Object) return std::nullopt;
    SeenKeys keys(s_);
    bool named = false, has_schema = false, has_ts = false, has_props = false;
    int strings = 0;  // the seven text fields, one bit each
    bool ok = members(
        [&](std::string_view key) { return keys.add(key); },
        [&] {
          std::string_view key = keys.last();
          if (key == "properties") {
            // Presence and type are checked together: a value that is not an object ends the read
            // and refuses the line.
            has_props = true;
            return peek() == json::Token::Object && properties();
          }
          if (key == "schema_version") {
            uint64_t v = 0;
            has_schema = true;
            // The limit mirrors the 16-bit schema_version of parse_event_line: 65535 is accepted
            // and 65536 refuses the line.
            return unsigned_value(v) && v <= 0xFFFF;
          }
          if (key == "ts_unix") {
            has_ts = true;
            // Written straight into the result, which is handed out only if the rest of the line
            // also passes.
            return unsigned_value(out_.ts_unix);
          }
          for (size_t k = 0; k < kTextFields.size(); ++k) {
            if (key != kTextFields[k]) continue;
            // A bit per field replaces seven flags: "event_id" sets 1, "session_id" sets 4 and
            // "event_name" sets 64.
            strings |= 1 << k;
            if (peek() != json::Token::String) return false;
            std::string_view text;
            if (!string(scratch_, text)) return false;
            // Copied at once, because the next string read reuses the scratch buffer.
            if (key == "session_id") out_.session_id.assign(text);
            // Any other name decides the answer: no need to read further.
            if (key == "event_name" && !(named = text == "wait_state_changed")) return false;
            return true;
          }
          // Unknown members are allowed, but their values are still read through, so malformed
          // JSON inside them refuses the line.
          return skip_value(1);
        });
    if (!ok || !at_end() || !named || !has_schema || !has_ts || !has_props) return std::nullopt;
    // All seven bits must be set: (1 << 7) - 1 = 127. A line without "arch", for instance, stops
    // at 95 and is refused.
    if (strings != (1 << kTextFields.size()) - 1) return std::nullopt;
    return std::move(out_);
  }

 private:
  // A field's position gives its bit in read(). These are the text fields that parse_event_line
  // requires, so the two lists must change together.
  static constexpr std::array<std::string_view, 7> kTextFields = {"event_id", "install_id", "session_id",
                                                                 "app_version", "os", "arch", "event_name"};

  // Reads the two wait states and passes over the other properties. A change from "idle" to
  // "active" leaves from_active false and sets to_active true.
  bool properties() {
    SeenKeys keys(s_);
    return members([&](std::string_view key) { return keys.add(key); },
                   [&] {
                     std::string_view key = keys.last();
                     // Null marks a property of no interest, so that one branch below serves both
                     // states.
                     bool* active = key == "wait_state"            ? &out_.to_active
                                    : key == "previous_wait_state" ? &out_.from_active
                                                                   : nullptr;
                     // A wait state that is not a string is skipped and not refused, since
                     // parse_event_line accepts any property value; the flag keeps its initial
                     // value.
                     if (!active || peek() != json::Token::String) return skip_value(2);
                     std::string_view text;
                     if (!string(scratch_, text)) return false;
                     *active = text == "active";
                     return true;
                   });
  }

  // An integer of 0 up to the largest 64-bit value, as json::parse keeps an
  // unsigned one.
  bool unsigned_value(uint64_t& out) {
    if (peek() != json::Token::Number) return false;
    std::string_view text;
    bool is_int = false;
    // The sign is tested on the text, so "-0" is refused along with other negatives, and 1.0 fails
    // as no integer.
    if (!number(text, is_int) || !is_int || text[0] == '-') return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // A number too large for 64 bits, such as 18446744073709551616, sets an error code here; the
    // pointer test makes sure all the digits were used.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
  }

  // Filled while reading and moved out by read(), so one reader serves one line.
  WaitChange out_;
  // Working space for string(), shared by the outer object and the properties.
  std::string scratch_;
};

}  // namespace

std::optional<WaitChange> read_wait_change(std::string_view line) { return WaitChangeReader(line).read(); }

std::string_view build_os() { return platform::kOs; }

std::string_view build_arch() { return platform::kArch; }

// Returns nothing for an unknown agent instead of choosing a default, which leaves the fallback to
// the caller, as process_agent does.
std::optional<std::string> normalized_agent(std::string_view text) {
  std::string t = unicode::ascii_lower(unicode::trim(text));
  if (t == "codex") return "codex";
  if (t == "claude" || t == "claude code") return "claude";
  if (t == "standalone") return "standalone";
  return std::nullopt;
}

TelemetryEvent build_event(TelemetryEventKind kind, const Installation& installation, std::string_view session_id,
                           Properties props) {
  // Replaced before keys are looked up and added, since the lines below need an object.
  if (!props.is_object()) props = Properties::object();
  // Added before sanitizing so they pass the same value checks as the caller's.
  if (!props.contains("campaign")) props["campaign"] = installation.campaign_bucket;
  // A value from the caller takes precedence, even an invalid one: the sanitizer then drops it,
  // and the default is not put back.
  if (!props.contains("agent")) props["agent"] = process_agent();
  TelemetryEvent e;
  e.schema_version = 1;
  e.event_id = crypto::uuid_v4();
  e.install_id = installation.install_id;
  // A session id that is a UUID is kept exactly as written. Any other text gets a new random id,
  // so events passed the same bad id do not end up in one session.
  e.session_id = is_uuid_text(session_id) ? std::string(session_id) : crypto::uuid_v4();
  e.ts_unix = now_seconds();
  e.app_version = kVersion;
  e.os = build_os();
  e.arch = build_arch();
  e.event_name = event_kind_name(kind);
  e.properties = sanitize_properties(kind, std::move(props));
  return e;
}

Result<std::optional<TelemetryEvent>> record_event_in_dir(const fs::path& dir, std::string_view session_id,
                                                          std::string_view event_name, Properties props) {
  auto kind = event_kind_from_name(event_name);
  // Left before any file is touched: an unknown name succeeds with an empty result and creates
  // neither directory nor installation.
  if (!kind) return std::optional<TelemetryEvent>();
  // Needed before the event is built, which takes its install id and default campaign from here.
  Installation installation = KY_TRY(load_or_create_installation(dir));
  TelemetryEvent event = build_event(*kind, installation, session_id, std::move(props));
  fs::path path = dir / "telemetry.jsonl";
  fs::path parent = path.parent_path();
  if (auto made = files::create_dir_all(parent, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create telemetry directory {}", parent.string())));
  // One write of one whole line in append mode: concurrent processes never
  // split each other's lines.
  KY_TRY_VOID(files::append_line(path, to_line(event), 0666, {.open = "failed to open telemetry file"}));
  // The event is returned as it was written, already sanitized, so that callers can hand the same
  // one to the sink.
  return std::optional<TelemetryEvent>(std::move(event));
}

Result<std::optional<TelemetryEvent>> record_event(bool enabled, std::string_view session_id,
                                                   std::string_view event_name, Properties props) {
  // Checked before the data directory is resolved, so with telemetry off even an unset HOME is no
  // error.
  if (!enabled) return std::optional<TelemetryEvent>();
  fs::path dir = KY_TRY(storage::data_dir());
  return record_event_in_dir(dir, session_id, event_name, std::move(props));
}

// ---------------------------------------------------------------- entry points

namespace {
// Process-wide receiver of recorded events. Null, the initial value, means that events are only
// written to disk.
std::atomic<EventSink> g_event_sink{nullptr};

void hand_on(config::KelpyardConfig config, TelemetryEvent event) {
  // Loaded once into a local, so the pointer tested is the pointer called even if set_event_sink
  // runs at the same moment.
  if (EventSink sink = g_event_sink.load(std::memory_order_acquire)) sink(std::move(config), std::move(event));
}
}  // namespace

// The release store pairs with the acquire load in hand_on: a thread that sees the new sink also
// sees what was set up before it was installed.
void set_event_sink(EventSink sink) { g_event_sink.store(sink, std::memory_order_release); }

// A configuration that does not load is replaced by the defaults without an error. Environment
// overrides are applied last, so they win over both.
config::KelpyardConfig effective_config() {
  auto loaded = config::load();
  config::KelpyardConfig base = loaded ? *loaded : config::KelpyardConfig::defaults();
  return base.with_env_overrides();
}

Result<std::optional<TelemetryEvent>> record_event_for_config(const config::KelpyardConfig& config,
                                                              std::string_view session_id,
                                                              std::string_view event_name, Properties props) {
  const bool enabled = config.telemetry_mode == config::TelemetryMode::Local;
  auto recorded = KY_TRY(record_event(enabled, session_id, event_name, std::move(props)));
  // The sink receives copies, because the caller still gets the event back and keeps its own
  // configuration. An empty result, from disabled telemetry or an unknown name, is not handed on.
  if (recorded) hand_on(config, *recorded);
  return recorded;
}

Status record_control_event(std::string_view event_name, Properties props) {
  config::KelpyardConfig cfg = effective_config();
  bool enabled = cfg.telemetry_mode == config::TelemetryMode::Local;
  // Every control event is a session of its own; failures never reach the key press.
  auto recorded = record_event(enabled, crypto::uuid_v4(), event_name, std::move(props));
  // Two tests: the first for a failure, which is discarded, the second for an empty success, when
  // telemetry is off or the name is unknown.
  if (recorded && *recorded) hand_on(std::move(cfg), std::move(**recorded));
  return {};
}

// " setup_ready " gives "setup_ready", while "Setup Ready", an empty name or one over 80 bytes
// gives "unknown". With neither slash nor dot allowed, the result is a single path component,
// which milestone_path_in_dir relies on.
std::string sanitized_event_name(std::string_view name) {
  std::string t = unicode::trim(name);
  if (t.empty() || t.size() > 80) return "unknown";
  bool ok = std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'); });
  return ok ? t : "unknown";
}

// For example, "first_completion" maps to milestones/first_completion.recorded under `dir`.
fs::path milestone_path_in_dir(const fs::path& dir, std::string_view name) {
  return dir / "milestones" / (sanitized_event_name(name) + ".recorded");
}

Result<bool> record_milestone_once_for_config(const config::KelpyardConfig& config, std::string_view name,
                                              Properties props) {
  // Returned before a claim is made, so a milestone met while telemetry is off can still be
  // recorded after it is switched on.
  if (config.telemetry_mode != config::TelemetryMode::Local) return false;
  fs::path dir = KY_TRY(storage::data_dir());
  // The fallback word stands for every malformed name, so accepting it would let them all share
  // one claim file.
  if (sanitized_event_name(name) == "unknown") return fail("invalid milestone event name");
  fs::path claim = milestone_path_in_dir(dir, name);
  fs::path claims_dir = claim.parent_path();
  if (auto made = files::create_dir_all(claims_dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create milestone directory {}", claims_dir.string())));
  // The exclusive creation is the claim: of two processes asking at once, only
  // one records the milestone.
  auto created = files::create_new(claim, fmt::format("{}\n", now_seconds()), 0666);
  if (!created) {
    // Creation failures are told apart by the start of the message, so this depends on the wording
    // used by files::create_new. They get the claim path as context; other failures pass
    // unchanged.
    if (created.error().message().starts_with("failed to create "))
      return fail(std::move(created.error()).context(fmt::format("failed to claim milestone {}", claim.string())));
    return fail(std::move(created.error()));
  }
  // The claim file already existed: the milestone was taken by an earlier call or another process,
  // which is a normal answer and no error.
  if (!*created) return false;
  auto recorded = record_event_in_dir(dir, crypto::uuid_v4(), name, std::move(props));
  if (!recorded) {
    // Give the claim back so a later request can record the milestone.
    std::error_code ec;
    // An error from the removal is ignored so that the one which prevented the recording is
    // reported.
    fs::remove(claim, ec);
    return fail(std::move(recorded.error()));
  }
  // The name was well formed but is no known event kind, so there is no event to hand on.
  if (!*recorded) return false;
  hand_on(config, std::move(**recorded));
  return true;
}

// Loads the configuration afresh on each call; callers that already hold one can use the longer
// form.
Result<bool> record_milestone_once(std::string_view name, Properties props) {
  return record_milestone_once_for_config(effective_config(), name, std::move(props));
}

// ---------------------------------------------------------------- property builders

Properties poker_profile_properties(PokerProfileSource source, PokerProfileStatus status,
                                    std::optional<std::string_view> mode, std::optional<DiagnosticErrorCode> error_code) {
  Properties p = Properties::object();
  p["profile_source"] = std::string(name(source));
  p["profile_status"] = std::string(name(status));
  // A mode outside the poker vocabulary is left out here and not stored as "unknown", unlike in
  // poker_completion_properties.
  if (mode) {
    if (auto canonical = canonical_poker_mode(*mode)) p["mode"] = *canonical;
  }
  if (error_code) p["error_code"] = std::string(diagnostic_error_code_name(*error_code));
  return p;
}

Properties chess_diagnostic_properties(ChessDiagnosticMode mode, std::optional<ChessDiagnosticReason> reason,
                                       std::optional<DiagnosticErrorCode> error_code) {
  Properties p = Properties::object();
  p["mode"] = std::string(name(mode));
  if (reason) p["reason"] = std::string(name(*reason));
  // An explicit code takes precedence over the one implied by the reason: with only `child_exit`
  // given, the code becomes "chess_child_exit"; with `completed` alone there is none.
  std::optional<DiagnosticErrorCode> code = error_code;
  if (!code && reason) code = reason_error_code(*reason);
  if (code) p["error_code"] = std::string(diagnostic_error_code_name(*code));
  return p;
}

// Summarizes a finished or abandoned poker result in the fixed words the sanitizer accepts, so raw
// texts from the decision record are not passed on. Results of other activities give nothing.
std::optional<Properties> poker_completion_properties(const activity::ActivityResult& result,
                                                      PokerProfileSource source) {
  using activity::ChessOutcome;
  if (result.activity != activity::ActivityKind::Poker) return std::nullopt;
  // Points into `result`, with null meaning no decision record; mode and street then read
  // "unknown" and quality stays "ungraded".
  const activity::PokerDecisionRecord* decision = result.poker_decision ? &*result.poker_decision : nullptr;
  // A missing text and an unrecognized one give the same "unknown", so both properties are present
  // in each result.
  auto canonical_or_unknown = [](const std::optional<std::string>& text,
                                 std::optional<std::string> (*canon)(std::string_view)) -> std::string {
    if (!text) return "unknown";
    return canon(*text).value_or("unknown");
  };
  std::string quality = "ungraded";
  if (decision && decision->quality_band) {
    static constexpr std::array<std::string_view, 7> kBands = {"optimal", "acceptable", "questionable", "major_mistake",
                                                               "correct", "incorrect", "timeout"};
    // Only a known band replaces the default; any other text leaves the quality as "ungraded".
    if (std::find(kBands.begin(), kBands.end(), *decision->quality_band) != kBands.end()) quality = *decision->quality_band;
  }
  // The listed outcomes can only raise this to true. Other outcomes leave the record's own flag as
  // it is, so they do not turn a success into a failure.
  bool success = result.success;
  if (result.chess_outcome) {
    switch (*result.chess_outcome) {
      case ChessOutcome::WaitingForBot:
      case ChessOutcome::Survived:
      case ChessOutcome::CheckmateWin:
      case ChessOutcome::Draw:
      case ChessOutcome::ResignationWin:
      case ChessOutcome::TimeoutWin: success = true; break;
      default: break;
    }
  }
  std::string completion;
  if (!result.completed) {
    // An unfinished result counts as a timeout only if no attempt was made; with one or more
    // attempts it is "incomplete". `success` plays no part in this case.
    completion = result.attempts > 0 ? "incomplete" : "timeout";
  } else if (decision && decision->retry_lineage && decision->retry_lineage->revealed_before_attempt) {
    // Kept apart from the first-try values because the answer had been revealed before this
    // attempt, which would otherwise inflate the first-try figures.
    completion = success ? "revealed_retry_success" : "revealed_retry_review";
  } else {
    completion = success ? "first_try_success" : "first_try_review";
  }
  // The same one-day limit as number_cap uses for `duration_ms`, so the sanitizer does not change
  // the value again.
  constexpr uint64_t kDayMs = 86'400'000;
  Properties p = Properties::object();
  p["activity"] = "poker";
  p["profile_source"] = std::string(name(source));
  p["mode"] = canonical_or_unknown(decision ? decision->mode : std::nullopt, canonical_poker_mode);
  p["street"] = canonical_or_unknown(decision ? decision->street : std::nullopt, canonical_poker_street);
  p["quality"] = quality;
  p["completion"] = completion;
  p["completed"] = result.completed;
  p["success"] = success;
  // Limited before the cast, so the converted value is at most one day: 90,000,000 ms is stored as
  // 86,400,000.
  p["duration_ms"] = result.duration_ms > kDayMs ? kDayMs : static_cast<uint64_t>(result.duration_ms);
  return p;
}

}  // namespace kelpyard::telemetry
