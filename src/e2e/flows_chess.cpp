/*
 * Drives the full-screen chess window in a real tmux session and checks that the poker pane it was
 * opened from comes back unchanged. One flow goes through the user interface: it samples a running
 * drill, opens Browse, picks chess, solves the puzzle, leaves, and compares snapshots from before
 * and after. The other calls the launcher directly and runs through create, reuse, normal exit and
 * crash. Both wait for a sidecar's first frame before reading its screen, and both read the
 * source's window and layout before any child exists, since each later check compares against
 * those values. Whatever the outcome, the session is killed at the end.
 */
#include "e2e/flows_chess.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/process.h"
#include "e2e/capture.h"
#include "e2e/chess_children.h"
#include "e2e/chess_evidence.h"
#include "e2e/interactive.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/public_text.h"
#include "e2e/smoke.h"
#include "tmux/chess_window.h"
#include "tmux/tmux.h"
#include "base/strings.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using K = TmuxKeyInput;

using strings::contains;

const char* flag(bool b) { return b ? "true" : "false"; }

// Builds a target in the form the active-target queries answer with: window id, separator, pane
// id. The whole string can then be compared at once, and the selection flow splits it again into
// two fields after the return.
std::string source_target(std::string_view window, std::string_view pane) {
  return fmt::format("{}{}{}", window, tmux::kFieldSeparator, pane);
}

// A pot-odds drill with its spot and a running timer on screen.
bool shows_drill(const std::string& capture) {
  // Only the words are matched in lower case; the spot number and the timer are read from the
  // capture as it is. All four must be there, so a drill that still waits to start, and so has no
  // timer, does not pass.
  const std::string lowered = ascii_lower(capture);
  return contains(lowered, "poker") && contains(lowered, "pot odds") && poker_spot_number(capture) &&
         poker_timer_state(capture);
}

// The heading alone is not enough: two of the activity rows must be drawn as well, so a menu still
// being painted is not taken as ready. The same test serves before chess and after the return.
bool shows_browse(const std::string& capture) {
  return contains(capture, "Browse activities") && contains(capture, "Chess Tactics") &&
         contains(capture, "Poker Trainer");
}

// The puzzle text and the input prompt together mean that the board is up and a move can be typed.
bool shows_puzzle(const std::string& capture) {
  return contains(capture, "Find mate in 1") && contains(capture, "Type move or use board");
}

// ---------------------------------------------------------------- UI selection

struct SelectionCaptures {
  // The screens in the order they are taken. active_before and menu_before are overwritten on each
  // sampling round, so the two kept come from the same round and belong together.
  std::string initial, active_before, menu_before, child, review, restored_menu, active_after;
};

