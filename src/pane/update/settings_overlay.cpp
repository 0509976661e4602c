#include "pane/update/settings_overlay.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/process.h"
#include "pane/platform/env.h"
#include "pane/update/flow.h"
#include "pane/update/height.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

struct SettingText {
  std::string_view label;
  std::string_view description;
};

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

constexpr std::array<std::uint64_t, 5> kDelays{0, 500, 1000, 2000, 5000};
constexpr std::array<std::uint64_t, 3> kFinishDelays{0, 2000, 5000};
constexpr std::array<std::uint64_t, 4> kSnoozeMinutes{5, 10, 15, 30};

// Nearest preset (the earlier on a tie), then one step in `direction`,
// wrapping at both ends.
template <std::size_t N>
std::uint64_t preset_step(const std::array<std::uint64_t, N>& presets, std::uint64_t current, int direction) {
  std::size_t best = 0;
  std::uint64_t best_distance = UINT64_MAX;
  for (std::size_t i = 0; i < N; ++i) {
    std::uint64_t d = presets[i] > current ? presets[i] - current : current - presets[i];
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  long long next = (static_cast<long long>(best) + direction) % static_cast<long long>(N);
  if (next < 0) next += N;
  return presets[static_cast<std::size_t>(next)];
}

// (index + direction) modulo n, for cycling enumerations.
std::size_t cycle(std::size_t index, int direction, std::size_t n) {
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
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <typename E>
bool env_enum_differs(const char* name, std::string_view value) {
  auto env = process::env(name);
  if (!env) return false;
  auto a = config::from_str<E>(*env);
  auto b = config::from_str<E>(value);
  return a && b && *a != *b;
}

std::size_t codebase_question_count(const PaneApp& app) {
  return static_cast<std::size_t>(std::count_if(app.quiz_questions.begin(), app.quiz_questions.end(), [](const auto& q) {
    return q.source_label == "Your codebase" && q.privacy == quiz::PackPrivacy::LocalOnly;
  }));
}

std::string_view layout_title(config::LayoutPreset layout) {
  switch (layout) {
    case config::LayoutPreset::Compact: return "Compact";
    case config::LayoutPreset::Normal: return "Normal";
    case config::LayoutPreset::Large: return "Large";
    case config::LayoutPreset::Full: return "Full";
  }
  return "Normal";
}

bool is_typing_or_quiz(const PaneApp& app) {
  return app.session.typing() != nullptr || app.session.quiz() != nullptr;
}

}  // namespace

std::string_view setting_label(std::size_t id) { return id < kSettingsCount ? kSettings[id].label : ""; }
std::string_view setting_description(std::size_t id) {
  return id < kSettingsCount ? kSettings[id].description : "";
}
bool setting_changeable(std::size_t id) { return setting_is_control(id); }

std::size_t selected_settings_section(const PaneApp& app) {
  return std::min<std::size_t>(app.settings_category, kSettingsSections - 1);
}
std::size_t selected_settings_row(const PaneApp& app) {
  return std::min(app.settings_selection, settings_sections()[selected_settings_section(app)].rows.size() - 1);
}
std::size_t selected_setting_id(const PaneApp& app) {
  return settings_sections()[selected_settings_section(app)].rows[selected_settings_row(app)];
}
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
  if (env.tmux_pane) env.tmux = system_tmux_runner();
  return env;
}

std::string format_delay(std::uint64_t ms) {
  if (ms == 0) return "Immediate";
  if (ms % 1000 == 0) return fmt::format("{} sec", ms / 1000);
  return fmt::format("{:.1f} sec", static_cast<double>(ms) / 1000.0);
}

