/*
 * Runs a real sidecar inside tmux and judges it by the text on its screen. The three generic flows
 * follow one path: build a session, wait for the first frame, send keys or rely on an event file
 * written beforehand, poll the pane, store the capture as an artifact, then check it.
 * run_tmux_input_flows writes the fixtures first and then calls these and the imported flows one
 * after another, stopping at the first error. Its flows share one active event file, whose line
 * carries a time and is rewritten before some of the wait-aware runs.
 */
#include "e2e/interactive.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"
#include "core/activity.h"
#include "e2e/capture.h"
#include "e2e/flows_chess.h"
#include "e2e/flows_isolation.h"
#include "e2e/flows_lichess.h"
#include "e2e/flows_poker.h"
#include "e2e/flows_recommendation.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/smoke.h"
#include "base/strings.h"

namespace kelpyard::e2e {
namespace {

// A sidecar's first frame may take this many 100 ms polls on a busy machine.
constexpr int kFrameAttempts = 600;

using strings::contains;

std::string path_string(const fs::path& p) { return path_text(p); }

// Each screen text the sidecar shows everywhere: its product name.
bool shows_sidecar(const std::string& capture) { return contains(capture, "KelpYard"); }

// The first missing required text, else the first present forbidden one, as
// the flow's failure message; nothing when the capture passes.
std::optional<std::string> activity_check(std::string_view name, const std::string& capture,
                                          const std::vector<std::string>& required,
                                          const std::vector<std::string>& forbidden) {
  for (const std::string& text : required)
    if (!contains(capture, text))
      return fmt::format("{} tmux flow did not contain {}\n{}", name, debug_quote(text), capture);
  for (const std::string& text : forbidden)
    if (contains(capture, text))
      return fmt::format("{} tmux flow unexpectedly contained {}\n{}", name, debug_quote(text), capture);
  // The empty result also ends the polling loop in tmux_activity_flow_with_options.
  return std::nullopt;
}


// Writes a fixture as it is; the write's own error is the failure.
Status write_fixture(const fs::path& file, std::string_view content) { return files::write_private_atomic(file, content); }

}  // namespace

// Of the 44 window rows the sidecar takes 32 and the divider one, so the agent pane above keeps at
// most 11.
PaneSize standard_pane_size() { return PaneSize{"140", "44", "32"}; }

// The process id keeps two drivers on one machine apart, but the same name within one run gives
// the same session, so the earlier one must be killed first. A colon or period in the name would
// clash with tmux target syntax. Name "stop" in process 4321 gives "kelpyard-e2e-stop-4321".
std::string flow_session_name(std::string_view name) {
  return fmt::format("kelpyard-e2e-{}-{}", name, static_cast<long>(::getpid()));
}

// The time is read at the call, so a line kept for later grows old. At second 1000 the event Stop
// gives "1000", a tab, "Stop" and a line feed.
std::string hook_event_line(std::string_view event) {
  return fmt::format("{}\t{}\n", activity::now_unix(), event);
}

// The write error comes back without the path; the callers here add it as context.
Status write_hook_event_file(const fs::path& file, std::string_view event) {
  return files::write_private_atomic(file, hook_event_line(event));
}

// Zero or a negative number returns without sleeping.
void pause_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Counts attempts, not elapsed time: 600 misses with 100 ms after each make at least 60 seconds,
// three times kPollPatience, and slow captures stretch it further.
Result<std::string> wait_for_sidecar_frame(std::string_view target) {
  std::string last;
  for (int attempt = 0; attempt < kFrameAttempts; ++attempt) {
    // A failed capture ends the wait at once; only a capture without the product name is tried
    // again.
    last = KY_TRY(capture_pane(target));
    if (shows_sidecar(last)) return last;
    pause_ms(100);
  }
  // Same wording as the time-out of wait_for_capture, with the last screen attached to show how
  // far the start got.
  return failf("timed out waiting for tmux pane state\n{}", last);
}

// Each step waits for the screen that the step before should produce, so there are no fixed pauses
// here.
Status tmux_typing_flow(const fs::path& exe, const fs::path& output_dir, const std::vector<std::string>& args,
                        const std::optional<fs::path>& event_file) {
  const std::string session = flow_session_name("typing");
  // The lambda confines the early returns of KY_TRY, so that the failure record and the kill below
  // it run after an error too.
  Status outcome = [&]() -> Status {
    std::string pane = KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, event_file),
                                                           standard_pane_size()));
    KY_TRY(wait_for_sidecar_frame(pane));
    // Either screen is accepted because the sidecar may open on the sprint's title or already be
    // waiting for keys; the next step depends on which one was caught.
    std::string first = KY_TRY(wait_for_capture(pane, [](const std::string& c) {
      return contains(c, "Typing Sprint") || tmux_capture_shows_typing_ready(c);
    }));
    // A sprint that is already waiting for keys needs no Enter to start.
    if (!tmux_capture_shows_typing_ready(first)) KY_TRY_VOID(send_key(pane, TmuxKeyInput::Key("Enter")));
    // Waits for the prompt as well as the ready state, so the letters are not sent to a screen
    // that is still changing after Enter.
    KY_TRY(wait_for_capture(pane, [](const std::string& c) {
      return tmux_capture_shows_typing_ready(c) && contains(c, "abc");
    }));
    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("abc")));
    // The texts checked below must all be in this one capture, the first that shows a result;
    // nothing is read again.
    std::string capture =
        KY_TRY(wait_for_capture(pane, [](const std::string& c) { return tmux_capture_shows_typing_result(c); }));
    // Stored before the checks, so that a run failing on a missing text still leaves its screen
    // behind.
    KY_TRY_VOID(write_capture(output_dir, "typing", "KelpYard typing interactive", capture));
    for (std::string_view text : {"Completed", "XP", "Enter next", "R retry"})
      if (!contains(capture, text))
        return failf("typing tmux flow did not contain {}\n{}", debug_quote(text), capture);
    return {};
  }();
  // Must come before the kill, while the session it is given still exists.
  persist_tmux_failure(output_dir, "typing", session, outcome);
  kill_tmux_session(session);
  return outcome;
}

