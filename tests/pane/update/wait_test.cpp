/*
 * Checks the rules that decide whether the pane is shown, collapsed or snoozed while an agent
 * works or waits. A lifecycle label is sorted into a wait class, settle_wait smooths changes of
 * that class over time, and effective_wait_state combines label, settled class, snooze, visibility
 * and delays into one state. The remaining tests cover the window option texts that carry snooze
 * and visibility, the threshold for hook events, and the tmux commands that collapse or show the
 * pane. Clock readings are passed in as values and tmux is a fake, so no test sleeps or needs a
 * real terminal.
 */
#include "pane/update/wait.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/fake_tmux.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using Cls = WaitClass;

// A fake monotonic clock far from the steady clock's epoch.
const time::MonoInstant kT0 = time::MonoInstant{} + 1000h;
// Tests name instants as offsets from kT0, so the distance between two calls can be read straight
// off the arguments.
time::MonoInstant at(std::chrono::milliseconds ms) { return kT0 + ms; }

// With the last argument true, the event text is used as it stands, or a "no hook event" label is
// built from the agent name. With false the event is ignored, even when there is one, as the third
// check shows.
TEST(LifecycleLabel, ByModeAndEvent) {
  EXPECT_EQ(lifecycle_label_text("Codex", std::string("Codex: working"), true), "Codex: working");
  EXPECT_EQ(lifecycle_label_text("Codex", std::nullopt, true), "Codex: no hook event");
  EXPECT_EQ(lifecycle_label_text("Claude Code", std::string("Claude Code: idle"), false),
            "Claude Code: standalone pane");
}

// The class comes from a case-sensitive search through the label, agent name included. Approval is
// looked for before idle, which is why "idlebot: approval needed" is approval although it contains
// "idle". A label that matches neither, such as the empty one, counts as working.
TEST(WaitClassOf, MatchesTheWholeLabel) {
  struct Case {
    const char* label;
    Cls want;
  } cases[] = {
      {"Codex: approval needed", Cls::approval},
      {"Codex: idle", Cls::idle},
      {"Codex: no hook event", Cls::idle},
      {"Codex: working", Cls::working},
      {"Codex: using tool", Cls::working},
      {"Codex: hook event", Cls::working},
      {"Codex: standalone pane", Cls::working},
      // The agent's name is part of the label.
      {"Idle Bot: working", Cls::working},  // capital I: no match
      {"idlebot: working", Cls::idle},
      {"idlebot: approval needed", Cls::approval},
      {"", Cls::working},
  };
  for (const auto& c : cases) EXPECT_EQ(wait_class_of(c.label), c.want) << c.label;
  // The printed name of working is "active", so it can't be derived from the enumerator's name.
  EXPECT_EQ(wait_class_name(Cls::working), "active");
  EXPECT_EQ(wait_class_name(Cls::approval), "approval_needed");
  EXPECT_EQ(wait_class_name(Cls::idle), "idle");
}

// settle_wait records a raw class change at once but returns a value only when the settled class
// changes. These steps walk one tracker from idle to working and back.
TEST(SettleWait, StartsSettledAndCollapsesAfterTheDelay) {
  WaitTracker t = initial_wait_tracker(true, kT0, 1000);
  EXPECT_EQ(t.raw, Cls::idle);
  EXPECT_EQ(t.settled, Cls::idle);
  // An idle start is already past its collapse delay.
  EXPECT_TRUE(elapsed_at_least(t.changed_at, kT0, 1000));
  // The first argument picks the starting class: true starts idle, false starts working.
  EXPECT_EQ(initial_wait_tracker(false, kT0, 1000).settled, Cls::working);

  // Working settles at once.
  auto c = settle_wait(t, Cls::working, at(0ms), 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->previous, Cls::idle);
  EXPECT_EQ(c->settled, Cls::working);
  EXPECT_EQ(t.changed_at, at(0ms));

  // Idle is held back as working for the collapse delay.
  EXPECT_FALSE(settle_wait(t, Cls::idle, at(5000ms), 1000));
  // The change instant follows the raw class, although the settled class is still working. The
  // collapse delay is measured from here.
  EXPECT_EQ(t.changed_at, at(5000ms));
  // At 5999 ms only 999 ms have passed since the change at 5000 ms. At 6000 ms the full 1000 ms
  // are reached, and the limit itself is enough.
  EXPECT_FALSE(settle_wait(t, Cls::idle, at(5999ms), 1000));
  c = settle_wait(t, Cls::idle, at(6000ms), 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->settled, Cls::idle);
  // The same class again changes nothing and keeps the change instant.
  EXPECT_FALSE(settle_wait(t, Cls::idle, at(9000ms), 1000));
  // The instant is neither the time of settling, 6000 ms, nor that of the latest call, 9000 ms.
  EXPECT_EQ(t.changed_at, at(5000ms));
}

