/*
 * Covers how the pane picks its height and makes tmux follow. Pure functions turn option text,
 * wait state and preset into rows, while the others send commands through a runner, here a
 * FakeTmux that answers by command prefix and logs its calls for comparison. Unreadable input
 * falls back to a default, whereas a computed height that is too small becomes 1. In height_step,
 * the memo carries the applied height from one pass to the next.
 */
#include "pane/update/height.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/fake_tmux.h"

namespace kelpyard::pane {
namespace {

using config::LayoutPreset;
using Argv = std::vector<std::string>;

TEST(ActiveRows, OptionOrLauncherValue) {
  // A leading plus is accepted, but the whole text must be a number, so "12 rows" is not read as
  // 12. Zero, negatives and 70000, which is above the uint16_t maximum of 65535, give the
  // launcher's value.
  struct Case {
    std::optional<std::string> option;
    std::uint16_t want;
  } cases[] = {
      {"+12", 12}, {"14", 14}, {"0", 10}, {"70000", 10}, {"", 10}, {"12 rows", 10}, {"-3", 10}, {std::nullopt, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(active_rows_from(c.option, 10), c.want) << c.option.value_or("(unset)");
  EXPECT_EQ(active_rows_from(std::nullopt, 16), 16);
}

TEST(HeightTarget, ByStateAndLayout) {
  EXPECT_EQ(height_target(WaitState::active, 14, 1), 14);
  for (auto s : {WaitState::approval_needed, WaitState::idle, WaitState::hidden, WaitState::snoozed})
    EXPECT_EQ(height_target(s, 14, 1), 1);
  EXPECT_EQ(height_target(WaitState::idle, 14, 3), 3);
  // A height of 0 is lifted to 1, both for the resting states and for active in the next check.
  EXPECT_EQ(height_target(WaitState::idle, 14, 0), 1);
  EXPECT_EQ(height_target(WaitState::active, 0, 1), 1);

  // A typing sprint with 14 active rows: 7 in normal, 10 in large; fewer stay.
  EXPECT_EQ(cap_typing_rows(14, LayoutPreset::Normal), 7);
  EXPECT_EQ(cap_typing_rows(14, LayoutPreset::Compact), 7);
  EXPECT_EQ(cap_typing_rows(14, LayoutPreset::Large), 10);
  // Compact shares the limit of 7 with Normal, and Full shares the limit of 10 with Large.
  EXPECT_EQ(cap_typing_rows(24, LayoutPreset::Full), 10);
  EXPECT_EQ(cap_typing_rows(5, LayoutPreset::Normal), 5);
}

// Runs one height step against a fake tmux whose pane reports `after` rows
// once resized (absent: the query fails).
struct Step {
  const char* what;
  // The height last applied. When empty, a resize is sent even if the reported height already
  // equals the target.
  std::optional<std::uint16_t> memo;
  std::optional<std::uint16_t> reported;  // this pass's height, before the step
  bool resize_fails;
  std::optional<std::uint16_t> after;
  std::uint16_t target;
  bool want_resize;
  std::optional<std::uint16_t> want_memo;
};

TEST(HeightStep, Table) {
  Step steps[] = {
      {"memo matches and tmux agrees: nothing runs", 10, 10, false, 10, 10, false, 10},
      {"memo matches, height unknown: nothing runs", 10, std::nullopt, false, 10, 10, false, 10},
      {"memo matches, someone resized the pane", 10, 12, false, 10, 10, true, 10},
      {"no memo: resize even when the height looks right", std::nullopt, 10, false, 10, 10, true, 10},
      {"target changed", 10, 10, false, 1, 1, true, 1},
      {"resize fails: memo unchanged", 10, 10, true, 10, 1, true, 10},
      {"window too small: retried next pass", std::nullopt, 5, false, 8, 10, true, std::nullopt},
      {"height unreadable after resize counts as applied", std::nullopt, 5, false, std::nullopt, 10, true, 10},
  };
  for (const auto& s : steps) {
    testing::FakeTmux tmux;
    if (s.resize_fails) tmux.on({"resize-pane"}, "", 1);
    if (s.after)
      tmux.on({"display-message", "-p", "-t", "%4", "#{pane_height}"}, fmt::format("{}\n", *s.after));
    else
      tmux.on({"display-message"}, "", 1);
    std::optional<std::uint16_t> memo = s.memo;
    // After a resize that succeeds, the height is read back before the memo changes. Asking for 10
    // and reading 8 leaves the memo empty, so the next pass tries again; an unreadable height
    // stores 10, which prevents a resize on each pass.
    height_step(tmux.runner(), "%4", s.target, memo, s.reported);
    auto resizes = tmux.calls_of("resize-pane");
    EXPECT_EQ(!resizes.empty(), s.want_resize) << s.what;
    // EXPECT does not end the test, so this guard keeps resizes[0] from being read when the list
    // is empty.
    if (!resizes.empty()) {
      EXPECT_EQ(resizes[0], (Argv{"resize-pane", "-t", "%4", "-y", std::to_string(s.target)}));
    }
    EXPECT_EQ(memo, s.want_memo) << s.what;
    // A settled pane must cost no tmux call at all, not even a height query.
    if (!s.want_resize) {
      EXPECT_TRUE(tmux.calls.empty()) << s.what;
    }
  }
}

TEST(TmuxQueries, PaneHeightAndWindowOption) {
  testing::FakeTmux tmux;
  tmux.on({"display-message"}, " +23 \n");
  EXPECT_EQ(tmux_pane_height(tmux.runner(), "%1"), 23);
  EXPECT_EQ(tmux.calls.back(), (Argv{"display-message", "-p", "-t", "%1", "#{pane_height}"}));
  tmux.on({"display-message"}, "tall\n");
  EXPECT_EQ(tmux_pane_height(tmux.runner(), "%1"), std::nullopt);
  // The output is a valid number, but the exit code of 1 makes the answer count as absent.
  tmux.on({"display-message"}, "23\n", 1);
  EXPECT_EQ(tmux_pane_height(tmux.runner(), "%1"), std::nullopt);

  tmux.on({"show-options"}, "  large \n");
  EXPECT_EQ(tmux_window_option(tmux.runner(), "%1", "@kelpyard-layout"), "large");
  EXPECT_EQ(tmux.calls.back(), (Argv{"show-options", "-wqv", "-t", "%1", "@kelpyard-layout"}));
  // A blank value is treated like an unset option, so callers see nullopt and not an empty string.
  tmux.on({"show-options"}, " \n");
  EXPECT_EQ(tmux_window_option(tmux.runner(), "%1", "@kelpyard-layout"), std::nullopt);
  tmux.unavailable({"show-options"});
  EXPECT_EQ(tmux_window_option(tmux.runner(), "%1", "@kelpyard-layout"), std::nullopt);
}

TEST(FullPaneRows, FromWindowHeight) {
  // The result is the window height less 9, held between 1 and 24: 30 gives 21, 33 gives 24, and
  // 60 is cut to 24. Heights of 9 and 0 must give 1 without wrapping below zero, while a failed or
  // unreadable query gives 24.
  struct Case {
    std::optional<std::string> out;  // absent: tmux fails
    std::uint16_t want;
  } cases[] = {
      {"30\n", 21}, {"60\n", 24}, {"33\n", 24}, {"10\n", 1}, {"9\n", 1}, {"0\n", 1}, {"x\n", 24}, {std::nullopt, 24},
  };
  for (const auto& c : cases) {
    testing::FakeTmux tmux;
    if (c.out)
      tmux.on({"display-message", "-p", "-t", "%1", "#{window_height}"}, *c.out);
    else
      tmux.on({"display-message"}, "", 1);
    EXPECT_EQ(full_pane_rows_for_window(tmux.runner(), "%1"), c.want) << c.out.value_or("(fails)");
  }
}

TEST(ApplyLayout, WritesOptionsResizesAndFocuses) {
  testing::FakeTmux tmux;
  // The 0 rows become 1 in both the stored option and the resize, so the two agree. Comparing the
  // full call list also fixes the order, with focus last.
  apply_layout_commands(tmux.runner(), "%5", 0, LayoutPreset::Large, Visibility::collapsed);
  EXPECT_EQ(tmux.calls, (std::vector<Argv>{
                            {"set-window-option", "-q", "-t", "%5", "@kelpyard-layout", "large"},
                            {"set-window-option", "-q", "-t", "%5", "@kelpyard-active-rows", "1"},
                            {"set-window-option", "-q", "-t", "%5", "@kelpyard-visibility", "collapsed"},
                            {"set-window-option", "-q", "-t", "%5", "@kelpyard-snooze-until", "0"},
                            {"resize-pane", "-t", "%5", "-y", "1"},
                            {"select-pane", "-t", "%5"},
                        }));
  // Failures stop nothing.
  testing::FakeTmux broken;
  // The empty prefix matches every command, so all six fail and each must still be sent.
  broken.on({}, "", 1);
  apply_layout_commands(broken.runner(), "%5", 21, LayoutPreset::Full, Visibility::expanded);
  EXPECT_EQ(broken.calls.size(), 6u);
  EXPECT_EQ(broken.calls[1].back(), "21");
  EXPECT_EQ(broken.calls[2].back(), "expanded");
}

TEST(FullMode, EntryRemembersTheWindowState) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    O layout, rows, visibility;
    LayoutChoice want;
  } cases[] = {
      {"all options set", "large", "+16", "collapsed", {16, LayoutPreset::Large, Visibility::collapsed}},
      {"rows absent: the preset's rows", "compact", std::nullopt, "expanded",
       {8, LayoutPreset::Compact, Visibility::expanded}},
      {"rows zero or unparsable: the preset's rows", "large", "0", " auto ",
       {14, LayoutPreset::Large, Visibility::automatic}},
      {"unknown preset: current layout", "huge", "x", "whatever", {10, LayoutPreset::Normal, Visibility::automatic}},
      {"nothing set: current layout and visibility", std::nullopt, std::nullopt, std::nullopt,
       {10, LayoutPreset::Normal, Visibility::collapsed}},
  };
  // An unknown visibility text becomes automatic, while an absent one keeps the current value,
  // here collapsed. Rows that cannot be used come from the preset that was settled on: "huge"
  // falls back to Normal, and so to 10.
  for (const auto& c : cases)
    EXPECT_EQ(full_mode_entry_restore(c.layout, c.rows, c.visibility, LayoutPreset::Normal, Visibility::collapsed),
              c.want)
        << c.what;
}

TEST(FullMode, LeaveTarget) {
  LayoutChoice saved{16, LayoutPreset::Compact, Visibility::expanded};
  // A saved choice wins whole, even over a different current preset.
  EXPECT_EQ(full_mode_leave_target(saved, LayoutPreset::Large), saved);
  EXPECT_EQ(full_mode_leave_target(std::nullopt, LayoutPreset::Large),
            (LayoutChoice{14, LayoutPreset::Large, Visibility::automatic}));
  // Full cannot be the layout to return to, so without a saved choice it becomes Normal with 10
  // rows, where Large keeps its own 14.
  EXPECT_EQ(full_mode_leave_target(std::nullopt, LayoutPreset::Full),
            (LayoutChoice{10, LayoutPreset::Normal, Visibility::automatic}));
}

}  // namespace
}  // namespace kelpyard::pane