// The fixed pauses alone add up to 1200 ms plus 120 ms for each key: with two keys the first
// judged capture comes after at least 1440 ms.
Status tmux_activity_flow_with_options(const fs::path& exe, const fs::path& output_dir, std::string_view name,
                                       const std::vector<std::string>& args, const std::vector<TmuxKeyInput>& keys,
                                       const std::vector<std::string>& required,
                                       const std::vector<std::string>& forbidden, const PaneSize& size,
                                       const std::optional<fs::path>& event_file) {
  const std::string session = flow_session_name(name);
  Status outcome = [&]() -> Status {
    std::string pane = KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, event_file), size));
    // Keys sent before the sidecar owns its terminal would be echoed and lost.
    KY_TRY(wait_for_sidecar_frame(pane));
    pause_ms(600);
    // One entry is one send and one pause, so a literal such as "Qh4#" goes out whole, while Enter
    // after it is an entry of its own.
    for (const TmuxKeyInput& key : keys) {
      KY_TRY_VOID(send_key(pane, key));
      pause_ms(120);
    }
    pause_ms(600);
    // The pauses above are enough for an idle machine; a busy one may still be
    // drawing, so the screen gets the same polling as every other wait before
    // it is judged.
    std::string capture = KY_TRY(capture_pane(pane));
    // The check comes first, so a passing capture ends the loop without another sleep. A forbidden
    // text keeps the loop going just as a missing one does, which gives an old screen time to
    // clear.
    for (Poll poll(20); activity_check(name, capture, required, forbidden) && poll.again();)
      capture = KY_TRY(capture_pane(pane));
    KY_TRY_VOID(write_capture(output_dir, name, fmt::format("KelpYard {} interactive", name), capture));
    // The loop keeps only the capture, so the check runs again on the last one, and the message
    // describes that screen rather than the first miss.
    if (auto failure = activity_check(name, capture, required, forbidden)) return fail(*failure);
    return {};
  }();
  persist_tmux_failure(output_dir, name, session, outcome);
  kill_tmux_session(session);
  return outcome;
}

// No keys are sent: the event file and the arguments alone decide what the sidecar shows.
Status tmux_hook_state_flow(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir,
                            std::string_view name, std::string_view event,
                            const std::pair<std::string, std::string>& expected) {
  const fs::path events = scratch_dir / fmt::format("{}-events.tsv", name);
  // Written before the session exists, so the event is there when the sidecar starts. The name
  // keeps each flow's file apart: "stop" uses "stop-events.tsv".
  if (auto written = write_hook_event_file(events, event); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to write {}", path_string(events))));
  const std::string session = flow_session_name(name);
  const std::vector<std::string> args = {"pane", "--wait-aware", "--activity", "typing", "--no-stats",
                                         "--prompt", "abc"};
  Status outcome = [&]() -> Status {
    std::string pane =
        KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, events), standard_pane_size()));
    KY_TRY(wait_for_sidecar_frame(pane));
    pause_ms(800);
    // Both texts must stand in the same capture; one of them alone keeps the polling going.
    auto shows_both = [&](const std::string& c) {
      return contains(c, expected.first) && contains(c, expected.second);
    };
    std::string capture = KY_TRY(capture_pane(pane));
    for (Poll poll(20); !shows_both(capture) && poll.again();) capture = KY_TRY(capture_pane(pane));
    KY_TRY_VOID(write_capture(output_dir, name, fmt::format("KelpYard {} hook state", name), capture));
    // Tests the two texts one by one so that the message can name the missing one.
    for (const std::string& text : {expected.first, expected.second})
      if (!contains(capture, text))
        return failf("{} hook-state flow did not contain {}\n{}", name, debug_quote(text), capture);
    return {};
  }();
  kill_tmux_session(session);
  return outcome;
}

