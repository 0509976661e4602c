// The user's preferences: "config.toml" in the data directory, 25 `key = value`
// lines. load() gives the file's values over the defaults and nothing else;
// readers then apply with_env_overrides(), while code that edits the file
// loads, changes keys and saves, so an environment value never reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/enums.h"

namespace kelpyard::cli {
struct ConfigArgs;
}  // namespace kelpyard::cli

namespace kelpyard::config {

enum class LayoutPreset { Compact, Normal, Large, Full };
enum class ColorTheme { Terminal, Graphite, Ocean, Ember, Matrix };
enum class TrainingGoal { Balanced, Focus, DeveloperKnowledge };
enum class TelemetryMode { Off, Local };
enum class SupabaseMode { Off, Sync };
enum class CompletionAction { ShowResult, ReturnToAgent, NextRecommendation };

// Canonical spellings, as the file writes them.
std::string_view to_string(LayoutPreset v);
std::string_view to_string(ColorTheme v);
std::string_view to_string(TrainingGoal v);
std::string_view to_string(TelemetryMode v);
std::string_view to_string(SupabaseMode v);
std::string_view to_string(CompletionAction v);

// Lenient parsers: trim, ignore ASCII case, accept the aliases
// (fullscreen; codex/match_terminal/match_codex; knowledge/agent_ops;
// result/return/collapse/next). ColorTheme, TrainingGoal and CompletionAction
// also read "-" as "_". Nothing for text they don't accept.
template <typename E>
std::optional<E> from_str(std::string_view text);
template <> std::optional<LayoutPreset> from_str<LayoutPreset>(std::string_view);
template <> std::optional<ColorTheme> from_str<ColorTheme>(std::string_view);
template <> std::optional<TrainingGoal> from_str<TrainingGoal>(std::string_view);
template <> std::optional<TelemetryMode> from_str<TelemetryMode>(std::string_view);
template <> std::optional<SupabaseMode> from_str<SupabaseMode>(std::string_view);
template <> std::optional<CompletionAction> from_str<CompletionAction>(std::string_view);

// Expanded pane rows of a layout: compact 8, normal 10, large 14, full 24.
uint16_t pane_height_of(LayoutPreset layout);

// The built-in backend (a build setting; the key is a public client key).
std::string builtin_backend_url();
std::string builtin_publishable_key();
// The backend vendor's secret-key prefix, never accepted as a publishable key.
inline constexpr std::string_view kSecretKeyPrefix = "sb_secret_";

struct KelpyardConfig {
  std::optional<cli::AgentArg> default_agent;  // none is written "auto"
  TrainingGoal training_goal = TrainingGoal::Balanced;
  cli::ActivityArg default_activity = cli::ActivityArg::Typing;
  cli::ActivityArg last_activity = cli::ActivityArg::Typing;
  uint16_t pane_height = 10;
  LayoutPreset layout = LayoutPreset::Normal;  // setting it also sets pane_height
  ColorTheme color_theme = ColorTheme::Terminal;
  bool auto_hide = true;
  uint64_t snooze_minutes = 15;
  uint64_t auto_expand_delay_ms = 2000;
  uint64_t auto_collapse_delay_ms = 1000;
  CompletionAction completion_action = CompletionAction::ShowResult;
  uint64_t completion_delay_ms = 2000;
  cli::ChessPiecesArg chess_pieces = cli::ChessPiecesArg::Auto;
  std::optional<std::string> default_poker_table;  // canonical profile id
  std::optional<cli::PokerModeArg> default_poker_mode;
  std::string lichess_token_env = "LICHESS_TOKEN";
  TelemetryMode telemetry_mode = TelemetryMode::Local;
  SupabaseMode supabase_mode = SupabaseMode::Off;
  std::string supabase_url = builtin_backend_url();
  std::string supabase_publishable_key = builtin_publishable_key();
  std::string supabase_publishable_key_env = "KELPYARD_SUPABASE_PUBLISHABLE_KEY";
  std::string supabase_key_env = "KELPYARD_SUPABASE_KEY";
  std::string supabase_activity_table = "kelpyard_activity_results";
  std::string supabase_telemetry_table = "kelpyard_telemetry_events";

  bool operator==(const KelpyardConfig&) const = default;

  // The built-in defaults (the same as a value-initialised record).
  static KelpyardConfig defaults() { return KelpyardConfig{}; }

  // Validates one value for one key (key normalised first) and stores it. On
  // error the record is unchanged.
  Status set_value(std::string_view key, std::string_view value);

  // The file form: 25 lines, one per key in declaration order.
  std::string to_toml() const;

  // The 13 KELPYARD_ override variables applied over this record, read from
  // the environment now. Refused values are dropped silently.
  KelpyardConfig with_env_overrides() const;
};

// The 25 keys in declaration order.
std::span<const std::string_view> keys();

// data_dir/config.toml.
Result<std::filesystem::path> config_path();
// The file's values over the defaults; a missing file gives the defaults.
Result<KelpyardConfig> load();
// Loads the file, applies `change` and saves the result, all under a lock
// that every writer of the file takes, so concurrent writers (commands,
// first-run, every running sidecar) never lose each other's keys. Nothing is
// written when `change` fails. The one way to change the file: there is no
// separate save, so no writer can work from a copy loaded earlier.
Status update(const std::function<Status(KelpyardConfig&)>& change);
// Replaces the file with the defaults, under the same lock, without reading
// it (so a broken file can be fixed).
Status reset();

// Trimmed, "-" as "_", ASCII lower case.
std::string normalized_key(std::string_view text);

Result<cli::ActivityArg> parse_activity(std::string_view text);
Result<std::optional<cli::PokerModeArg>> parse_optional_poker_mode(std::string_view text);
Result<std::optional<std::string>> parse_optional_poker_table(std::string_view text);
// Unsigned decimal, optional leading "+", taken exactly (no trimming); `key`
// names the key in the error.
Result<uint64_t> parse_u64(std::string_view text, std::string_view key);
// A trimmed environment variable name: [A-Za-z_][A-Za-z0-9_]*.
Result<std::string> parse_env_var_name(std::string_view text, std::string_view key);

// Whether the process's own command line holds the long option `flag`
// ("--activity"), alone or as "--activity=...".
bool cli_flag_present(std::string_view flag);
bool cli_flag_present(std::string_view flag, std::span<const std::string> args);

// One-key edits of the file: load, change, save.
Status save_value(std::string_view key, std::string_view value);
Status save_default_poker_table(const std::optional<std::string>& table);

// The `config` command: show, path, set, reset. Output goes to `out`.
Status run(const cli::ConfigArgs& args, std::ostream& out);
Status run(const cli::ConfigArgs& args);

}  // namespace kelpyard::config
