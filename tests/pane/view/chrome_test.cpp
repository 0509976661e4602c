/*
 * Pins the exact wording, colours and width handling of the pane's one-line chrome: the collapsed
 * status line, sign-in lines, settings rows and footers. A test fills an input struct, calls the
 * builder and compares the plain text or single spans. The footer tests use two entry points:
 * footer_status_text gives the full text, and fitted_footer gives the form for a given width. Many
 * tests keep one input struct and change it between expectations, so fields set earlier still
 * count later and the statements can't be reordered freely.
 */
#include "pane/view/chrome.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/footer.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

using tui::Color;
using tui::Line;
using tui::Modifier;

// One row of the rule table. The name labels a failure, and want is compared with the line's text
// alone, so colours are left to the Styles test.
struct CollapsedCase {
  const char* name;
  CollapsedInputs in;
  std::string want;
};

// Sets just the two fields that every case needs. The rest keep their defaults, so whatever a case
// adds afterwards is what it exercises.
CollapsedInputs inputs(WaitState state, bool wait_aware) {
  CollapsedInputs in;
  in.state = state;
  in.wait_aware = wait_aware;
  return in;
}

// The collapsed line shows one message even when several conditions hold. Cases that set two
// conditions at once fix which of them wins.
TEST(CollapsedStatusLine, FirstRuleThatApplies) {
  std::vector<CollapsedCase> cases;
  {
    // An update is on offer here too, yet its text and version must not appear while approval is
    // pending.
    auto in = inputs(WaitState::approval_needed, true);
    in.update = UpdateStatus::available;
    in.update_version = "1.2.3";
    cases.push_back({"approval beats update", in, "KelpYard · Codex needs approval · returning to Codex"});
  }
  {
    // Without wait_aware an idle line ignores the toggle key, as a later case shows, but a notice
    // still prints it. The tmux-style name C-g is shown as Ctrl+G.
    auto in = inputs(WaitState::idle, false);
    in.notice = kChessClosedNotice;
    in.toggle_key = "C-g";
    cases.push_back({"chess notice takes keys without wait-aware", in,
                     "KelpYard · Chess closed (KLPYD-CHESS-002) | [↑ open KelpYard] | Ctrl+G toggle"});
  }
  {
    // The notice also replaces the "hidden" wording that this state gives by itself. With a
    // control entry in place of a toggle key, the hint becomes a two-step one: the prefix, then g.
    auto in = inputs(WaitState::hidden, false);
    in.notice = kChessRestoreFailedNotice;
    in.control_entry = "C-b";
    cases.push_back({"restore failed", in,
                     "KelpYard · Restore failed (KLPYD-CHESS-003) | [↑ open KelpYard] | prefix C-b, then g focus"});
  }
  {
    // One input runs through the update states while the version stays 0.9.1. Available and failed
    // offer a bracketed action and the U key; the other three states are plain progress text with
    // nothing to press.
    auto in = inputs(WaitState::idle, true);
    in.update = UpdateStatus::available;
    in.update_version = "0.9.1";
    cases.push_back({"update available", in, "Update available · KelpYard 0.9.1 | [Update now] | U"});
    in.update = UpdateStatus::failed;
    cases.push_back({"update failed", in, "Update failed · KelpYard 0.9.1 | [Retry update] | U"});
    in.update = UpdateStatus::installing;
    cases.push_back({"installing", in, "Updating KelpYard to 0.9.1…"});
    in.update = UpdateStatus::installed_restarting;
    cases.push_back({"restarting", in, "Updated to KelpYard 0.9.1 · restarting…"});
    in.update = UpdateStatus::installed_restart_needed;
    cases.push_back({"restart needed", in, "Updated to KelpYard 0.9.1 · restart KelpYard"});
  }
  {
    // The returning flow beats the hidden state, and like a notice it shows its toggle key without
    // wait_aware. M-k is spelled Alt+K.
    auto in = inputs(WaitState::hidden, false);
    in.flow = ProductFlow::returning_to_codex;
    in.toggle_key = "M-k";
    cases.push_back({"returned", in, "KelpYard · returned to Codex | [↑ open KelpYard] | Alt+K toggle"});
  }
  {
    auto in = inputs(WaitState::idle, true);
    in.toggle_key = "C-g";
    cases.push_back({"idle toggle", in, "KelpYard · Waiting for Codex | [↑ open KelpYard] | Ctrl+G toggle"});
    // Cleared so that the control entry is the one key source left. No case here sets both, so the
    // table doesn't settle which of them would win.
    in.toggle_key.reset();
    in.control_entry = "C-b";
    cases.push_back({"idle control entry", in,
                     "KelpYard · Waiting for Codex | [↑ open KelpYard] | prefix C-b, then g focus"});
    // With neither key set, the hint tells the user which environment variable to set instead of
    // naming a key.
    in.control_entry.reset();
    cases.push_back({"idle no keys", in,
                     "KelpYard · Waiting for Codex | [↑ open KelpYard] | set a free KELPYARD_TMUX_CONTROL_KEY and restart"});
  }
  {
    // Same key as in "idle toggle", but with wait_aware off the line falls back to the text for
    // having no key.
    auto in = inputs(WaitState::idle, false);
    in.toggle_key = "C-g";
    cases.push_back({"keys ignored without wait-aware", in,
                     "KelpYard · Waiting for Codex | [↑ open KelpYard] | set a free KELPYARD_TMUX_CONTROL_KEY and restart"});
  }
  {
    auto in = inputs(WaitState::hidden, true);
    in.toggle_key = "F12";
    cases.push_back({"hidden", in, "KelpYard hidden | [↑ open KelpYard] | F12 toggle"});
    // The same input goes on from hidden to snoozed, so the toggle key has to be cleared first. A
    // snoozed pane's control hint ends in "u unsnooze" where an idle one ends in "g focus".
    in.state = WaitState::snoozed;
    in.toggle_key.reset();
    in.control_entry = "C-a";
    cases.push_back({"snoozed", in, "KelpYard snoozed | [↑ open KelpYard] | prefix C-a, then u unsnooze"});
    // The control entry C-a is still set, but a snoozed pane that is not wait-aware offers F6
    // instead.
    in.wait_aware = false;
    cases.push_back({"snoozed standalone", in, "KelpYard snoozed | [↑ open KelpYard] | F6 resume"});
  }
  {
    // The agent's name takes the place of "Codex" in the waiting text; the key hint doesn't
    // change.
    auto in = inputs(WaitState::idle, true);
    in.agent_name = "Claude";
    in.control_entry = "C-b";
    cases.push_back({"agent name", in, "KelpYard · Waiting for Claude | [↑ open KelpYard] | prefix C-b, then g focus"});
  }
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed name
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(line_plain_text(collapsed_status_line(c.in)), c.want) << c.name;
}

