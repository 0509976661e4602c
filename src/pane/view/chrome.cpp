/*
 * Turns plain values such as the wait state, the update status, a notice or a settings row into
 * one-row styled lines and short footer strings. The collapsed row is picked by a fixed order of
 * precedence in which the first match returns, and it is assembled from a status, an action and a
 * key hint by shared builders. Nothing is kept between calls: the settings table is constant, and
 * two of the helpers edit lines that the caller owns.
 */
#include "pane/view/chrome.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/platform/env.h"
#include "pane/app/keymap.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"
#include "tui/buffer.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

namespace {

struct SettingsRow {
  std::string_view label;
  bool choice;
};

// The position in this table is the row number that callers pass, so inserting or moving an entry
// renumbers the rows after it. The flag makes the value show as "< value >"; Theme, for instance,
// is row 14 and is a choice.
constexpr std::array<SettingsRow, 33> kSettingsRows{{
    {"Skip short waits", true},      {"Open delay", true},           {"Agent needs attention", false},
    {"Return delay", true},          {"After drill", true},          {"Finish delay", true},
    {"Unfinished drill", false},     {"Default snooze", true},       {"Training goal", true},
    {"Next drill target", false},    {"Typing material", false},     {"Quiz pack", false},
    {"Difficulty", false},           {"Repeat protection", false},   {"Theme", true},
    {"Default layout", true},        {"Default height", false},      {"Progress feedback", false},
    {"Default agent", true},         {"Current session", false},     {"Codex hooks", false},
    {"Claude Code hooks", false},    {"Codebase questions", false},  {"Show / hide shortcut", false},
    {"Restore sessions", false},     {"Local progress", false},      {"Cloud backup", false},
    {"Account", false},              {"Local diagnostics", true},    {"Agent code & prompts", false},
    {"Export / reset", false},       {"Update checks", false},       {"Release channel", false},
}};

}  // namespace

// The toggle key wins when both keys are set. With just a control entry of "C-g" and the action "g
// focus" the text is "prefix C-g, then g focus".
std::string collapsed_open_hint(const std::optional<std::string>& toggle_key,
                                const std::optional<std::string>& control_entry, std::string_view action) {
  if (toggle_key) return keymap::tmux_primary_toggle_hint(toggle_key, "");
  if (control_entry) return fmt::format("prefix {}, then {}", *control_entry, action);
  return "set a free KELPYARD_TMUX_CONTROL_KEY and restart";
}

// Both views are copied into the spans, so the line stays valid after the caller's strings are
// gone.
Line collapsed_open_control_line(std::string_view status, Style status_style, std::string_view hint) {
  Line line;
  line.spans.emplace_back(std::string(status), status_style);
  line.spans.emplace_back(" | ");
  line.spans.emplace_back("[↑ open KelpYard]",
                          tui::fg(Color::light_yellow).add(Modifier::bold | Modifier::underlined));
  line.spans.emplace_back(" | ");
  line.spans.emplace_back(std::string(hint), tui::fg(Color::dark_gray));
  return line;
}

Line collapsed_update_action_line(std::string_view status, std::string_view action) {
  Line line;
  line.spans.emplace_back(std::string(status), tui::fg(Color::yellow).bold());
  line.spans.emplace_back(" | ");
  line.spans.emplace_back(std::string(action),
                          tui::fg(Color::light_yellow).add(Modifier::bold | Modifier::underlined));
  line.spans.emplace_back(" | U", tui::fg(Color::dark_gray));
  return line;
}