std::string display_settings_shortcut(std::string_view key) {
  auto upper_rest = [&](std::string_view rest) {
    std::string out(rest);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  if (key.starts_with("C-")) return fmt::format("Ctrl+{} · global", upper_rest(key.substr(2)));
  if (key.starts_with("M-")) return fmt::format("Alt+{} · global", upper_rest(key.substr(2)));
  return fmt::format("{} · global", key);
}

std::string hook_status_label(HookReadiness status, std::string_view command) {
  switch (status) {
    case HookReadiness::not_ready: return fmt::format("Needs setup · {}", command);
    case HookReadiness::ready: return "Connected · passive";
    case HookReadiness::unknown: break;
  }
  return "Status unavailable";
}

bool env_u64_differs(const char* name, std::string_view value) {
  auto env = process::env(name);
  if (!env) return false;
  auto a = parse_plain_u64(*env);
  auto b = parse_plain_u64(value);
  return a && b && *a != *b;
}

bool setting_env_conflicts(std::string_view key, std::string_view value) {
  if (key == "color_theme") return env_enum_differs<config::ColorTheme>("KELPYARD_COLOR_THEME", value);
  if (key == "training_goal") return env_enum_differs<config::TrainingGoal>("KELPYARD_TRAINING_GOAL", value);
  if (key == "snooze_minutes") return env_u64_differs("KELPYARD_SNOOZE_MINUTES", value);
  if (key == "auto_expand_delay_ms") return env_u64_differs("KELPYARD_AUTO_EXPAND_DELAY_MS", value);
  if (key == "auto_collapse_delay_ms") return env_u64_differs("KELPYARD_AUTO_COLLAPSE_DELAY_MS", value);
  return false;
}

std::string setting_value(const PaneApp& app, std::size_t id) { return setting_value(app, id, app.switches); }

std::string setting_value(const PaneApp& app, std::size_t id, const ViewSwitches& switches) {
  const auto& c = app.config();
  switch (id) {
    case 0: return c.auto_hide ? "On" : "Off";
    case 1: return format_delay(c.auto_expand_delay_ms);
    case 2: return "Immediate · focus agent";
    case 3: return format_delay(c.auto_collapse_delay_ms);
    case 4:
      switch (c.completion_action) {
        case config::CompletionAction::ShowResult: return "Show result";
        case config::CompletionAction::ReturnToAgent: return "Return to agent";
        case config::CompletionAction::NextRecommendation: return "Next recommendation";
      }
      return "";
    case 5:
      if (c.completion_action == config::CompletionAction::ShowResult)
        return fmt::format("{} · inactive", format_delay(c.completion_delay_ms));
      return format_delay(c.completion_delay_ms);
    case 6: return "Preserved automatically";
    case 7: return fmt::format("{} min", c.snooze_minutes);
    case 8:
      switch (c.training_goal) {
        case config::TrainingGoal::Balanced: return "Balanced";
        case config::TrainingGoal::Focus: return "Focus";
        case config::TrainingGoal::DeveloperKnowledge: return "Developer knowledge";
      }
      return "";
    case 9: return fmt::format("Adaptive · about {}s", std::max<std::uint64_t>(app.history.wait_budget.first, 1));
    case 10:
      if (app.args.deck_file) return "Custom local deck";
      switch (app.args.deck) {
        case cli::TypingDeckArg::PublicDomain: return "Books & prose";
        case cli::TypingDeckArg::Dev: return "Built-in prose";
        case cli::TypingDeckArg::Accuracy: return "Accuracy prose";
        case cli::TypingDeckArg::Speed: return "Short prose";
      }
      return "";
    case 11: {
      std::size_t n = codebase_question_count(app);
      if (n > 0) return fmt::format("Your codebase · {} current", n);
      if (app.args.quiz_file) return "Custom local pack";
      switch (app.args.quiz_deck) {
        case cli::QuizDeckArg::Codex: return "Agent workflow";
        case cli::QuizDeckArg::Git: return "Git safety";
        case cli::QuizDeckArg::Ferrite: return "Ferrite foundations";
        case cli::QuizDeckArg::Physics: return "Physics mechanics";
        case cli::QuizDeckArg::Circuits: return "Physics circuits";
      }
      return "";
    }
    case 12: return "Mixed · pack order";
    case 13: return "On · recent drills avoided";
    case 14:
      switch (c.color_theme) {
        case config::ColorTheme::Terminal: return "Match terminal";
        case config::ColorTheme::Graphite: return "Graphite";
        case config::ColorTheme::Ocean: return "Ocean";
        case config::ColorTheme::Ember: return "Ember";
        case config::ColorTheme::Matrix: return "Matrix";
      }
      return "";
    case 15: return std::string(layout_title(c.layout));
    case 16: return fmt::format("{} rows", config::pane_height_of(c.layout));
    case 17: return "Result + XP + streak";
    case 18:
      if (!c.default_agent) return "Auto";
      return *c.default_agent == cli::AgentArg::Codex ? "Codex" : "Claude Code";
    case 19: return app.args.wait_aware ? switches.agent_name : "Standalone";
    case 20: return hook_status_label(app.codex_hooks_status, "kelpyard init codex");
    case 21: return hook_status_label(app.claude_hooks_status, "kelpyard init claude");
    case 22: {
      std::size_t n = codebase_question_count(app);
      return n > 0 ? fmt::format("{} current · local only", n) : "Local MCP ready · no questions yet";
    }
    case 23: return app.tmux_toggle_key ? display_settings_shortcut(*app.tmux_toggle_key) : "Not configured";
    case 24: return "Project-scoped tmux";
    case 25: return app.args.no_stats ? "Off for this session" : "On · this device";
    case 26: return c.supabase_mode == config::SupabaseMode::Sync ? "On · optional" : "Off · enable after a result";
    case 27:
      switch (app.account.gate.kind) {
        case AuthGateKind::cloud_disabled:
          // Until the sign-in state is read at start, a pane with backup on
          // has not looked at the account: it still needs a sign-in.
          return c.supabase_mode == config::SupabaseMode::Off ? "Not required · local mode"
                                                              : "Sign in needed for cloud";
        case AuthGateKind::signed_in:
          return app.account.gate.profile ? fmt::format("Signed in · {}", app.account.gate.profile->username) : "Signed in";
        case AuthGateKind::publishable_key_missing: return "Cloud setup needed";
        case AuthGateKind::signed_out: return "Sign in needed for cloud";
        case AuthGateKind::signed_in_without_username: return "Choose cloud username";
        case AuthGateKind::error: return "Cloud account needs attention";
      }
      return "";
    case 28:
      if (c.telemetry_mode == config::TelemetryMode::Off) return "Off";
      return c.supabase_mode == config::SupabaseMode::Sync ? "Local + opted-in cloud" : "Local only";
    case 29: return "Never captured by agent hooks";
    case 30: return "CLI · JSON / safe backup reset";
    case 31: return switches.update_check_off ? "Off · environment override" : "On · checksum verified";
    case 32: return "Stable · verified";
    default: return "";
  }
}

void move_settings_selection(PaneApp& app, int step) {
  const auto rows = settings_sections()[selected_settings_section(app)].rows;
  std::size_t row = selected_settings_row(app);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    row = cycle(row, step, rows.size());
    if (setting_changeable(rows[row])) break;
  }
  app.settings_selection = row;
  app.settings_notice = std::string(setting_description(rows[row]));
}