// Checks styles by span position, so the number of spans is asserted first: a changed split then
// stops the test before an index can run past the end. The open control is the span at index 2,
// between two separators, with the key hint last.
TEST(CollapsedStatusLine, Styles) {
  Line l = collapsed_open_control_line("S", tui::fg(Color::cyan).bold(), "H");
  ASSERT_EQ(l.spans.size(), 5u);
  EXPECT_EQ(l.spans[2].style, tui::fg(Color::light_yellow).add(Modifier::bold | Modifier::underlined));
  EXPECT_TRUE(l.spans[1].style.is_plain());
  EXPECT_EQ(l.spans[4].style, tui::fg(Color::dark_gray));
  Line u = collapsed_update_action_line("S", "[Update now]");
  ASSERT_EQ(u.spans.size(), 4u);
  EXPECT_EQ(u.spans[0].style, tui::fg(Color::yellow).bold());
  EXPECT_EQ(u.spans[3].style, tui::fg(Color::dark_gray));
}

// The label is split at its colon into an agent name and a state. An empty name or a missing colon
// falls back to the second argument, so ": idle" gives "Codex idle". Approval and standalone
// states drop the name altogether, and a failed tool reads the same as a finished one.
TEST(ChromeLines, LifecycleFooterLabel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Claude Code: approval needed", "approval needed"},
      {": idle", "Codex idle"},
      {"Claude Code: idle", "Claude Code idle"},
      {"Codex: no hook event", "Codex hooks waiting"},
      {"Codex: standalone pane", "standalone"},
      {"Codex: using tool Bash", "Codex using tool"},
      {"Codex: tool failed", "Codex tool done"},
      {"Codex: tool finished", "Codex tool done"},
      {"  Gemini  : working", "Gemini working"},
      // Any Unicode blank is trimmed from the agent's name.
      {"\u00a0Gemini\u3000: working", "Gemini working"},
      {"no colon working", "Codex working"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(lifecycle_footer_label(label, "Codex"), want) << label;
}

TEST(ChromeLines, AuthFooterAndCentredLine) {
  // The flag says that a sign-in is already under way: the Enter hint gives way to "Waiting for
  // GitHub", while the other keys stay.
  EXPECT_EQ(auth_status_footer(AuthFooterState::signed_out, true),
            "Waiting for GitHub | L continue local | Esc quit | F7 theme");
  EXPECT_EQ(auth_status_footer(AuthFooterState::signed_out, false),
            "Enter sign in with GitHub | L continue local | Esc quit | F7 theme");
  EXPECT_EQ(auth_status_footer(AuthFooterState::needs_username, false),
            "Type username | Enter save | Esc quit | F7 theme");
  EXPECT_EQ(auth_status_footer(AuthFooterState::other, false),
            "Sign in required | Enter refresh | L continue local | Esc quit | F7 theme");

  // Left padding is half the spare width, rounded down: (11 - 4) / 2 = 3 blanks. Text wider than
  // the line gets cut to the width, as in the five-character case below.
  Line l = auth_centered_line("abcd", 11, Color::white, Modifier::bold);
  EXPECT_EQ(l.spans[0].content, "   ");
  EXPECT_EQ(l.spans[1].style, tui::fg(Color::white).bold());
  EXPECT_EQ(line_plain_text(auth_centered_line("abcdefgh", 5, Color::white, {})), "abcde");
  // Characters, not columns: a wide character counts once.
  EXPECT_EQ(auth_centered_line("界界", 6, Color::white, {}).spans[0].content, "  ");
}

// A row is a two-column marker, a padded label and a value, so the widths add up: 40 = 2 + 20 +
// 18. The label column doesn't shrink below 12 at width 20, and it steps from 22 to 25 between
// widths 57 and 58.
TEST(ChromeLines, SettingsValueLine) {
  struct Case {
    std::size_t width, label, value;
  };
  for (Case c : {Case{40, 20, 18}, Case{20, 12, 6}, Case{100, 25, 73}, Case{57, 22, 33}, Case{58, 25, 31}}) {
    // The 200-character value is longer than any of these rows, so it is cut to fill what is left.
    // It and the label are ASCII, which lets the byte counts below stand for columns.
    Line l = settings_value_line(10, std::string(200, 'v'), false, c.width);
    ASSERT_EQ(l.spans.size(), 3u);
    EXPECT_EQ(l.spans[1].content.size(), c.label) << c.width;
    EXPECT_EQ(l.spans[2].content.size(), c.value) << c.width;
    EXPECT_EQ(spans_width(l.spans), c.width);
  }
  const auto panel = tui::bg(kPanelRole);
  // A selected row gets the arrow marker, brackets around its value and brighter colours. At width
  // 60 the label column is 25, so "Theme" is followed by 20 blanks.
  Line theme = settings_value_line(14, "ocean", true, 60);
  EXPECT_EQ(line_plain_text(theme), "› Theme                    < ocean >");
  EXPECT_EQ(theme.spans[0].style, panel.with_fg(Color::light_yellow).bold());
  EXPECT_EQ(theme.spans[1].style, panel.with_fg(Color::light_green).bold());
  EXPECT_EQ(theme.spans[2].style, panel.with_fg(Color::light_green));
  // At width 30 the label column is 15: the 14 characters of "Local progress" and one blank.
  Line plain = settings_value_line(25, "on", false, 30);
  EXPECT_EQ(line_plain_text(plain), "  Local progress on");
  EXPECT_EQ(plain.spans[0].style, panel.with_fg(kMutedRole));
  EXPECT_EQ(plain.spans[1].style, panel.with_fg(Color::white));
  EXPECT_EQ(plain.spans[2].style, panel.with_fg(Color::gray));
}

TEST(ChromeLines, ActivityStatusLineAndEscapeRewrite) {
  std::vector<Line> lines;
  // The number is the most rows the list may take. With room left, the status is added at the end.
  append_activity_status_line(lines, 5, "Timed out");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Line("Timed out", tui::fg(Color::light_yellow).bold()));
  lines = {"a", "b", "c"};
  // The list already exceeds the limit of 2, so the status overwrites the last permitted row,
  // index 1, and the row after it is left as it was.
  append_activity_status_line(lines, 2, "S");
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(line_plain_text(lines[1]), "S");
  // A limit of zero leaves no row to write, so the list must come through unchanged.
  append_activity_status_line(lines, 0, "never");
  EXPECT_EQ(line_plain_text(lines[2]), "c");

  // The phrase occurs once in the first span and twice in the second. Every occurrence is
  // replaced, and the first span must keep its gray style.
  lines = {Line({tui::Span("x Esc close", tui::fg(Color::gray)), tui::Span("Esc close Esc close")})};
  rewrite_escape_action(lines, "Esc close", "[↓ collapse] Esc -> Codex");
  EXPECT_EQ(lines[0].spans[0], tui::Span("x [↓ collapse] Esc -> Codex", tui::fg(Color::gray)));
  EXPECT_EQ(lines[0].spans[1].content, "[↓ collapse] Esc -> Codex [↓ collapse] Esc -> Codex");
}

