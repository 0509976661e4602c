// The crash-safe record of one game against the Lichess AI, one per pane scope.
// A game outlives the sidecar that started it (the pane closes, crashes or hands
// the game to the full-screen chess window), so everything the controller knows
// about it is kept here and written to disk after every change.
//
// Every failure carries one fixed message and nothing else: an operating-system
// or parse error below it is dropped, so no path or file content reaches a
// screen through these errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::lichess_state {

namespace fs = std::filesystem;

inline constexpr uint32_t kSchemaVersion = 1;

enum class LichessRequestedColor : uint8_t { White, Black, Random };
enum class LichessAssignedColor : uint8_t { White, Black };
enum class LichessDisposition : uint8_t { Active, Offline, Retry, Closed };
enum class LichessSafeExitDisposition : uint8_t { None, Retained, RequestPending, AwaitingTerminal, Closed };
enum class LichessSafeExitAction : uint8_t { Resign, Abort };
enum class LichessTerminalOutcome : uint8_t { PlayerWin, PlayerLoss, Draw, Aborted, Unknown };
enum class LichessTerminalReason : uint8_t { Checkmate, Stalemate, Resignation, Timeout, Draw, Aborted, Other };

// The JSON spellings ("white", "request_pending", "player_win", ...).
std::string_view to_string(LichessRequestedColor v);
std::string_view to_string(LichessAssignedColor v);
std::string_view to_string(LichessDisposition v);
std::string_view to_string(LichessSafeExitDisposition v);
std::string_view to_string(LichessSafeExitAction v);
std::string_view to_string(LichessTerminalOutcome v);
std::string_view to_string(LichessTerminalReason v);

// The pane scope that owns a game; its id names the record's file.
struct LichessScope {
  std::string scope_id;
  std::optional<std::string> session_id;
  std::optional<std::string> correlation_id;

  // The scope of this process: KELPYARD_PROJECT_ID, else the scope in the
  // name of KELPYARD_EVENT_FILE, else the standalone scope of the working
  // directory.
  static Result<LichessScope> from_environment();

  friend bool operator==(const LichessScope&, const LichessScope&) = default;
};

struct LichessTerminalResult {
  std::string game_id;
  std::optional<LichessAssignedColor> player_color;
  std::optional<LichessAssignedColor> winner;
  LichessTerminalOutcome outcome = LichessTerminalOutcome::Unknown;
  LichessTerminalReason reason = LichessTerminalReason::Other;
  std::string remote_status;
  std::vector<std::string> moves;
  uint64_t ply = 0;
  uint64_t duration_ms = 0;
  uint64_t completed_at_unix_ms = 0;

  friend bool operator==(const LichessTerminalResult&, const LichessTerminalResult&) = default;
};

// Fields in the order of the file's keys.
struct LichessGameRecord {
  uint32_t version = kSchemaVersion;
  LichessScope scope;
  std::optional<std::string> game_id;
  uint8_t level = 1;
  LichessRequestedColor requested_color = LichessRequestedColor::White;
  std::optional<LichessAssignedColor> assigned_color;
  std::string remote_status = "not_started";
  std::vector<std::string> moves;
  std::optional<std::string> pending_uci;
  bool pending_uci_submitted = false;
  uint64_t worker_generation = 0;
  LichessDisposition disposition = LichessDisposition::Active;
  uint32_t retry_attempt = 0;
  std::optional<uint64_t> next_retry_unix_ms;
  uint64_t started_at_unix_ms = 0;
  LichessSafeExitDisposition safe_exit_disposition = LichessSafeExitDisposition::None;
  std::optional<LichessSafeExitAction> safe_exit_action;
  std::optional<LichessTerminalResult> terminal_result;
  bool result_recorded = false;
  std::optional<uint64_t> result_recorded_at_unix_ms;
  uint64_t updated_at_unix_ms = 0;

  // A fresh game of this scope, not yet challenged; validated.
  static Result<LichessGameRecord> create(LichessScope scope, uint8_t level, LichessRequestedColor color,
                                          uint64_t now_unix_ms);
  // The first broken invariant, in the documented order.
  Status validate() const;

  friend bool operator==(const LichessGameRecord&, const LichessGameRecord&) = default;
};

// ---- text rules shared with the controller

// 1 to 128 bytes of ASCII letters, digits and "-", ".", ":", "_".
bool is_identifier(std::string_view text);
// "persisted Lichess {name} identifier is invalid" unless `text` (untrimmed) is
// an identifier.
Status required_identifier(std::string_view name, std::string_view text);
// Absent or blank gives absent; otherwise the trimmed identifier.
Result<std::optional<std::string>> optional_identifier(std::string_view name,
                                                       const std::optional<std::string>& text);
// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_remote_status_text(std::string_view text);
// The shape of a UCI move: e2e4, e7e8q (lowercase promotion piece).
bool is_uci_move_text(std::string_view text);
// Any status but the ones of a game in play ("created", "started", and the
// record's own "not_started"), after trimming and lowering.
bool remote_status_is_closed(std::string_view text);
// The scope id in an event file named codex-{id}.tsv (any extension).
std::optional<std::string> scope_from_event_file(const fs::path& path);

// The wall clock in unix milliseconds, 0 before the epoch.
uint64_t now_unix_ms();

// ---- the file form

// The record pretty-printed, 21 keys in order, null for absent values, no
// trailing newline.
Result<std::string> encode_record(const LichessGameRecord& record);
// The strict reader: unknown or repeated keys, wrong types and unknown
// enumeration values are errors; the version is checked first.
Result<LichessGameRecord> decode_record(std::string_view text);

}  // namespace kelpyard::lichess_state
