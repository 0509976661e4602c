/*
 * Drives a poker sidecar through tmux in two separate flows and checks its answers against what
 * the driver works out itself. The review flow generates the same drill as the sidecar, predicts
 * the grade of an action, plays it and compares the review on screen. The timeout flow measures
 * time around a pause, then lets the clock run out and tests what the locked spot still accepts.
 * Both run inside with_poker_pane, which owns the session, and both write their report only after
 * the checks have passed.
 */
#include "e2e/flows_poker.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/interactive.h"
#include "e2e/predicates.h"
#include "e2e/smoke.h"
#include "poker/drill.h"
#include "poker/question.h"
#include "poker/table.h"
#include "base/strings.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using poker::PokerDecisionGrade;

using strings::contains;
// Only the capture is lowered, so the part must be passed in lower case; a capital letter in it
// could not match.
bool lower_contains(const std::string& capture, std::string_view part) {
  return contains(ascii_lower(capture), part);
}

std::string optional_debug(std::optional<uint64_t> n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}

// Runs `walk` in a poker sidecar session and always keeps the failure captures
// and kills the session afterwards.
template <typename Walk>
Status with_poker_pane(const fs::path& exe, const fs::path& output_dir, std::string_view name,
                       const std::vector<std::string>& args, Walk walk) {
  const std::string session = flow_session_name(name);
  // The steps run in a lambda called on the spot, so an early return by KY_TRY leaves only the
  // lambda and control still reaches the cleanup below.
  Status outcome = [&]() -> Status {
    std::string pane =
        KY_TRY(create_interactive_tmux_pane(session, pane_command(exe, args, std::nullopt), standard_pane_size()));
    KY_TRY(wait_for_sidecar_frame(pane));
    return walk(pane);
  }();
  // Must come before the kill, since a failure capture needs the session to be there.
  persist_tmux_failure(output_dir, name, session, outcome);
  kill_tmux_session(session);
  return outcome;
}

bool active_spot(const std::string& c) {
  // The number is required because the review flow derives the drill from it; a frame drawn
  // without one keeps the wait going.
  return lower_contains(c, "poker") && !poker_capture_shows_review(c) && poker_spot_number(c).has_value();
}
// Asks for no spot number, unlike active_spot, so a retry that loses its number is reported as a
// changed spot rather than as a wait without result.
bool retry_active(const std::string& c) { return lower_contains(c, "poker") && !poker_capture_shows_review(c); }
bool review(const std::string& c) { return poker_capture_shows_review(c); }

std::string grade_list(const std::vector<PokerDecisionGrade>& grades) {
  std::string out = "[";
  for (size_t i = 0; i < grades.size(); ++i) {
    if (i) out += ", ";
    out += poker_grade_debug_name(grades[i]);
  }
  return out + "]";
}

}  // namespace

