// The quiz card, its outcome block, and the click-to-choice hit test.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "drills/quiz.h"
#include "tui/style.h"

namespace kelpyard::pane {

// The question card: header, question rows, answer rows, then the hint or the outcome.
std::vector<tui::Line> quiz_focus_card_lines(const quiz::QuizSession& session, size_t width,
                                             size_t question_lines, bool spacious);
// The question's prompt wrapped into at most `question_lines` rows.
std::vector<tui::Line> quiz_focus_question_rows(const quiz::QuizSession& session, size_t width,
                                                size_t question_lines);
// The outcome block shown under a compact question once answered.
std::vector<tui::Line> quiz_result_lines(const quiz::QuizSession& session);
// The choice letter ("A".."D") a clicked row stands for.
std::optional<char> quiz_choice_from_line(std::string_view plain_text);

}  // namespace kelpyard::pane
