/*
 * Runs user-lab scenarios against a live sidecar in tmux and stores what they see as observations
 * in the run. A scenario enters through in_lab_session, which creates the session, hands its name
 * and pane to a body of steps, and tears it down afterwards. The steps pass captures along: one
 * screen is waited for, text is located in it and clicked, and the capture that comes back is
 * judged and becomes the input of the next step. When a click misses, the quiz steps record that
 * first and then try the keyboard.
 */
#include "e2e/user_lab_session.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/strings.h"
#include "core/activity.h"
#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "e2e/smoke.h"

namespace kelpyard::e2e::lab {

using strings::contains;

// The process id keeps two runs on one machine from sharing a session: label "quiz" in process
// 4242 gives "kelpyard-user-lab-quiz-4242".
std::string lab_session_name(std::string_view label) {
  return fmt::format("kelpyard-user-lab-{}-{}", label, ::getpid());
}

Status in_lab_session(std::string_view label, const fs::path& exe, const std::vector<std::string>& args,
                      const std::optional<fs::path>& event_file, const LabWindow& window, const fs::path& output_dir,
                      std::optional<std::string_view> failure_name,
                      const std::function<Status(const LabSession&)>& body) {
  LabSession session;
  session.name = lab_session_name(label);
  PaneSize size{std::string(window.width), std::string(window.height), std::string(window.sidecar_rows)};
  // The steps run inside a lambda so that an early return from KY_TRY leaves only the lambda.
  // Returning from the function itself would skip the failure capture and the kill below, leaving
  // the session running.
  Status outcome = [&]() -> Status {
    session.pane = KY_TRY(create_interactive_tmux_pane(session.name, pane_command(exe, args, event_file), size));
    // A click attaches a client sized to the window; with the status line on,
    // that client would take a row from every window of the session, shifting
    // the rows the next click aims at and changing the layout the chess return
    // is judged by.
    KY_TRY_VOID(run_command(tmux_command({"set-option", "-q", "-t", session.name, "status", "off"})));
    return body(session);
  }();
  // Has to come before the kill, because the session's panes can no longer be captured once it is
  // gone. It is called for successful outcomes too and gets the outcome as an argument.
  if (failure_name) persist_tmux_failure(output_dir, std::string(*failure_name), session.name, outcome);
  kill_tmux_session(session.name);
  return outcome;
}

// A failed verdict is stored as data in the observation; the returned Status is the one
// run.observe gives. Callers can therefore record a failed step and still carry on with the
// scenario.
Status record(UserLabRun& run, const StepText& text, std::string_view capture, bool passed,
              std::string_view actual, uint8_t severity) {
  UserLabObservation o;
  o.scenario = text.scenario;
  o.task = text.task;
  o.action = text.action;
  o.expected = text.expected;
  o.actual = actual;
  o.notes = {text.note};
  o.capture = capture;
  o.severity = severity;
  o.passed = passed;
  return run.observe(o);
}

Status record_pass(UserLabRun& run, const StepText& text, std::string_view capture, std::string_view actual) {
  return record(run, text, capture, true, actual, 0);
}

Result<std::string> keyboard_fallback(UserLabRun& run, const std::string& pane, const StepText& fallback,
                                      std::string_view key, const CapturePredicate& condition,
                                      std::string_view actual) {
  // Order matters: if the key or the wait returns an error, the function leaves before recording,
  // so a fallback is noted as passed only after the wait has succeeded.
  KY_TRY_VOID(send_named_key(pane, key));
  std::string capture = KY_TRY(wait_for(pane, condition));
  KY_TRY_VOID(record(run, fallback, capture, true, actual, 2));
  return capture;
}

Result<std::string> click_text_until(const LabSession& session, std::string_view capture, std::string_view needle,
                                     const CapturePredicate& condition) {
  auto at = text_mouse_position(capture, needle);
  // Missing text is not an error here. The caller gets its own capture back and has to test the
  // condition again to learn whether anything happened, as quiz_steps does after both of its
  // clicks.
  if (!at) return std::string(capture);
  return click_cell_until(session.name, session.pane, at->first, at->second, condition);
}

Result<std::string> wait_for(const std::string& target, const CapturePredicate& condition) {
  return wait_for_capture(target, condition);
}

Result<std::string> wait_for_visible(const std::string& target, const CapturePredicate& condition) {
  return wait_for_visible_capture(target, condition);
}

namespace {

// A sidecar's first screen follows a process start (the sidecar's, or the chess
// window's), which a loaded machine can hold up well past the two seconds the
// other waits allow; every later wait follows a key or click the running
// sidecar handles at once.
constexpr int kFirstScreenAttempts = 100;

// Shared loop behind both first-screen waits; `visible` picks the kind of capture and the matching
// timeout text. An error from a capture ends the wait at once instead of using up another attempt.
Result<std::string> poll_first_screen(const std::string& target, const CapturePredicate& condition, bool visible) {
  std::string last;
  Poll poll(kFirstScreenAttempts);
  // The body runs before poll.again() is asked, so a screen that is already there returns without
  // a pause. `last` lives outside the loop so the timeout message can show the final screen.
  do {
    last = KY_TRY(visible ? capture_visible_pane(target) : capture_pane(target));
    if (condition(last)) return last;
  } while (poll.again());
  if (visible) return failf("timed out waiting for visible tmux pane state\n{}", last);
  return failf("timed out waiting for tmux pane state\n{}", last);
}

}  // namespace

Result<std::string> wait_for_first_screen(const std::string& target, const CapturePredicate& condition) {
  return poll_first_screen(target, condition, false);
}

Result<std::string> wait_for_first_screen_visible(const std::string& target, const CapturePredicate& condition) {
  return poll_first_screen(target, condition, true);
}

void pause_for_click() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

namespace {

// The harness's click puts the press one row above the cell it is given
// (a 0-based row in a 1-based mouse report), which only lands while the
// attached client's status line shrinks the window by a row. The lab's
// sessions have no status line, so it aims at the cell itself: it asks the
// harness where row 1 of a pane at the top goes and adds what is missing.
uint16_t harness_row_shortfall() {
  // Probes with a one-cell pane at the origin. If the harness answers y = 0 for row 1, the
  // shortfall is 1, and a click meant for row 5 is requested as row 6 and lands on 5. If it
  // answers 1 or more, nothing is added, so the correction disappears by itself should the harness
  // mapping change.
  auto [x, y] = click_coordinates(PaneGeometry{0, 0, 1, 1}, 1, 1, 0);
  (void)x;
  return y < 1 ? static_cast<uint16_t>(1 - y) : 0;
}

}  // namespace

// The shortfall travels in the row offset here, while click_cell_until adds it to the row because
// click_until takes no offset. Add it in one place only, or the click lands a row too low.
Status click_cell(const std::string& session, const std::string& target, uint16_t column, uint16_t row,
                  uint16_t rows_lower) {
  return send_attached_mouse_click_with_row_offset(session, target, column, row,
                                                   static_cast<uint16_t>(rows_lower + harness_row_shortfall()));
}

Result<std::string> click_cell_until(const std::string& session, const std::string& target, uint16_t column,
                                     uint16_t row, const CapturePredicate& condition) {
  // The harness's retry, aimed at the cell itself.
  return click_until(session, target, column, static_cast<uint16_t>(row + harness_row_shortfall()), condition);
}

Status write_agent_working(const fs::path& event_file) {
  // One tab-separated line, Unix time first and event name second. The time is taken at the call,
  // so write the file just before the sidecar is meant to see the agent as working.
  return write_user_lab_file(event_file, fmt::format("{}\tPreToolUse\n", activity::now_unix()));
}

// Sends the text as typed characters, so "Enter" would arrive as five letters; send_named_key is
// the one that presses the key of that name.
Status send_literal(const std::string& target, std::string_view text) {
  return send_key(target, TmuxKeyInput::Literal(std::string(text)));
}

Status send_named_key(const std::string& target, std::string_view name) {
  return send_key(target, TmuxKeyInput::Key(std::string(name)));
}

// The checks run from best to worst and the first match decides. "✓ Correct" together with "Why ·"
// passes; "× Not quite" gives 5; "✓ Correct" alone falls through to the third return, also 5; a
// screen with neither mark gives 4.
QuizAnswerVerdict judge_quiz_answer(std::string_view capture) {
  bool correct = contains(capture, "✓ Correct") && contains(capture, "Why ·");
  bool wrong = contains(capture, "× Not quite");
  bool feedback = contains(capture, "✓ Correct") || wrong;
  if (correct) return {true, "Quiz answer click submitted successfully.", 0};
  if (wrong) return {false, "Quiz answer click submitted the wrong visible row.", 5};
  if (feedback) return {false, "Quiz answer click produced result feedback, but not the expected correct result.", 5};
  return {false, "Quiz answer click did not produce result feedback.", 4};
}

bool quiz_result_shown(std::string_view capture) {
  return contains(capture, "Enter next rep") && contains(capture, "Why") && contains(capture, "XP");
}

namespace {

// Reaching the observation is itself the proof: the wait returns an error if the typing screen
// never shows, so the verdict below can be a fixed pass. It is filled in by hand because record()
// takes a single note and this step has two.
Status standalone_steps(const LabSession& s, UserLabRun& run) {
  std::string capture = KY_TRY(wait_for_first_screen(s.pane, tmux_capture_shows_typing_ready));
  UserLabObservation o;
  o.scenario = "standalone-typing-launch";
  o.task = "Open a deterministic standalone drill before testing pointer controls.";
  o.action = "Run `kelpyard pane --activity typing --no-stats` and inspect the first stable screen.";
  o.expected = "The explicit Typing Sprint opens with clear input affordances.";
  o.actual = "The explicit standalone command opened a playable Typing Sprint.";
  o.notes = {"Bare `kelpyard` intentionally keeps its agent-aware first-run contract.",
             "The user lab uses an explicit pane command so Codex or Claude availability cannot replace the pane "
             "under test."};
  o.capture = capture;
  o.severity = 0;
  o.passed = true;
  return run.observe(o);
}

bool contains_any(std::string_view capture, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (contains(capture, p)) return true;
  return false;
}

// Two linked steps, answering and then moving on, where `result` carries the latest quiz screen
// from the first to the second. Missed clicks become observations, while errors from tmux or a
// wait end the scenario early.
Status quiz_steps(const LabSession& s, UserLabRun& run) {
  // The same text, with its two spaces, is both the ready signal and the click target below, so
  // the deck's first screen must offer it as answer A.
  std::string capture = KY_TRY(wait_for_first_screen(s.pane, [](std::string_view c) { return contains(c, "A  correct"); }));

  auto feedback_shown = [](std::string_view c) { return contains_any(c, {"✓ Correct", "× Not quite"}); };
  const StepText answer{"quiz-answer-click", "Answer one quiz question.", "Click the visible correct answer row.",
                        "Answer click submits and result feedback appears.",
                        "The whole answer row should behave as the hit target."};
  std::string result = KY_TRY(click_text_until(s, capture, "A  correct", feedback_shown));
  QuizAnswerVerdict verdict = judge_quiz_answer(result);
  KY_TRY_VOID(record(run, answer, result, verdict.passed, verdict.actual, verdict.severity));
  bool feedback = feedback_shown(result);

  // Only a click that produced no feedback is retried by key. A wrong answer has already been
  // submitted and judged, so pressing `A` then would not be testing the click's recovery.
  if (!feedback) {
    const StepText fallback{"quiz-answer-fallback", "Recover when the quiz answer click fails.",
                            "Press the visible `A` shortcut.", "Answer submits and result feedback appears.",
                            "Answer labels should make keyboard fallback obvious."};
    KY_TRY_VOID(send_literal(s.pane, "A"));
    // Waits for the mark alone and checks the explanation afterwards, so a correct answer without
    // "Why ·" is recorded as a severity 5 failure instead of ending as a timeout.
    result = KY_TRY(wait_for(s.pane, [](std::string_view c) { return contains(c, "✓ Correct"); }));
    if (contains(result, "Why ·"))
      KY_TRY_VOID(record(run, fallback, result, true, "Keyboard fallback submitted the answer.", 2));
    else
      KY_TRY_VOID(record(run, fallback, result, false, "Keyboard fallback still did not submit the answer.", 5));
  }

  const StepText next{"quiz-next-recommendation", "Continue after answering the quiz.",
                      "Click the visible `Enter next rep` result action.",
                      "The completed quiz is replaced by a fresh recommended drill.",
                      "The visible next-rep action must perform the same transition as Enter."};
  bool result_shown = quiz_result_shown(result);
  // Without a finished result there is nothing to click, so the step is recorded as failed and the
  // scenario stops here, with no keyboard attempt.
  if (!result_shown)
    return record(run, next, result, false, "Quiz next was not exercised because no quiz result appeared.", 4);
  std::string after = KY_TRY(click_text_until(s, result, "Enter next rep", tmux_capture_shows_recommendation));
  if (tmux_capture_shows_recommendation(after))
    return record_pass(run, next, after, "Quiz result advanced to a fresh recommendation.");
  std::string_view actual = contains(result, "Enter next rep")
                                ? "The quiz next-action click did not leave the completed result."
                                : "Quiz result did not expose the exact `Enter next rep` action.";
  // The miss is recorded before Enter is pressed, so the run keeps both the failed click at
  // severity 4 and, if the key works, the recovery at severity 2.
  KY_TRY_VOID(record(run, next, after, false, actual, 4));

  const StepText next_fallback{"quiz-next-recommendation-fallback", "Recover when the quiz next-action click misses.",
                               "Press the visible `Enter next rep` shortcut.",
                               "The completed quiz is replaced by a fresh recommended drill.",
                               "Mouse and keyboard next actions must remain equivalent."};
  KY_TRY_VOID(send_named_key(s.pane, "Enter"));
  after = KY_TRY(wait_for(s.pane, tmux_capture_shows_recommendation));
  return record(run, next_fallback, after, true, "Keyboard fallback advanced to a fresh recommendation.", 2);
}

}  // namespace

Status user_lab_standalone_launch(const fs::path& exe, UserLabRun& run) {
  return in_lab_session("standalone", exe, {"pane", "--activity", "typing", "--no-stats"}, std::nullopt, {},
                        run.captures_dir.parent_path(), "user-lab-first-run",
                        [&](const LabSession& s) { return standalone_steps(s, run); });
}

Status user_lab_quiz_flow(const fs::path& exe, std::string_view quiz_deck, UserLabRun& run) {
  // No failure name is passed, so in_lab_session saves no tmux failure capture for this scenario,
  // unlike the standalone launch. The empty braces take the default 100 by 28 window with 24
  // sidecar rows.
  return in_lab_session("quiz", exe, {"pane", "--activity", "quiz", "--no-stats", "--quiz-file", std::string(quiz_deck)},
                        std::nullopt, {}, run.captures_dir.parent_path(), std::nullopt,
                        [&](const LabSession& s) { return quiz_steps(s, run); });
}

}  // namespace kelpyard::e2e::lab