// Plays spot after spot until an optimal, an acceptable and a major-mistake answer have each been
// reviewed on screen. One spot covers at most one grade, so at least three are needed; the loop
// gives up after 128.
Status tmux_poker_review_matrix_flow(const fs::path& exe, const fs::path& output_dir) {
  const std::vector<std::string> args = {"pane", "--activity", "poker", "--no-stats", "--poker-mode",
                                         "exploit-decision"};
  return with_poker_pane(exe, output_dir, "poker-review-matrix", args, [&](const std::string& pane) -> Status {
    std::vector<PokerDecisionGrade> to_cover = {PokerDecisionGrade::optimal, PokerDecisionGrade::acceptable,
                                                PokerDecisionGrade::major_mistake};
    bool retry_checked = false;
    std::string transcript;
    // Must describe the same drill settings as the sidecar's command line, above all the mode. If
    // the two drift apart, the driver generates other questions and its predicted grades mean
    // nothing.
    poker::PokerTrainerOptions options{"default_1_3_live", poker::builtin_default_table(),
                                       poker::PokerMode::exploit_decision};
    for (int iteration = 0; iteration < 128; ++iteration) {
      std::string active = KY_TRY(wait_for_capture(pane, active_spot));
      uint64_t n = poker_spot_number(active).value_or(0);
      // The sidecar shows drill counter n - 1 as "Spot n", always with seed 0.
      poker::PokerDrill drill = poker::generate_drill_with_options(0, n == 0 ? 0 : n - 1, options);
      const auto& drill_options = drill.question.options;
      // Also guards the fallback below, which takes the first option and would be undefined on an
      // empty list.
      if (drill_options.empty()) return fail("poker QA drill had no visible action");
      const poker::PokerShortcutOption* chosen = nullptr;
      std::optional<PokerDecisionGrade> expected;
      // Takes the first option whose grade is still open. If optimal is already covered and the
      // options grade as optimal, then major mistake, the second one is played.
      for (const auto& option : drill_options) {
        if (option.answer.kind != poker::PokerAnswer::Kind::action) continue;
        PokerDecisionGrade grade = drill.evaluate_action(option.answer.action).grade;
        if (std::find(to_cover.begin(), to_cover.end(), grade) != to_cover.end()) {
          chosen = &option;
          expected = grade;
          break;
        }
      }
      // No option helps here, so the first is played just to move on. The expected grade stays
      // empty, and the review is then not compared with any grade.
      if (!chosen) chosen = &drill_options.front();
      const std::string shortcut(1, chosen->shortcut);

      transcript += fmt::format("\n--- poker spot {} active ---\n{}", n, active);
      KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal(shortcut)));
      std::string reviewed = KY_TRY(wait_for_capture(pane, review));
      if (expected) {
        if (!poker_capture_matches_grade(reviewed, *expected))
          return failf("poker review matrix expected {} at spot {}\n{}", poker_grade_label(*expected), n, reviewed);
        // Removed only after the screen has shown the predicted grade, so the list holds what is
        // still unproven.
        std::erase(to_cover, *expected);
      }
      transcript += fmt::format("\n--- poker spot {} review ---\n{}", n, reviewed);

      if (iteration == 0 && !retry_checked) {
        retry_checked = true;
        KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("r")));
        std::string retried = KY_TRY(wait_for_capture(pane, retry_active));
        auto found = poker_spot_number(retried);
        // An optional without a value differs from any number, so a retry screen with no spot
        // number fails here as well.
        if (found != n)
          return failf("poker retry changed deterministic spot {} -> {}\n{}", n, optional_debug(found), retried);
        transcript += fmt::format("\n--- poker retry active ---\n{}", retried);
        // The same key on the same deterministic spot has to earn the same grade again.
        KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal(shortcut)));
        std::string again = KY_TRY(wait_for_capture(pane, review));
        if (expected && !poker_capture_matches_grade(again, *expected))
          return failf("poker retry changed the decision grade\n{}", again);
      }

      KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("n")));
      std::string next = KY_TRY(wait_for_capture(pane, active_spot));
      uint64_t m = poker_spot_number(next).value_or(0);
      // The wait above accepts any active spot, so this comparison is what proves that n moved on.
      // The next pass of the loop then starts from the spot now on screen.
      if (m == n) return failf("poker next retained deterministic spot {}\n{}", n, next);
      transcript += fmt::format("\n--- poker spot {} next ---\n{}", m, next);

      // Tested after the step to the next spot, so the last covered grade gets its next check and
      // transcript entry too.
      if (to_cover.empty())
        return write_capture(output_dir, "poker-review-matrix",
                             "KelpYard poker decision-grade, retry, and next matrix", transcript);
    }
    return failf("poker review matrix did not cover required grades: {}", grade_list(to_cover));
  });
}

