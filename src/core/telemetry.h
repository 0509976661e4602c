// Local product telemetry: a closed vocabulary of event kinds and property
// values, the append-only log "telemetry.jsonl" in the data directory, the
// installation identity every event carries, and once-only milestones claimed
// across processes. Nothing free-form (prompts, paths, messages, names) can
// pass the property gate. Every caller treats telemetry as best effort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/activity.h"
#include "core/config.h"

namespace kelpyard::activity {
struct ActivityResult;
}

namespace kelpyard::telemetry {

// A JSON object; keys come out sorted.
using Properties = json::Value;

// ------------------------------------------------------------------ vocabulary

// The known event kinds. The order is fixed: the diagnostic kinds are the run
// from chess_window_requested to poker_activity_completed, and the chess-window
// kinds are its first six.
enum class TelemetryEventKind : uint8_t {
  pane_started,
  menu_opened,
  settings_opened,
  activity_browser_opened,
  returned_to_codex,
  recommendation_shown,
  recommendation_accepted,
  layout_changed,
  activity_switched,
  activity_started,
  activity_completed,
  terminal_geometry_seen,
  wait_state_changed,
  snooze_changed,
  visibility_changed,
  chess_window_requested,
  chess_window_opened,
  chess_window_reused,
  chess_window_fallback,
  chess_window_returned,
  chess_window_crashed,
  poker_profile_resolved,
  poker_activity_completed,
  setup_ready,
  first_recommendation_shown,
  first_completion,
  retention_day_1_reached,
  retention_day_7_reached,
};
inline constexpr size_t kEventKindCount = 28;

// Exact, case-sensitive lookup; no trimming.
std::optional<TelemetryEventKind> event_kind_from_name(std::string_view name);
std::string_view event_kind_name(TelemetryEventKind kind);
bool is_chess_window_kind(TelemetryEventKind kind);

enum class DiagnosticErrorCode : uint8_t {
  chess_launch_failed,
  chess_restore_failed,
  chess_child_exit,
  chess_child_missing,
  poker_profile_invalid,
  poker_profile_missing,
  poker_profile_duplicate,
  poker_mode_disabled,
  poker_profile_load_failed,
};
std::optional<DiagnosticErrorCode> diagnostic_error_code_from_str(std::string_view text);
std::string_view diagnostic_error_code_name(DiagnosticErrorCode code);

enum class ChessDiagnosticReason : uint8_t { completed, launch_failed, restore_failed, child_exit, missing };
enum class ChessDiagnosticMode : uint8_t { puzzle, bot, lichess_ai, unknown };
enum class PokerProfileSource : uint8_t { builtin, installed, direct_file, unknown };
enum class PokerProfileStatus : uint8_t { ready, legacy, invalid, missing };

std::string_view name(ChessDiagnosticReason v);
std::string_view name(ChessDiagnosticMode v);
std::string_view name(PokerProfileSource v);
std::string_view name(PokerProfileStatus v);

std::optional<ChessDiagnosticReason> diagnostic_reason(std::string_view text);
// The error code a chess reason stands for; none for `completed`.
std::optional<DiagnosticErrorCode> reason_error_code(ChessDiagnosticReason reason);

// Canonical vocabulary texts; none for anything outside the vocabulary.
std::optional<std::string> canonical_chess_mode(std::string_view text);
std::optional<std::string> canonical_poker_mode(std::string_view text);
std::optional<std::string> canonical_poker_street(std::string_view text);
// The sentence a recommendation shows, reduced to a short code.
std::optional<std::string> canonical_recommendation_reason(std::string_view text);

// Keeps only the keys the kind allows, with values from their vocabularies
// (canonicalised), whole numbers clamped to their caps and booleans; adds the
// fixed chess-window properties. Never fails: a bad entry is dropped.
Properties sanitize_properties(TelemetryEventKind kind, Properties props);

// An event as a caller hands it to the recorder: its name and its property
// map. The sidecar's backend keeps these for inspection in tests.
struct RecordedEvent {
  std::string name;
  Properties properties;
};

// A property map from (key, value) pairs; a later pair replaces an earlier one.
Properties properties(std::vector<std::pair<std::string, json::Value>> pairs);

// ------------------------------------------------------------------ property builders
// What the sidecar knows about a chess window or a poker table, as a property
// map of vocabulary values only. They never fail and touch no files; the
// recorded event still passes the sanitizer.

// profile_source, profile_status, then `mode` when it is one of the poker
// modes, then `error_code` when given.
Properties poker_profile_properties(PokerProfileSource source, PokerProfileStatus status,
                                    std::optional<std::string_view> mode, std::optional<DiagnosticErrorCode> error_code);
// `mode`, `reason` when given, and `error_code`: the given code, else the
// reason's own code (none for `completed` or without a reason).
Properties chess_diagnostic_properties(ChessDiagnosticMode mode, std::optional<ChessDiagnosticReason> reason,
                                       std::optional<DiagnosticErrorCode> error_code);
// The nine properties of a finished poker drill; none for other activities.
std::optional<Properties> poker_completion_properties(const activity::ActivityResult& result,
                                                      PokerProfileSource source);

// ------------------------------------------------------------------ installation

struct Installation {
  uint16_t schema_version = 1;
  std::string install_id;
  uint64_t created_at_unix = 0;
  std::string campaign_bucket = "unknown";
  bool operator==(const Installation&) const = default;
};

std::string unknown_campaign_bucket();
// "installation.json" in `dir`, kept when it reads as a valid record, else a
// fresh identity written in its place.
Result<Installation> load_or_create_installation(const std::filesystem::path& dir);
// The install id of the data directory's installation.
Result<std::string> install_id();

// ------------------------------------------------------------------ events

struct TelemetryEvent {
  uint16_t schema_version = 1;
  std::string event_id;
  std::string install_id;
  std::string session_id;
  uint64_t ts_unix = 0;
  std::string app_version;
  std::string os;
  std::string arch;
  std::string event_name;
  Properties properties = Properties::object();
  bool operator==(const TelemetryEvent&) const = default;
};

// The record's JSON, fields in declaration order, property keys sorted.
json::Ordered to_json(const TelemetryEvent& event);
// One log line (without the newline).
std::string to_line(const TelemetryEvent& event);
// Reads one log line: one object with all ten fields; unknown fields skipped,
// a repeated field refused.
Result<TelemetryEvent> parse_event_line(std::string_view line);

// What a wait sample needs of a "wait_state_changed" event.
struct WaitChange {
  std::string session_id;
  uint64_t ts_unix = 0;
  bool to_active = false;    // its `wait_state` is the text "active"
  bool from_active = false;  // its `previous_wait_state` is the text "active"
};
// Reads a log line as a wait change, straight from the text: a start reads
// the newest of a log that is never cut, and a parse into a generic value per
// line was most of its cost. None unless parse_event_line accepts the line
// and names it "wait_state_changed"; a line of another name is given up as
// soon as its name is read.
std::optional<WaitChange> read_wait_change(std::string_view line);

// The operating system and processor this executable was built for.
std::string_view build_os();
std::string_view build_arch();

// "codex", "claude" (also "claude code") or "standalone", after trimming and
// ASCII lower-casing; none for anything else.
std::optional<std::string> normalized_agent(std::string_view text);

// Completes the property map (campaign, agent), fills a fresh event and
// sanitizes its properties.
TelemetryEvent build_event(TelemetryEventKind kind, const Installation& installation, std::string_view session_id,
                           Properties props);

// Builds the event and appends it as one line to dir/telemetry.jsonl. The
// log is only ever appended to, never cut: it is the user's own record, so a
// reader that must stay cheap reads a bounded tail of it instead. None when
// the name is not a known event name (nothing is touched then).
Result<std::optional<TelemetryEvent>> record_event_in_dir(const std::filesystem::path& dir,
                                                          std::string_view session_id,
                                                          std::string_view event_name, Properties props);
// The same in the data directory; none at once when `enabled` is false.
Result<std::optional<TelemetryEvent>> record_event(bool enabled, std::string_view session_id,
                                                   std::string_view event_name, Properties props);

// ------------------------------------------------------------------ entry points for short-lived processes

// Where the entry points below hand a recorded event besides the local log
// (the cloud backup): set by the layer above before a command runs; until
// then an event stays local. Called on the recording thread; it must not
// wait.
using EventSink = void (*)(config::KelpyardConfig config, TelemetryEvent event);
void set_event_sink(EventSink sink);

// The settings as telemetry reads them: the file (defaults when it does not
// load) with the environment overrides.
config::KelpyardConfig effective_config();

// Records one event in the given session when the configuration keeps
// telemetry locally, and hands the recorded event to the sink: the one road
// from a recorded event to the cloud backup, for the sidecar as for commands.
Result<std::optional<TelemetryEvent>> record_event_for_config(const config::KelpyardConfig& config,
                                                              std::string_view session_id,
                                                              std::string_view event_name, Properties props);

// Records one event in a session of its own when telemetry is on. Always
// succeeds: control keys must never fail over telemetry.
Status record_control_event(std::string_view event_name, Properties props);

// The name trimmed, when it is 1 to 80 of [0-9_a-z]; otherwise "unknown".
std::string sanitized_event_name(std::string_view name);
// dir/milestones/<cleaned name>.recorded
std::filesystem::path milestone_path_in_dir(const std::filesystem::path& dir, std::string_view name);

// Records the milestone at most once per data directory. True when this call
// recorded it; false when telemetry is off, it was claimed before, or the name
// is no event name.
Result<bool> record_milestone_once_for_config(const config::KelpyardConfig& config, std::string_view name,
                                              Properties props);
Result<bool> record_milestone_once(std::string_view name, Properties props);

}  // namespace kelpyard::telemetry