void change_settings_category(PaneApp& app, int step) {
  std::size_t section = cycle(selected_settings_section(app), step, kSettingsSections);
  app.settings_category = section;
  app.settings_selection = first_changeable_row(section);
  const auto& s = settings_sections()[section];
  app.settings_notice = fmt::format("{} · {}", s.name, s.description);
}

void persist_setting(PaneApp& app, std::string_view key, std::string_view value, std::string_view label) {
  if (app.backend.local_files) {
    if (Status saved = config::save_value(key, value); !saved) {
      app.settings_notice = fmt::format("Using this session · save failed: {}", saved.error().message());
      return;
    }
  }
  if (setting_env_conflicts(key, value))
    app.settings_notice = fmt::format("Saved locally · {} · active now; shell override may win on relaunch", label);
  else
    app.settings_notice = fmt::format("Saved locally · {}", label);
}

void change_selected_setting(PaneApp& app, int direction, const SettingsEnv& env) {
  const std::size_t id = selected_setting_id(app);
  const std::string_view label = setting_label(id);
  if (!setting_changeable(id)) {
    app.settings_notice = fmt::format("Status · {}", setting_description(id));
    return;
  }
  auto& c = app.config();
  auto countdown = [&] {
    app.completion_deadline = completion_deadline(app.screen, app.flow, is_typing_or_quiz(app), c.completion_action,
                                                  c.completion_delay_ms, env.now);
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
      std::size_t i = cycle(static_cast<std::size_t>(c.color_theme), direction, 5);
      c.color_theme = static_cast<config::ColorTheme>(i);
      app.theme = UiTheme::from_config(c.color_theme);
      persist_setting(app, "color_theme", config::to_string(c.color_theme), label);
      break;
    }
    case 15: {
      std::size_t i = cycle(static_cast<std::size_t>(c.layout), direction, 4);
      const auto next = static_cast<config::LayoutPreset>(i);
      c.layout = next;
      c.pane_height = config::pane_height_of(next);
      persist_setting(app, "layout", config::to_string(next), label);
      if (next == config::LayoutPreset::Full) {
        if (app.layout != config::LayoutPreset::Full)
          app.full_mode_restore = FullModeRestore{config::pane_height_of(app.layout), app.layout, Visibility::expanded};
      } else {
        app.full_mode_restore.reset();
      }
      app.layout = next;
      app.applied_pane_rows.reset();
      if (env.tmux_pane && env.tmux) {
        std::uint16_t rows = next == config::LayoutPreset::Full ? full_pane_rows_for_window(env.tmux, *env.tmux_pane)
                                                                : config::pane_height_of(next);
        apply_layout_commands(env.tmux, *env.tmux_pane, rows, next, Visibility::expanded);
        json::Value props = json::Value::object();
        props["layout"] = std::string(config::to_string(next));
        props["rows"] = rows;
        (void)app.backend.record_telemetry("layout_changed", std::move(props));
      }
      break;
    }
    case 18: {
      // auto -> codex -> claude -> auto
      std::size_t i = !c.default_agent ? 0 : (*c.default_agent == cli::AgentArg::Codex ? 1 : 2);
      i = cycle(i, direction, 3);
      if (i == 0) c.default_agent.reset();
      else c.default_agent = i == 1 ? cli::AgentArg::Codex : cli::AgentArg::Claude;
      persist_setting(app, "default_agent", i == 0 ? "auto" : (i == 1 ? "codex" : "claude"), label);
      break;
    }
    case 28:
      c.telemetry_mode =
          c.telemetry_mode == config::TelemetryMode::Off ? config::TelemetryMode::Local : config::TelemetryMode::Off;
      persist_setting(app, "telemetry_mode", config::to_string(c.telemetry_mode), label);
      break;
    default: break;
  }
}

void cycle_color_theme(PaneApp& app) {
  const auto next = static_cast<config::ColorTheme>(cycle(static_cast<std::size_t>(app.config().color_theme), +1, 5));
  app.config().color_theme = next;
  app.theme = UiTheme::from_config(next);
  (void)app.backend.save_color_theme(next);
}

}  // namespace kelpyard::pane
