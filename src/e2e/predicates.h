// What the self-test driver reads off a captured sidecar pane: whether a typing
// sprint, quiz, result or recommendation is on screen, the numbers beside a
// label, and the poker trainer's spot, timer, review, grade and buttons. All are
// pure functions of the capture text, so the waits of every flow can share them
// and tests can feed them sample screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "poker/model.h"

namespace kelpyard::e2e {

// --- Typing, quiz, completion and recommendation screens ------------------

// A typing sprint waits for (or takes) input, and no result or recommendation
// covers it.
bool tmux_capture_shows_typing_ready(std::string_view capture);
// The result screen of a finished typing sprint.
bool tmux_capture_shows_typing_result(std::string_view capture);
// A fresh recommended drill (not the card of a finished activity).
bool tmux_capture_shows_recommendation(std::string_view capture);
// A recommendation of a concrete Chess Tactics drill.
bool recommendation_capture_is_chess(std::string_view capture);
// Some activity has finished.
bool tmux_capture_shows_completion(std::string_view capture);
// A quiz question waits for an answer.
bool tmux_capture_shows_quiz_ready(std::string_view capture);
// A sprint in progress, typed correctly so far.
bool tmux_capture_shows_active_typing(std::string_view capture);
// A typing result at 100% accuracy and a human speed (45 to 80 WPM).
bool commercial_proof_typing_result_is_credible(std::string_view capture);

// The unsigned number in the word before `label` (compared ignoring ASCII
// case), with trailing percent signs dropped; the first pair that reads wins.
std::optional<uint64_t> metric_before_label(std::string_view text, std::string_view label);

// --- Poker screens ---------------------------------------------------------

// The drill timer as the sidecar shows it ("Time 12/30s").
struct PokerTimerState {
  uint64_t remaining_seconds = 0;
  uint64_t limit_seconds = 0;
  bool operator==(const PokerTimerState&) const = default;
};
std::string debug_string(const PokerTimerState& timer);

// Where one decision button stands in a capture (1-based cells).
struct PokerClickTarget {
  std::string_view label;
  uint16_t column = 0;
  uint16_t row = 0;
  std::string_view key;
  bool operator==(const PokerClickTarget&) const = default;
};

// The number after the first "spot" that has one ("Spot 12", "spot #12").
std::optional<uint64_t> poker_spot_number(std::string_view capture);
// The first line with "Time {remaining}/{limit}".
std::optional<PokerTimerState> poker_timer_state(std::string_view capture);
// At least two of: a grade word, a result word, a next hint with retry.
bool poker_capture_shows_review(std::string_view capture);
// The review names this grade.
bool poker_capture_matches_grade(std::string_view capture, poker::PokerDecisionGrade grade);
// The drill ran out of time and refuses answers.
bool poker_timeout_capture_is_locked(std::string_view capture);
// The first action button found, in the order All-in, Raise, Call, Check, Fold.
std::optional<PokerClickTarget> poker_action_click_target(std::string_view capture);

// "optimal", "acceptable", "questionable", "major mistake".
std::string_view poker_grade_label(poker::PokerDecisionGrade grade);
// "Optimal", "Acceptable", "Questionable", "MajorMistake".
std::string_view poker_grade_debug_name(poker::PokerDecisionGrade grade);

// --- Shared text helpers ---------------------------------------------------

// ASCII lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Cells of a capture line as the driver counts them: every character one cell,
// except six wide symbols the sidecar draws, which count two.
size_t capture_cell_width(std::string_view utf8);
// The text in double quotes with escapes, as messages show a text.
std::string debug_quote(std::string_view text);

}  // namespace kelpyard::e2e