TEST(SettleWait, ApprovalSettlesAtOnceBothWays) {
  WaitTracker t = initial_wait_tracker(true, kT0, 1000);
  settle_wait(t, Cls::working, at(0ms), 1000);
  // Only 10 ms have passed since working began, so the delay of 1000 ms plainly plays no part in
  // entering approval.
  auto c = settle_wait(t, Cls::approval, at(10ms), 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->settled, Cls::approval);
  // From approval, idle needs no delay.
  c = settle_wait(t, Cls::idle, at(20ms), 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->previous, Cls::approval);
  EXPECT_EQ(c->settled, Cls::idle);
}

// A short burst of work must restart the countdown. Idle began at 100 ms, so a delay counted from
// there would already be over at 1200 ms. Because of the working call at 900 ms it runs from 1200
// ms instead: 2100 ms is 900 ms in and still too early, 2200 ms is exactly 1000 ms in.
TEST(SettleWait, WorkingBlipResetsTheCollapseDelay) {
  WaitTracker t = initial_wait_tracker(true, kT0, 1000);
  settle_wait(t, Cls::working, at(0ms), 1000);
  settle_wait(t, Cls::idle, at(100ms), 1000);
  settle_wait(t, Cls::working, at(900ms), 1000);
  EXPECT_FALSE(settle_wait(t, Cls::idle, at(1200ms), 1000));
  EXPECT_FALSE(settle_wait(t, Cls::idle, at(2100ms), 1000));
  EXPECT_TRUE(settle_wait(t, Cls::idle, at(2200ms), 1000));
}

TEST(SettleWait, HugeDelayAtStartDoesNotWrap) {
  // Idle starts with its change instant moved back by the delay. Read as a signed count this delay
  // would be -1, and subtracting it would put the instant after kT0, which the next check rules
  // out.
  WaitTracker t = initial_wait_tracker(true, kT0, std::numeric_limits<std::uint64_t>::max());
  EXPECT_LE(t.changed_at, kT0);
  EXPECT_EQ(t.settled, Cls::idle);
}

// The inputs of a wait-aware pane in auto visibility at kT0 + now_ms, whose
// raw class last changed at kT0.
WaitInputs wi(std::string_view label, Cls settled, std::chrono::milliseconds now_ms) {
  // Fields not set here keep their defaults. The table relies on two of them: auto hide is on, and
  // the expand delay is 2000 ms, as the 1999 ms and 2000 ms rows show.
  WaitInputs in;
  in.wait_aware = true;
  in.label = label;
  // The wall clock used for snoozes is separate from the monotonic one. Snooze values in the table
  // are to be read against this number.
  in.now_unix = 1'000'000;
  in.settled = settled;
  in.changed_at = kT0;
  in.now = kT0 + now_ms;
  return in;
}

