// The recommendation loop walked as a user would while a fake agent works: a
// typing sprint from the recommendation, a truthful result, the quiz it
// recommends next, Tab until a concrete chess drill is offered, that drill in
// the full-screen chess window, back to the untouched split, and back to the
// agent. Five stages are kept as public captures, the walk as one transcript.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::e2e {

// What the typing stage types: the prompt as the sidecar shows it, and an
// optional pause between its first character and the rest (a realistic speed).
struct TypingPlan {
  std::string text;
  std::optional<std::chrono::milliseconds> pause;
};

Status tmux_recommendation_loop_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                     std::string_view typing_deck_file, std::string_view quiz_file,
                                     std::string_view chess_file, const std::filesystem::path& event_file,
                                     const TypingPlan& plan,
                                     const std::optional<std::filesystem::path>& reports_dir = std::nullopt);

// Writes "{stem}.txt" and "{stem}.svg" when the capture passes the public
// proof text rules (declared with those rules as well).
Status write_public_capture(const std::filesystem::path& output_dir, std::string_view stem, std::string_view title,
                            std::string_view captured);

}  // namespace kelpyard::e2e
