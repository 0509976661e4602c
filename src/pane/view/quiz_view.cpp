/*
 * Renders a quiz question as styled terminal rows and maps a clicked row back to its choice
 * letter. The card builder lays out the header, wrapped prompt and lettered choices, then ends
 * with key hints while the question is open or with the outcome once it is answered. A separate
 * outcome block repeats the result with the chosen and correct answers. All of it reads the
 * session without changing it. The hit test parses the text of a choice row, so the row format and
 * the parser have to change together.
 */
#include "pane/view/quiz_view.h"

#include <algorithm>

#include "base/unicode.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

namespace {

using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

Style col(Color c) { return tui::fg(c); }
Style bold(Color c) { return tui::fg(c).bold(); }

std::string_view difficulty_label(typing::Difficulty d) {
  switch (d) {
    case typing::Difficulty::Easy: return "Easy";
    case typing::Difficulty::Medium: return "Medium";
    case typing::Difficulty::Hard: return "Hard";
  }
  return "Easy";
}

// Choice rows index this table directly, so the number of rows drawn must not exceed its length.
const char kLetters[] = {'A', 'B', 'C', 'D'};

}  // namespace

std::vector<Line> quiz_focus_question_rows(const quiz::QuizSession& session, size_t width, size_t question_lines) {
  std::vector<Line> out;
  // The guard keeps the unsigned subtraction from wrapping: width 40 gives 32 columns, while 8 or
  // less gives 0.
  size_t wrap = width > 8 ? width - 8 : 0;
  for (auto& row : wrap_words(session.question.prompt, wrap, question_lines)) {
    if (!row.empty()) out.emplace_back(std::vector<Span>{Span(row, bold(Color::white))});
  }
  return out;
}

std::vector<Line> quiz_focus_card_lines(const quiz::QuizSession& session, size_t width, size_t question_lines,
                                        bool spacious) {
  const auto& q = session.question;
  std::vector<Line> out;

  std::vector<Span> header{
      Span(q.source_label, bold(Color::light_yellow)),
      Span(" · "),
      Span(fmt::format("Question {}/{} · {}", q.number, q.total, difficulty_label(q.difficulty)), col(Color::gray)),
  };
  if (q.source_label == "Your codebase" && q.privacy == quiz::PackPrivacy::LocalOnly) {
    header.emplace_back(" · ");
    header.emplace_back("Agent-explained · evidence current · local only", col(Color::dark_gray));
  }
  out.emplace_back(std::move(header));
  if (spacious) out.emplace_back();

  for (auto& row : quiz_focus_question_rows(session, width, question_lines)) out.push_back(std::move(row));
  if (spacious) out.emplace_back();

  const size_t n = q.choices.size();
  // Capped at four because there are only four letters to label the rows with.
  const size_t shown = std::min<size_t>(n, 4);
  // Clamps a cursor past the end to the last choice: cursor 5 with three choices highlights index
  // 2. The zero case avoids computing n - 1 on an empty list.
  const size_t highlighted = n == 0 ? 0 : std::min(session.cursor, n - 1);
  for (size_t i = 0; i < shown; ++i) {
    std::string_view marker = " ";
    Style style = col(Color::gray);
    // An open question marks only the highlighted row. After an answer the correct row is tested
    // first, so a right pick gets the tick alone and the cross appears only on a wrong pick.
    // Reading chosen here relies on answered() meaning that it holds a value.
    if (!session.answered()) {
      if (i == highlighted) {
        marker = "›";
        style = bold(Color::white);
      }
    } else if (i == q.answer_index) {
      marker = "✓";
      style = bold(Color::light_green);
    } else if (i == *session.chosen) {
      marker = "×";
      style = bold(Color::red);
    }
    // quiz_choice_from_line reads this layout back: optional marker, then the letter standing
    // alone between spaces. Joining the letter to the choice text would stop clicks from
    // resolving.
    std::string text = fmt::format("  {} {}  {}", marker, kLetters[i], q.choices[i]);
    out.emplace_back(std::vector<Span>{Span(pad_to_width(text, width), style)});
  }
  if (spacious) out.emplace_back();

  if (!session.answered()) {
    // Names the last letter actually drawn: three choices give index 2, so the hint reads "A-C".
    // With no choices it falls back to 'A' instead of indexing before the table.
    char last = n == 0 ? 'A' : kLetters[std::min<size_t>(n, 4) - 1];
    out.emplace_back(std::vector<Span>{
        Span(fmt::format("A-{}", last), bold(Color::light_yellow)),
        Span(" answer · "),
        Span("Up/Down", bold(Color::gray)),
        Span(" move · "),
        Span("Enter", bold(Color::light_yellow)),
        Span(" submit · Esc close"),
    });
    return out;
  }
  const bool correct = session.answered_correctly();
  out.emplace_back(std::vector<Span>{
      correct ? Span("correct +1", bold(Color::light_green)) : Span("missed", bold(Color::red)),
      Span(" | "),
      Span("Enter next", bold(Color::light_yellow)),
      Span(" | r retry"),
  });
  // The index check skips this row when the answer index points at no choice.
  if (!correct && q.answer_index < n) {
    size_t cut = width > 12 ? width - 12 : 0;
    out.emplace_back(std::vector<Span>{Span("Correct: ", bold(Color::light_green)),
                                       Span(truncate_to_width(q.choices[q.answer_index], cut))});
  }
  size_t wrap = width > 4 ? width - 4 : 0;
  for (auto& row : wrap_words(q.explanation, wrap, 2)) {
    if (!row.empty()) out.emplace_back(std::vector<Span>{Span(row, col(Color::gray).add(Modifier::italic))});
  }
  return out;
}

