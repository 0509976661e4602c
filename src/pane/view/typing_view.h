// The typing sprint as drawn in the sidecar: the coloured prompt with its
// cursor mark, the compact dock (running strip and result card) and the
// centred focus card. Pure functions of the session, their arguments and the
// instant passed in; they keep nothing between frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pane/app/reward.h"
#include "pane/app/state.h"
#include "pane/view/result_view.h"
#include "tui/style.h"
#include "drills/typing.h"

namespace kelpyard::pane {

// What the screen composition hands the dock.
struct TypingDockInputs {
  std::optional<std::string> cloud_action;  // "S cloud backup", "S retry backup", ...
  std::uint64_t max_seconds = 30;
  std::size_t height = 0;
  std::size_t width = 0;
  std::optional<ResultRewardSummary> reward;
  ProductFlow flow = ProductFlow::in_progress;
  CloudBackupState cloud_status = CloudBackupState::off;
  bool progress_not_saved = false;
  DrillContext drill_context = DrillContext::standalone;
  bool wait_aware = false;
  std::string agent_name = "Codex";
  std::int64_t now_unix = 0;        // the result's timestamp
  bool demo_cursor_at_end = false;  // see ViewSwitches
};

// The sprint lengths offered before the first key: label and seconds ("words"
// is untimed). The views print them; a click on one applies it.
std::span<const std::pair<std::string_view, std::uint64_t>> typing_length_choices();
// Progress as a whole percentage, rounded half away from zero, 0..100.
unsigned typing_progress_percent(const typing::TypingSession& session);
// "{:.0}%" of the accuracy, or "--" before the first key.
std::string typing_accuracy_text(std::optional<double> accuracy);

// Exactly `rows` rows of one-grapheme spans wrapped at `width` columns and
// scrolled to keep the cursor's row in view; a typing-demo render past
// halfway puts the cursor at the prompt's end.
std::vector<tui::Line> typing_styled_prompt_rows(const typing::TypingSession& session, std::size_t width,
                                                 std::size_t rows, bool demo_cursor_at_end = false);
std::vector<tui::Line> trim_empty_typing_prompt_rows(std::vector<tui::Line> rows);
std::string typing_remaining_time_text(const typing::TypingSession& session, std::uint64_t limit_seconds,
                                       typing::MonoInstant now);
tui::Line typing_dock_two_sided_line(const tui::Line& left, const tui::Line& right, std::size_t width,
                                     std::size_t indent);
tui::Line typing_dock_controls_line(bool wait_aware, std::size_t width, std::size_t indent, bool result);
// Exactly `inputs.height` lines.
std::vector<tui::Line> typing_dock_lines(const typing::TypingSession& session, const TypingDockInputs& inputs,
                                         typing::MonoInstant now);
// Exactly `height` lines.
// `now_unix` stamps the result the quality line scores.
std::vector<tui::Line> typing_focus_lines(const typing::TypingSession& session, bool time_up, std::size_t height,
                                          std::size_t width, typing::MonoInstant now, std::int64_t now_unix = 0,
                                          bool demo_cursor_at_end = false);

}  // namespace kelpyard::pane