// Opens Browse just after the source drill's timer ticked, keeping the drill
// and the menu as captured. The timer stops when Browse opens. Its value is
// sampled just after a tick, so Browse opens well before the next one; a
// loaded machine may still open it after that tick, which the comparison would
// then see, so the sample is taken again (Browse closed first) when opening
// took too long.
Status open_browse_after_a_tick(const std::string& pane, SelectionCaptures& cap) {
  using Clock = std::chrono::steady_clock;
  // The time allowed from the seen tick to the seen menu, a fifth of a second short of the timer's
  // one-second step.
  constexpr auto kWithinTick = std::chrono::milliseconds(800);
  // The rounds are bounded so that a machine that is always slow cannot loop here for ever.
  constexpr int kSamples = 4;
  for (int sample = 1;; ++sample) {
    // A first reading of the running timer, used only as the value the next tick must fall below.
    const std::string running = KY_TRY(wait_for_capture(pane, shows_drill));
    auto sampled = poker_timer_state(running);
    if (!sampled) return fail("chess UI selection could not sample the source poker timer");
    // Nothing lower can follow zero, so the wait for a tick below would have nothing to find.
    if (sampled->remaining_seconds == 0) return fail("chess UI selection sampled an expired source poker timer");
    const PokerTimerState first = *sampled;
    // A tick is the same limit with fewer seconds left. After a reading of 20 of 30, a capture
    // with 19 of 30 passes, while 20 of 30 is still the old second and 19 of 45 belongs to another
    // drill.
    cap.active_before = KY_TRY(wait_for_capture(pane, [&](const std::string& c) {
      if (!shows_drill(c)) return false;
      auto t = poker_timer_state(c);
      return t && t->limit_seconds == first.limit_seconds && t->remaining_seconds < first.remaining_seconds;
    }));
    // Taken right after the tick was seen and before F2 is sent, so the measured span covers both
    // the key and the wait for the menu.
    const Clock::time_point ticked = Clock::now();
    KY_TRY_VOID(send_key(pane, K::Key("F2")));
    cap.menu_before = KY_TRY(wait_for_capture(pane, shows_browse));
    // A menu seen 300 ms after the tick ends the loop; one seen after 950 ms starts another round.
    // The fourth round is kept however long it took, and the later comparison of the timers then
    // decides.
    if (Clock::now() - ticked < kWithinTick || sample == kSamples) break;
    // Browse has to be closed before the next round, because the timer stands still while it is
    // open and no tick would come.
    KY_TRY_VOID(send_key(pane, K::Key("Escape")));
    // The missing heading is asked for as well as the drill, since parts of the drill may stay
    // visible around an open menu.
    KY_TRY(wait_for_capture(pane, [](const std::string& c) { return shows_drill(c) && !contains(c, "Browse activities"); }));
  }
  // Looked at once more so that a capture without the row ends the flow here, with the screen in
  // the message, rather than later at a key that selects nothing.
  if (!contains(cap.menu_before, "Chess Tactics"))
    return failf("chess UI selection flow could not open the menu\n{}", cap.menu_before);
  return {};
}

// The puzzle played and solved in the chess window, then the window left.
Status solve_in_child(const std::string& child, SelectionCaptures& cap) {
  // The child is a second sidecar process starting up.
  KY_TRY(wait_for_sidecar_frame(child));
  // Kept from before the move: this unsolved board is the one that becomes the public
  // "chess-window" capture.
  cap.child = KY_TRY(wait_for_capture(child, shows_puzzle));
  if (!contains(cap.child, "Find mate in 1"))
    return failf("chess UI selection child was not playable\n{}", cap.child);

  // The move goes in as literal text and Enter as a named key. It has to be the answer to the
  // puzzle in the chess file, or the review screen does not come.
  KY_TRY_VOID(send_key(child, K::Literal("Qh4#")));
  KY_TRY_VOID(send_key(child, K::Key("Enter")));
  // Both the verdict and the move must be on screen, which ties the verdict to the move just
  // typed.
  cap.review = KY_TRY(wait_for_capture(
      child, [](const std::string& c) { return contains(c, "Mate found") && contains(c, "Qh4#"); }));
  if (!contains(cap.review, "Mate found")) return failf("chess UI selection move did not complete\n{}", cap.review);
  // Success here means only that Escape was sent. The caller waits for the focus to come back to
  // the source.
  return send_key(child, K::Key("Escape"));
}

// What the return put back, as checked.
struct SourceRestored {
  // The first four are set one by one as the return is checked, and a false one ends the flow at
  // its own check. When the evidence is written they are all true.
  bool window = false;
  bool pane = false;
  bool layout = false;
  bool scope_cleared = false;
  // Counts of owned chess windows in the session, taken while the child was live and again after
  // the return; the flow goes on only with 1 and 0.
  size_t children_during = 0;
  size_t children_after_return = 0;
};