// Precedence runs from approval needed, through the two chess notices and the update status, to
// the return to the agent and finally the plain wait state. Moving a branch changes which message
// hides the others.
Line collapsed_status_line(const CollapsedInputs& in) {
  const std::string& agent = in.agent_name;
  if (in.state == WaitState::approval_needed)
    return Line(fmt::format("KelpYard · {} needs approval · returning to {}", agent, agent),
                tui::fg(Color::yellow).bold());

  const Style warn = tui::fg(Color::yellow).bold();
  // The notice must equal the constant in full; the text shown is a shorter one that keeps the
  // same code. A notice worded differently falls through to the update status.
  if (in.notice == kChessClosedNotice)
    return collapsed_open_control_line("KelpYard · Chess closed (KLPYD-CHESS-002)", warn,
                                       collapsed_open_hint(in.toggle_key, in.control_entry, "g focus"));
  if (in.notice == kChessRestoreFailedNotice)
    return collapsed_open_control_line("KelpYard · Restore failed (KLPYD-CHESS-003)", warn,
                                       collapsed_open_hint(in.toggle_key, in.control_entry, "g focus"));

  // Every status except none returns here, so a pending or finished update covers the hidden,
  // snoozed and waiting texts below.
  switch (in.update) {
    case UpdateStatus::available:
      return collapsed_update_action_line(fmt::format("Update available · KelpYard {}", in.update_version),
                                          "[Update now]");
    case UpdateStatus::installing:
      return Line(fmt::format("Updating KelpYard to {}…", in.update_version), warn);
    case UpdateStatus::failed:
      return collapsed_update_action_line(fmt::format("Update failed · KelpYard {}", in.update_version),
                                          "[Retry update]");
    case UpdateStatus::installed_restarting:
      return Line(fmt::format("Updated to KelpYard {} · restarting…", in.update_version),
                  tui::fg(Color::green).bold());
    case UpdateStatus::installed_restart_needed:
      return Line(fmt::format("Updated to KelpYard {} · restart KelpYard", in.update_version),
                  tui::fg(Color::green).bold());
    case UpdateStatus::none:
      break;
  }

  // Has to come before the switch on the state, whose hidden case would otherwise answer with the
  // plain "KelpYard hidden".
  if (in.state == WaitState::hidden && in.flow == ProductFlow::returning_to_codex)
    return collapsed_open_control_line(fmt::format("KelpYard · returned to {}", agent),
                                       tui::fg(Color::cyan).bold(),
                                       collapsed_open_hint(in.toggle_key, in.control_entry, "g resume / G auto"));

  // Outside wait-aware mode the pane knows no tmux keys worth advertising.
  const std::optional<std::string> none;
  // Both arms are const lvalues of the same type, so the references bind without copying the
  // strings; the empty optional is a named local because it has to outlive them. With both empty,
  // the hint becomes the advice to set a control key.
  const auto& toggle = in.wait_aware ? in.toggle_key : none;
  const auto& control = in.wait_aware ? in.control_entry : none;
  switch (in.state) {
    case WaitState::hidden:
      return collapsed_open_control_line("KelpYard hidden", tui::fg(Color::dark_gray).bold(),
                                         collapsed_open_hint(toggle, control, "g focus / G auto"));
    case WaitState::snoozed:
      return collapsed_open_control_line(
          "KelpYard snoozed", tui::fg(Color::dark_gray).bold(),
          in.wait_aware ? collapsed_open_hint(toggle, control, "u unsnooze") : std::string("F6 resume"));
    // Approval needed has already returned at the top, so this serves the remaining states, idle
    // among them.
    default:
      return collapsed_open_control_line(fmt::format("KelpYard · Waiting for {}", agent),
                                         tui::fg(Color::cyan).bold(), collapsed_open_hint(toggle, control, "g focus"));
  }
}

// Reduces a longer lifecycle label to a few words by searching it for known phrases. "Claude Code:
// using tool" gives "Claude Code using tool", because text before the first colon replaces the
// agent name passed in.
std::string lifecycle_footer_label(std::string_view label, std::string_view agent_name) {
  std::string agent(agent_name);
  if (auto colon = label.find(':'); colon != std::string_view::npos) {
    std::string before = unicode::trim(label.substr(0, colon));
    // A blank prefix, as in " : idle", keeps the caller's agent name.
    if (!before.empty()) agent = std::move(before);
  }
  // The first phrase found wins, so a label with both "approval needed" and "working" reports the
  // approval. The search covers the whole label, including the part before the colon. A label with
  // none of the phrases ends as "hooks waiting".
  if (strings::contains(label, "approval needed")) return "approval needed";
  if (strings::contains(label, "idle")) return agent + " idle";
  if (strings::contains(label, "using tool")) return agent + " using tool";
  if (strings::contains(label, "tool finished") || strings::contains(label, "tool failed")) return agent + " tool done";
  if (strings::contains(label, "working")) return agent + " working";
  if (strings::contains(label, "standalone")) return "standalone";
  return agent + " hooks waiting";
}

std::string auth_status_footer(AuthFooterState state, bool github_waiting) {
  // Waiting for GitHub overrides the state, so the offer to press Enter and sign in is not shown
  // meanwhile.
  if (github_waiting) return "Waiting for GitHub | L continue local | Esc quit | F7 theme";
  switch (state) {
    case AuthFooterState::signed_out:
      return "Enter sign in with GitHub | L continue local | Esc quit | F7 theme";
    case AuthFooterState::needs_username:
      // Every letter belongs to the name here, L included.
      return "Type username | Enter save | Esc quit | F7 theme";
    case AuthFooterState::other:
      break;
  }
  return "Sign in required | Enter refresh | L continue local | Esc quit | F7 theme";
}