Status run_tmux_input_flows(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir) {
  // Checked before anything is written, so a machine without tmux gets this message and no fixture
  // files.
  if (!command_exists("tmux")) return fail("tmux is required for --tmux --interactive E2E checks");

  const fs::path inputs = scratch_dir / "interactive-inputs";
  if (auto made = files::create_dir_all(inputs); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create {}", path_string(inputs))));
  const fs::path typing_path = inputs / "typing-e2e.json";
  const fs::path quiz_path = inputs / "quiz-e2e.json";
  const fs::path chess_path = inputs / "chess-e2e.json";
  const fs::path events = inputs / "active-events.tsv";
  KY_TRY_VOID(write_fixture(typing_path, kTypingFixture));
  KY_TRY_VOID(write_fixture(quiz_path, kQuizFixture));
  KY_TRY_VOID(write_fixture(chess_path, kChessFixture));
  // The flows that run before the first refresh are given this line.
  if (auto written = write_hook_event_file(events, "PreToolUse"); !written)
    return fail(std::move(written.error()).context(fmt::format("failed to write {}", path_string(events))));


  const std::string typing_file = path_string(typing_path);
  const std::string quiz_file = path_string(quiz_path);
  const std::string chess_file = path_string(chess_path);
  // Stamps the shared file anew, since the flows in between take many seconds and the earlier
  // line's time would have aged.
  auto refresh_events = [&]() -> Status {
    if (auto written = write_hook_event_file(events, "PreToolUse"); !written)
      return fail(std::move(written.error()).context(fmt::format("failed to refresh {}", path_string(events))));
    return {};
  };

  const std::vector<std::string> wait_aware_typing = {"pane", "--wait-aware", "--activity", "typing",
                                                      "--no-stats", "--prompt", "abc"};
  // The fixture fixes the question, so the right key and the explanation text are known in
  // advance.
  const std::vector<std::string> quiz_file_args = {"pane", "--activity", "quiz", "--no-stats", "--quiz-file",
                                                   quiz_file};
  const std::vector<std::string> chess_file_args = {"pane", "--activity", "chess", "--no-stats", "--chess-file",
                                                    chess_file, "--chess-pieces", "ascii"};
  const std::vector<std::string> poker_args = {"pane", "--activity", "poker", "--no-stats", "--poker-mode",
                                               "preflop-decision"};
  const std::vector<std::string> typing_args = {"pane", "--activity", "typing", "--no-stats", "--prompt", "abc"};
  const std::vector<std::string> quiz_args = {"pane", "--activity", "quiz", "--no-stats"};
  const PaneSize standard = standard_pane_size();
  using K = TmuxKeyInput;
  // Binds the arguments that stay the same. The event file is left out by default; among the calls
  // below only "snooze" passes one.
  auto activity = [&](std::string_view name, const std::vector<std::string>& args, std::vector<K> keys,
                      std::vector<std::string> required, std::vector<std::string> forbidden, const PaneSize& size,
                      const std::optional<fs::path>& event_file = std::nullopt) {
    return tmux_activity_flow_with_options(exe, output_dir, name, args, keys, required, forbidden, size,
                                           event_file);
  };

  KY_TRY_VOID(tmux_chess_ui_selection_flow(exe, output_dir, chess_path, events));
  KY_TRY_VOID(tmux_lichess_failed_end_recovery_flow(exe, output_dir, scratch_dir, events));
  KY_TRY_VOID(tmux_two_project_isolation_flow(exe, output_dir, scratch_dir, chess_file));
  // Each name repeats its window size, and the third number is the sidecar's rows: 24 in the
  // 28-row window, 10 in the other three.
  for (const auto& [name, size] : {std::pair{"chess-window-80x24", PaneSize{"80", "24", "10"}},
                                   std::pair{"chess-window-100x28", PaneSize{"100", "28", "24"}},
                                   std::pair{"chess-window-120x30", PaneSize{"120", "30", "10"}},
                                   std::pair{"chess-window-160x36", PaneSize{"160", "36", "10"}}})
    KY_TRY_VOID(tmux_chess_window_lifecycle_flow(exe, output_dir, name, chess_path, size));

  KY_TRY_VOID(refresh_events());
  KY_TRY_VOID(tmux_typing_flow(exe, output_dir, wait_aware_typing, events));
  // The fixture's answer index 0 is the first choice, hence A. The arguments hold --no-stats, so
  // the screen must say that saving is off and must not claim that progress was saved.
  KY_TRY_VOID(activity("quiz", quiz_file_args, {K::Literal("A")},
                       {"\u2713 Correct", "XP", "progress saving off", "E2E explanation visible.", "Enter next rep"},
                       {"progress saved"}, standard));
  // "Mate found" is required, yet the longer line that begins with it is forbidden: the mate must
  // be reported without that row of key hints.
  KY_TRY_VOID(activity("chess", chess_file_args, {K::Literal("Qh4#"), K::Key("Enter")}, {"Qh4#", "Mate found"},
                       {"Mate found | n next | r retry | Esc quits"}, standard));
  KY_TRY_VOID(activity("poker", poker_args, {K::Literal("c")}, {"Result:", "Quality:", "Selected:", "Enter/n next"},
                       {}, standard));
  KY_TRY_VOID(tmux_poker_review_matrix_flow(exe, output_dir));
  KY_TRY_VOID(tmux_poker_timeout_pause_flow(exe, output_dir));
  // The name gives the sidecar's size, 60 columns by 8 rows, inside a 20-row window. The expected
  // texts are short forms, "Q:" where the standard size has "Quality:".
  KY_TRY_VOID(activity("poker-compact-60x8", poker_args, {K::Literal("c")}, {"Poker:", "Q:", "n next | r retry"},
                       {}, PaneSize{"60", "20", "8"}));
  // Starts on typing and must leave it: after F2 and 2 the screen has to offer A-D answers.
  KY_TRY_VOID(activity("browse-switch", typing_args, {K::Key("F2"), K::Literal("2")},
                       {"Agent Workflow", "A-D answer"}, {}, standard));
  KY_TRY_VOID(activity("settings", quiz_args, {K::Key("F4")},
                       {"KelpYard | settings", "Flow", "Skip short waits", "Tab section"}, {}, standard));
  // Plays the fixture's move without typing it: d8h4 is the black queen going from d8 to h4, the
  // same move as Qh4#.
  KY_TRY_VOID(activity("chess-cursor", chess_file_args, {K::Key("?"), K::Key("h"), K::Key("Space"), K::Key("Space")},
                       {"d8h4", "Mate found"}, {}, standard));
  KY_TRY_VOID(refresh_events());
  KY_TRY_VOID(activity("snooze", wait_aware_typing, {K::Key("F6")}, {"KelpYard snoozed"}, {}, standard, events));
  // Solves the puzzle, retries, solves it again and asks for the next. The mate text was on screen
  // just before n, so forbidding it proves that the sidecar moved on.
  KY_TRY_VOID(activity("chess-retry-next", chess_file_args,
                       {K::Literal("Qh4#"), K::Key("Enter"), K::Key("r"), K::Literal("Qh4#"), K::Key("Enter"),
                        K::Key("n")},
                       {"Black"}, {"Mate found"}, standard));
  // The same moves as "chess" in a 10-row sidecar, where result, move and count must share one
  // line.
  KY_TRY_VOID(activity("chess-compact", chess_file_args, {K::Literal("Qh4#"), K::Key("Enter")},
                       {"Mate found | Qh4# | move 1/1", "Enter/Tab/n", "F2 browse"}, {}, PaneSize{"80", "24", "10"}));
  KY_TRY_VOID(tmux_recommendation_loop_flow(exe, output_dir, typing_file, quiz_file, chess_file, events,
                                            TypingPlan{"abc.", std::nullopt}));
  KY_TRY_VOID(tmux_hook_state_flow(exe, output_dir, scratch_dir, "permission-request", "PermissionRequest",
                                   {"needs approval", "return"}));
  // The first-frame wait has already seen "KelpYard", so "Codex" decides. The fake agent prints
  // that word too, but in the other pane, which this capture does not cover.
  KY_TRY_VOID(tmux_hook_state_flow(exe, output_dir, scratch_dir, "stop", "Stop", {"KelpYard", "Codex"}));
  return {};
}

}  // namespace kelpyard::e2e
