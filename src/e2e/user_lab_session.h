// What the user-lab scenarios share: their tmux session (a fake agent above,
// the sidecar below), the step texts, and clicks on text found in a capture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "e2e/harness.h"
#include "e2e/user_lab.h"

namespace kelpyard::e2e::lab {

namespace fs = std::filesystem;

using e2e::CapturePredicate;

// One scenario's tmux session: "kelpyard-user-lab-{label}-{pid}".
struct LabSession {
  std::string name;
  std::string pane;  // the sidecar pane's id
};

struct LabWindow {
  std::string_view width = "100";
  std::string_view height = "28";
  std::string_view sidecar_rows = "24";
};

std::string lab_session_name(std::string_view label);

// Runs one scenario in its own session: the fake agent in the window's only
// pane, mouse on, and the sidecar split below it running `args` (with the event
// file, if any). Whatever the outcome, failure captures are saved under
// `failure_name` when it failed (and a name is given) and the session is
// killed; the outcome is returned unchanged.
Status in_lab_session(std::string_view label, const fs::path& exe, const std::vector<std::string>& args,
                      const std::optional<fs::path>& event_file, const LabWindow& window, const fs::path& output_dir,
                      std::optional<std::string_view> failure_name,
                      const std::function<Status(const LabSession&)>& body);

// The texts of one step apart from its verdict.
struct StepText {
  std::string_view scenario;
  std::string_view task;
  std::string_view action;
  std::string_view expected;
  std::string_view note;
};

// Records the step with the verdict's text and severity.
Status record(UserLabRun& run, const StepText& text, std::string_view capture, bool passed,
              std::string_view actual, uint8_t severity);
Status record_pass(UserLabRun& run, const StepText& text, std::string_view capture, std::string_view actual);
// The keyboard way through a step whose click missed: presses `key` in the
// pane, waits for `condition` and records `fallback` as passed with `actual`
// at severity 2, the friction of needing it. Gives the capture it waited for.
Result<std::string> keyboard_fallback(UserLabRun& run, const std::string& pane, const StepText& fallback,
                                      std::string_view key, const CapturePredicate& condition,
                                      std::string_view actual);

// One click on the cell at (column, row) of the target pane, 1-based as
// text_mouse_position gives them, `rows_lower` rows further down.
Status click_cell(const std::string& session, const std::string& target, uint16_t column, uint16_t row,
                  uint16_t rows_lower = 0);
// Clicks the cell, waits, captures; when `condition` does not hold yet, clicks
// once more one row lower and returns that capture whatever it shows.
Result<std::string> click_cell_until(const std::string& session, const std::string& target, uint16_t column,
                                     uint16_t row, const CapturePredicate& condition);

// Clicks `needle` where `capture` shows it, until `condition` holds (a second
// click one row lower when the first did not reach it); the last capture.
// When the text is not on screen no click is made and `capture` is returned.
Result<std::string> click_text_until(const LabSession& session, std::string_view capture, std::string_view needle,
                                     const CapturePredicate& condition);

// Polls whole-pane captures until `condition` holds.
Result<std::string> wait_for(const std::string& target, const CapturePredicate& condition);
// Polls visible captures until `condition` holds.
Result<std::string> wait_for_visible(const std::string& target, const CapturePredicate& condition);
// The same for a sidecar's first screen, which a loaded machine may be slow to draw.
Result<std::string> wait_for_first_screen(const std::string& target, const CapturePredicate& condition);

// The same over visible captures.
Result<std::string> wait_for_first_screen_visible(const std::string& target, const CapturePredicate& condition);
// The pause after a single click, before the capture that judges it.
void pause_for_click();

// Replaces the event file with one fresh "agent started a tool" line.
Status write_agent_working(const fs::path& event_file);

Status send_literal(const std::string& target, std::string_view text);
Status send_named_key(const std::string& target, std::string_view name);

// The verdict on a quiz screen after the answer click: passed only with the
// right answer and its explanation; a wrong answer or feedback without the
// explanation is broken (5), no feedback at all is stuck (4).
struct QuizAnswerVerdict {
  bool passed = false;
  std::string_view actual;
  uint8_t severity = 0;
};
QuizAnswerVerdict judge_quiz_answer(std::string_view capture);
// A quiz result the next-rep click can act on: its action, explanation and XP.
bool quiz_result_shown(std::string_view capture);

// The scenarios that are steps of the run itself.
Status user_lab_standalone_launch(const fs::path& exe, UserLabRun& run);
Status user_lab_quiz_flow(const fs::path& exe, std::string_view quiz_deck, UserLabRun& run);

}  // namespace kelpyard::e2e::lab