// Truncates first, then pads on the left. The right side gets no padding, so the line may end
// before the width.
Line auth_centered_line(std::string_view text, std::size_t width, Color color, Modifier modifiers) {
  std::string t = truncate_to_width(text, width);
  std::size_t chars = 0;
  // The text is UTF-8, so characters are counted by decoding; the byte length would push accented
  // text off centre.
  for (std::size_t i = 0; i < t.size();) {
    tui::utf8_next(t, i);
    ++chars;
  }
  Line line;
  // The comparison comes first because the subtraction is unsigned and would wrap for text as long
  // as the width. Seven characters in a width of 20 get six spaces, and the odd one is left on the
  // right.
  line.spans.emplace_back(std::string(chars >= width ? 0 : (width - chars) / 2, ' '));
  line.spans.emplace_back(std::move(t), tui::fg(color).add(modifiers));
  return line;
}

// A row past the end gives an empty label rather than an out-of-range read, and the choice flag is
// guarded likewise. The view points into the constant table, so it stays valid for the whole run.
std::string_view settings_row_label(std::size_t row) {
  return row < kSettingsRows.size() ? kSettingsRows[row].label : std::string_view{};
}

bool settings_row_is_choice(std::size_t row) { return row < kSettingsRows.size() && kSettingsRows[row].choice; }

Line settings_value_line(std::size_t row, std::string_view value, bool selected, std::size_t width) {
  // Wide panels get a fixed label column of 25; up to 57 columns it is half the width held between
  // 12 and 22. A width of 40 gives 20, a width of 57 gives 22 and a width of 20 gives 12.
  const std::size_t label_width = width > 57 ? 25 : std::clamp<std::size_t>(width / 2, 12, 22);
  // The 2 is the selection marker or the two spaces in its place. A width of 80 leaves 53 columns
  // for the value; at 14 or less nothing is left, and the test keeps the unsigned subtraction from
  // wrapping.
  const std::size_t value_width = width > label_width + 2 ? width - label_width - 2 : 0;
  const bool choice = settings_row_is_choice(row);
  // The brackets are added before truncation, so they count against the value's columns.
  const std::string value_text = choice ? fmt::format("< {} >", value) : std::string(value);
  const Style on_panel = tui::bg(kPanelRole);

  Line line;
  if (selected)
    line.spans.emplace_back("› ", on_panel.with_fg(Color::light_yellow).bold());
  else
    line.spans.emplace_back("  ", on_panel.with_fg(kMutedColor));
  line.spans.emplace_back(pad_to_width(settings_row_label(row), label_width),
                          selected ? on_panel.with_fg(Color::light_green).bold() : on_panel.with_fg(Color::white));
  line.spans.emplace_back(truncate_to_width(value_text, value_width),
                          on_panel.with_fg(choice ? Color::light_green : Color::gray));
  return line;
}

void append_activity_status_line(std::vector<Line>& lines, std::size_t height, std::string_view status) {
  // Without this the index height - 1 below would wrap around.
  if (height == 0) return;
  Line line(std::string(status), tui::fg(Color::light_yellow).bold());
  // With a height of 10 and 12 lines the status replaces index 9, and the two lines beyond the
  // height stay in the vector untouched.
  if (lines.size() < height)
    lines.push_back(std::move(line));
  else
    lines[height - 1] = std::move(line);
}

void rewrite_escape_action(std::vector<Line>& lines, std::string_view from, std::string_view to) {
  // An empty pattern is found at position 0 every time and removes nothing, so the loop below
  // would never end.
  if (from.empty()) return;
  for (Line& line : lines)
    for (Span& span : line.spans) {
      // Each span is searched on its own, so a phrase divided between two differently styled spans
      // is not found.
      if (!strings::contains(span.content, from)) continue;
      std::string out;
      // This view points into the span's own text, so the result is gathered in a separate string
      // and assigned after the last read. Inserted text is not searched again, which lets the
      // replacement contain the pattern.
      std::string_view rest = span.content;
      for (std::size_t at; (at = rest.find(from)) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out.append(to);
        rest.remove_prefix(at + from.size());
      }
      out.append(rest);
      span.content = std::move(out);
    }
}

}  // namespace kelpyard::pane