// The rows follow the order of precedence: sign-in screen, approval, snooze, the user's own choice
// of visibility, and last the automatic rule built from label, settled class and delays. A row
// that sets two of these at once pins down which one wins.
TEST(EffectiveWaitState, Table) {
  struct Case {
    const char* what;
    WaitInputs in;
    WaitState want;
  };
  // Takes the inputs by value, so a row changes its own copy and the base built by wi is left as
  // it was.
  auto with = [](WaitInputs in, auto f) {
    f(in);
    return in;
  };
  const char* idle = "Codex: idle";
  const char* working = "Codex: working";
  const char* approval = "Codex: approval needed";
  Case cases[] = {
      {"sign-in screen wins over everything",
       with(wi(approval, Cls::approval, 0ms), [](WaitInputs& i) { i.sign_in_screen = true; }), WaitState::active},
      {"approval even while snoozed",
       with(wi(approval, Cls::approval, 0ms), [](WaitInputs& i) { i.snooze_until = 2'000'000; }),
       WaitState::approval_needed},
      {"approval even while expanded by the user",
       with(wi(approval, Cls::approval, 0ms), [](WaitInputs& i) { i.visibility = Visibility::expanded; }),
       WaitState::approval_needed},
      {"snooze in the future",
       with(wi(working, Cls::working, 9000ms), [](WaitInputs& i) { i.snooze_until = 1'000'001; }),
       WaitState::snoozed},
      {"snooze ending this second is over",
       with(wi(working, Cls::working, 9000ms), [](WaitInputs& i) { i.snooze_until = 1'000'000; }),
       WaitState::active},
      {"expanded by the user while idle",
       with(wi(idle, Cls::idle, 0ms), [](WaitInputs& i) { i.visibility = Visibility::expanded; }), WaitState::active},
      {"collapsed by the user while working",
       with(wi(working, Cls::working, 9000ms), [](WaitInputs& i) { i.visibility = Visibility::collapsed; }),
       WaitState::hidden},
      {"settled idle", wi(idle, Cls::idle, 0ms), WaitState::idle},
      {"no hook event counts as waiting", wi("Codex: no hook event", Cls::idle, 0ms), WaitState::idle},
      {"auto hide collapses at once while idle settles", wi(idle, Cls::working, 10ms), WaitState::idle},
      {"without auto hide, stays up during the collapse delay",
       with(wi(idle, Cls::working, 999ms), [](WaitInputs& i) { i.auto_hide = false; }), WaitState::active},
      {"without auto hide, collapses after the collapse delay",
       with(wi(idle, Cls::working, 1000ms), [](WaitInputs& i) { i.auto_hide = false; }), WaitState::idle},
      {"work resumed: held collapsed for the expand delay", wi(working, Cls::working, 1999ms), WaitState::idle},
      {"work resumed: expands after the expand delay", wi(working, Cls::working, 2000ms), WaitState::active},
      {"work resumed without auto hide: expands at once",
       with(wi(working, Cls::working, 0ms), [](WaitInputs& i) { i.auto_hide = false; }), WaitState::active},
      {"configured expand delay",
       with(wi(working, Cls::working, 400ms), [](WaitInputs& i) { i.expand_delay_ms = 500; }), WaitState::idle},
      {"standalone pane: active even with an idle-looking label",
       with(wi("idlebot: standalone pane", Cls::working, 0ms), [](WaitInputs& i) { i.wait_aware = false; }),
       WaitState::active},
      {"standalone pane: approval words don't count",
       with(wi(approval, Cls::working, 0ms), [](WaitInputs& i) { i.wait_aware = false; }), WaitState::active},
      {"standalone pane: snooze still applies",
       with(wi("Codex: standalone pane", Cls::working, 0ms),
            [](WaitInputs& i) {
              // Without wait awareness the label no longer decides, as the two rows above show,
              // but a snooze still does: 1'000'500 is 500 seconds ahead of now_unix.
              i.wait_aware = false;
              i.snooze_until = 1'000'500;
            }),
       WaitState::snoozed},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_wait_state(c.in), c.want) << c.what;
}