// ---- footer

FooterInputs typing_running(double progress) {
  // A typing session in progress, with the fraction done as the one varying input. Callers add
  // wait_aware or another flow on top.
  FooterInputs in;
  in.kind = activity::ActivityKind::Typing;
  in.flow = ProductFlow::in_progress;
  in.progress = progress;
  return in;
}

TEST(Footer, ScreenFootersAndShortening) {
  FooterInputs in;
  in.screen = PaneScreen::settings;
  // The full settings text is exactly 65 columns, so it fits here. One column less switches to a
  // shorter wording instead of cutting it, and at 20 columns that short wording is itself cut.
  EXPECT_EQ(fitted_footer(in, "Codex: standalone pane", 65),
            "Settings | j/k move | Left/Right change | Tab section | Esc close");
  EXPECT_EQ(fitted_footer(in, "x", 64), "Tab section | ↑↓/←→ change | Esc");
  EXPECT_EQ(fitted_footer(in, "x", 20), "Tab section | ↑↓/←→ ");

  in.screen = PaneScreen::help;
  EXPECT_EQ(footer_status_text(in, "x"), "F1/Esc close | F2 browse | F3 full | F4 settings | F7 theme | Ctrl-C quit");
  // wait_aware changes what Esc is said to do, and layout_full turns "F3 full" into "F3 windowed".
  in.wait_aware = true;
  in.layout_full = true;
  EXPECT_EQ(footer_status_text(in, "x"),
            "F1 close | F2 browse | F3 windowed | F4 settings | F7 theme | [↓ collapse] Esc");
  EXPECT_EQ(fitted_footer(in, "x", 40), "F1 close | F2 browse | Esc agent");
  // A chess window has its own help footer, which wins over both flags still set from above.
  in.chess_window = true;
  EXPECT_EQ(footer_status_text(in, "x"), "F1 close help | Esc close chess");

  in = {};
  // The struct was reset just before, so the help screen's flags don't reach the cases below.
  in.screen = PaneScreen::poker_profiles;
  EXPECT_EQ(fitted_footer(in, "x", 200), "Poker Tables | Enter select | j/k move | p close | F2 browse | Esc close");
  // The trailing key hints take 24 of the 30 columns and are kept whole, so the title is cut to
  // its first six characters, "Poker " with its blank.
  EXPECT_EQ(fitted_footer(in, "x", 30), "Poker  | F2 browse | Esc close");

  in.screen = PaneScreen::menu;
  EXPECT_EQ(footer_status_text(in, "x"), "Browse | Enter select | j/k/arrows move | Esc close");
  in.screen = PaneScreen::arcade;
  EXPECT_EQ(footer_status_text(in, "x"), "Browse | j/k/arrows move | Enter play | Esc close");
  in.screen = PaneScreen::lichess_exit;
  EXPECT_EQ(footer_status_text(in, "x"), "↑/↓ choose | Enter confirm | Esc resume | Ctrl-C keep active");
  // While the service is asked, no key that does nothing is offered.
  in.lichess_exit_sending = true;
  EXPECT_EQ(footer_status_text(in, "x"), "Ending the Lichess game | please wait");
  // Each exit flag is cleared before the next step, so that each wording is tied to one flag.
  in.lichess_exit_sending = false;
  in.lichess_exit_confirming = true;
  EXPECT_EQ(footer_status_text(in, "x"), "Confirming the game ended | R check again | please wait");
  in.lichess_exit_confirming = false;
  in.screen = PaneScreen::auth;
  in.auth = AuthFooterState::signed_out;
  EXPECT_EQ(footer_status_text(in, "x"), "Enter sign in with GitHub | L continue local | Esc quit | F7 theme");
  // Any other screen is cut as it is.
  EXPECT_EQ(fitted_footer(in, "x", 9), "Enter sig");
}

