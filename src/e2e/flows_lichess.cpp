/*
 * Seeds a stored Lichess game, drives a sidecar in a tmux session with key presses, and compares
 * the screen, the window list and the stored record along the way. The entry function prepares the
 * data directory, scope, record and command line; walk opens the child window, provokes a failed
 * end and closes with the game kept; reopen_and_keep repeats the opening and closing on the same
 * record. A mismatch travels back as a failed Status, and cleanup stays with the entry function.
 * The data directory variable must be set before the store path is resolved, and the record saved
 * before the pane starts, because the child is expected to restore it.
 */
#include "e2e/flows_lichess.h"

#include <unistd.h>

#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/json.h"
#include "core/storage.h"
#include "e2e/capture.h"
#include "e2e/chess_children.h"
#include "e2e/harness.h"
#include "e2e/interactive.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/public_text.h"
#include "e2e/smoke.h"
#include "hooks/event_file.h"
#include "tmux/tmux.h"
#include "base/strings.h"

namespace kelpyard::e2e {
namespace {

namespace ls = lichess_state;

constexpr std::string_view kFlowName = "lichess-failed-end-recovery";

using strings::contains;

bool contains_all(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    if (!contains(text, part)) return false;
  return true;
}

// Keeps an absent game id apart from an empty one in failure messages: the first prints None, the
// second still prints inside Some(...).
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : std::string("None");
}

// The seeded game's moves, which nothing in the flow may change.
const std::vector<std::string>& seeded_moves() {
  // The same list seeds the record and is the yardstick of the identity check, so an edit here
  // changes both together. After one move by each side it is White's turn, which is the colour the
  // seeded record assigns.
  static const std::vector<std::string> moves = {"e2e4", "e7e5"};
  return moves;
}

// Up to 20 captures 100 ms apart until every text shows; the loop that the
// harness's wait runs, with the texts written out.
Result<std::string> wait_for_texts(std::string_view target, std::initializer_list<std::string_view> texts) {
  // The views are copied into a vector because copying an initializer_list does not copy its
  // elements. The views still point at the caller's characters, so those must live through the
  // wait; the callers here pass string literals.
  std::vector<std::string_view> wanted(texts);
  return wait_for_capture(target, [wanted](const std::string& capture) {
    for (std::string_view text : wanted)
      if (!contains(capture, text)) return false;
    return true;
  });
}

Result<std::string> wait_for_game_shown(std::string_view child) {
  // The child is a second sidecar process starting up; its first frame may be
  // slow on a busy machine, the game's screen then follows at once.
  KY_TRY(wait_for_sidecar_frame(child));
  return wait_for_texts(child, {"Lichess AI", "Play vs Lichess AI"});
}

Result<std::string> wait_for_exit_dialog(std::string_view child) {
  // The dialog after a failed end shows these two texts as well, so this wait cannot tell the two
  // dialogs apart. Use it right after Escape, and wait for the login message to recognise the
  // failed end.
  return wait_for_texts(child, {"LIVE LICHESS GAME", "Keep active and close"});
}

// Everything that needs the session; the caller cleans up after it.
struct Walk {
  std::string session;
  std::string command;
  // Store, scope and game id are borrowed, so they must outlive the Walk; session and command are
  // own copies. The entry function keeps all three as locals until walk has returned.
  const ls::LichessStateStore& store;
  const ls::LichessScope& scope;
  const std::string& game_id;
};

// What reopening the kept game showed.
struct Reopened {
  std::string child_capture;
  std::string dialog;
  bool single_owned_child = false;
  size_t children_after = 0;
};

// Reopen: a fresh window with the same game, closed again with the game kept.
Result<Reopened> reopen_and_keep(const Walk& w, const std::string& pane, const std::string& source_window,
                                 const std::string& expected, const std::string& child) {
  // Only the expected disposition varies between the calls; game id, moves and the missing result
  // are compared with the same values at each step, which is what shows that the second child
  // works on the seeded game and not on a new one.
  auto identity = [&](ls::LichessSafeExitDisposition want) {
    return assert_lichess_game_identity(w.store, w.scope, w.game_id, want);
  };
  Reopened out;
  // No F2 is needed here: walk has already seen the source pane back on the Browse page, where 5
  // starts Live Lichess.
  KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("5")));
  const std::string second =
      KY_TRY(wait_for_tmux_value(source_window, "#{@kelpyard-chess-child-id}", is_chess_child_id));
  // The wait accepts any well-formed child id, so an id left over from the first child would
  // satisfy it too. Comparing with the first id is what proves that a new window was made.
  if (!is_chess_child_id(second) || second == child)
    return failf("Lichess reopen did not create one fresh child window: first={} second={}", debug_quote(child),
                 debug_quote(second));
  const std::vector<std::string> reopened = KY_TRY(wait_for_chess_child_windows(w.session, 1));
  // Comparing whole lists catches both an extra window and a single window that is not the one
  // named by the source window's option.
  if (reopened != std::vector<std::string>{second})
    return failf("Lichess reopen expected exactly one child, got {}", debug_list(reopened));
  out.single_owned_child = reopened.size() == 1;
  out.child_capture = KY_TRY(wait_for_game_shown(second));
  if (!contains(out.child_capture, "Play vs Lichess AI"))
    return failf("retained Lichess game did not reopen\n{}", out.child_capture);
  // Opening the kept game must take the record from Retained back to None, otherwise the Retained
  // check after the second close would prove nothing about that close.
  KY_TRY_VOID(identity(ls::LichessSafeExitDisposition::None));

  KY_TRY_VOID(send_key(second, TmuxKeyInput::Key("Escape")));
  out.dialog = KY_TRY(wait_for_exit_dialog(second));
  if (!contains(out.dialog, "Keep active and close"))
    return failf("reopened game did not show safe-exit choices\n{}", out.dialog);
  // This round goes straight to 3, without an attempt to end the game first, so it covers a plain
  // close with the game kept.
  KY_TRY_VOID(send_key(second, TmuxKeyInput::Literal("3")));
  if (std::string returned = KY_TRY(wait_for_tmux_active_target(w.session, expected)); returned != expected)
    return failf("Lichess second close restored {}, expected {}", debug_quote(returned), debug_quote(expected));
  if (std::string state = KY_TRY(wait_for_chess_source_scope_clear(source_window)); !chess_source_scope_is_clear(state))
    return failf("Lichess reopen left source state behind: {}", debug_quote(state));
  const std::vector<std::string> after = KY_TRY(wait_for_chess_child_windows(w.session, 0));
  if (!after.empty()) return failf("Lichess reopen left duplicate children: {}", debug_list(after));
  KY_TRY_VOID(identity(ls::LichessSafeExitDisposition::Retained));
  // Zero whenever this line is reached, since a non-empty list has already failed the flow; it is
  // passed on for the JSON evidence.
  out.children_after = after.size();
  return out;
}

