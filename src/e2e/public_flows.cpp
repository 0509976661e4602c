/*
 * Produces public captures by running the executable, either once for a plain smoke render or
 * inside a tmux session driven by key presses. The interactive flows share one path: build a pane
 * command, open a session, wait for expected words on the visible screen, check the frame, then
 * hand it to write_public_capture. That last step applies the text rules and writes the .txt and
 * .svg files. No state is shared between flows except the naming scheme of their sessions. Within
 * a flow, each key is sent only after a wait has shown the screen that should receive it.
 */
#include "e2e/public_flows.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unicode.h"
#include "e2e/predicates.h"
#include "e2e/public_text.h"
#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/interactive.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "poker/drill.h"
#include "poker/question.h"
#include "poker/table.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

namespace {

PaneSize public_pane_size() { return {"100", "28", "14"}; }

// The process id keeps runs in separate processes from using each other's sessions; process 4242
// gets "kelpyard-e2e-public-browse-4242". Within one process the name is the same for each call of
// a flow, so an earlier session must be gone before the flow runs again.
std::string session_name(std::string_view flow) {
  return fmt::format("kelpyard-e2e-public-{}-{}", flow, static_cast<long>(::getpid()));
}

// Polls the visible pane like the harness's visible wait, with the flow's own
// condition (Poll(20)).
Result<std::string> wait_visible(const std::string& pane, const std::function<bool(std::string_view)>& condition) {
  // Kept outside the loop so that a timeout can report the last screen seen.
  std::string last;
  Poll poll(20);
  // The screen is captured at least once, before the poll limit is consulted. A capture that fails
  // ends the wait at once with its own error and is not retried.
  do {
    last = KY_TRY(capture_visible_pane(pane));
    if (condition(last)) return last;
  } while (poll.again());
  return failf("timed out waiting for visible tmux pane state\n{}", last);
}

bool contains_all(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts)
    if (!strings::contains(text, p)) return false;
  return true;
}

// Runs `body` in a fresh public session and always ends it: failure captures
// first, then the session is killed; the body's result is returned unchanged.
Status in_public_session(const fs::path& output_dir, std::string_view failure_name, const std::string& session,
                         const std::string& command, const std::function<Status(const std::string& pane)>& body) {
  // The inner lambda catches the early returns of the KY_TRY macros. Used directly in the outer
  // function, they would leave it before the failure capture and the kill, and a failed flow would
  // leave its session running.
  Status result = [&]() -> Status {
    std::string pane = KY_TRY(create_interactive_tmux_pane(session, command, public_pane_size()));
    // A sidecar starting on a loaded machine may take longer than the screen
    // waits allow; they then measure its answers, not its start-up.
    KY_TRY(wait_for_sidecar_frame(pane));
    return body(pane);
  }();
  // This has to come before the kill, because the screen contents are lost with the session. It
  // also runs when creating the pane failed.
  persist_tmux_failure(output_dir, failure_name, session, result);
  kill_tmux_session(session);
  return result;
}

}  // namespace

// Needs no tmux: the program's standard output is the frame, and the size travels in the
// environment. The size and the stem are independent arguments, so the caller must keep a pair
// such as "80x10" and "responsive-recommendation-80x10" in agreement.
Status run_public_smoke_at(const fs::path& exe, const fs::path& output_dir, std::string_view stem,
                           std::string_view size) {
  process::Command cmd = process::make_command({exe.string(), "pane", "--smoke", "--activity", "recommended"});
  cmd.env["KELPYARD_SMOKE_RENDER"] = std::string(size);
  auto out = process::run(cmd);
  if (!out) return fail(std::move(out.error()).context(fmt::format("failed to run public proof smoke check {}", stem)));
  // A program that could not be run is reported above; this covers one that ran and ended badly,
  // whose output is then not kept as a capture.
  if (!out->success())
    return failf("public proof smoke check {} failed with status {}", stem, exit_status_text(*out));
  return write_public_capture(output_dir, stem, fmt::format("KelpYard {}", stem), unicode::sanitize_utf8(out->out));
}

Status tmux_public_browse_flow(const fs::path& exe, const fs::path& output_dir) {
  const std::string session = session_name("browse");
  const std::string command =
      pane_command(exe, {"pane", "--activity", "typing", "--no-stats", "--prompt", "abc"}, std::nullopt);
  return in_public_session(output_dir, "public-browse", session, command, [&](const std::string& pane) -> Status {
    // Waiting for the activity first ensures that the pane is drawing its screen before F2 is
    // sent; a key sent too early could be lost.
    KY_TRY(wait_visible(pane, [](std::string_view c) { return strings::contains(c, "Typing Sprint"); }));
    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Key("F2")));
    std::string capture = KY_TRY(wait_visible(pane, [](std::string_view c) {
      return contains_all(c, {"Browse activities", "Poker Trainer", "Live Lichess"});
    }));
    // The wait above proves only that the list is open. This tests the same frame for its labels,
    // and the word "Mixed" anywhere on the screen fails the flow.
    if (!contains_all(capture, {"longer session", "networked"}) || strings::contains(capture, "Mixed"))
      return failf("public Browse proof did not preserve longer-session labels and concrete activities\n{}", capture);
    return write_public_capture(output_dir, "05-browse-activities", "KelpYard Browse Activities", capture);
  });
}

