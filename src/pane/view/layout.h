// The activity body chosen by pane size: which view of the running typing
// sprint or quiz fills the body, and the three bodies composed here (the
// full-screen typing layout with its rail, the quiz card beside its pack
// rail, the compact quiz list). Pure functions of the session and the pane's
// settings passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/config.h"
#include "pane/app/reward.h"
#include "pane/app/state.h"
#include "drills/quiz.h"
#include "tui/style.h"
#include "drills/typing.h"

namespace kelpyard::pane {

// What the body views read of the pane besides the session.
struct BodyInputs {
  config::LayoutPreset preset = config::LayoutPreset::Normal;
  DrillContext drill_context = DrillContext::standalone;
  bool wait_aware = false;
  std::uint64_t limit_seconds = 30;  // the drill time limit
  std::uint64_t success_streak = 0;
  ProgressContext progress;
  std::string agent_name = "Codex";
  time::MonoInstant now{};
  std::int64_t now_unix = 0;
  bool demo_cursor_at_end = false;  // see ViewSwitches
};

// "Solo practice", "Optional practice", "{agent} working".
std::string drill_context_label(DrillContext context, const std::string& agent_name);

// Exactly `height` rows: the main column beside the rail, each row cut to
// `total_width`.
std::vector<tui::Line> typing_fullscreen_with_rail(const std::vector<tui::Line>& main,
                                                   const std::vector<tui::Line>& rail, std::size_t height,
                                                   std::size_t main_width, std::size_t rail_width, std::size_t gap,
                                                   std::size_t total_width);

std::vector<tui::Line> typing_body_lines(const typing::TypingSession& session, const BodyInputs& in,
                                         std::size_t height, std::size_t width, bool time_up);
std::vector<tui::Line> quiz_body_lines(const quiz::QuizSession& session, const BodyInputs& in, std::size_t height,
                                       std::size_t width);

// The pieces, for tests and the screens that reuse them.
std::vector<tui::Line> typing_fullscreen_lines(const typing::TypingSession& session, const BodyInputs& in,
                                               std::size_t height, std::size_t width);
std::vector<tui::Line> quiz_pack_rail_lines(const quiz::QuizSession& session, const BodyInputs& in);
std::vector<tui::Line> quiz_compact_list_lines(const quiz::QuizSession& session, std::size_t height,
                                               std::size_t width);
// "A-D" for four choices, "A-B" for two; at most "A-D".
std::string quiz_answer_range(const quiz::QuizQuestion& question);

}  // namespace kelpyard::pane