Status tmux_poker_timeout_pause_flow(const fs::path& exe, const fs::path& output_dir) {
  const std::vector<std::string> args = {"pane",         "--activity",       "poker",         "--no-stats",
                                         "--poker-mode", "preflop-decision", "--max-seconds", "2"};
  return with_poker_pane(exe, output_dir, "poker-timeout-pause", args, [&](const std::string& pane) -> Status {
    std::string active = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
      return lower_contains(c, "poker") && lower_contains(c, "profiles");
    }));
    auto timer = poker_timer_state(active);
    if (!timer) return fail("poker timeout flow did not expose its active timer");
    const uint64_t before = timer->remaining_seconds;

    // The clock runs while the driver opens and closes the overlay; on a loaded
    // machine that can take whole seconds, which the comparison allows for. The
    // overlay itself stays open longer than the drill's whole limit, so a clock
    // that ran on behind it would be at zero whatever the allowance.
    using Clock = std::chrono::steady_clock;
    // Taken before the key is sent, so the time until the overlay shows counts as time in which
    // the clock may run. The pause with the overlay open is left out, and a second measurement
    // from Escape to the resumed screen is added.
    const Clock::time_point sampled = Clock::now();
    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("p")));
    std::string overlay =
        KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) { return contains(c, "Poker Tables"); }));
    Clock::duration outside = Clock::now() - sampled;
    pause_ms(2300);
    const Clock::time_point closing = Clock::now();
    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Key("Escape")));
    std::string resumed = KY_TRY(wait_for_visible_capture(pane, [](const std::string& c) {
      return lower_contains(c, "poker") && !lower_contains(c, "time expired") && !contains(c, "Poker Tables");
    }));
    outside += Clock::now() - closing;
    // The displayed seconds may also tick once just after the sample was drawn.
    const uint64_t allowance = static_cast<uint64_t>(
        std::chrono::ceil<std::chrono::seconds>(outside).count());
    auto resumed_timer = poker_timer_state(resumed);
    if (!resumed_timer) return fail("poker timeout flow did not expose its resumed timer");
    const bool idle_machine = allowance <= 1;
    // The first test rejects a clock that gained time and also keeps the unsigned subtraction from
    // wrapping. With 2 seconds before and 1 after, an allowance of 1 demands equality and fails,
    // while an allowance of 2 accepts the drop of 1.
    if (resumed_timer->remaining_seconds > before ||
        (idle_machine ? resumed_timer->remaining_seconds != before
                      : before - resumed_timer->remaining_seconds > allowance))
      return failf("poker timer changed while the profile overlay was open: before={} after={}\n{}", before,
                   resumed_timer->remaining_seconds, resumed);

    // Longer than the whole limit of 2 seconds, so whatever was left on the clock has run out.
    pause_ms(2300);
    std::string timed_out = KY_TRY(wait_for_capture(pane, poker_timeout_capture_is_locked));
    auto spot = poker_spot_number(timed_out);
    if (!spot) return fail("poker timeout did not expose a deterministic spot identity");
    const uint64_t s = *spot;

    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("c")));
    // The right result is that nothing changes, so there is no new text to wait for; the key gets
    // a fixed moment to take effect and a single capture is judged.
    pause_ms(250);
    std::string rejected = KY_TRY(capture_pane(pane));
    if (!poker_timeout_capture_is_locked(rejected) || poker_spot_number(rejected) != s ||
        poker_capture_shows_review(rejected))
      return failf("poker timeout accepted a late answer or changed state\n{}", rejected);

    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("r")));
    // Retry must lift the lock on the same spot: no expiry message, no review, and the number
    // unchanged.
    std::string retry = KY_TRY(wait_for_capture(pane, [&](const std::string& c) {
      return lower_contains(c, "poker") && !lower_contains(c, "time expired") && !poker_capture_shows_review(c) &&
             poker_spot_number(c) == s;
    }));
    // The retried spot must have a running clock of its own, so it is left to expire a second time
    // before next is tried from the locked state.
    pause_ms(2300);
    std::string retry_timed_out = KY_TRY(wait_for_capture(pane, poker_timeout_capture_is_locked));
    if (poker_spot_number(retry_timed_out) != s)
      return failf("retried poker spot changed before next\n{}", retry_timed_out);

    KY_TRY_VOID(send_key(pane, TmuxKeyInput::Literal("n")));
    std::string next = KY_TRY(wait_for_capture(pane, [&](const std::string& c) {
      auto n = poker_spot_number(c);
      return lower_contains(c, "poker") && !lower_contains(c, "time expired") && !poker_capture_shows_review(c) &&
             n.has_value() && *n != s;
    }));

    // The yes lines are constant text and hold because every check above has returned early on
    // failure; only the seconds come from a measurement, the clock as read before the overlay
    // opened.
    std::string report = fmt::format(
        "overlay preserved timer: yes ({}s)\ntimeout answers locked: yes\nlate answer rejected: yes\n"
        "retry kept spot: yes\nnext advanced spot: yes\n\n=== active ===\n{}\n=== overlay ===\n{}\n"
        "=== resumed ===\n{}\n=== timed out ===\n{}\n=== rejected answer ===\n{}\n=== retry same spot ===\n{}\n"
        "=== retry timed out ===\n{}\n=== next spot ===\n{}",
        before, active, overlay, resumed, timed_out, rejected, retry, retry_timed_out, next);
    return write_capture(output_dir, "poker-timeout-pause", "KelpYard poker timeout pause and recovery", report);
  });
}

}  // namespace kelpyard::e2e