// The public captures and evidence of the selection, and its report.
Status write_selection_evidence(const fs::path& output_dir, const fs::path& reports_dir, const SelectionCaptures& cap,
                                const ChessSourceSnapshot& before, const ChessSourceSnapshot& after,
                                const ChessSourceComparison& cmp, const SourceRestored& r) {
  // These two go to the output directory as public texts: the board before the move, and the menu
  // as it stood after the return, before Escape closed it.
  KY_TRY_VOID(write_public_capture(output_dir, "chess-window", "KelpYard owned fullscreen chess window", cap.child));
  KY_TRY_VOID(write_public_capture(output_dir, "chess-return", "KelpYard exact source restoration after chess",
                                   cap.restored_menu));
  // The evidence joins two sources: window, pane and layout come from tmux's own answers in `r`,
  // the rest from comparing the captured screens in `cmp`.
  ChessReturnEvidence evidence;
  evidence.source_window_equal = r.window;
  evidence.source_pane_equal = r.pane;
  evidence.source_layout_equal = r.layout;
  evidence.source_overlay_equal = cmp.overlay_equal;
  evidence.source_menu_state_equal = cmp.menu_state_equal;
  evidence.source_active_drill_equal = cmp.active_drill_equal;
  evidence.source_timer_equal = cmp.timer_equal;
  evidence.source_presentation_equal = cmp.presentation_equal;
  evidence.source_focus_equal = cmp.focus_equal;
  // The seconds themselves are written next to the verdict, so a reader can see which values were
  // held to be equal.
  evidence.source_timer_seconds_before = before.timer.remaining_seconds;
  evidence.source_timer_seconds_after = after.timer.remaining_seconds;
  // A constant is enough, because select_chess_and_return has already failed if the scope was not
  // clear.
  evidence.source_scope_cleared = true;
  evidence.owned_child_count_during = r.children_during;
  evidence.owned_child_count_after_return = r.children_after_return;
  KY_TRY_VOID(write_public_json(output_dir, evidence));

  // The two child counts are fixed text, since the caller gets here only after finding exactly one
  // child and then none. The arguments must keep the order of the placeholders: the flags with
  // their values first, then the seven screens in the order they were taken.
  const std::string report = fmt::format(
      "owned child count after selection: 1\nsource window restored: {}\nsource pane restored: {}\n"
      "source layout restored: {}\nsource overlay restored: {}\nsource menu state restored: {}\n"
      "source active drill restored: {} ({})\nsource timer restored: {} ({}s -> {}s)\n"
      "source presentation restored: {}\nsource focus restored: {}\nsource scope cleared: {}\n"
      "owned child count after return: 0\n\n=== source initial ===\n{}\n=== source active before chess ===\n{}\n"
      "=== menu selection before chess ===\n{}\n=== child ===\n{}\n=== review ===\n{}\n=== restored menu ===\n{}\n"
      "=== source active after restoration check ===\n{}",
      flag(r.window), flag(r.pane), flag(r.layout), flag(cmp.overlay_equal),
      flag(cmp.menu_state_equal), flag(cmp.active_drill_equal), before.active_drill_identity, flag(cmp.timer_equal),
      before.timer.remaining_seconds, after.timer.remaining_seconds, flag(cmp.presentation_equal),
      flag(cmp.focus_equal), flag(r.scope_cleared), cap.initial, cap.active_before, cap.menu_before, cap.child,
      cap.review, cap.restored_menu, cap.active_after);
  // This report holds full interactive screens, so it goes to reports_dir, which may differ from
  // the directory of the public texts.
  return write_capture(reports_dir, "chess-ui-selection", "KelpYard menu to fullscreen chess and source return",
                       report);
}

