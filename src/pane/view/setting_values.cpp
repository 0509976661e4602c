/*
 * Turns the pane's configuration, state and start-up switches into the value text of a settings
 * row. setting_value is the way in: it switches on the row number and either returns fixed text or
 * passes one value to a title helper or a format function above it. Nothing here is cached or
 * changed, so the text follows the state the pane holds at the moment of the call. Rows that
 * describe the same thing share a source, such as the codebase question count behind both the quiz
 * pack row and the codebase row.
 */
#include "pane/view/setting_values.h"

#include <fmt/core.h>

#include <algorithm>

namespace kelpyard::pane {
namespace {

// A question counts only when both its label and its local-only privacy match. The label is
// compared as exact text, so changing the wording here or where questions are labelled drops the
// count to zero and moves rows 11 and 22 to their other texts.
std::size_t codebase_question_count(const PaneApp& app) {
  return static_cast<std::size_t>(std::count_if(
      app.state().quiz_questions.begin(), app.state().quiz_questions.end(),
      [](const auto& q) { return q.source_label == "Your codebase" && q.privacy == quiz::PackPrivacy::LocalOnly; }));
}

std::string_view layout_title(config::LayoutPreset layout) {
  switch (layout) {
    case config::LayoutPreset::Compact: return "Compact";
    case config::LayoutPreset::Normal: return "Normal";
    case config::LayoutPreset::Large: return "Large";
    case config::LayoutPreset::Full: return "Full";
  }
  // Reached only when the value is none of the four presets. With no default case in the switch, a
  // compiler that warns about unhandled enumerators can point out a preset added later.
  return "Normal";
}

std::string_view completion_action_title(config::CompletionAction action) {
  switch (action) {
    case config::CompletionAction::ShowResult: return "Show result";
    case config::CompletionAction::ReturnToAgent: return "Return to agent";
    case config::CompletionAction::NextRecommendation: return "Next recommendation";
  }
  return "";
}

std::string_view training_goal_title(config::TrainingGoal goal) {
  switch (goal) {
    case config::TrainingGoal::Balanced: return "Balanced";
    case config::TrainingGoal::Focus: return "Focus";
    case config::TrainingGoal::DeveloperKnowledge: return "Developer knowledge";
  }
  return "";
}

// A deck file wins over the built-in deck choice, so args.deck has no effect on the title while
// deck_file is set.
std::string_view typing_deck_title(const cli::PaneArgs& args) {
  if (args.deck_file) return "Custom local deck";
  switch (args.deck) {
    case cli::TypingDeckArg::PublicDomain: return "Books & prose";
    case cli::TypingDeckArg::Dev: return "Built-in prose";
    case cli::TypingDeckArg::Accuracy: return "Accuracy prose";
    case cli::TypingDeckArg::Speed: return "Short prose";
  }
  return "";
}

// The order of the checks is the precedence: codebase questions first, then a quiz file, then the
// built-in deck. With 3 codebase questions the row reads "Your codebase · 3 current" even if a
// quiz file was also given.
std::string quiz_pack_title(const PaneApp& app) {
  std::size_t n = codebase_question_count(app);
  if (n > 0) return fmt::format("Your codebase · {} current", n);
  if (app.state().args.quiz_file) return "Custom local pack";
  switch (app.state().args.quiz_deck) {
    case cli::QuizDeckArg::Codex: return "Agent workflow";
    case cli::QuizDeckArg::Git: return "Git safety";
    case cli::QuizDeckArg::Ferrite: return "Ferrite foundations";
    case cli::QuizDeckArg::Physics: return "Physics mechanics";
    case cli::QuizDeckArg::Circuits: return "Physics circuits";
  }
  return "";
}

std::string_view color_theme_title(config::ColorTheme theme) {
  switch (theme) {
    case config::ColorTheme::Terminal: return "Match terminal";
    case config::ColorTheme::Graphite: return "Graphite";
    case config::ColorTheme::Ocean: return "Ocean";
    case config::ColorTheme::Ember: return "Ember";
    case config::ColorTheme::Matrix: return "Matrix";
  }
  return "";
}

// The text follows the kind of the account gate; the configuration matters only in the
// cloud_disabled case, where it separates a local-only pane from one that still needs a sign-in.
std::string cloud_account_value(const PaneApp& app) {
  const auto& c = app.config();
  switch (app.state().account.gate.kind) {
    case AuthGateKind::cloud_disabled:
      // Until the sign-in state is read at start, a pane with backup on
      // has not looked at the account: it still needs a sign-in.
      return c.supabase_mode == config::SupabaseMode::Off ? "Not required · local mode" : "Sign in needed for cloud";
    case AuthGateKind::signed_in:
      // The profile is optional even when signed in, so it is tested before the username is read.
      return app.state().account.gate.profile
                 ? fmt::format("Signed in · {}", app.state().account.gate.profile->username)
                 : "Signed in";
    case AuthGateKind::publishable_key_missing: return "Cloud setup needed";
    case AuthGateKind::signed_out: return "Sign in needed for cloud";
    case AuthGateKind::signed_in_without_username: return "Choose cloud username";
    case AuthGateKind::error: return "Cloud account needs attention";
  }
  return "";
}

}  // namespace

// Whole seconds print without a decimal and other values with one: 0 gives "Immediate", 2000 gives
// "2 sec" and 1500 gives "1.5 sec". Zero has to be tested first, since 0 % 1000 is also 0 and
// would print "0 sec".
std::string format_delay(std::uint64_t ms) {
  if (ms == 0) return "Immediate";
  if (ms % 1000 == 0) return fmt::format("{} sec", ms / 1000);
  return fmt::format("{:.1f} sec", static_cast<double>(ms) / 1000.0);
}

// Rewrites a tmux-style key name for display: "C-g" becomes "Ctrl+G · global" and "M-k" becomes
// "Alt+K · global". One leading prefix is translated; a key without either prefix, such as "F12",
// keeps its spelling and case.
std::string display_settings_shortcut(std::string_view key) {
  // Only ASCII a to z are raised, so the bytes of a multi-byte UTF-8 character pass through
  // unchanged.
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

// The command appears only in the not_ready text, as the step that sets the hook up. The unknown
// state leaves the switch and shares the final text with any value outside the enum.
std::string hook_status_label(HookReadiness status, std::string_view command) {
  switch (status) {
    case HookReadiness::not_ready: return fmt::format("Needs setup · {}", command);
    case HookReadiness::ready: return "Connected · passive";
    case HookReadiness::unknown: break;
  }
  return "Status unavailable";
}

// The case numbers are the row ids, so they must stay in step with the list of settings rows:
// renumbering one side alone shows a value beside the wrong row. An id above 32 gives an empty
// string.
std::string setting_value(const PaneApp& app, std::size_t id, const ViewSwitches& switches) {
  const auto& c = app.config();
  switch (id) {
    case 0: return c.auto_hide ? "On" : "Off";
    case 1: return format_delay(c.auto_expand_delay_ms);
    case 2: return "Immediate · focus agent";
    case 3: return format_delay(c.auto_collapse_delay_ms);
    case 4: return std::string(completion_action_title(c.completion_action));
    // The completion delay is still shown under ShowResult, but marked inactive: 1500 ms reads
    // "1.5 sec · inactive".
    case 5:
      if (c.completion_action == config::CompletionAction::ShowResult)
        return fmt::format("{} · inactive", format_delay(c.completion_delay_ms));
      return format_delay(c.completion_delay_ms);
    case 6: return "Preserved automatically";
    case 7: return fmt::format("{} min", c.snooze_minutes);
    case 8: return std::string(training_goal_title(c.training_goal));
    case 9:
      // The floor of 1 keeps a zero wait budget from reading "about 0s".
      return fmt::format("Adaptive · about {}s", std::max<std::uint64_t>(app.state().history.wait_budget.first, 1));
    case 10: return std::string(typing_deck_title(app.state().args));
    case 11: return quiz_pack_title(app);
    case 12: return "Mixed · pack order";
    case 13: return "On · recent drills avoided";
    case 14: return std::string(color_theme_title(c.color_theme));
    case 15: return std::string(layout_title(c.layout));
    // The height is derived from the same preset that row 15 names, so the two rows cannot
    // disagree about the layout.
    case 16: return fmt::format("{} rows", config::pane_height_of(c.layout));
    case 17: return "Result + XP + streak";
    case 18:
      if (!c.default_agent) return "Auto";
      return *c.default_agent == cli::AgentArg::Codex ? "Codex" : "Claude Code";
    case 19: return app.state().args.wait_aware ? switches.agent_name : "Standalone";
    case 20: return hook_status_label(app.state().codex_hooks_status, "kelpyard init codex");
    case 21: return hook_status_label(app.state().claude_hooks_status, "kelpyard init claude");
    case 22: {
      std::size_t n = codebase_question_count(app);
      return n > 0 ? fmt::format("{} current · local only", n) : "Local MCP ready · no questions yet";
    }
    case 23:
      return app.state().tmux_toggle_key ? display_settings_shortcut(*app.state().tmux_toggle_key) : "Not configured";
    case 24: return "Project-scoped tmux";
    case 25: return app.state().args.no_stats ? "Off for this session" : "On · this device";
    // Only Sync reads as on; every other mode takes the off text.
    case 26: return c.supabase_mode == config::SupabaseMode::Sync ? "On · optional" : "Off · enable after a result";
    case 27: return cloud_account_value(app);
    case 28:
      // Telemetry being off settles the row before the cloud mode is looked at. Otherwise Sync
      // decides whether the text mentions the cloud.
      if (c.telemetry_mode == config::TelemetryMode::Off) return "Off";
      return c.supabase_mode == config::SupabaseMode::Sync ? "Local + opted-in cloud" : "Local only";
    case 29: return "Never captured by agent hooks";
    case 30: return "CLI · JSON / safe backup reset";
    case 31: return switches.update_check_off ? "Off · environment override" : "On · checksum verified";
    case 32: return "Stable · verified";
    default: return "";
  }
}

}  // namespace kelpyard::pane
