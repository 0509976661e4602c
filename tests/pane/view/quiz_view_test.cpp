/*
 * Checks how a multiple-choice question is turned into text rows, both as a card before and after
 * an answer and as a separate outcome block. Each test builds a question with one helper, wraps it
 * in a session, in some tests sends one letter key to answer it, and then compares the drawn rows
 * with literal text. Width, the limit on prompt rows and the spacing flag vary between tests, so
 * cuts, wraps and blank rows can be told apart. The last test goes the other way and reads a
 * choice letter back out of a drawn row.
 */
#include "pane/view/quiz_view.h"

#include <gtest/gtest.h>

#include "pane/view/text_layout.h"

namespace kelpyard::pane {
namespace {

using quiz::QuizQuestion;
using quiz::QuizSession;

// The right answer is index 1, so B is correct in each test and callers must pass at least two
// choices. No difficulty is set here, so the "Easy" in the expected headers is what an untouched
// question shows.
QuizQuestion question(std::vector<std::string> choices) {
  QuizQuestion q;
  q.id = "p/q";
  q.source_label = "Git Safety";
  q.prompt = "Which command shows staged changes?";
  q.choices = std::move(choices);
  q.answer_index = 1;
  q.explanation = "It compares the index with HEAD.";
  q.number = 9;
  q.total = 10;
  return q;
}

// Joins the spans of each line and keeps trailing blanks, so padding is compared too. Styles are
// lost here; tests that check colour look at the lines themselves.
std::vector<std::string> rows(const std::vector<tui::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_plain_text(l));
  return out;
}

TEST(QuizView, UnansweredCardRowByRow) {
  QuizSession s(question({"git diff", "git diff --cached"}), time::mono_now());
  s.cursor = 7;  // beyond the last choice: the last row is highlighted
  // Answer rows are padded to the 30 columns of the card: "    A  git diff" is 15 wide and gets 15
  // blanks. The header is 33 wide and stays whole, so the card width does not bound each row.
  EXPECT_EQ(rows(quiz_focus_card_lines(s, 30, 2, false)),
            (std::vector<std::string>{
                "Git Safety · Question 9/10 · Easy",
                "Which command shows",
                "staged changes?",
                "    A  git diff               ",
                "  › B  git diff --cached      ",
                "A-B answer · Up/Down move · Enter submit · Esc close",
            }));
}

TEST(QuizView, WrongAnswerShowsMarksCorrectionAndExplanation) {
  auto t0 = time::mono_now();
  // Five choices are given but four rows are expected: the card stops at D, and "git blame" is not
  // drawn.
  QuizSession s(question({"git diff", "git diff --cached", "git log", "git show", "git blame"}), t0);
  s.handle_key(tui::KeyEvent::character('c'), 30, t0);
  // The true flag adds the blank rows around the prompt and below the choices. The limit of one
  // prompt row drops "changes?", which would have wrapped to a second row.
  auto lines = quiz_focus_card_lines(s, 40, 1, true);
  EXPECT_EQ(rows(lines), (std::vector<std::string>{
                             "Git Safety · Question 9/10 · Easy",
                             "",
                             "Which command shows staged",
                             "",
                             "    A  git diff                         ",
                             "  ✓ B  git diff --cached                ",
                             "  × C  git log                          ",
                             "    D  git show                         ",
                             "",
                             "missed | Enter next | r retry",
                             "Correct: git diff --cached",
                             "It compares the index with HEAD.",
                         }));
  // With the blank rows counted, A is on row 4, so rows 5 and 6 are the right answer B and the
  // wrongly picked C.
  EXPECT_EQ(lines[5].spans[0].style, tui::fg(tui::Color::light_green).bold());
  EXPECT_EQ(lines[6].spans[0].style, tui::fg(tui::Color::red).bold());
}

TEST(QuizView, RightAnswerAndResultBlock) {
  auto t0 = time::mono_now();
  auto q = question({"git diff", "git diff --cached"});
  q.explanation = "";
  QuizSession s(q, t0);
  s.handle_key(tui::KeyEvent::character('b'), 30, t0);
  auto card = rows(quiz_focus_card_lines(s, 30, 2, false));
  // An empty explanation adds no row to the card, which ends with the outcome, while the result
  // block below keeps an empty row for it.
  EXPECT_EQ(card.back(), "correct +1 | Enter next | r retry");
  EXPECT_EQ(rows(quiz_result_lines(s)),
            (std::vector<std::string>{"Result: Correct (+1)", "Your answer: git diff --cached", ""}));
}

// Answer rows are cut at the card width with their prefix, the correct-answer
// text at width - 12, and the explanation keeps at most two wrapped lines.
TEST(QuizView, LongTextsAreCutToTheCard) {
  auto t0 = time::mono_now();
  auto q = question({"a choice far too long for the card", "the right choice is also long"});
  q.explanation = "one two three four five six seven eight nine ten eleven twelve";
  QuizSession s(q, t0);
  s.handle_key(tui::KeyEvent::character('a'), 30, t0);
  // The prefix such as "  × A  " takes 7 of the 24 columns and leaves 17 for the choice. The
  // correct answer gets 24 - 12 = 12 columns, "the right ch", and the words from "nine" on fall
  // outside the two explanation rows.
  EXPECT_EQ(rows(quiz_focus_card_lines(s, 24, 1, false)), (std::vector<std::string>{
                                                               "Git Safety · Question 9/10 · Easy",
                                                               "Which command",
                                                               "  × A  a choice far too ",
                                                               "  ✓ B  the right choice ",
                                                               "missed | Enter next | r retry",
                                                               "Correct: the right ch",
                                                               "one two three four",
                                                               "five six seven eight",
                                                           }));
  // The outcome block is not cut: the caller fits it.
  EXPECT_EQ(rows(quiz_result_lines(s)), (std::vector<std::string>{
                                            "Result: Incorrect",
                                            "Your answer: a choice far too long for the card",
                                            "Correct: the right choice is also long",
                                            "one two three four five six seven eight nine ten eleven twelve",
                                        }));
}

TEST(QuizView, CodebaseProvenanceTagOnlyForLocalCodebaseQuestions) {
  auto q = question({"a", "b"});
  q.source_label = "Your codebase";
  q.privacy = quiz::PackPrivacy::LocalOnly;
  QuizSession s(q, time::mono_now());
  EXPECT_EQ(rows(quiz_focus_card_lines(s, 30, 1, false))[0],
            "Your codebase · Question 9/10 · Easy · Agent-explained · evidence current · local only");
  q.privacy = quiz::PackPrivacy::Public;
  // A second session is built after the privacy change, so the same label without the tag shows
  // that the tag depends on the privacy and not on the label alone.
  QuizSession pub(q, time::mono_now());
  EXPECT_EQ(rows(quiz_focus_card_lines(pub, 30, 1, false))[0], "Your codebase · Question 9/10 · Easy");
}

TEST(QuizView, ChoiceFromLine) {
  // A marker may stand before the letter, which must be a capital from A to D. "A-D answer" gives
  // nothing because a dash follows the letter, while "A question" does give A, so a caller that
  // passes prompt rows gets a choice from such text.
  const std::pair<const char*, std::optional<char>> cases[] = {
      {"  › B  git diff", 'B'},  {"  ✓ A  x", 'A'},   {"  × D  y", 'D'},      {"    C  z", 'C'},
      {"A-D answer · Up/Down", std::nullopt},        {"  a lower", std::nullopt}, {"A question", 'A'},
      {"  E  nope", std::nullopt}, {"", std::nullopt}, {"> B", 'B'},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quiz_choice_from_line(text), want) << text;
}

}  // namespace
}  // namespace kelpyard::pane