Status tmux_public_approval_return_flow(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir) {
  const fs::path events = scratch_dir / "proof-approval-events.tsv";
  // The event carries the current time as its first tab-separated field, as in "1700000000", with
  // a negative clock reading replaced by 0. The file has to exist before the session starts, since
  // this flow sends no key and relies on the pane finding the approval request by itself.
  const std::int64_t now = time::now_unix();
  KY_TRY_VOID(files::write_private_atomic(events, fmt::format("{}\tPermissionRequest\n", now < 0 ? 0 : now)));
  const std::string session = session_name("approval");
  const std::string command = pane_command(
      exe, {"pane", "--wait-aware", "--activity", "typing", "--no-stats", "--prompt", "abc"}, events);
  return in_public_session(output_dir, "public-approval", session, command, [&](const std::string& pane) -> Status {
    std::string capture = KY_TRY(wait_visible(pane, [](std::string_view c) {
      return contains_all(c, {"Codex needs approval", "returning to Codex"});
    }));
    return write_public_capture(output_dir, "06-approval-return", "KelpYard approval-safe return", capture);
  });
}

// Generates the drill in this process to learn which key is the optimal answer, then plays that
// key in the pane. This works only while the options and the zeros here describe the same drill as
// the pane's command line and KELPYARD_E2E_ITEM_INDEX; change them together.
Status tmux_public_poker_flow(const fs::path& exe, const fs::path& output_dir) {
  poker::PokerTrainerOptions options;
  options.table_id = "default_1_3_live";
  options.table = poker::builtin_default_table();
  options.mode = poker::PokerMode::preflop_decision;
  auto drill = poker::try_generate_drill_with_options(0, 0, options);
  if (!drill) return fail("internal poker generation requires validated trainer options");

  // The first action graded optimal wins if several are. Options that are not actions are skipped
  // because evaluate_action takes an action.
  std::optional<char> shortcut;
  for (const poker::PokerShortcutOption& option : drill->question.options) {
    if (option.answer.kind != poker::PokerAnswer::Kind::action) continue;
    if (drill->evaluate_action(option.answer.action).grade == poker::PokerDecisionGrade::optimal) {
      shortcut = option.shortcut;
      break;
    }
  }
  if (!shortcut) return fail("fixed public poker fixture did not expose its optimal action");

  const std::string session = session_name("poker");
  const std::string command = fmt::format(
      "KELPYARD_E2E_ITEM_INDEX={} {}", 0,
      pane_command(exe, {"pane", "--activity", "poker", "--no-stats", "--poker-mode", "preflop-decision"},
                   std::nullopt));
  return in_public_session(output_dir, "public-poker", session, command, [&](const std::string& pane) -> Status {
    // Item index 0 appears on the screen as spot number 1.
    std::string spot = KY_TRY(wait_visible(pane, [](std::string_view c) {
      return strings::contains(c, "Poker:") && poker_spot_number(c) == std::optional<uint64_t>(1);
    }));
    // If the review were already visible, the wait after the key press would succeed without the
    // key having done anything.
    if (poker_capture_shows_review(spot)) return failf("public poker fixture started in review state\n{}", spot);
    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal(std::string(1, *shortcut))));
    std::string review = KY_TRY(
        wait_for_visible_capture(pane, [](const std::string& c) { return poker_capture_shows_review(c); }));
    if (!poker_capture_matches_grade(review, poker::PokerDecisionGrade::optimal) ||
        !contains_all(review, {"Training heuristic/reference", "Selected:", "Expected:",
                               "Method: profile-neutral training heuristic"}))
      return failf(
          "public poker proof did not show its fixed grade, decision, complete method, and training disclosure\n{}",
          review);
    // The button row is taken to be the first line holding "[", "]" and "Fold". Each label of the
    // drill must then appear whole in that one line, so a label cut at the pane's edge or wrapped
    // onto the next line fails the flow.
    std::optional<std::string> row;
    for (const std::string& line : capture_lines(review)) {
      if (strings::contains(line, "[") && strings::contains(line, "]") && strings::contains(line, "Fold")) {
        row = std::string(line);
        break;
      }
    }
    if (!row) return fail("public poker proof did not expose its action-button row");
    for (const poker::PokerShortcutOption& option : drill->question.options)
      if (!strings::contains(*row, option.label))
        return failf("public poker proof clipped action label {} in button row {}\n{}", debug_quote(option.label),
                     debug_quote(*row), review);
    // The checks above use the full screen; only the filtered frame is written. Unfiltered
    // progress lines would be refused by the poker rules in public_text.cpp.
    return write_public_capture(output_dir, "poker-interactive", "KelpYard profile-neutral poker training review",
                                select_public_poker_frame(review));
  });
}

// Drops whole lines, compared without regard to ASCII case: "Streak 3 | Hero to act" disappears
// completely, not just its first part. The remaining lines keep their order. The four phrases are
// also in the forbidden list of poker_review_violation, so a new progress phrase there may need a
// matching filter here.
std::string select_public_poker_frame(std::string_view capture) {
  std::vector<std::string> kept;
  for (const std::string& line : capture_lines(capture)) {
    const std::string lowered = unicode::ascii_lower(line);
    if (!strings::contains(lowered, "streak ") && !strings::contains(lowered, "session hands") &&
        !strings::contains(lowered, "accuracy") && !strings::contains(lowered, "level "))
      kept.emplace_back(line);
  }
  return strings::join(kept, "\n") + "\n";
}

}  // namespace kelpyard::e2e