Status walk(const fs::path& output_dir, const fs::path& reports_dir, const Walk& w) {
  const std::string pane = KY_TRY(create_interactive_tmux_pane(w.session, w.command, PaneSize{"80", "24", "10"}));
  auto identity = [&](ls::LichessSafeExitDisposition expected) {
    return assert_lichess_game_identity(w.store, w.scope, w.game_id, expected);
  };

  // Source up. A sidecar's first frame can be slow on a busy machine; the
  // screen waits after it measure the sidecar's answers.
  KY_TRY(wait_for_sidecar_frame(pane));
  const std::string source_active = KY_TRY(wait_for_texts(pane, {"KelpYard |"}));
  const std::string source_window = KY_TRY(tmux_display_value(pane, "#{window_id}"));
  // Layout and active target are recorded before any child opens, as the baseline for the return.
  // The layout string from tmux carries the pane sizes and positions, so a changed split shows up
  // as a different string.
  const std::string source_layout = KY_TRY(tmux_display_value(source_window, "#{window_layout}"));
  // Joined in the form that the active-target wait is compared with: window @3 and pane %7 give
  // @3, the separator, then %7. Focus on another pane of the right window therefore still counts
  // as a mismatch.
  const std::string expected = fmt::format("{}{}{}", source_window, tmux::kFieldSeparator, pane);

  // Browse, then Live Lichess.
  KY_TRY_VOID(send_key(pane, TmuxKeyInput::Key("F2")));
  const std::string browse = KY_TRY(wait_for_texts(pane, {"Browse activities", "[5] Live Lichess"}));
  if (!contains(browse, "[5] Live Lichess")) return failf("Lichess safe-exit flow could not open Browse\n{}", browse);
  KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("5")));
  // The child's id is read from an option on the source window. It serves afterwards as the target
  // for keys and captures, and as the value the child window list must match.
  const std::string child =
      KY_TRY(wait_for_tmux_value(source_window, "#{@kelpyard-chess-child-id}", is_chess_child_id));
  if (!is_chess_child_id(child)) return fail("Lichess safe-exit flow did not create a chess child");
  if (auto list = KY_TRY(wait_for_chess_child_windows(w.session, 1)); list != std::vector<std::string>{child})
    return failf("Lichess safe-exit flow expected one first child, got {}", debug_list(list));

  // The seeded game, restored in the child.
  const std::string first_child = KY_TRY(wait_for_game_shown(child));
  if (!contains(first_child, "Play vs Lichess AI"))
    return failf("preseeded Lichess game was not restored in the child\n{}", first_child);
  // First point of the sequence that the two rounds check in the stored record: None,
  // RequestPending, Retained, then None and Retained again after the reopening.
  KY_TRY_VOID(identity(ls::LichessSafeExitDisposition::None));

  // With a live game on screen, Escape must bring up the choices instead of closing the window.
  KY_TRY_VOID(send_key(child, TmuxKeyInput::Key("Escape")));
  const std::string first_dialog = KY_TRY(wait_for_exit_dialog(child));
  if (!contains(first_dialog, "Keep active and close"))
    return failf("Lichess safe-exit choices were not shown\n{}", first_dialog);

  // Ending the game cannot succeed without a token; every way on must stay.
  KY_TRY_VOID(send_key(child, TmuxKeyInput::Literal("2")));
  // Title and keep-active choice were already visible in the first dialog, so the login message
  // and the retry text are what make this wait hold out for the answer to key 2.
  const std::string failed_end =
      KY_TRY(wait_for_texts(child, {"LIVE LICHESS GAME", "Lichess login is required to end this game", "Resume game",
                                    "Keep active and close", "retry end request"}));
  if (!contains_all(failed_end, {"Lichess login is required to end this game", "Resume game", "Keep active and close"}))
    return failf("failed Lichess end did not preserve every recovery choice\n{}", failed_end);
  // A failed end may neither close the child nor open another one; the list must still hold
  // exactly the first id.
  if (auto list = KY_TRY(wait_for_chess_child_windows(w.session, 1)); list != std::vector<std::string>{child})
    return failf("failed Lichess end changed the owned child set: {}", debug_list(list));
  // The attempt leaves its mark in the record even though the game did not end: the disposition is
  // RequestPending, while moves, game id and the missing result stay as seeded.
  KY_TRY_VOID(identity(ls::LichessSafeExitDisposition::RequestPending));

  // Keep active and close: focus and layout come back to the source.
  KY_TRY_VOID(send_key(child, TmuxKeyInput::Literal("3")));
  if (std::string returned = KY_TRY(wait_for_tmux_active_target(w.session, expected)); returned != expected)
    return failf("Lichess safe-exit restored {}, expected {}", debug_quote(returned), debug_quote(expected));
  if (!KY_TRY(wait_for_window_layout(source_window, source_layout)))
    return fail("Lichess safe-exit changed the source split layout");
  // The source must come back on the Browse page it was left on. The reopening relies on this,
  // since it sends 5 without opening Browse again.
  const std::string source_return = KY_TRY(wait_for_texts(pane, {"Browse activities", "[5] Live Lichess"}));
  if (!contains(source_return, "[5] Live Lichess"))
    return failf("Lichess safe-exit did not restore the Browse source\n{}", source_return);
  if (std::string state = KY_TRY(wait_for_chess_source_scope_clear(source_window)); !chess_source_scope_is_clear(state))
    return failf("Lichess safe-exit left source state behind: {}", debug_quote(state));
  if (auto list = KY_TRY(wait_for_chess_child_windows(w.session, 0)); !list.empty())
    return failf("Lichess safe-exit retained a duplicate child: {}", debug_list(list));
  // Choosing to keep the game replaces the pending request with Retained, so the failed end does
  // not linger in the record.
  KY_TRY_VOID(identity(ls::LichessSafeExitDisposition::Retained));

  // The second round runs before anything is written, so the public capture, the JSON evidence and
  // the report appear only when both rounds have passed.
  const Reopened reopened = KY_TRY(reopen_and_keep(w, pane, source_window, expected, child));

  KY_TRY_VOID(write_public_capture(output_dir, "lichess-recovery", "KelpYard resumable Lichess end-failure recovery",
                                   failed_end));
  LichessRecoveryEvidence evidence;
  evidence.reopened_single_owned_child = reopened.single_owned_child;
  evidence.owned_child_count_after_recovery = reopened.children_after;
  KY_TRY_VOID(write_public_json(output_dir, evidence));
  return write_capture(reports_dir, kFlowName, "KelpYard failed Lichess end recovery and reopen",
                       lichess_recovery_report({source_active, browse, first_child, first_dialog, failed_end,
                                                source_return, reopened.child_capture, reopened.dialog}));
}

}  // namespace

