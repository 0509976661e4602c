/*
 * Runs two projects side by side in separate tmux sessions and shows that what happens in one
 * leaves the other alone. Project B is recorded once, before A gets its first new event, and is
 * then only watched. A goes through an approval request, opens a chess window and comes back, and
 * B is compared with that one record twice: while A's child is live and after A has returned. The
 * flow function prepares folders, event files and commands, and saves failures and kills both
 * sessions whatever the walk returns.
 */
#include "e2e/flows_isolation.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/files.h"
#include "e2e/capture.h"
#include "e2e/chess_children.h"
#include "e2e/harness.h"
#include "e2e/interactive.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "tmux/tmux.h"
#include "base/strings.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;

using strings::contains;

// Filled in stages: session and dir when it is made, events and command by the flow, pane and
// window by the walk once tmux has given them ids.
struct Project {
  std::string session;
  fs::path dir;
  fs::path events;
  std::string command;
  std::string pane;
  std::string window;
};

// What project B looked like before A did anything.
struct Baseline {
  // The focused window and pane as one string, as active_target returns it.
  std::string target;
  std::string layout;
  uint64_t windows = 0;
  // The full contents of B's event file, so a line written there by mistake shows up as a
  // difference.
  std::string events;
};

// Asks the session rather than a pane, so the answer follows the focus. The doubled braces are
// fmt's escape: tmux receives #{window_id} and #{pane_id} with the separator between them.
Result<std::string> active_target(const Project& p) {
  return tmux_display_value(p.session, fmt::format("#{{window_id}}{}#{{pane_id}}", tmux::kFieldSeparator));
}

// True when B is still exactly as the baseline says; a failed query or read is
// the walk's error.
Result<bool> project_b_unchanged(const Project& b, const Baseline& base, const std::string& capture) {
  // A moved focus, a changed layout or an added window in B each ends the comparison with false.
  if (KY_TRY(active_target(b)) != base.target) return false;
  if (KY_TRY(tmux_display_value(b.window, "#{window_layout}")) != base.layout) return false;
  if (KY_TRY(tmux_session_window_count(b.session)) != base.windows) return false;
  // B must own no chess window even while A has one, which catches a child opened in the wrong
  // session.
  if (!KY_TRY(tmux_chess_child_windows(b.session)).empty()) return false;
  if (!chess_source_scope_is_clear(KY_TRY(wait_for_chess_source_scope_clear(b.window)))) return false;
  if (KY_TRY(files::read_file(b.events)) != base.events) return false;
  // The screen is judged by markers and not as a whole: B's own header must be there, and neither
  // A's puzzle nor A's approval notice may be.
  return contains(capture, "KelpYard |") && !contains(capture, "Find mate in 1") &&
         !contains(capture, "Codex needs approval");
}