TEST(Footer, ActivityFlows) {
  const std::string label = "Codex: standalone pane";
  EXPECT_EQ(footer_status_text(typing_running(0.5), label), "standalone | 50% | F2 browse | F3 full | Esc close");
  // 12.5 percent is shown as 12, not 13.
  EXPECT_EQ(footer_status_text(typing_running(0.125), label), "standalone | 12% | F2 browse | F3 full | Esc close");
  auto wa = typing_running(0.0);
  wa.wait_aware = true;
  EXPECT_EQ(footer_status_text(wa, "Codex: working"),
            "Codex working | 0% | F2 browse | F3 full | [↓ collapse] Esc -> Codex");

  // The recommended and result flows show their own key hints and leave out the lifecycle label
  // and the percentage.
  FooterInputs rec;
  rec.flow = ProductFlow::recommended;
  rec.layout_full = true;
  EXPECT_EQ(footer_status_text(rec, label), "Enter start | Tab another | Esc close | F3 windowed");

  FooterInputs result = typing_running(1.0);
  result.flow = ProductFlow::result;
  result.cloud_action = "S cloud backup";
  result.layout_full = true;
  EXPECT_EQ(footer_status_text(result, label),
            "Enter/Tab next recommendation | Esc close | S cloud backup | F3 windowed");

  // Poker has its own footer. A finished hand replaces "keys shown" with the next and retry keys.
  FooterInputs poker;
  poker.kind = activity::ActivityKind::Poker;
  EXPECT_EQ(footer_status_text(poker, label), "keys shown | p profiles | h help | q quit | Tab menu");
  poker.result_state = ResultState::finished;
  EXPECT_EQ(footer_status_text(poker, label), "n next | r retry | p profiles | h help | q quit | Tab menu");
}

