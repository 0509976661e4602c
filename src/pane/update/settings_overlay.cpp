/*
 * Backs the settings overlay: it moves a clamped selection through sections and rows, changes the
 * selected value and words the notice shown afterwards. Section and row lead to a numeric id,
 * which picks the text from one table and the branch in change_selected_setting. A change goes
 * into the app's config in memory first, then through persist_setting, which saves the one key and
 * reports a failed save or a differing environment override. Layout changes also resize the tmux
 * pane and completion changes recompute the countdown, using the pane, runner and clock in
 * SettingsEnv.
 */
#include "pane/update/settings_overlay.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/process.h"
#include "pane/platform/env.h"
#include "pane/update/flow.h"
#include "pane/update/height.h"
#include "pane/view/setting_values.h"
#include "pane/view/theme.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {
namespace {

// Both views point at string literals, which live for the whole run, so callers may keep what
// setting_label and setting_description return.
struct SettingText {
  std::string_view label;
  std::string_view description;
};

// The position in this table is the setting's id: "Open delay" is 1 and "Theme" is 14, the numbers
// the cases in change_selected_setting use. Inserting or reordering an entry shifts the ids after
// it, so the cases and the section rows have to move along. An entry missing at the end would
// still compile and show empty text; one too many would not compile.
constexpr std::array<SettingText, kSettingsCount> kSettings{{
    {"Skip short waits", "In agent-aware mode, stay collapsed until the open delay passes."},
    {"Open delay", "Agent-aware delay before expanding after work starts."},
    {"Agent needs attention", "Approval requests always collapse and focus the agent."},
    {"Return delay", "Agent-aware grace period after the agent becomes idle."},
    {"After drill", "Show the result, return to the agent, or recommend again."},
    {"Finish delay", "How long the result remains before the chosen action."},
    {"Unfinished drill", "Paused typing and quiz work resumes without losing input."},
    {"Default snooze", "Duration used by F6 and the tmux snooze control."},
    {"Training goal", "Bias the local recommender toward your current goal."},
    {"Next drill target", "Local wait history sets the next recommendation target."},
    {"Typing material", "The source selected for this running session."},
    {"Quiz pack", "The official or local question pack loaded at launch."},
    {"Difficulty", "Difficulty comes from the pack; no filter is applied."},
    {"Repeat protection", "Recent activities are avoided when another fits."},
    {"Theme", "Match terminal inherits its surface; other themes use fixed palettes."},
    {"Default layout", "Resizes now and becomes the next session's layout."},
    {"Default height", "Rows implied by the saved layout preset."},
    {"Progress feedback", "Result, XP, streak, and pack position stay visible."},
    {"Default agent", "Used by a bare kelpyard launch next time."},
    {"Current session", "The agent attached to this pane cannot change mid-session."},
    {"Codex hooks", "Passive lifecycle hooks; no prompt or output capture."},
    {"Claude Code hooks", "Passive lifecycle hooks; no prompt or output capture."},
    {"Codebase questions", "Agents submit evidence pointers; source code and questions stay local."},
    {"Show / hide shortcut", "Works from either tmux pane."},
    {"Restore sessions", "Session reuse is chosen when launching KelpYard."},
    {"Local progress", "Drill results are written to your device only."},
    {"Cloud backup", "Optional Supabase backup is enabled from a result screen."},
    {"Account", "GitHub sign-in is only needed for optional cloud backup."},
    {"Local diagnostics", "Allowlisted events stay local unless optional cloud sync is enabled."},
    {"Agent code & prompts",
     "Agent hooks capture lifecycle names and timestamps only. Drill prompts and answers are stored locally when "
     "Local progress is on."},
    {"Export / reset", "Use kelpyard stats --json or stats reset --backup."},
    {"Update checks", "Checks releases and verifies SHA-256 before install."},
    {"Release channel", "Verified stable releases only."},
}};

// The presets ascend, so a positive direction means a longer time and a tie in preset_step falls
// to the shorter one. kDelays serves both the open and the return delay.
constexpr std::array<std::uint64_t, 5> kDelays{0, 500, 1000, 2000, 5000};
constexpr std::array<std::uint64_t, 3> kFinishDelays{0, 2000, 5000};
constexpr std::array<std::uint64_t, 4> kSnoozeMinutes{5, 10, 15, 30};

// Nearest preset (the earlier on a tie), then one step in `direction`,
// wrapping at both ends.
template <std::size_t N>
std::uint64_t preset_step(const std::array<std::uint64_t, N>& presets, std::uint64_t current, int direction) {
  // A current value need not be a preset: 700 is 700, 200 and 300 away from 0, 500 and 1000, so
  // 500 is the starting point and a step of +1 gives 1000. For 750 both neighbours are 250 away,
  // and the strict comparison below keeps 500.
  std::size_t best = 0;
  std::uint64_t best_distance = UINT64_MAX;
  for (std::size_t i = 0; i < N; ++i) {
    // The smaller value is subtracted from the larger because an unsigned difference would
    // otherwise wrap to a huge distance.
    std::uint64_t d = presets[i] > current ? presets[i] - current : current - presets[i];
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  long long next = (static_cast<long long>(best) + direction) % static_cast<long long>(N);
  // The remainder keeps the dividend's sign, so -1 from index 0 stays -1 and must be lifted by N:
  // in kDelays that is index 4, or 5000.
  if (next < 0) next += N;
  return presets[static_cast<std::size_t>(next)];
}

// (index + direction) modulo n, for cycling enumerations.
std::size_t cycle(std::size_t index, int direction, std::size_t n) {
  // Signed arithmetic lets the index drop below zero before it wraps: 0 with -1 and n = 3 gives
  // -1, then 2. n must not be zero, as the remainder would be undefined.
  long long next = (static_cast<long long>(index) + direction) % static_cast<long long>(n);
  if (next < 0) next += n;
  return static_cast<std::size_t>(next);
}

// Unsigned decimal, an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_plain_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so the value never wraps. After 1844674407370955161 a digit 5
    // just fits as the largest 64-bit number, while a digit 6 lowers the limit to
    // 1844674407370955160 and the text is rejected.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <typename E>
bool env_enum_differs(const char* name, std::string_view value) {
  // Compares parsed values, not texts. An unset variable, or a text on either side that does not
  // parse, counts as no difference and so causes no warning.
  auto env = process::env(name);
  if (!env) return false;
  auto a = config::from_str<E>(*env);
  auto b = config::from_str<E>(value);
  return a && b && *a != *b;
}

bool is_typing_or_quiz(const PaneApp& app) {
  return app.state().session.typing() != nullptr || app.state().session.quiz() != nullptr;
}

}  // namespace

std::string_view setting_label(std::size_t id) { return id < kSettingsCount ? kSettings[id].label : ""; }
std::string_view setting_description(std::size_t id) {
  return id < kSettingsCount ? kSettings[id].description : "";
}
bool setting_changeable(std::size_t id) { return setting_is_control(id); }

// The stored category is clamped on each read and left as it is, so a number past the end acts as
// the last section.
std::size_t selected_settings_section(const PaneApp& app) {
  return std::min<std::size_t>(app.state().settings_category, kSettingsSections - 1);
}
// The row is clamped within the clamped section: a stored 9 in a section of four rows reads as 3.
// Every section needs at least one row, since size() - 1 would wrap for an empty one.
std::size_t selected_settings_row(const PaneApp& app) {
  return std::min(app.state().settings_selection, settings_sections()[selected_settings_section(app)].rows.size() - 1);
}
std::size_t selected_setting_id(const PaneApp& app) {
  return settings_sections()[selected_settings_section(app)].rows[selected_settings_row(app)];
}
// A result of 0 means either that the first row is changeable or that none is, so callers still
// have to ask setting_changeable.
std::size_t first_changeable_row(std::size_t section) {
  const auto rows = settings_sections()[std::min(section, kSettingsSections - 1)].rows;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (setting_changeable(rows[i])) return i;
  return 0;
}

SettingsEnv SettingsEnv::from_process() {
  SettingsEnv env;
  env.now = time::mono_now();
  env.tmux_pane = process::env("TMUX_PANE");
  // The runner is set only together with a pane id, so outside tmux a layout change is applied to
  // the app without a resize.
  if (env.tmux_pane) env.tmux = system_tmux_runner();
  return env;
}

bool env_u64_differs(const char* name, std::string_view value) {
  auto env = process::env(name);
  if (!env) return false;
  // Numbers are compared, so "+500" or "0500" in the environment agrees with a value of "500".
  auto a = parse_plain_u64(*env);
  auto b = parse_plain_u64(value);
  return a && b && *a != *b;
}

bool setting_env_conflicts(std::string_view key, std::string_view value) {
  // Only these five keys are checked against the environment; any other key reports no conflict. A
  // further setting with an override needs its own line here to get the relaunch warning.
  if (key == "color_theme") return env_enum_differs<config::ColorTheme>("KELPYARD_COLOR_THEME", value);
  if (key == "training_goal") return env_enum_differs<config::TrainingGoal>("KELPYARD_TRAINING_GOAL", value);
  if (key == "snooze_minutes") return env_u64_differs("KELPYARD_SNOOZE_MINUTES", value);
  if (key == "auto_expand_delay_ms") return env_u64_differs("KELPYARD_AUTO_EXPAND_DELAY_MS", value);
  if (key == "auto_collapse_delay_ms") return env_u64_differs("KELPYARD_AUTO_COLLAPSE_DELAY_MS", value);
  return false;
}

std::string setting_value(const PaneApp& app, std::size_t id) { return setting_value(app, id, app.state().switches); }


void move_settings_selection(PaneApp& app, int step) {
  // Every row, read-only ones too: the overlay scrolls to its selection, so a
  // status row the keys skipped would stay out of sight in a short pane.
  // Changing one only says what it shows.
  const auto rows = settings_sections()[selected_settings_section(app)].rows;
  const std::size_t row = cycle(selected_settings_row(app), step, rows.size());
  edit(app).settings_selection = row;
  edit(app).settings_notice = std::string(setting_description(rows[row]));
}

void change_settings_category(PaneApp& app, int step) {
  std::size_t section = cycle(selected_settings_section(app), step, kSettingsSections);
  // A row number means something only inside its section, so category and selection are replaced
  // together; an old row would point at an unrelated setting.
  edit(app).settings_category = section;
  edit(app).settings_selection = first_changeable_row(section);
  const auto& s = settings_sections()[section];
  edit(app).settings_notice = fmt::format("{} · {}", s.name, s.description);
}

void persist_setting(PaneApp& app, std::string_view key, std::string_view value, std::string_view label) {
  if (app.state().backend.local_files) {
    if (Status saved = app.state().backend.update_config(
            [&](config::KelpyardConfig& c) { return c.set_value(key, value); });
        !saved) {
      // The caller has already changed the config in memory and nothing is rolled back, so the
      // notice says that the value holds for this session.
      edit(app).settings_notice = fmt::format("Using this session · save failed: {}", saved.error().message());
      return;
    }
  }
  if (setting_env_conflicts(key, value))
    edit(app).settings_notice =
        fmt::format("Saved locally · {} · active now; shell override may win on relaunch", label);
  else
    edit(app).settings_notice = fmt::format("Saved locally · {}", label);
}

// Each case changes the config, then passes the same value as text to persist_setting under its
// key. The sign of direction chooses forward or back; the two on/off settings ignore it.
void change_selected_setting(PaneApp& app, int direction, const SettingsEnv& env) {
  const std::size_t id = selected_setting_id(app);
  const std::string_view label = setting_label(id);
  if (!setting_changeable(id)) {
    edit(app).settings_notice = fmt::format("Status · {}", setting_description(id));
    return;
  }
  auto& c = edit(app).config();
  // Reads the action and delay from c at the moment of the call, so it must run after the case has
  // changed them; otherwise the deadline would follow the old choice.
  auto countdown = [&] {
    edit(app).completion_deadline = completion_deadline(app.state().screen, app.state().flow, is_typing_or_quiz(app),
                                                        c.completion_action, c.completion_delay_ms, env.now);
  };
  switch (id) {
    case 0:
      c.auto_hide = !c.auto_hide;
      persist_setting(app, "auto_hide", c.auto_hide ? "true" : "false", label);
      break;
    case 1:
      c.auto_expand_delay_ms = preset_step(kDelays, c.auto_expand_delay_ms, direction);
      persist_setting(app, "auto_expand_delay_ms", std::to_string(c.auto_expand_delay_ms), label);
      break;
    case 3:
      c.auto_collapse_delay_ms = preset_step(kDelays, c.auto_collapse_delay_ms, direction);
      persist_setting(app, "auto_collapse_delay_ms", std::to_string(c.auto_collapse_delay_ms), label);
      break;
    case 4: {
      // The index is cast straight back to the enum, so the count must match the enumerators: with
      // 3, a fourth action would not be reachable from here.
      std::size_t i = cycle(static_cast<std::size_t>(c.completion_action), direction, 3);
      c.completion_action = static_cast<config::CompletionAction>(i);
      countdown();
      persist_setting(app, "completion_action", config::to_string(c.completion_action), label);
      break;
    }
    case 5:
      c.completion_delay_ms = preset_step(kFinishDelays, c.completion_delay_ms, direction);
      countdown();
      persist_setting(app, "completion_delay_ms", std::to_string(c.completion_delay_ms), label);
      break;
    case 7:
      c.snooze_minutes = preset_step(kSnoozeMinutes, c.snooze_minutes, direction);
      persist_setting(app, "snooze_minutes", std::to_string(c.snooze_minutes), label);
      break;
    case 8: {
      std::size_t i = cycle(static_cast<std::size_t>(c.training_goal), direction, 3);
      c.training_goal = static_cast<config::TrainingGoal>(i);
      persist_setting(app, "training_goal", config::to_string(c.training_goal), label);
      break;
    }
    case 14: {
      // The count 5 is repeated in cycle_color_theme; both must change together when a theme is
      // added.
      std::size_t i = cycle(static_cast<std::size_t>(c.color_theme), direction, 5);
      c.color_theme = static_cast<config::ColorTheme>(i);
      persist_setting(app, "color_theme", config::to_string(c.color_theme), label);
      break;
    }
    case 15: {
      std::size_t i = cycle(static_cast<std::size_t>(c.layout), direction, 4);
      const auto next = static_cast<config::LayoutPreset>(i);
      // The preset's height is updated in the running config along with it, while only the layout
      // key is handed on to be saved.
      c.layout = next;
      c.pane_height = config::pane_height_of(next);
      persist_setting(app, "layout", config::to_string(next), label);
      // Entering Full records the layout being left, so this must come before the current layout
      // is overwritten below. Choosing Full while already in Full keeps the earlier record, and
      // choosing any other preset drops it.
      if (next == config::LayoutPreset::Full) {
        if (app.state().layout != config::LayoutPreset::Full)
          edit(app).full_mode_restore =
              FullModeRestore{config::pane_height_of(app.state().layout), app.state().layout, Visibility::expanded};
      } else {
        edit(app).full_mode_restore.reset();
      }
      edit(app).layout = next;
      edit(app).applied_pane_rows.reset();
      // Resize and telemetry need both the pane id and a runner; without them the new layout is
      // still in the app's state and saved.
      if (env.tmux_pane && env.tmux) {
        // Full depends on the size of the window that holds the pane, so its rows are worked out
        // through tmux; the other presets bring their own row count.
        std::uint16_t rows = next == config::LayoutPreset::Full ? full_pane_rows_for_window(env.tmux, *env.tmux_pane)
                                                                : config::pane_height_of(next);
        apply_layout_commands(env.tmux, *env.tmux_pane, rows, next, Visibility::expanded);
        json::Value props = json::Value::object();
        props["layout"] = std::string(config::to_string(next));
        props["rows"] = rows;
        (void)app.state().backend.record_telemetry("layout_changed", std::move(props));
      }
      break;
    }
    case 18: {
      // auto -> codex -> claude -> auto
      std::size_t i = !c.default_agent ? 0 : (*c.default_agent == cli::AgentArg::Codex ? 1 : 2);
      // Auto is index 0 and is stored as no agent at all, so a step of -1 from auto gives index 2,
      // claude.
      i = cycle(i, direction, 3);
      if (i == 0) c.default_agent.reset();
      else c.default_agent = i == 1 ? cli::AgentArg::Codex : cli::AgentArg::Claude;
      persist_setting(app, "default_agent", i == 0 ? "auto" : (i == 1 ? "codex" : "claude"), label);
      break;
    }
    // Toggles between off and local: any mode other than off turns to off, and off turns to local.
    case 28:
      c.telemetry_mode =
          c.telemetry_mode == config::TelemetryMode::Off ? config::TelemetryMode::Local : config::TelemetryMode::Off;
      persist_setting(app, "telemetry_mode", config::to_string(c.telemetry_mode), label);
      break;
    // An id that counts as changeable but has no case ends here with config and notice untouched,
    // so a new control needs a case as well as a table entry.
    default: break;
  }
}

// Works without the overlay: it leaves the settings notice alone and does not check for an
// environment override.
void cycle_color_theme(PaneApp& app) {
  const auto next = static_cast<config::ColorTheme>(cycle(static_cast<std::size_t>(app.config().color_theme), +1, 5));
  edit(app).config().color_theme = next;
  (void)app.state().backend.save_color_theme(next);
}

}  // namespace kelpyard::pane