Result<ls::LichessGameRecord> seeded_lichess_record(const ls::LichessScope& scope, std::string_view game_id,
                                                    uint64_t now_ms) {
  constexpr uint64_t kStartedAgoMs = 15000;
  // The subtraction is guarded because the times are unsigned: a now_ms of 20000 gives a start of
  // 5000, while 9000 would wrap round and gives 0 instead.
  ls::LichessGameRecord record = KY_TRY(ls::LichessGameRecord::create(
      scope, 4, ls::LichessRequestedColor::White, now_ms > kStartedAgoMs ? now_ms - kStartedAgoMs : 0));
  record.game_id = std::string(game_id);
  record.assigned_color = ls::LichessAssignedColor::White;
  record.remote_status = "started";
  record.moves = seeded_moves();
  record.updated_at_unix_ms = now_ms;
  // Validation comes after the last field is set, so a seed whose fields do not fit together fails
  // here and not later as a puzzling screen in the child.
  KY_TRY_VOID(record.validate());
  return record;
}

std::string_view debug_name(ls::LichessSafeExitDisposition d) {
  switch (d) {
    case ls::LichessSafeExitDisposition::None: return "None";
    case ls::LichessSafeExitDisposition::Retained: return "Retained";
    case ls::LichessSafeExitDisposition::RequestPending: return "RequestPending";
    case ls::LichessSafeExitDisposition::AwaitingTerminal: return "AwaitingTerminal";
    case ls::LichessSafeExitDisposition::Closed: return "Closed";
  }
  // Reached only for a value outside the enumerators. A new enumerator needs its own case above,
  // or failure messages will call it None.
  return "None";
}