TEST(Footer, GeneralFooter) {
  const std::string label = "Codex: idle";
  FooterInputs in;
  in.flow = ProductFlow::waiting_for_codex;
  in.kind = activity::ActivityKind::Typing;
  in.success_streak = 2;
  in.notice = "Skipped idle drill | Enter/n | Esc quits";
  in.active_status = "Type to start | Esc quits";
  // A running typing sprint: no suffix; the skip notice yields to the session's status.
  EXPECT_EQ(footer_status_text(in, label), "Codex idle | Typing Sprint | streak 2 | Type to start");
  // With the result recorded the general key hints are appended. The skip notice is still set and
  // still gives way to the active status.
  in.result_state = ResultState::recorded;
  EXPECT_EQ(footer_status_text(in, label),
            "Codex idle | Typing Sprint | streak 2 | Type to start | F1 help | F2 browse | F3 full | F4 settings | Esc close");
  // Any other notice replaces the active status. Its " | Esc quits" tail is dropped, and as it
  // already reads "Enter/n", no suffix is added.
  in.notice = "Done | Enter/n next | Esc quits";
  EXPECT_EQ(footer_status_text(in, label), "Codex idle | Typing Sprint | streak 2 | Done | Enter/n next");

  // A timeout overrides the "Done" notice, which is still set.
  in.timed_out = true;
  in.result_state = ResultState::timed_out;
  EXPECT_EQ(footer_status_text(in, label), "Codex idle | Typing Sprint | streak 2 | Timed out | Enter/n");

  FooterInputs chess;
  chess.flow = ProductFlow::result;
  chess.kind = activity::ActivityKind::Chess;
  chess.chess_mode = ChessMode::local_bot;
  chess.notice = "Checkmate | Enter/n next";
  // The rewritten hint no longer reads "Enter/n", so the suffix follows.
  EXPECT_EQ(footer_status_text(chess, label),
            "Codex idle | Local Bot | streak 0 | Checkmate | Enter/Tab/n next | F1 help | F2 browse | F3 full | F4 "
            "settings | Esc close");
  chess.flow = ProductFlow::in_progress;
  // The checkmate notice is still set, yet the active status about the thinking bot is what must
  // show.
  chess.local_bot_thinking = true;
  chess.active_status = "Bot thinking | input locked";
  EXPECT_EQ(footer_status_text(chess, label),
            "Codex idle | Local Bot | streak 0 | Bot thinking | input locked | F1 help | F2 browse | F3 full | F4 "
            "settings | Esc close");
}

