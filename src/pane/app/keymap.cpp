/*
 * Holds the key and label tables for the pane's screens and builds the help lines, footers and
 * hints shown from them. Most text takes one path: a builder gathers table rows, shortcut_text
 * turns each into words, and join puts " | " between them. Two flags steer the wording, one for
 * the full layout and one for wait-aware mode, where Esc is shown as leading back to the agent.
 * The tmux helpers turn environment settings into optional keys and then into readable names.
 * Nothing is cached here, so the environment is read again on each call.
 */
#include "pane/app/keymap.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/core.h>

#include "base/unicode.h"
#include "pane/platform/env.h"

namespace kelpyard::pane::keymap {

namespace {

using A = ShortcutAction;

constexpr Shortcut kGames[] = {{"1", "Typing Sprint", A::switch_},
                               {"2", "Quick Quiz", A::switch_},
                               {"3", "Chess Tactics", A::switch_},
                               {"4", "Poker Trainer", A::switch_},
                               {"5", "Live Lichess", A::switch_}};
// One-row tables are arrays too, so the accessors can hand them out as spans while the line
// builders pick row [0]. A second row added to one of them would reach callers of the accessor but
// not the combined lines below.
constexpr Shortcut kFull[] = {{"F3", "full", A::full}};
constexpr Shortcut kWindowed[] = {{"F3", "windowed", A::full}};
constexpr Shortcut kHelp[] = {{"F1", "help", A::help}};
constexpr Shortcut kBrowse[] = {{"F2", "browse", A::browse}};
constexpr Shortcut kSettings[] = {{"F4", "settings", A::settings}};
constexpr Shortcut kSnooze[] = {{"F6", "snooze", A::snooze}};
constexpr Shortcut kCloseHelp[] = {{"F1", "close", A::close}};
constexpr Shortcut kTheme[] = {{"F7", "theme", A::theme}};
constexpr Shortcut kQuit[] = {{"Ctrl-C", "quit", A::quit}};
constexpr Shortcut kCloseHelpOrEscape[] = {{"F1/Esc", "close", A::close}};
constexpr Shortcut kMenuNavigation[] = {
    {"Enter", "select", A::select}, {"j/k/arrows", "move", A::move}, {"Esc", "close", A::close}};
constexpr Shortcut kTypingHelp[] = {
    {"type", "prompt", A::prompt}, {"Backspace", "", A::backspace}, {"Ctrl-U", "clear", A::clear}};
constexpr Shortcut kQuizHelp[] = {{"j/k/arrows", "move", A::move},
                                  {"A-D", "answer", A::answer},
                                  {"Enter", "submit", A::select},
                                  {"Enter/n", "next", A::next}};
constexpr Shortcut kChessHelp[] = {
    {"/ then SAN/UCI", "move entry", A::move_entry}, {"arrows+Space", "", A::board}, {"?", "mode help", A::mode_help}};
constexpr Shortcut kBrowserNavigation[] = {
    {"j/k/arrows", "move", A::move}, {"Enter", "play", A::play}, {"Esc", "close", A::close}};
constexpr Shortcut kCompletionNext[] = {{"Enter/n", "next", A::next}};
// Row order matters: completion_help_line takes the first two rows for its line outside wait-aware
// mode, and collapse_control_hint takes row [2], the plain "Esc close". Inserting or moving a row
// changes both texts without a compile error.
constexpr Shortcut kCompletionClose[] = {
    {"Esc", "close/quit", A::close_quit}, {"Ctrl-C", "quit", A::quit}, {"Esc", "close", A::close}};
constexpr Shortcut kPokerActive[] = {{"p", "profiles", A::profiles},
                                     {"h", "help", A::help},
                                     {"q/Esc", "quit", A::quit},
                                     {"Tab", "switch", A::switch_}};
constexpr Shortcut kPokerReview[] = {{"Enter/n", "next", A::next},   {"r", "retry", A::retry},
                                     {"p", "profiles", A::profiles}, {"h", "help", A::help},
                                     {"q/Esc", "quit", A::quit},     {"Tab", "switch", A::switch_}};
constexpr Shortcut kRecommendation[] = {{"Enter", "play", A::play}, {"Tab", "another", A::another}};

// The label names the layout F3 leads to, not the current one: with `full` true the row reads "F3
// windowed".
const Shortcut& f3(bool full) { return full ? kWindowed[0] : kFull[0]; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " | ";
    out += parts[i];
  }
  return out;
}

}  // namespace

