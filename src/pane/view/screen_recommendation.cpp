/*
 * Lays out the card that proposes the next drill. It works out a text width from the pane's size,
 * chooses a headline from the recommendation and quiz state, and then fills the card from top to
 * bottom. On a large pane a progress rail is built as well and joined to the card; otherwise the
 * card is placed alone.
 */
#include "pane/view/screen_recommendation.h"

#include <algorithm>

#include <fmt/core.h>

#include "pane/view/chrome.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using tui::Color;

// The samples split at 3 and 8: 0 to 2 give the first phrase, 3 to 7 the second, and 8 or more the
// third.
std::string_view recommendation_timing_phrase(std::uint64_t n) {
  if (n < 3) return "Short offline rep";
  if (n < 8) return "Fits your recent waits";
  return "Timed to your recent waits";
}

std::vector<Line> recommendation_card_lines(const RecommendationCardInputs& in, std::size_t height,
                                            std::size_t width) {
  // Stands in for a null recommendation, so the code below can read fields without testing. It is
  // static because `rec` refers to it.
  static const recommendation::Recommendation kNone{};
  const recommendation::Recommendation& rec = in.rec ? *in.rec : kNone;
  const bool wide = width >= 96 && height >= 20;
  // Beside the rail, width 96 gives 96 - 29 = 67 columns, and 112 or more gives 83. Alone, the
  // card follows the pane between 42 and 84 columns, so a pane 30 wide is still laid out for 42.
  const std::size_t w = wide ? std::max<std::size_t>(std::min<std::size_t>(width, 112) - 29, 64)
                             : std::min<std::size_t>(std::max<std::size_t>(width, 42), 84);
  const bool quiz = rec.activity == activity::ActivityKind::Quiz;
  std::string headline;
  if (quiz) {
    if ((rec.paused_rep || in.can_start_prepared_quiz) && in.running_quiz_source)
      headline = *in.running_quiz_source;
    else if (!in.quiz_questions.empty())
      headline = in.quiz_questions[in.next_quiz_index % in.quiz_questions.size()].source_label;
    else
      headline = std::string(rec.skill_label);
  } else {
    headline = std::string(rec.title);
  }
  // The headline of a quiz is normally its source, so the title moves down here; other drills have
  // the title above and show the skill.
  const std::string first_item(quiz ? rec.title : rec.skill_label);

  std::vector<Line> card;
  card.emplace_back("ONE GOOD REP", tui::fg(Color::gray).bold());
  card.emplace_back("");
  card.emplace_back(truncate_to_width(headline, w), tui::fg(Color::light_yellow).bold());
  card.emplace_back(std::vector<Span>{
      Span(first_item, tui::fg(Color::white)),
      Span(" · "),
      Span(rec.duration_label(), tui::fg(Color::white)),
      Span(" · "),
      Span(std::string(recommendation_timing_phrase(rec.wait_samples)), tui::fg(Color::dark_gray)),
  });
  card.emplace_back("");
  card.emplace_back(std::vector<Span>{
      Span("Why this rep · ", tui::fg(Color::dark_gray)),
      Span(truncate_to_width(rec.reason, w > 15 ? w - 15 : 0), tui::fg(Color::gray)),
  });
  // The wide form leaves this line out because the rail carries the same figures.
  if (height >= 12 && !wide)
    card.emplace_back(fmt::format("Level {} · {}% · streak {}", in.progress.level, in.progress.level_percent,
                                  in.success_streak),
                      tui::fg(Color::dark_gray));
  // Other notices are not shown on this card. The blank line in their place keeps the key row from
  // moving.
  if (in.notice == kChessClosedNotice || in.notice == kChessRestoreFailedNotice)
    card.emplace_back(truncate_to_width(in.notice, w), tui::fg(Color::yellow).bold());
  else
    card.emplace_back("");
  card.emplace_back(std::vector<Span>{
      Span("Enter", tui::fg(Color::light_yellow).bold()),
      Span(" start  ·  "),
      Span("Tab", tui::fg(Color::gray).bold()),
      Span(" another  ·  "),
      Span("Esc", tui::fg(Color::gray).bold()),
      Span(in.wait_aware ? " " + in.agent_name : std::string(" close")),
  });
  if (!wide) return position_product_lines(std::move(card), height, width);

  const ProgressContext& p = in.progress;
  // A next level at or below the floor would wrap the subtraction, so the span is then 1. With a
  // span of 500 and 120 XP earned, 380 remain; earning the span or more leaves 0.
  const std::uint64_t span = std::max<std::uint64_t>(p.next_level_xp > p.level_floor_xp ? p.next_level_xp - p.level_floor_xp : 0, 1);
  const std::uint64_t to_next = span > p.xp_into_level ? span - p.xp_into_level : 0;
  std::vector<Line> rail;
  rail.emplace_back("");
  rail.emplace_back("PROGRESS", tui::fg(Color::gray).bold());
  rail.emplace_back("");
  rail.emplace_back(fmt::format("Level {} · {}%", p.level, p.level_percent));
  rail.emplace_back(progress_bar_text(p.level_percent, 18));
  rail.emplace_back(fmt::format("{} XP to next level", format_number(to_next)));
  rail.emplace_back(fmt::format("Streak {}", in.success_streak));
  rail.emplace_back("");
  rail.emplace_back("ONE DECISION", tui::fg(Color::dark_gray));
  rail.emplace_back("Enter starts");
  rail.emplace_back("Tab changes the rep");
  return position_focused_lines(supporting_rail_rows(card, w, rail, height), height, width);
}

}  // namespace kelpyard::pane