// Runs the selection from start to finish. Each check returns at once with its own message, so the
// evidence at the end is written only for a run in which all of them passed.
Status select_chess_and_return(const fs::path& output_dir, const fs::path& reports_dir, const std::string& session,
                               const std::string& pane) {
  SelectionCaptures cap;
  // A sidecar's first frame may come late on a busy machine; the waits after
  // it measure the sidecar's answers.
  KY_TRY(wait_for_sidecar_frame(pane));
  cap.initial = KY_TRY(wait_for_capture(pane, [](const std::string& c) { return contains(c, "KelpYard |"); }));
  // A drill that waits to start shows no timer yet.
  if (!poker_timer_state(cap.initial)) KY_TRY_VOID(send_key(pane, K::Key("Enter")));

  // The window is looked up from the pane and its layout is read now, before Browse or chess has
  // touched anything. Both are the reference for the checks after the return.
  const std::string source_window = KY_TRY(tmux_display_value(pane, "#{window_id}"));
  const std::string source_layout = KY_TRY(tmux_display_value(source_window, "#{window_layout}"));
  const std::string expected = source_target(source_window, pane);
  // The source must have the focus at the start; otherwise finding it focused after chess would
  // not show that anything was restored.
  const std::string active = KY_TRY(wait_for_tmux_active_target(session, expected));
  if (active != expected)
    return failf("chess UI selection started with focus on {}, expected {}", debug_quote(active),
                 debug_quote(expected));

  KY_TRY_VOID(open_browse_after_a_tick(pane, cap));
  // The snapshot joins the drill, the menu and the focused target. The one after the return is
  // built from the same three parts in the same order, so the two can be compared field by field.
  const ChessSourceSnapshot before = KY_TRY(chess_source_snapshot(cap.active_before, cap.menu_before, active));

  // Picks Chess Tactics from the open menu, which starts the child window.
  KY_TRY_VOID(send_key(pane, K::Literal("3")));
  const std::string child = KY_TRY(wait_for_chess_child_id(source_window));
  // Comparing the whole list with a list of one id checks two things together: there is one child
  // only, and it is the one the source window names.
  const std::vector<std::string> during = KY_TRY(tmux_chess_child_windows(session));
  if (during != std::vector<std::string>{child})
    return failf("chess UI selection expected exactly one owned child, got {}", debug_list(during));
  KY_TRY_VOID(solve_in_child(child, cap));

  SourceRestored restored;
  restored.children_during = during.size();
  // The child was only sent Escape, so its window may still be closing; this waits for the focus
  // to reach the source again.
  const std::string returned = KY_TRY(wait_for_tmux_active_target(session, expected));
  auto fields = tmux::parse_tmux_format_fields<2>(returned);
  if (!fields) return fail("chess UI selection returned an invalid focus target");
  // Window and pane are checked apart, so that each has its own line in the evidence; the focus
  // must match in both to go on.
  restored.window = (*fields)[0] == source_window;
  restored.pane = (*fields)[1] == pane;
  if (!restored.window || !restored.pane)
    return failf("chess UI selection restored {}, expected {}", debug_quote(returned), debug_quote(expected));
  restored.layout = KY_TRY(wait_for_window_layout(source_window, source_layout));
  if (!restored.layout) return fail("chess UI selection changed the source layout");

  // The menu is expected to be still open after the return, as it was when chess was picked. It
  // has to be captured now, since the Escape further down closes it.
  cap.restored_menu = KY_TRY(wait_for_capture(pane, shows_browse));
  // The flow clears nothing itself here: the scope must become clear through the program's own
  // return path.
  const std::string state = KY_TRY(wait_for_chess_source_scope_clear(source_window));
  restored.scope_cleared = chess_source_scope_is_clear(state);
  if (!restored.scope_cleared) return failf("chess UI selection left source state behind: {}", debug_quote(state));
  const std::vector<std::string> after_return = KY_TRY(wait_for_chess_child_windows(session, 0));
  if (!after_return.empty())
    return failf("chess UI selection left owned children after return: {}", debug_list(after_return));
  restored.children_after_return = after_return.size();

  // Closes Browse to bring the drill back into view. Its timer should show the value it had when
  // Browse opened, which is why the first sample was taken just after a tick.
  KY_TRY_VOID(send_key(pane, K::Key("Escape")));
  cap.active_after = KY_TRY(wait_for_capture(
      pane, [](const std::string& c) { return shows_drill(c) && !contains(c, "Browse activities"); }));
  const ChessSourceSnapshot after = KY_TRY(chess_source_snapshot(cap.active_after, cap.restored_menu, returned));
  // Compares drill, timer, menu, overlay, presentation and focus. If the drill read 19 s before
  // chess, it has to read 19 s now.
  const ChessSourceComparison cmp = compare_chess_source_snapshots(before, after);
  if (!cmp.all_equal())
    return failf("chess UI selection did not restore the exact source state: {}\nbefore={}\nafter={}",
                 debug_string(cmp), debug_string(before), debug_string(after));
  return write_selection_evidence(output_dir, reports_dir, cap, before, after, cmp, restored);
}