Status assert_lichess_game_identity(const ls::LichessStateStore& store, const ls::LichessScope& scope,
                                    std::string_view game_id, ls::LichessSafeExitDisposition expected_safe_exit) {
  // Loading goes by scope id alone, so the game id has to be compared separately. A missing record
  // is a failure of its own, reported before any field is read.
  std::optional<ls::LichessGameRecord> record = KY_TRY(store.load(scope.scope_id));
  if (!record) return fail("project-scoped Lichess E2E record disappeared");
  // The optional id is tested before it is dereferenced. Colour, remote status and timestamps are
  // not compared, so the sidecar may update those without failing the flow.
  if (record->game_id && *record->game_id == game_id && record->moves == seeded_moves() &&
      record->safe_exit_disposition == expected_safe_exit && !record->terminal_result)
    return {};
  return failf(
      "project-scoped Lichess identity changed: game={} moves={} safe_exit={} terminal={} expected_game={} "
      "expected_safe_exit={}",
      debug_optional(record->game_id), debug_list(record->moves), debug_name(record->safe_exit_disposition),
      record->terminal_result ? "true" : "false", debug_quote(game_id), debug_name(expected_safe_exit));
}

std::string lichess_recovery_report(const std::vector<std::string>& c) {
  // An index past the end gives an empty section instead of an out-of-range read, so a short list
  // still produces a report.
  auto at = [&](size_t i) -> std::string_view { return i < c.size() ? std::string_view(c[i]) : std::string_view(); };
  // The facts at the top are constant text, not computed from the captures. They hold because walk
  // builds the report after its checks have passed; calling this earlier would state results
  // nobody had tested.
  return fmt::format(
      "network: disabled (isolated data + empty E2E token)\nfailed end recovery shown: yes\n"
      "failed end kept one owned child: yes\nfailed end retained same project-scoped game and moves: yes\n"
      "keep-active restored source target: yes\nkeep-active restored source layout: yes\n"
      "reopen used a fresh single child: yes\nreopened game identity matched: yes\nfinal child count: 0\n\n"
      "=== source active ===\n{}\n=== Browse before launch ===\n{}\n=== first child ===\n{}\n"
      "=== first safe-exit dialog ===\n{}\n=== failed end recovery ===\n{}\n=== first source return ===\n{}\n"
      "=== reopened child ===\n{}\n=== reopened safe-exit dialog ===\n{}",
      at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

Status tmux_lichess_failed_end_recovery_flow(const fs::path& exe, const fs::path& output_dir,
                                             const fs::path& scratch_dir, const fs::path& event_file,
                                             const std::optional<fs::path>& reports_dir) {
  const std::string session = flow_session_name("lichess-safe-exit");
  const uint64_t now_ms = ls::now_unix_ms();
  const long pid = static_cast<long>(::getpid());
  // Process id and time together keep runs apart. The game id below uses the same pair, so a
  // record from another run would fail the identity check.
  const fs::path data_dir = scratch_dir / fmt::format("lichess-safe-exit-data-{}-{}", pid, now_ms);
  {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
      return fail(Error(ec.message())
                      .context(fmt::format("failed to create isolated Lichess E2E data directory {}",
                                           path_text(data_dir))));
  }
  // The sidecar inherits this through its command line and the store below
  // reads it; the real data directory is never touched.
  ScopedEnvVar data_env("KELPYARD_DATA_DIR", path_text(data_dir));

  const std::string game_id = fmt::format("e2e-retained-game-{}-{}", pid, now_ms);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(Error(ec.message()).context("failed to resolve the Lichess E2E project directory"));
  // The scope id is derived from this path, so symbolic links are resolved first; another spelling
  // of the same directory could lead to another scope and a game that the child does not find.
  fs::path project_dir = fs::canonical(cwd, ec);
  if (ec) return fail(Error(ec.message()).context("failed to canonicalize the Lichess E2E project directory"));
  // The chess child window opened from this session derives the same scope.
  ls::LichessScope scope;
  // The session name goes into the id, so it must be the session in which walk creates the pane.
  // The record is then tied to this run's session and not just to the project directory.
  scope.scope_id = KY_TRY(hooks::scoped_project_id("codex", project_dir, session));
  const ls::LichessStateStore store{KY_TRY(storage::data_dir()) / "lichess-games"};

  ls::LichessGameRecord record = KY_TRY(seeded_lichess_record(scope, game_id, ls::now_unix_ms()));
  KY_TRY_VOID(store.save(record));
  // Written before the pane starts, because the command below hands the same file to a sidecar
  // that runs with --wait-aware.
  if (auto written = write_hook_event_file(event_file, "PreToolUse"); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to refresh {}", path_text(event_file))));

  // The sidecar starts on poker, so the walk has to reach Lichess through Browse, and the source
  // pane has a screen of its own to return to.
  const std::vector<std::string> args = {"pane",       "--wait-aware", "--activity", "poker",        "--no-stats",
                                         "--poker-mode", "pot-odds",   "--chess-pieces", "ascii"};
  // A token variable that is set and empty: no Lichess request can succeed.
  const std::string command =
      "KELPYARD_LICHESS_TOKEN_ENV=KELPYARD_E2E_NO_LICHESS_TOKEN KELPYARD_E2E_NO_LICHESS_TOKEN='' " +
      pane_command(exe, args, event_file);
  // A session left by an earlier run under the same name would satisfy the first waits.
  kill_tmux_session(session);
  // The result is held instead of returned at once, so that the two cleanup calls below run after
  // a failure too. Failure captures come before the kill, as they need the session's panes.
  Status outcome = walk(output_dir, reports_dir.value_or(output_dir), Walk{session, command, store, scope, game_id});
  persist_tmux_failure(output_dir, kFlowName, session, outcome);
  kill_tmux_session(session);
  return outcome;
}

}  // namespace kelpyard::e2e