// The order matters: B's record is taken after its first frame, when the pane has been drawn, and
// before anything is done to A.
Status walk(const fs::path& output_dir, Project& a, Project& b) {
  const PaneSize size{"80", "24", "10"};
  a.pane = KY_TRY(create_tmux_pane_in_dir(a.session, a.command, size, a.dir));
  b.pane = KY_TRY(create_tmux_pane_in_dir(b.session, b.command, size, b.dir));
  auto shows_chrome = [](const std::string& c) { return contains(c, "KelpYard |"); };
  // Both sidecars start at once; a busy machine may take a while for the first frame.
  KY_TRY(wait_for_sidecar_frame(a.pane));
  const std::string a_source = KY_TRY(wait_for_capture(a.pane, shows_chrome));
  KY_TRY(wait_for_sidecar_frame(b.pane));
  const std::string b_before = KY_TRY(wait_for_capture(b.pane, shows_chrome));
  a.window = KY_TRY(tmux_display_value(a.pane, "#{window_id}"));
  b.window = KY_TRY(tmux_display_value(b.pane, "#{window_id}"));

  Baseline base;
  base.target = KY_TRY(active_target(b));
  base.layout = KY_TRY(tmux_display_value(b.window, "#{window_layout}"));
  base.windows = KY_TRY(tmux_session_window_count(b.session));
  base.events = KY_TRY(files::read_file(b.events));
  std::string b_state = KY_TRY(wait_for_chess_source_scope_clear(b.window));
  if (!chess_source_scope_is_clear(b_state))
    return failf("project B started with chess source state: {}", debug_quote(b_state));

  // Only A's file gets the approval request. Either wording counts as A having reacted to it.
  KY_TRY_VOID(write_hook_event_file(a.events, "PermissionRequest"));
  KY_TRY(wait_for_capture(a.pane, [](const std::string& c) {
    return contains(c, "Codex needs approval") || contains(c, "return to Codex");
  }));
  // The next event takes the notice away again. The walk waits for that, so F2 is not sent while
  // the notice is still on screen.
  KY_TRY_VOID(write_hook_event_file(a.events, "PreToolUse"));
  KY_TRY(wait_for_capture(a.pane, [](const std::string& c) {
    return contains(c, "KelpYard |") && !contains(c, "Codex needs approval");
  }));

  KY_TRY_VOID(send_key(a.pane, TmuxKeyInput::Key("F2")));
  const std::string a_menu = KY_TRY(wait_for_capture(
      a.pane, [](const std::string& c) { return contains(c, "Chess Tactics") && contains(c, "Poker Trainer"); }));
  KY_TRY_VOID(send_key(a.pane, TmuxKeyInput::Literal("3")));
  // The child's id is read from a user option on A's window, and the filter waits for a value
  // shaped like an id.
  const std::string child = KY_TRY(wait_for_tmux_value(a.window, "#{@kelpyard-chess-child-id}", is_chess_child_id));
  if (KY_TRY(wait_for_chess_child_windows(a.session, 1)) != std::vector<std::string>{child})
    return fail("project A did not own exactly one fullscreen chess child");
  // The child is a second sidecar process starting up.
  KY_TRY(wait_for_sidecar_frame(child));
  const std::string a_child = KY_TRY(wait_for_capture(child, [](const std::string& c) {
    return contains(c, "Find mate in 1") && contains(c, "Type move or use board");
  }));

  // B is captured only now, with A's puzzle on screen, so the comparison falls within the life of
  // the child.
  const std::string b_during = KY_TRY(capture_pane(b.pane));
  if (!KY_TRY(project_b_unchanged(b, base, b_during)))
    return failf("project A event or chess child altered project B\n{}", b_during);

  // Leaves without a move; this flow is about the return, not the puzzle.
  KY_TRY_VOID(send_key(child, TmuxKeyInput::Key("Escape")));
  const std::string a_target = fmt::format("{}{}{}", a.window, tmux::kFieldSeparator, a.pane);
  if (KY_TRY(wait_for_tmux_active_target(a.session, a_target)) != a_target)
    return fail("project A did not return to its source after chess");

  const std::string b_after = KY_TRY(capture_pane(b.pane));
  // Compared with the first record again and not with the capture made during chess, so a slow
  // drift cannot pass in two small steps.
  if (!KY_TRY(project_b_unchanged(b, base, b_after)))
    return failf("project B changed after project A returned from chess\n{}", b_after);

  // The "yes" lines are fixed text; a failed comparison has returned before this point. The six
  // screens follow for reading.
  const std::string report = fmt::format(
      "project A lifecycle event observed: yes\nproject A owned child count: 1\n"
      "project B target/layout/event/source scope unchanged while child live: yes\n"
      "project B target/layout/event/source scope unchanged after return: yes\n\n"
      "=== project A source ===\n{}\n=== project A menu ===\n{}\n=== project A chess child ===\n{}\n"
      "=== project B before ===\n{}\n=== project B while A child live ===\n{}\n=== project B after A return ===\n{}",
      a_source, a_menu, a_child, b_before, b_during, b_after);
  return write_capture(output_dir, "two-project-isolation", "KelpYard live two-project tmux isolation", report);
}

}  // namespace

// Both projects get the same arguments and differ only in session, folder and event file, so a
// mix-up between them would have to come from state they share.
Status tmux_two_project_isolation_flow(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir,
                                       std::string_view chess_file) {
  Project a{flow_session_name("project-a"), scratch_dir / "project-a", {}, {}, {}, {}};
  Project b{flow_session_name("project-b"), scratch_dir / "project-b", {}, {}, {}, {}};
  for (Project* p : {&a, &b}) {
    std::error_code ec;
    // A folder that exists already is no error here; a real failure comes back through `ec`
    // instead of as an exception.
    fs::create_directories(p->dir, ec);
    if (ec) return fail(ec.message());
    p->events = p->dir / "events.tsv";
  }
  // Both files exist before either sidecar starts, and B's is there to be read for the record.
  for (Project* p : {&a, &b})
    if (auto written = write_hook_event_file(p->events, "PreToolUse"); !written) return fail(written.error().root());

  const std::vector<std::string> args = {"pane",       "--wait-aware", "--activity", "poker",
                                         "--no-stats", "--poker-mode", "pot-odds",   "--chess-file",
                                         std::string(chess_file), "--chess-pieces", "ascii"};
  a.command = pane_command(exe, args, a.events);
  b.command = pane_command(exe, args, b.events);
  // A session left by an earlier run under the same name would satisfy the first waits.
  kill_tmux_session(a.session);
  kill_tmux_session(b.session);

  // An error comes back as a value, so the lines below always run. Both sessions are saved before
  // either is killed, since the cause may show in the other project's screen.
  Status outcome = walk(output_dir, a, b);
  persist_tmux_failure(output_dir, "two-project-isolation-a", a.session, outcome);
  persist_tmux_failure(output_dir, "two-project-isolation-b", b.session, outcome);
  kill_tmux_session(a.session);
  kill_tmux_session(b.session);
  return outcome;
}

}  // namespace kelpyard::e2e