// ---------------------------------------------------------------- lifecycle

cli::PaneArgs lifecycle_child_args(const fs::path& chess_file) {
  // The arguments for all three launches. Puzzle mode with the given file makes the same mate in
  // one come up each time, so the move typed later fits.
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Chess;
  args.max_seconds = 30;
  args.chess_mode = cli::ChessModeArg::Puzzle;
  args.chess_pieces = cli::ChessPiecesArg::Ascii;
  args.bot_level = 4;
  args.lichess_level = 4;
  args.lichess_color = cli::LichessColorArg::White;
  args.no_stats = true;
  args.chess_file = path_text(chess_file);
  return args;
}

// After an exit: the exact source back, the scope cleared, no child left.
Status check_return(std::string_view name, const std::string& session, const std::string& pane,
                    const std::string& source_window, const std::string& source_layout,
                    const tmux::ChessChildHandle& handle, std::string_view leftover_message,
                    std::vector<std::string>& left) {
  // The source is checked while the child's scope is still recorded, and only then is the scope
  // cleared. The flow does the clearing itself because it called the launcher directly; in the
  // selection flow the sidecar does it.
  KY_TRY_VOID(assert_chess_source_restored(name, session, pane, source_window, source_layout, handle));
  KY_TRY_VOID(tmux::clear_chess_child_scope(handle, tmux::process_tmux_caller()));
  KY_TRY_VOID(assert_chess_source_scope_cleared(name, source_window));
  // The list is handed back through `left`, so the caller can report the count it really found
  // rather than a fixed zero.
  left = KY_TRY(wait_for_chess_child_windows(session, 0));
  if (!left.empty()) return failf("{} {} left owned children: {}", name, leftover_message, debug_list(left));
  return {};
}

