/*
 * Composes the footer as plain text and then makes it fit the row. The fitting step answers the
 * poker table list and the chess window itself; otherwise it asks for the full text and returns
 * that if its terminal width fits. The full text is chosen by screen first, then by product flow
 * and activity kind, with a general form for what is left. Text that is too wide gives way to a
 * shorter form for chess, help and settings, and to plain truncation elsewhere.
 */
#include "pane/view/footer.h"

#include <fmt/core.h>

#include "base/strings.h"
#include "pane/app/keymap.h"
#include "pane/app/lichess_runtime.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

namespace {

// The pattern must not be empty, or the loop would find it at position 0 forever; the callers here
// pass literals.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at; (at = s.find(from)) != std::string_view::npos;) {
    out.append(s.substr(0, at));
    out.append(to);
    s.remove_prefix(at + from.size());
  }
  out.append(s);
  return out;
}

// Names the layout that F3 switches to, not the current one.
std::string_view f3_hint(bool full) { return full ? "F3 windowed" : "F3 full"; }

std::string help_footer(const FooterInputs& in) {
  if (in.chess_window) return "F1 close help | Esc close chess";
  return keymap::help_status_footer(in.layout_full, in.wait_aware);
}

std::string general_footer(const FooterInputs& in, std::string_view label) {
  const std::string_view name =
      in.kind == activity::ActivityKind::Chess ? chess_mode_name(in.chess_mode) : activity_display_name(in.selection);
  std::string status;
  // A session that ran out without a recorded result outranks the notice and the bot's status.
  if (in.timed_out && !in.result_recorded)
    status = "Timed out | Enter/n";
  else if (in.kind == activity::ActivityKind::Chess && in.local_bot_thinking)
    status = in.active_status;
  else if (in.notice.starts_with("Skipped idle drill"))
    status = in.active_status;
  else
    status = in.notice;
  // The status's own exit hint is removed because the suffix added at the end carries one that
  // matches the current mode.
  if (strings::contains(status, "Esc quits")) status = replace_all(status, " | Esc quits", "");
  // Runs before the test for "Enter/n" below. The rewritten "Enter/Tab/n" no longer matches that
  // test, so a result gets the suffix while other statuses offering "Enter/n" go without it.
  if (in.flow == ProductFlow::result) status = replace_all(status, "Enter/n", "Enter/Tab/n");

  std::string base = fmt::format("{} | {} | streak {} | {}", lifecycle_footer_label(label, in.agent_name), name,
                                 in.success_streak, status);
  if ((in.kind == activity::ActivityKind::Typing && in.result_state == ResultState::running) ||
      strings::contains(status, "Enter/n"))
    return base;
  return base + " | " + active_footer_suffix_text(in);
}

// The first of the chess candidates that fits `limit` columns.
std::string chess_left(const FooterInputs& in, std::string_view label, std::size_t limit) {
  const std::string life = lifecycle_footer_label(label, in.agent_name);
  const std::string_view mode = chess_mode_name(in.chess_mode);
  std::string full = fmt::format("{} | {} | {}", life, mode, in.chess_compact_status);
  // Compared in terminal columns, since bytes would overcount any non-ASCII text in the status.
  if (terminal_text_width(full) <= limit) return full;
  std::string shorter = fmt::format("{} | {}", life, mode);
  if (terminal_text_width(shorter) <= limit) return shorter;
  // The last candidate is returned unmeasured, so the result can be wider than the limit, for
  // example when the limit is 0.
  return std::string(mode);
}

}  // namespace

std::string_view chess_mode_name(ChessMode mode) {
  switch (mode) {
    case ChessMode::local_bot: return "Local Bot";
    case ChessMode::lichess_ai: return "Lichess AI";
    case ChessMode::puzzle: break;
  }
  return "Chess Tactics";
}

std::string_view activity_display_name(cli::ActivityArg selection) {
  switch (selection) {
    case cli::ActivityArg::Typing: return "Typing Sprint";
    case cli::ActivityArg::Quiz: return "Quick Quiz";
    case cli::ActivityArg::Chess: return "Chess Tactics";
    case cli::ActivityArg::Poker: return "Poker Trainer";
    default: break;
  }
  return "Recommended";
}

std::string compact_chess_status_text(std::string_view status) {
  // These fixed forms are tested before any cutting, so a status about the bot thinking gives the
  // same short text whatever hints follow it.
  if (strings::contains(status, "bot thinking")) return "Bot thinking | input locked";
  if (status.starts_with("Solve tactic") || status.starts_with("Solve mate in 1")) return "Type move or use board";
  if (status.starts_with("Game mode foundation")) return "Puzzle trainer active";
  // The first pattern in the list that occurs decides the cut, not the one that comes earliest in
  // the text. "Solved | Enter/n next | Esc quits" misses the first pattern, matches the second and
  // becomes "Solved".
  for (std::string_view hints : {" | Enter/n | Esc quits", " | Enter/n next | Esc quits", " | n next", " | h hint"})
    if (auto at = status.find(hints); at != std::string_view::npos) return std::string(status.substr(0, at));
  return std::string(status);
}

std::string exit_hint(const FooterInputs& in) { return keymap::collapse_control_hint(in.wait_aware, in.agent_name); }

