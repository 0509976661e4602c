// What the pane shows once a typing sprint or a quiz question is over: the
// result card with the XP it earned and where progress stands, and the one
// reward line laid into a finished session's own view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "pane/app/reward.h"
#include "drills/quiz.h"
#include "tui/style.h"
#include "drills/typing.h"

namespace kelpyard::pane {

// Cloud backup as the result card reports it.
enum class CloudBackupState : std::uint8_t { off = 0, pending = 1, on = 2 };

struct ResultScreenParams {
  std::size_t height = 0;
  std::size_t width = 0;
  CloudBackupState cloud_backup = CloudBackupState::off;
  bool progress_saved = true;  // false with stats disabled
  bool save_failed = false;    // the notice reports "Progress not saved"
  std::string cloud_failure;   // why the pending backup failed last, one line
  bool beside_agent = false;   // wait-aware: Esc returns to the agent
  std::string agent_name = "Codex";
};

// "Focus improved 40% -> 55%", "Knowledge held steady at 70%", ...
std::string track_result_text(const ResultRewardSummary& summary);
// The colour a screen gives the track sentence.
tui::Color track_trend_color(TrackTrend trend);

// "+{xp} practice XP | ... | rank {} L{} {}%", appended while the body has
// room, otherwise laid over a line near the end. Nothing with max_lines 0.
void append_result_reward_line(std::vector<tui::Line>& lines, std::size_t max_lines,
                               const ResultRewardSummary& summary);

// The result card of a quiz question (`chosen` absent when nobody answered).
std::vector<tui::Line> quiz_result_screen_lines(const quiz::QuizQuestion& question, std::optional<std::size_t> chosen,
                                                const ResultRewardSummary& summary, const ResultScreenParams& params);
// The result card of a typing sprint; its result is taken at `now`.
std::vector<tui::Line> typing_result_screen_lines(const typing::TypingSession& session,
                                                  const ResultRewardSummary& summary, const ResultScreenParams& params,
                                                  time::MonoInstant now);

}  // namespace kelpyard::pane