// Takes no width, so the rows come out at full length and fitting them to the pane is left to the
// caller.
std::vector<Line> quiz_result_lines(const quiz::QuizSession& session) {
  const auto& q = session.question;
  const bool correct = session.answered_correctly();
  std::vector<Line> out;
  out.emplace_back(std::vector<Span>{correct ? Span("Result: Correct (+1)", bold(Color::light_green))
                                             : Span("Result: Incorrect", bold(Color::red))});
  if (session.answered() && *session.chosen < q.choices.size()) {
    out.emplace_back(std::vector<Span>{
        Span("Your answer: ", bold(Color::yellow)),
        Span(q.choices[*session.chosen], bold(correct ? Color::light_green : Color::red))});
  }
  if (!correct && q.answer_index < q.choices.size()) {
    out.emplace_back(std::vector<Span>{Span("Correct: ", bold(Color::light_green)),
                                       Span(q.choices[q.answer_index], bold(Color::light_green))});
  }
  out.emplace_back(std::vector<Span>{Span(q.explanation, col(Color::light_green))});
  return out;
}

// Decodes to code points first, because the markers take several bytes in UTF-8. For "  › B  text"
// it skips the spaces and the marker, then reads the token "B" and returns 'B'.
std::optional<char> quiz_choice_from_line(std::string_view text) {
  auto cps = unicode::decode(text);
  size_t i = 0;
  while (i < cps.size() && unicode::is_white_space(cps[i])) ++i;
  while (i < cps.size() && (cps[i] == U' ' || cps[i] == U'>' || cps[i] == U'×' || cps[i] == U'›' || cps[i] == U'✓'))
    ++i;
  size_t start = i;
  while (i < cps.size() && !unicode::is_white_space(cps[i])) ++i;
  // The token must be exactly one code point: "A-C" from the hint row has three and is rejected.
  // An empty or blank row gives length 0 and returns here, before cps[start] is read.
  if (i - start != 1) return std::nullopt;
  char32_t c = cps[start];
  if (c >= U'A' && c <= U'D') return static_cast<char>(c);
  return std::nullopt;
}

}  // namespace kelpyard::pane