std::string active_footer_suffix_text(const FooterInputs& in) {
  return keymap::active_footer_suffix(in.wait_aware, in.layout_full, in.agent_name);
}

// Screens with a fixed footer return from the switch. The activity and poker profile screens go on
// to the tests below, where the recommended flow is checked before the kind because it shows the
// same keys for every activity.
std::string footer_status_text(const FooterInputs& in, std::string_view label) {
  using K = activity::ActivityKind;
  switch (in.screen) {
    case PaneScreen::auth: return auth_status_footer(in.auth, in.github_waiting);
    case PaneScreen::menu: return "Browse | Enter select | j/k/arrows move | Esc close";
    case PaneScreen::arcade: return "Browse | j/k/arrows move | Enter play | Esc close";
    case PaneScreen::help: return help_footer(in);
    case PaneScreen::lichess_exit:
      // While the service is asked, only R (when confirming) does anything.
      if (in.lichess_exit_sending) return std::string(kLichessExitSendingFooter);
      if (in.lichess_exit_confirming) return std::string(kLichessExitConfirmingFooter);
      return "↑/↓ choose | Enter confirm | Esc resume | Ctrl-C keep active";
    case PaneScreen::settings: return "Settings | j/k move | Left/Right change | Tab section | Esc close";
    case PaneScreen::activity:
    case PaneScreen::poker_profiles: break;
  }
  const bool text_drill = in.kind == K::Typing || in.kind == K::Quiz;
  if (in.flow == ProductFlow::recommended)
    return fmt::format("Enter start | Tab another | {}{}", exit_hint(in), in.layout_full ? " | F3 windowed" : "");
  // Chess and poker are left out here and handled further down. Progress is a fraction, so 0.456
  // is shown as "46%".
  if (in.flow == ProductFlow::in_progress && text_drill)
    return fmt::format("{} | {:.0f}% | F2 browse | {} | {}", lifecycle_footer_label(label, in.agent_name),
                       in.progress * 100.0, f3_hint(in.layout_full), exit_hint(in));
  if (in.flow == ProductFlow::result && text_drill) {
    std::string out = "Enter/Tab next recommendation | " + exit_hint(in);
    if (in.cloud_action) out += " | " + *in.cloud_action;
    if (in.layout_full) out += " | F3 windowed";
    return out;
  }
  // The keys depend on whether the hand's result is still running, not on the product flow.
  if (in.screen == PaneScreen::activity && in.kind == K::Poker)
    return in.result_state != ResultState::running ? "n next | r retry | p profiles | h help | q quit | Tab menu"
                                                   : "keys shown | p profiles | h help | q quit | Tab menu";
  return general_footer(in, label);
}

std::string fitted_footer(const FooterInputs& in, std::string_view label, std::size_t width) {
  if (in.screen == PaneScreen::poker_profiles)
    return footer_with_fixed_right("Poker Tables | Enter select | j/k move | p close", "F2 browse | Esc close", width);
  const bool chess = in.kind == activity::ActivityKind::Chess;
  if (in.screen == PaneScreen::activity && chess && in.chess_window) {
    const std::string_view right = "F1 help | Esc close";
    // The 22 is the 19 columns of the fixed right part plus 3 for the gap between the parts. A
    // width of 80 leaves 58 for the left; a width of 22 or less leaves 0 instead of wrapping.
    return footer_with_fixed_right(chess_left(in, label, width > 22 ? width - 22 : 0), right, width);
  }
  std::string f = footer_status_text(in, label);
  if (terminal_text_width(f) <= width) return f;
  if (in.screen == PaneScreen::activity && chess) {
    // The keys for moving on are offered once the flow has reached its result or the chess game
    // itself is over.
    const bool closing = in.flow == ProductFlow::result || in.chess_over;
    std::string right = fmt::format("{}F2 browse | {}", closing ? "Enter/Tab/n | " : "",
                                    in.wait_aware ? "Esc Codex" : "Esc close");
    // A copy, because the caller's inputs are const and the shorter bot text is needed just for
    // this row.
    FooterInputs compact = in;
    if (in.chess_mode == ChessMode::local_bot && in.local_bot_thinking)
      compact.chess_compact_status = "Bot thinking | input locked";
    // The right part varies, so its width is measured. "F2 browse | Esc close" takes 21 columns,
    // 24 with the gap, which leaves 56 of 80 for the left.
    const std::size_t used = terminal_text_width(right) + 3;
    return footer_with_fixed_right(chess_left(compact, label, width > used ? width - used : 0), right, width);
  }
  switch (in.screen) {
    case PaneScreen::help:
      // The chess window is tested first because its help has keys of its own, whichever mode the
      // pane runs in.
      return truncate_to_width(in.chess_window  ? "F1 close help | Esc close chess"
                               : in.wait_aware ? "F1 close | F2 browse | Esc agent"
                                               : "F1/Esc close | F2 browse | F4 settings",
                               width);
    case PaneScreen::settings: return truncate_to_width("Tab section | ↑↓/←→ change | Esc", width);
    default: return truncate_to_width(f, width);
  }
}

}  // namespace kelpyard::pane