TEST(Footer, ChessShortening) {
  FooterInputs in;
  in.kind = activity::ActivityKind::Chess;
  in.flow = ProductFlow::in_progress;
  in.chess_window = true;
  in.chess_compact_status = "Type move or use board";
  const std::string label = "Codex: working";
  // The key hints need 22 columns, which leaves 8 for the title: "Chess Ta".
  EXPECT_EQ(fitted_footer(in, label, 30), "Chess Ta | F1 help | Esc close");
  // The lifecycle label and title fit in 51 columns. Adding the compact status makes 76, too wide
  // for 60 but fine for 90, so the status is the first part to go.
  EXPECT_EQ(fitted_footer(in, label, 60), "Codex working | Chess Tactics | F1 help | Esc close");
  EXPECT_EQ(fitted_footer(in, label, 90),
            "Codex working | Chess Tactics | Type move or use board | F1 help | Esc close");

  in.chess_window = false;
  in.notice = "Puzzle: mate in two, white to move | Enter/n";
  in.wait_aware = true;
  const std::string f = footer_status_text(in, label);
  // size() counts bytes, which for UTF-8 is never fewer than the characters, so the extra 10
  // leaves ample room and the text must come back whole.
  EXPECT_EQ(fitted_footer(in, label, f.size() + 10), f);
  EXPECT_EQ(fitted_footer(in, label, 60), "Codex working | Chess Tactics | F2 browse | Esc Codex");
  in.chess_over = true;
  // A finished game keeps the Enter/Tab/n hint even when space is short. The hints then take 38 of
  // 50 columns, which leaves 12 for the title.
  EXPECT_EQ(fitted_footer(in, label, 50), "Chess Tactic | Enter/Tab/n | F2 browse | Esc Codex");
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// Some statuses are replaced by a fixed phrase, others just lose their key hints. "Solve tactic"
// and "Solve mate in 1" share one phrase, while "Solved Qh7#" must keep its move, so a match on
// the bare letters "Solve" would be too wide.
TEST(Footer, CompactChessStatus) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Local bot thinking | reply pending", "Bot thinking | input locked"},
      {"Solve tactic | type SAN/UCI or use cursor | ? help", "Type move or use board"},
      {"Solve mate in 1 | h hint", "Type move or use board"},
      {"Game mode foundation | n next", "Puzzle trainer active"},
      {"Solved Qh7# | Enter/n | Esc quits | h hint", "Solved Qh7#"},
      {"Checkmate | Enter/n next | Esc quits", "Checkmate"},
      {"Draw by repetition | n next | h hint", "Draw by repetition"},
      {"Illegal move: e9 | h hint", "Illegal move: e9"},
      // First occurrence only; nothing to cut leaves the text alone.
      {"a | h hint | h hint", "a"},
      {"Your move", "Your move"},
      {"", ""},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(compact_chess_status_text(status), want) << status;
}

}  // namespace
}  // namespace kelpyard::pane