// A snooze option is a decimal Unix time with an optional leading plus, and it must lie after now.
// Zero, past times and malformed text all read as no snooze, so a stale option can't hide the
// pane.
TEST(Snooze, OptionValues) {
  constexpr std::int64_t now = 1'000;
  struct Case {
    // An empty optional is an option that isn't set, as opposed to one that is set to empty text.
    // Both give no snooze.
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"2200", 2200},
      {"+2200", 2200},
      {"1001", 1001},
      {"1000", std::nullopt},  // ends now
      {"999", std::nullopt},
      {"0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"-5000", std::nullopt},
      {"12ab", std::nullopt},
      {" 2200", std::nullopt},
      {"18446744073709551616", std::nullopt},  // out of range
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(snooze_until_from_option(c.text, now), c.want) << (c.text ? std::string(*c.text) : "(unset)");
}

TEST(Snooze, InForceAndEnd) {
  EXPECT_FALSE(snooze_in_force(std::nullopt, 10));
  // The comparison is strict: a snooze until 11 holds at 10, and one until 10 is over at 10.
  EXPECT_TRUE(snooze_in_force(11, 10));
  EXPECT_FALSE(snooze_in_force(10, 10));
  // A clock before 1970 reads 0.
  EXPECT_TRUE(snooze_in_force(1, -50));
  // With the clock read as 0, an end of 0 is not later than now, so it isn't in force.
  EXPECT_FALSE(snooze_in_force(0, -50));

  // The length is in minutes: 1000 + 20 * 60 = 2200.
  EXPECT_EQ(snooze_end(1000, 20), 2200u);
  EXPECT_EQ(snooze_end(1000, 0), 1000u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(snooze_end(1000, kMax), kMax);
  // Here the multiplication still fits, giving the maximum minus 15, and it is adding 1000 that
  // would overflow. The line above overflows in the multiplication. Both must stop at the maximum,
  // since a wrapped end would lie in the past.
  EXPECT_EQ(snooze_end(1000, kMax / 60), kMax);
}

// Hook events are read from the pane's start on; a wall clock set back
// meanwhile moves that start back by as much, since the hooks stamp their
// events with the earlier time too.
TEST(HookEventsThreshold, FollowsAWallClockSetBack) {
  constexpr std::int64_t kStart = 1'700'000'002;  // the wall clock at the start
  // The threshold starts a little before the pane does, by kHookEventsSlack.
  constexpr std::uint64_t kSince = kStart - kHookEventsSlack;
  const time::MonoInstant start{std::chrono::hours(1)};
  struct Case {
    // The wall clock is expected to read the start plus ran_s. Only a shortfall moves the
    // threshold: after 3700 s a clock at start + 100 is 3600 s behind, so the threshold drops by
    // 3600. A shortfall larger than the threshold stops at 0 instead of wrapping.
    std::int64_t ran_s;     // monotonic seconds since the start
    std::int64_t now_unix;  // the wall clock then
    std::uint64_t threshold;
  };
  const Case cases[] = {
      {0, kStart, kSince},
      {100, kStart + 100, kSince},             // the clocks agree
      {100, kStart + 101, kSince},             // the start's fraction of a second carried over
      {100, kStart + 99, kSince - 1},          // set back a second
      {100, kStart + 100'000, kSince},         // a clock set forward changes nothing
      {3700, kStart + 100, kSince - 3600},     // set back an hour: events stamped since then count
      {100, -5, 0},                            // set back before 1970
      {-5, kStart, kSince},                    // a monotonic reading before the start counts as the start
  };
  for (const Case& c : cases)
    EXPECT_EQ(hook_events_threshold(kSince, start, c.now_unix, start + std::chrono::seconds(c.ran_s)), c.threshold)
        << c.ran_s << " " << c.now_unix;
}

// Reading trims surrounding whitespace but is case-sensitive, and text it doesn't know means
// automatic. Writing gives the three words that reading accepts.
TEST(Visibility, OptionTextBothWays) {
  EXPECT_EQ(visibility_from_option(" collapsed\n"), Visibility::collapsed);
  EXPECT_EQ(visibility_from_option("expanded"), Visibility::expanded);
  EXPECT_EQ(visibility_from_option("Expanded"), Visibility::automatic);
  EXPECT_EQ(visibility_from_option("auto"), Visibility::automatic);
  EXPECT_EQ(visibility_from_option(""), Visibility::automatic);
  EXPECT_EQ(visibility_option_value(Visibility::automatic), "auto");
  EXPECT_EQ(visibility_option_value(Visibility::expanded), "expanded");
  EXPECT_EQ(visibility_option_value(Visibility::collapsed), "collapsed");
}

using Argv = std::vector<std::string>;

TEST(CollapseAndFocus, ShrinksAndFocusesTheFirstOtherPane) {
  testing::FakeTmux tmux;
  // The reply mixes blank lines, a carriage return and stray spaces, and lists the pane's own id
  // first. Lines therefore have to be trimmed, and empty ones and %7 skipped, before %3 is the
  // first other pane.
  tmux.on({"list-panes"}, "\n%7\r\n  %3 \n%9\n");
  collapse_and_focus_agent(tmux.runner(), "%7", true);
  // The whole call list is compared, so the order counts too: the option is written, the pane
  // shrunk to one row, and only then is the focus moved.
  EXPECT_EQ(tmux.calls, (std::vector<Argv>{
                            {"set-window-option", "-q", "-t", "%7", "@kelpyard-visibility", "collapsed"},
                            {"resize-pane", "-t", "%7", "-y", "1"},
                            {"list-panes", "-t", "%7", "-F", "#{pane_id}"},
                            {"select-pane", "-t", "%3"},
                        }));
}

TEST(CollapseAndFocus, AutoAndNoOtherPane) {
  testing::FakeTmux tmux;
  tmux.on({"list-panes"}, "%7\n");
  collapse_and_focus_agent(tmux.runner(), "%7", false);
  // With false as the last argument the option is written as "auto", which leaves the pane to the
  // automatic rule instead of holding it collapsed.
  EXPECT_EQ(tmux.calls.front(), (Argv{"set-window-option", "-q", "-t", "%7", "@kelpyard-visibility", "auto"}));
  EXPECT_TRUE(tmux.calls_of("select-pane").empty());

  testing::FakeTmux gone;
  gone.unavailable({});
  collapse_and_focus_agent(gone.runner(), "%7", false);
  // The three calls are the option write, the resize and the listing. A failure of one doesn't
  // stop the next, but without a listing there is no pane to select.
  EXPECT_EQ(gone.calls.size(), 3u);  // every step tried, nothing selected
}

TEST(ShownNow, WritesExpandedAndClearsTheSnooze) {
  testing::FakeTmux tmux;
  persist_shown_now(tmux.runner(), "%2");
  // The snooze is cleared by writing "0", which reads back as no snooze, so the option needn't be
  // unset.
  EXPECT_EQ(tmux.calls, (std::vector<Argv>{
                            {"set-window-option", "-q", "-t", "%2", "@kelpyard-visibility", "expanded"},
                            {"set-window-option", "-q", "-t", "%2", "@kelpyard-snooze-until", "0"},
                        }));
}

}  // namespace
}  // namespace kelpyard::pane