// Launches three times: the first must create a child, the second must find that same child, and
// the third, after a normal exit, must create a new one, which is then killed. The name labels the
// messages and chooses the kind of output.
Status lifecycle(const fs::path& output_dir, std::string_view name, const fs::path& chess_file, const PaneSize& size,
                 const std::string& session, const std::string& pane) {
  // The sidecar sets its own pane height once it runs; the source layout is
  // read after that.
  KY_TRY(wait_for_sidecar_frame(pane));
  // The first frame alone does not show that the resize is done. A layout read too early would
  // differ from the one found after each exit.
  pause_ms(500);
  // The launcher acts for the pane named by TMUX_PANE, as the sidecar there would.
  ScopedEnvVar tmux_pane("TMUX_PANE", pane);

  const std::string source_window = KY_TRY(tmux_display_value(pane, "#{window_id}"));
  const std::string source_layout = KY_TRY(tmux_display_value(source_window, "#{window_layout}"));
  const cli::PaneArgs args = lifecycle_child_args(chess_file);

  // No child exists yet, so a launch that claims to have reused one is an error. The handle refers
  // into `first`, which therefore has to stay alive until the checks of the normal exit are over.
  const tmux::ChessLaunch first = KY_TRY(tmux::launch_or_focus_chess_window(args));
  if (first.reused) return failf("{} did not create the first chess child", name);
  const tmux::ChessChildHandle& handle1 = first.handle;
  const std::string& child = handle1.child_window_id;

  // The child is a second sidecar process starting up.
  KY_TRY(wait_for_sidecar_frame(child));
  const std::string ready = KY_TRY(wait_for_capture(child, shows_puzzle));
  if (!contains(ready, "Find mate in 1")) return failf("{} chess child was not playable\n{}", name, ready);

  // The child must fill the terminal instead of sharing it with the source. With a width of "80"
  // and a height of "24" tmux has to answer "80x24".
  const std::string geometry = KY_TRY(tmux_display_value(child, "#{window_width}x#{window_height}"));
  const std::string wanted = fmt::format("{}x{}", size.width, size.height);
  if (geometry != wanted) return failf("{} chess child geometry was {}, expected {}", name, geometry, wanted);
  // With remain-on-exit on, tmux keeps a window after its program has ended, and the ended child
  // would still be there when the children are counted.
  if (KY_TRY(tmux_window_option_value(child, "remain-on-exit")) != "off")
    return failf("{} chess child retained a dead window", name);

  // Asked again while the child is alive. The flag and the window id are both checked, so a second
  // window reported as reused is caught too.
  const tmux::ChessLaunch second = KY_TRY(tmux::launch_or_focus_chess_window(args));
  if (!second.reused || second.handle.child_window_id != child)
    return failf("{} created a duplicate chess child instead of reusing it", name);

  KY_TRY_VOID(send_key(child, K::Literal("Qh4#")));
  KY_TRY_VOID(send_key(child, K::Key("Enter")));
  // The result may be worded in either of two ways. The first already holds the move; the last
  // test asks for it with the second as well.
  const std::string playable = KY_TRY(wait_for_capture(child, [](const std::string& c) {
    return (contains(c, "Mate found | Qh4#") || contains(c, "Status: Mate found")) && contains(c, "Qh4#");
  }));
  if (!contains(playable, "Mate found") || !contains(playable, "Qh4#"))
    return failf("{} chess child did not accept a legal move\n{}", name, playable);

  KY_TRY_VOID(send_key(child, K::Key("Escape")));
  // The status is read through the handle before check_return clears the scope. Escape must count
  // as a completed run with exit code 0, not as a crash.
  const tmux::ChessChildStatus normal_status = KY_TRY(wait_for_chess_child_terminal(handle1));
  if (normal_status != tmux::ChessChildStatus::completed(0))
    return failf("{} Esc exit was not reported as completed: {}", name, debug_string(normal_status));
  std::vector<std::string> left;
  KY_TRY_VOID(check_return(name, session, pane, source_window, source_layout, handle1, "normal exit", left));

  // The scope was cleared after the normal exit, so nothing may be left to reuse. A reused child
  // here would mean that the launcher still holds on to the one that ended.
  const tmux::ChessLaunch third = KY_TRY(tmux::launch_or_focus_chess_window(args));
  if (third.reused) return failf("{} crash check did not create a fresh chess child", name);
  const tmux::ChessChildHandle& handle3 = third.handle;
  KY_TRY(wait_for_sidecar_frame(handle3.child_window_id));
  const std::string crash_ready = KY_TRY(
      wait_for_capture(handle3.child_window_id, [](const std::string& c) { return contains(c, "Find mate in 1"); }));
  if (!contains(crash_ready, "Find mate in 1")) return failf("{} crash child never became ready", name);

  // Ends the child's process from outside, once its puzzle is up, so that a running game is cut
  // off and not a start.
  KY_TRY_VOID(terminate_chess_child_process(handle3.child_window_id));
  const tmux::ChessChildStatus crash_status = KY_TRY(wait_for_chess_child_terminal(handle3));
  // Both parts are needed: the kind must be a crash and the code must not be zero, the value of a
  // normal exit.
  if (crash_status.kind != tmux::ChessChildStatus::Kind::Crashed || crash_status.code == 0)
    return failf("{} forced failure was not reported as a crash: {}", name, debug_string(crash_status));
  KY_TRY_VOID(check_return(name, session, pane, source_window, source_layout, handle3, "crash recovery", left));

  // The "yes" lines are fixed text, true because each check above returns on failure. The count
  // comes from the list check_return filled after the crash.
  if (name == "chess-recovery") {
    const std::string text = fmt::format(
        "CHESS CHILD RECOVERY\nFirst fullscreen launch created one owned child: yes\n"
        "Repeated launch focused the same child: yes\nNormal exit restored the exact source: yes\n"
        "Forced child crash detected: yes\nCrash restored the exact source: yes\n"
        "Source ownership state cleared: yes\nOwned child count after recovery: {}\n",
        left.size());
    KY_TRY_VOID(write_public_capture(output_dir, "chess-recovery", "KelpYard fullscreen chess crash recovery", text));
    ChessRecoveryEvidence evidence;
    evidence.owned_child_count_after_recovery = left.size();
    return write_public_json(output_dir, evidence);
  }
  // Taken after the crash return, so the report shows the source as it was left at the end.
  const std::string source = KY_TRY(capture_pane(pane));
  const std::string report = fmt::format(
      "geometry: {}\nfirst disposition: Created\nreused disposition: FocusedExisting\n"
      "focused existing same child: yes\nnormal source target restored: yes\nnormal source layout restored: yes\n"
      "normal source scope cleared: yes\nnormal owned child count after return: 0\n"
      "crash child disposition: Created\ncrash source target restored: yes\ncrash source layout restored: yes\n"
      "crash source scope cleared: yes\ncrash owned child count after return: 0\nnormal status: {}\n"
      "crash status: {}\n\n=== playable child ===\n{}\n\n=== restored source ===\n{}",
      geometry, debug_string(normal_status), debug_string(crash_status), playable, source);
  return write_capture(output_dir, name, fmt::format("KelpYard {} chess window lifecycle", name), report);
}

}  // namespace