// The spans point at the constant tables above, which live for the whole program, so callers may
// keep them.
std::span<const Shortcut> games() { return kGames; }
std::span<const Shortcut> full_entry() { return kFull; }
std::span<const Shortcut> windowed_entry() { return kWindowed; }
std::span<const Shortcut> help_entry() { return kHelp; }
std::span<const Shortcut> browse_entry() { return kBrowse; }
std::span<const Shortcut> settings_entry() { return kSettings; }
std::span<const Shortcut> snooze_entry() { return kSnooze; }
std::span<const Shortcut> close_help() { return kCloseHelp; }
std::span<const Shortcut> theme_entry() { return kTheme; }
std::span<const Shortcut> quit_entry() { return kQuit; }
std::span<const Shortcut> close_help_or_escape() { return kCloseHelpOrEscape; }
std::span<const Shortcut> menu_navigation() { return kMenuNavigation; }
std::span<const Shortcut> typing_help() { return kTypingHelp; }
std::span<const Shortcut> quiz_help() { return kQuizHelp; }
std::span<const Shortcut> chess_help() { return kChessHelp; }
std::span<const Shortcut> browser_navigation() { return kBrowserNavigation; }
std::span<const Shortcut> completion_next() { return kCompletionNext; }
std::span<const Shortcut> completion_close() { return kCompletionClose; }
std::span<const Shortcut> poker_active() { return kPokerActive; }
std::span<const Shortcut> poker_review() { return kPokerReview; }
std::span<const Shortcut> recommendation() { return kRecommendation; }

// A row without a label gives its keys alone, with no trailing space; otherwise "F1" and "help"
// give "F1 help".
std::string shortcut_text(const Shortcut& s) {
  if (s.label.empty()) return std::string(s.keys);
  return fmt::format("{} {}", s.keys, s.label);
}

std::vector<std::string> shortcut_texts(std::span<const Shortcut> shortcuts) {
  std::vector<std::string> out;
  out.reserve(shortcuts.size());
  for (const auto& s : shortcuts) out.push_back(shortcut_text(s));
  return out;
}

std::string format_shortcuts(std::span<const Shortcut> shortcuts) { return join(shortcut_texts(shortcuts)); }

std::string games_help_line() { return fmt::format("Browse: {}", format_shortcuts(kGames)); }

std::string global_help_line(bool full) {
  // Rows are copied into a local array so that entries from separate tables can be passed as one
  // span. The span must not outlive the call; the text built from it is owned by the result.
  const Shortcut list[] = {kHelp[0], kBrowse[0], f3(full), kSettings[0], kSnooze[0]};
  return format_shortcuts(list);
}

std::vector<std::string> help_command_hints(bool full, bool wait_aware) {
  const Shortcut list[] = {kCloseHelp[0], kBrowse[0], f3(full), kSettings[0], kTheme[0]};
  std::vector<std::string> out = shortcut_texts(list);
  out.emplace_back(wait_aware ? kCollapseEscSuffix : kCtrlCQuitSuffix);
  return out;
}

std::string help_status_footer(bool full, bool wait_aware) {
  // In wait-aware mode collapse_control_hint gives Esc to the agent, so closing is listed under F1
  // alone; otherwise the row reads "F1/Esc close".
  const Shortcut list[] = {wait_aware ? kCloseHelp[0] : kCloseHelpOrEscape[0], kBrowse[0], f3(full), kSettings[0],
                           kTheme[0]};
  return fmt::format("{} | {}", format_shortcuts(list), wait_aware ? kCollapseEscSuffix : kCtrlCQuitSuffix);
}

// The flags come in the opposite order to help_command_hints and help_status_footer. All are bool,
// so swapped arguments still compile and give the wrong text.
std::vector<std::string> active_command_hints(bool wait_aware, bool full) {
  const Shortcut list[] = {kHelp[0], kBrowse[0], f3(full), kSettings[0]};
  std::vector<std::string> out = shortcut_texts(list);
  out.push_back(collapse_control_hint(wait_aware));
  return out;
}

std::string active_footer_suffix(bool wait_aware, bool full) {
  return active_footer_suffix(wait_aware, full, agent_display_name());
}

std::string active_footer_suffix(bool wait_aware, bool full, std::string_view agent_name) {
  const Shortcut list[] = {kHelp[0], kBrowse[0], f3(full), kSettings[0]};
  return fmt::format("{} | {}", format_shortcuts(list), collapse_control_hint(wait_aware, agent_name));
}

std::string completion_help_line(bool wait_aware) { return completion_help_line(wait_aware, agent_display_name()); }

// Outside wait-aware mode this gives "Enter/n next after done | Esc close/quit | Ctrl-C quit". In
// wait-aware mode the part after the bar is the collapse hint with the agent's name.
std::string completion_help_line(bool wait_aware, std::string_view agent_name) {
  std::string second = wait_aware ? collapse_control_hint(true, agent_name)
                                  : format_shortcuts(std::span<const Shortcut>(kCompletionClose).first(2));
  return fmt::format("{} after done | {}", format_shortcuts(kCompletionNext), second);
}

std::string collapse_control_hint(bool wait_aware) { return collapse_control_hint(wait_aware, agent_display_name()); }

std::string collapse_control_hint(bool wait_aware, std::string_view agent_name) {
  if (wait_aware) return fmt::format("{} Esc -> {}", kCollapseMarker, agent_name);
  return shortcut_text(kCompletionClose[2]);
}

// Fixed text that is not built from the tables, so a change to kMenuNavigation does not reach it.
std::vector<std::string> settings_command_hints() {
  return {"j/k move", "Left/Right change", "Tab section", "Esc close"};
}

std::vector<std::string> recommendation_command_hints(bool wait_aware) {
  std::vector<std::string> out = shortcut_texts(kRecommendation);
  out.push_back(collapse_control_hint(wait_aware));
  return out;
}

