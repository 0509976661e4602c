// The agent wait state as plain rules: what a hook label says about the agent
// (working, waiting for approval, idle), how that class settles with the
// configured collapse delay, the snooze time carried by the window option, and
// the effective state that sizes the pane. PaneApp feeds these its fields once
// per pass; nothing here reads a clock or runs tmux on its own, except the two
// tmux helpers at the end, which take a runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "pane/app/state.h"

namespace kelpyard::pane {

// The label text: the backend's label as given, "{agent}: no hook event" when
// there is none, or "{agent}: standalone pane" without --wait-aware.
std::string lifecycle_label_text(std::string_view agent, const std::optional<std::string>& event_label,
                                 bool wait_aware);

// Matched on the whole label, in this order: "approval needed", then "idle"
// or "no hook event"; anything else is working.
WaitClass wait_class_of(std::string_view label);
// Telemetry names: "active", "approval_needed", "idle".
std::string_view wait_class_name(WaitClass c);

// The raw and settled classes and when the raw class last changed.
struct WaitTracker {
  WaitClass raw = WaitClass::working;
  WaitClass settled = WaitClass::working;
  time::MonoInstant changed_at{};
};

// The start state: idle with --wait-aware (working without), changed one
// collapse delay ago so that an idle start settles at once.
WaitTracker initial_wait_tracker(bool wait_aware, time::MonoInstant now, std::uint64_t collapse_delay_ms);

struct SettleChange {
  WaitClass previous;
  WaitClass settled;
};

// One pass of the settle rule: working turns idle only after the raw class
// has been idle for the collapse delay; every other change settles at once.
// Returns the change of the settled class, if any.
std::optional<SettleChange> settle_wait(WaitTracker& t, WaitClass raw, time::MonoInstant now,
                                        std::uint64_t collapse_delay_ms);

// True when at least `ms` has passed from `since` to `now` (a clock that went
// backwards counts as no time).
bool elapsed_at_least(time::MonoInstant since, time::MonoInstant now, std::uint64_t ms);

// Everything the effective state depends on.
struct WaitInputs {
  bool sign_in_screen = false;
  bool wait_aware = false;
  std::string_view label;
  std::optional<std::uint64_t> snooze_until;  // unix seconds
  std::int64_t now_unix = 0;
  Visibility visibility = Visibility::automatic;
  WaitClass settled = WaitClass::working;
  time::MonoInstant changed_at{};
  time::MonoInstant now{};
  bool auto_hide = true;
  std::uint64_t expand_delay_ms = 2000;
  std::uint64_t collapse_delay_ms = 1000;
};

WaitState effective_wait_state(const WaitInputs& in);

// ---- hook events
// Hook events stamped up to this many seconds before the pane's start still count.
inline constexpr std::uint64_t kHookEventsSlack = 2;
// The oldest hook event time the pane reads: `since_unix`, the wall clock at
// `since_mono` less kHookEventsSlack, moved back by as much as the wall clock
// has since been set back, because the hooks stamp the events written after
// such a step with the earlier time.
std::uint64_t hook_events_threshold(std::uint64_t since_unix, time::MonoInstant since_mono, std::int64_t now_unix,
                                    time::MonoInstant now_mono);

// ---- snooze
// A snooze is in force while its end lies after the current unix second (a
// clock before 1970 reads 0).
bool snooze_in_force(std::optional<std::uint64_t> until, std::int64_t now_unix);
// now + minutes * 60, saturating.
std::uint64_t snooze_end(std::int64_t now_unix, std::uint64_t minutes);

// ---- visibility override
// Trimmed "collapsed" or "expanded"; anything else is automatic.
Visibility visibility_from_option(std::string_view text);
// "auto", "expanded", "collapsed".
std::string_view visibility_option_value(Visibility visibility);

}  // namespace kelpyard::pane