// Prepares the event file and the session, then leaves the walk to select_chess_and_return.
// Failure to write the event file ends the flow before any session exists.
Status tmux_chess_ui_selection_flow(const fs::path& exe, const fs::path& output_dir, const fs::path& chess_file,
                                    const fs::path& event_file, const std::optional<fs::path>& reports_dir) {
  if (auto written = write_hook_event_file(event_file, "PreToolUse"); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to refresh {}", path_text(event_file))));
  const std::string session = flow_session_name("chess-ui-selection");
  const std::vector<std::string> args = {"pane",       "--wait-aware", "--activity",         "poker",
                                         "--no-stats", "--poker-mode", "pot-odds",           "--chess-file",
                                         path_text(chess_file), "--chess-pieces", "ascii"};
  // Item 0 first, so the spot is the same on every run.
  const std::string command = "KELPYARD_E2E_ITEM_INDEX=0 " + pane_command(exe, args, event_file);
  // The lambda catches the early returns of KY_TRY: an error leaves only the lambda, and the lines
  // after it still save the failure and kill the session.
  Status outcome = [&]() -> Status {
    const std::string pane = KY_TRY(create_interactive_tmux_pane(session, command, PaneSize{"80", "24", "10"}));
    return select_chess_and_return(output_dir, reports_dir.value_or(output_dir), session, pane);
  }();
  // Has to come before the kill, since it is given the session by name and a killed session has no
  // screen to save.
  persist_tmux_failure(output_dir, "chess-ui-selection", session, outcome);
  kill_tmux_session(session);
  return outcome;
}

// The pane gets no event file and no chess file: the chess arguments go straight to the launcher
// from this process.
Status tmux_chess_window_lifecycle_flow(const fs::path& exe, const fs::path& output_dir, std::string_view name,
                                        const fs::path& chess_file, const PaneSize& size) {
  // The forced crash needs this tool. Asking first fails the flow at once instead of halfway
  // through, with a session open.
  if (!command_exists("pgrep")) return fail("pgrep is required for the chess child crash E2E check");
  const std::string session = flow_session_name(name);
  const std::vector<std::string> args = {"pane", "--activity", "poker", "--no-stats", "--poker-mode", "pot-odds"};
  Status outcome = [&]() -> Status {
    const std::string pane = KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, std::nullopt), size));
    return lifecycle(output_dir, name, chess_file, size, session, pane);
  }();
  persist_tmux_failure(output_dir, name, session, outcome);
  kill_tmux_session(session);
  return outcome;
}

}  // namespace kelpyard::e2e