std::vector<std::string> activity_help_lines(cli::ActivityArg activity) {
  // There is no default case, so a compiler that checks enum switches can point out an activity
  // added without help. A value that matches no case falls through to an empty list.
  switch (activity) {
    case cli::ActivityArg::Typing: return {fmt::format("Typing: {}", format_shortcuts(kTypingHelp))};
    case cli::ActivityArg::Quiz: return {fmt::format("Quiz: {}", format_shortcuts(kQuizHelp))};
    case cli::ActivityArg::Chess: return {fmt::format("Lichess: {}", format_shortcuts(kChessHelp))};
    case cli::ActivityArg::Poker:
      return {fmt::format("Poker active: {} | {}", "displayed answer keys", format_shortcuts(kPokerActive)),
              fmt::format("Poker review: {}", format_shortcuts(kPokerReview))};
    case cli::ActivityArg::Recommended:
      return {"Recommended: chooses one short drill for the current wait.", "Use F2 to browse all activities."};
  }
  return {};
}

// A toggle key gives three lines, with the control line marked "Advanced: "; without one there are
// two and the control line leads. The control entry is printed as configured, while the toggle key
// goes through display_tmux_key.
std::vector<std::string> tmux_control_help_lines(const std::optional<std::string>& toggle_key,
                                                 const std::optional<std::string>& control_entry) {
  std::string control = control_entry
                            ? fmt::format("tmux prefix, then {}, then one action key", *control_entry)
                            : std::string("tmux controls need a free KELPYARD_TMUX_CONTROL_KEY");
  std::vector<std::string> out;
  if (toggle_key) {
    out.push_back(fmt::format("{} toggles KelpYard from either pane.", display_tmux_key(*toggle_key)));
    out.push_back("Advanced: " + control);
  } else {
    out.push_back(control);
  }
  out.emplace_back("Then one key: g focus | G auto | s snooze | u unsnooze | + layout | f full");
  return out;
}

std::string tmux_primary_toggle_hint(const std::optional<std::string>& toggle_key, std::string_view fallback) {
  if (!toggle_key) return std::string(fallback);
  return fmt::format("{} toggle", display_tmux_key(*toggle_key));
}

// Only one leading "C-" or "M-" is translated, and the rest is upper-cased for ASCII letters
// alone: "C-g" becomes "Ctrl+G" and "M-x" becomes "Alt+X". A key with neither prefix, such as
// "F12", comes back unchanged.
std::string display_tmux_key(std::string_view key) {
  auto upper_rest = [](std::string_view rest) {
    std::string out(rest);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
  };
  if (key.size() >= 2 && key.starts_with("C-")) return "Ctrl+" + upper_rest(key.substr(2));
  if (key.size() >= 2 && key.starts_with("M-")) return "Alt+" + upper_rest(key.substr(2));
  return std::string(key);
}

// Unset or invalid UTF-8 means the default "C-g", while a value that is blank after trimming, or
// "off" in any letter case, means no key. So unset and empty differ. Any other value is returned
// trimmed with its case kept, because only the copy used for the comparison is lowered.
std::optional<std::string> configured_tmux_key_from(const char* value) {
  if (!value || !unicode::is_valid_utf8(value)) return std::string("C-g");
  std::string v = unicode::trim(value);
  if (v.empty()) return std::nullopt;
  std::string lower = v;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower == "off") return std::nullopt;
  return v;
}

std::optional<std::string> configured_tmux_toggle_key() {
  return configured_tmux_key_from(std::getenv("KELPYARD_TMUX_TOGGLE_KEY"));
}

// Shares the toggle key's default, so with both variables unset each yields "C-g"; the help text
// tells them apart by putting the tmux prefix before this one.
std::optional<std::string> configured_tmux_control_entry() {
  return configured_tmux_key_from(std::getenv("KELPYARD_TMUX_CONTROL_KEY"));
}

}  // namespace kelpyard::pane::keymap

namespace kelpyard::pane {

// Narrows the quiz help to the answers on offer. It works by finding the literal "A-D" in the
// finished line, so that text must stay in step with the answer row of kQuizHelp.
std::vector<std::string> dynamic_activity_help_lines(cli::ActivityArg activity,
                                                     std::optional<size_t> quiz_choice_count) {
  std::vector<std::string> lines = keymap::activity_help_lines(activity);
  if (activity != cli::ActivityArg::Quiz || !quiz_choice_count) return lines;
  // The count is held to 1 through 4 before it becomes a letter: 3 gives "A-C", 0 gives "A-A" and
  // 9 gives "A-D".
  size_t n = std::clamp<size_t>(*quiz_choice_count, 1, 4);
  std::string range = fmt::format("A-{}", char('A' + n - 1));
  for (std::string& line : lines) {
    // The search resumes after the replacement. With four choices the new text is "A-D" again, and
    // searching from the same place would never end.
    for (size_t at = line.find("A-D"); at != std::string::npos; at = line.find("A-D", at + range.size()))
      line.replace(at, 3, range);
  }
  return lines;
}

}  // namespace kelpyard::pane
