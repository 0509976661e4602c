// The user lab (`kelpyard e2e --user-lab`): a synthetic first-time user who
// starts the sidecar in throw-away tmux sessions, looks only at what the panes
// show and acts only through what the screen offers (visible shortcuts and
// clicks on visible text). Each step is recorded as an observation with a
// verdict and a friction severity; a failed step is friction, not an error,
// so the lab goes on and reports every step at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "e2e/user_lab_report.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The input files written for one run.
struct UserLabFixtures {
  std::string typing_deck;  // "user-lab-typing.json"
  std::string quiz_deck;    // "user-lab-quiz.json"
  std::string chess_pack;   // "user-lab-chess.json"
  fs::path event_file;      // "active-events.tsv"
};

// What a scenario hands over for one step; every text is the caller's.
struct UserLabObservation {
  std::string_view scenario;  // lower-case words joined by "-"
  std::string_view task;
  std::string_view action;    // the visible affordance used
  std::string_view expected;
  std::string_view actual;
  std::vector<std::string_view> notes;
  std::string_view capture;   // the pane text of the verdict, unsanitized
  uint8_t severity = 0;       // friction, 0 to 5
  bool passed = false;
};

// The record of one run, passed to every scenario.
struct UserLabRun {
  fs::path captures_dir;  // output directory / "user-lab-captures"
  std::vector<UserLabEvent> events;

  // Writes the step's three capture files (text, ASCII, SVG; all sanitized),
  // then appends its event. On a write error nothing is appended.
  Status observe(const UserLabObservation& observation);
};

// The typing deck, quiz deck and chess pack in "user-lab-inputs", the
// agent-at-work event file beside them, and an installed table profile of an
// unsupported version in the isolated data directory.
Result<UserLabFixtures> write_user_lab_fixtures(const fs::path& scratch_dir);

// The scenarios; each opens and closes its own tmux session.
Status user_lab_games_and_typing_flow(const fs::path& exe, const UserLabFixtures& fixtures, UserLabRun& run);
Status user_lab_poker_click_and_profiles_flow(const fs::path& exe, UserLabRun& run);
Status user_lab_chess_click_flow(const fs::path& exe, const UserLabFixtures& fixtures, UserLabRun& run);
Status user_lab_recovery_flow(const fs::path& exe, std::string_view typing_deck, UserLabRun& run);
Status user_lab_minimized_flow(const fs::path& exe, std::string_view quiz_deck, UserLabRun& run);

}  // namespace kelpyard::e2e
