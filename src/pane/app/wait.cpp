/*
 * Derives the agent's wait state from a hook label, clock readings and settings that the caller
 * passes in. The label becomes a raw class, settle_wait turns that into a settled class held in a
 * WaitTracker, and effective_wait_state weighs the settled class and its change time against
 * snooze, override and delays. Delays are measured on the monotonic clock, snoozes and event times
 * in unix seconds.
 */
#include "pane/app/wait.h"

#include <fmt/core.h>
#include <limits>

#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::pane {

std::string lifecycle_label_text(std::string_view agent, const std::optional<std::string>& event_label,
                                 bool wait_aware) {
  if (!wait_aware) return fmt::format("{}: standalone pane", agent);
  if (event_label) return *event_label;
  return fmt::format("{}: no hook event", agent);
}

WaitClass wait_class_of(std::string_view label) {
  if (label.find("approval needed") != std::string_view::npos) return WaitClass::approval;
  if (label.find("idle") != std::string_view::npos) return WaitClass::idle;
  if (label.find("no hook event") != std::string_view::npos) return WaitClass::idle;
  return WaitClass::working;
}

std::string_view wait_class_name(WaitClass c) {
  switch (c) {
    case WaitClass::working: return "active";
    case WaitClass::approval: return "approval_needed";
    case WaitClass::idle: return "idle";
  }
  return "active";
}

bool elapsed_at_least(time::MonoInstant since, time::MonoInstant now, std::uint64_t ms) {
  // A negative duration cast to unsigned would look like a huge elapsed time, so it is handled
  // first; a zero delay still counts as passed.
  if (now < since) return ms == 0;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return static_cast<std::uint64_t>(elapsed) >= ms;
}

WaitTracker initial_wait_tracker(bool wait_aware, time::MonoInstant now, std::uint64_t collapse_delay_ms) {
  WaitTracker t;
  t.raw = t.settled = wait_aware ? WaitClass::idle : WaitClass::working;
  // As far back as the clock allows: a huge delay must not wrap around.
  auto back = now.time_since_epoch();
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(back).count();
  // With a 1000 ms delay and a clock at 400 ms, changed_at goes back 400 ms to the clock's epoch,
  // not before it.
  std::uint64_t ms = limit > 0 ? std::min<std::uint64_t>(collapse_delay_ms, static_cast<std::uint64_t>(limit)) : 0;
  t.changed_at = now - std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  return t;
}

std::optional<SettleChange> settle_wait(WaitTracker& t, WaitClass raw, time::MonoInstant now,
                                        std::uint64_t collapse_delay_ms) {
  // The time moves only when the raw class differs, so repeated passes with the same label let the
  // delay run out.
  if (raw != t.raw) {
    t.raw = raw;
    t.changed_at = now;
  }
  WaitClass settled = raw;
  // With a 1000 ms delay and idle first seen at 5000 ms, a pass at 5600 stays working and one at
  // 6000 settles to idle. A return to working in between restarts the wait. Approval to idle is
  // not held back.
  if (raw == WaitClass::idle && t.settled == WaitClass::working &&
      !elapsed_at_least(t.changed_at, now, collapse_delay_ms))
    settled = WaitClass::working;
  if (settled == t.settled) return std::nullopt;
  SettleChange change{t.settled, settled};
  t.settled = settled;
  return change;
}

// The first rule that matches wins, so the order of the checks is the priority. Sign-in keeps the
// pane active whatever the label says, and a needed approval shows through both a snooze and a
// collapsed override.
WaitState effective_wait_state(const WaitInputs& in) {
  if (in.sign_in_screen) return WaitState::active;
  bool waiting = false;
  if (in.wait_aware) {
    if (in.label.find("approval needed") != std::string_view::npos) return WaitState::approval_needed;
    waiting = in.label.find("idle") != std::string_view::npos ||
              in.label.find("no hook event") != std::string_view::npos;
  }
  if (snooze_in_force(in.snooze_until, in.now_unix)) return WaitState::snoozed;
  if (in.visibility == Visibility::expanded) return WaitState::active;
  if (in.visibility == Visibility::collapsed) return WaitState::hidden;
  // An idle label counts once the class has settled or the collapse delay has passed since the
  // change, so a short pause does not shrink the pane.
  if (waiting && (in.settled != WaitClass::working ||
                  elapsed_at_least(in.changed_at, in.now, in.collapse_delay_ms)))
    return WaitState::idle;
  // With auto-hide on, the pane opens only when changed_at is expand_delay_ms old; until then it
  // reports idle.
  if (in.wait_aware && in.auto_hide)
    return elapsed_at_least(in.changed_at, in.now, in.expand_delay_ms) ? WaitState::active : WaitState::idle;
  return WaitState::active;
}

std::uint64_t hook_events_threshold(std::uint64_t since_unix, time::MonoInstant since_mono, std::int64_t now_unix,
                                    time::MonoInstant now_mono) {
  const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now_mono - since_mono).count();
  // Where the wall clock would read had nobody set it: its reading at the
  // start and the whole seconds run since, never ahead of an unmoved clock.
  const std::uint64_t expected =
      strings::saturating_add(since_unix, kHookEventsSlack + (ran > 0 ? static_cast<std::uint64_t>(ran) : 0));
  const std::uint64_t now = now_unix > 0 ? static_cast<std::uint64_t>(now_unix) : 0;
  // Say since_unix is 1000 and 60 s have run, so 1062 is expected with the slack of 2. A wall
  // clock at 962 was set back 100 s and the threshold becomes 900. A clock at or ahead of 1062
  // leaves it at 1000.
  const std::uint64_t set_back = expected > now ? expected - now : 0;
  return since_unix > set_back ? since_unix - set_back : 0;
}

bool snooze_in_force(std::optional<std::uint64_t> until, std::int64_t now_unix) {
  if (!until) return false;
  std::uint64_t now = now_unix > 0 ? static_cast<std::uint64_t>(now_unix) : 0;
  return *until > now;
}


std::uint64_t snooze_end(std::int64_t now_unix, std::uint64_t minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t now = now_unix > 0 ? static_cast<std::uint64_t>(now_unix) : 0;
  // Both steps test against the maximum before computing, since unsigned arithmetic would wrap and
  // give a snooze that ends in the past.
  std::uint64_t span = minutes > kMax / 60 ? kMax : minutes * 60;
  return span > kMax - now ? kMax : now + span;
}

Visibility visibility_from_option(std::string_view text) {
  std::string t = unicode::trim(text);
  if (t == "collapsed") return Visibility::collapsed;
  if (t == "expanded") return Visibility::expanded;
  return Visibility::automatic;
}

std::string_view visibility_option_value(Visibility visibility) {
  switch (visibility) {
    case Visibility::expanded: return "expanded";
    case Visibility::collapsed: return "collapsed";
    case Visibility::automatic: break;
  }
  return "auto";
}

}  // namespace kelpyard::pane
