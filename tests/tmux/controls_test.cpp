/*
 * Exercises the tmux side of KelpYard in two layers. The plain tests check pure text and number
 * rules: key settings, classification of key listings, command quoting and pane heights. The
 * fixture tests start a private tmux server, call the visibility or key-binding functions in
 * process, and read the outcome back from tmux. State passes through tmux options: window options
 * hold visibility, layout, rows and snooze time, while global options record which keys the
 * program bound, and uninstalling relies on those records.
 */
#include "tmux/controls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"

#include "core/activity.h"
#include "core/config.h"
#include "support/launcher_env.h"
#include "tmux/tmux.h"

namespace kelpyard::tmux {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmux;
using testing::ProcessEnv;
using testing::Sandbox;
using testing::tmux_out;

// An unset variable gives the default C-g, while a set but blank one disables the key, so the two
// must stay distinct. Values are trimmed and "off" is matched in any case, but as a whole word:
// "offset" passes through as a key name.
TEST(KeySetting, DefaultsDisablingAndTrim) {
  Sandbox sb;
  ProcessEnv env(sb);
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "C-g"},
                                         {" OFF ", std::nullopt},
                                         {"Off", std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {" M-k ", "M-k"},
                                         {"offset", "offset"}}) {
    env.set("KELPYARD_TMUX_TOGGLE_KEY", c.value);
    EXPECT_EQ(read_key_setting("KELPYARD_TMUX_TOGGLE_KEY"), c.want) << c.value.value_or("<unset>");
  }
}

// Ownership is decided from the text that tmux lists for a key. An empty listing is free, a
// listing with the program's own command is owned, and anything else is foreign and must not be
// overwritten or removed.
TEST(KeyBindingState, ClassifiesListings) {
  EXPECT_EQ(classify_prefix_binding(""), KeyBindingState::Unbound);
  EXPECT_EQ(classify_prefix_binding("bind-key -T prefix C-g switch-client -T kelpyard-controls\n"),
            KeyBindingState::Owned);
  EXPECT_EQ(classify_prefix_binding("bind-key -T prefix C-g send-prefix\n"), KeyBindingState::Foreign);
  std::string ours =
      "bind-key -T root C-g if-shell -F \"#{==:#{@kelpyard-enabled},1}\" \"run-shell -b \\\"'/k' tmux-visibility "
      "--target '#{window_id}' --mode toggle\\\"\" \"send-keys C-g\"";
  EXPECT_EQ(classify_root_binding(ours), KeyBindingState::Owned);
  std::string auto_mode = ours;
  // 13 is the length of "--mode toggle". A root binding that matches in everything but the mode
  // still counts as foreign, so the mode is part of what identifies the toggle.
  auto_mode.replace(auto_mode.find("--mode toggle"), 13, "--mode auto");
  EXPECT_EQ(classify_root_binding(auto_mode), KeyBindingState::Foreign);
  EXPECT_EQ(classify_root_binding("bind-key -T root C-g send-prefix"), KeyBindingState::Foreign);
}

// Follows one command through its layers of quoting: first the action text, then the run-shell
// wrapper, then the arguments that bind it to a key.
TEST(CommandTexts, ActionAndBoundCommand) {
  std::string action = visibility_action_command("'/opt/k y/kelpyard'", "snooze");
  EXPECT_EQ(action, "'/opt/k y/kelpyard' tmux-visibility --target '#{window_id}' --mode snooze");
  // tmux expands #( ) and #{ } in the text given to run-shell, so a # in the executable path is
  // doubled to come out as a literal one. The # of #{window_id} stays single because that one has
  // to be expanded.
  EXPECT_EQ(visibility_action_command("'/src/#(x)#{y}/kelpyard'", "full"),
            "'/src/##(x)##{y}/kelpyard' tmux-visibility --target '#{window_id}' --mode full");
  // The whole action becomes one single-quoted argument, so a quote inside it is written as '\''
  // (close, escaped quote, reopen).
  EXPECT_EQ(bound_command(action),
            "run-shell -b ''\\''/opt/k y/kelpyard'\\'' tmux-visibility --target '\\''#{window_id}'\\'' --mode snooze'");
  // The if-shell -F condition is a format test, not a shell command. Where @kelpyard-enabled is
  // not 1, the second branch sends C-g on to the pane, so the key keeps working in other windows.
  EXPECT_EQ(kelpyard_direct_toggle_args("C-g", "CMD"),
            (std::vector<std::string>{"bind-key", "-T", "root", "C-g", "if-shell", "-F",
                                      "#{==:#{@kelpyard-enabled},1}", "CMD", "send-keys C-g"}));
}

TEST(VisibilityRules, RowsAndLayoutSteps) {
  // A leading plus sign is accepted. Zero, a negative number, plain text, a bare plus and 70000,
  // which does not fit in 16 bits, fall back to 10 rows.
  for (auto [text, want] : std::vector<std::pair<std::string, uint16_t>>{
           {"0", 10}, {"abc", 10}, {"70000", 10}, {"+12", 12}, {"", 10}, {"14", 14}, {"+", 10}, {"-3", 10}})
    EXPECT_EQ(expanded_rows_from_option(text), want) << text;
  // The full layout leaves 9 rows of the window to the other pane and is held between 1 and 24. So
  // 30 gives 21, 40 would give 31 but is capped at 24, and 5 gives 1. An unknown window height
  // gives 24.
  for (auto [h, want] : std::vector<std::pair<std::optional<uint16_t>, uint16_t>>{
           {20, 11}, {9, 1}, {40, 24}, {30, 21}, {5, 1}, {std::nullopt, 24}})
    EXPECT_EQ(full_layout_rows(h), want);
  using Step = std::pair<std::string_view, uint16_t>;
  // The steps form a ring: compact, normal, large, full, then compact again. Full carries 0 rows
  // because its height depends on the window. Names are trimmed and matched in any case, and an
  // empty or unknown name counts as normal, so the next step is large.
  EXPECT_EQ(next_layout_step("compact"), (Step{"normal", 10}));
  EXPECT_EQ(next_layout_step("normal"), (Step{"large", 14}));
  EXPECT_EQ(next_layout_step("LARGE"), (Step{"full", 0}));
  EXPECT_EQ(next_layout_step(" fullscreen "), (Step{"compact", 8}));
  EXPECT_EQ(next_layout_step(""), (Step{"large", 14}));
  EXPECT_EQ(next_layout_step("huge"), (Step{"large", 14}));
}

// A private server with one window: an agent pane on top and a stand-in
// sidecar below it.
class Controls : public ::testing::Test {
 protected:
  // Order matters here: the agent's pane id is read before the split, because "=work:" resolves to
  // the active pane and the split makes the new pane active.
  void SetUp() override {
    tmux_ = std::make_unique<PrivateTmux>(sb_, "set -g base-index 1\n", "work", "sleep 600", 100, 40);
    ASSERT_TRUE(tmux_->started()) << tmux_->start_error();
    fs::path fake = sb_.root / "sb" / "kelpyard";
    fs::create_directories(fake.parent_path());
    // exec -a keeps the script's own path as the process name, so tmux reports the sleeping
    // process as "kelpyard" instead of "sleep".
    std::ofstream(fake) << "#!/bin/bash\nexec -a \"$0\" sleep 600\n";
    fs::permissions(fake, fs::perms::owner_all);
    window_ = tmux_out(*tmux_, {"display-message", "-p", "-t", "=work:", "#{window_id}"});
    agent_ = tmux_out(*tmux_, {"display-message", "-p", "-t", "=work:", "#{pane_id}"});
    sidecar_ = tmux_out(*tmux_, {"split-window", "-t", "=work:", "-l", "10", "-P", "-F", "#{pane_id}", fake.string()});
    // Until the script reaches its exec, tmux sees the interpreter. Waiting for the name keeps the
    // tests from running against a pane that does not yet look like a sidecar.
    ASSERT_TRUE(testing::wait_until([&] {
      return tmux_out(*tmux_, {"display-message", "-p", "-t", sidecar_, "#{pane_current_command}"}) == "kelpyard";
    }));
    set("@kelpyard-pane-id", sidecar_);
  }
  void set(const std::string& name, const std::string& value) {
    tmux_->tmux({"set-window-option", "-t", window_, name, value});
  }
  // With -q and -v an option that is not set reads as an empty string instead of an error, and the
  // tests rely on that to check that a record is gone.
  std::string opt(const std::string& name) { return tmux_out(*tmux_, {"show-options", "-wqv", "-t", window_, name}); }
  std::string gopt(const std::string& name) { return tmux_out(*tmux_, {"show-options", "-gqv", name}); }
  std::string height(const std::string& pane) {
    return tmux_out(*tmux_, {"display-message", "-p", "-t", pane, "#{pane_height}"});
  }
  // A window id used as a pane target resolves to that window's active pane, which is how the
  // tests observe focus.
  std::string active() { return tmux_out(*tmux_, {"display-message", "-p", "-t", window_, "#{pane_id}"}); }
  // Calls the visibility code in process with the window id as target, the same value that
  // #{window_id} supplies when a bound key is pressed.
  Status run(cli::VisibilityModeArg mode) {
    cli::TmuxVisibilityArgs a;
    a.target = window_;
    a.mode = mode;
    return run_visibility(a);
  }
  // Returns tmux's listing for one key in one table. A key without a binding gives an empty
  // string.
  std::string keys(const std::string& table, const std::string& key) {
    return tmux_out(*tmux_, {"list-keys", "-T", table, key});
  }

  // Members are built in this order and destroyed in reverse: the environment needs the sandbox,
  // and the server is released before both of them.
  Sandbox sb_;
  ProcessEnv env_{sb_};
  std::unique_ptr<PrivateTmux> tmux_;
  std::string window_, agent_, sidecar_;
};

TEST_F(Controls, ToggleShowsThenHides) {
  set("@kelpyard-active-rows", "+12");
  tmux_->tmux({"resize-pane", "-t", sidecar_, "-y", "1"});
  // Splitting left the sidecar active, so the agent is selected first. Otherwise the later check
  // that showing moves the focus would pass without any move.
  tmux_->tmux({"select-pane", "-t", agent_});
  set("@kelpyard-snooze-until", "4000000000");
  // With no visibility stored, the toggle shows the sidecar. It takes its height from the rows
  // option, where "+12" means 12, and clears the pending snooze, whose end time lies far in the
  // future.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Toggle));
  EXPECT_EQ(opt("@kelpyard-visibility"), "expanded");
  EXPECT_EQ(opt("@kelpyard-snooze-until"), "0");
  EXPECT_EQ(height(sidecar_), "12");
  EXPECT_EQ(active(), sidecar_);

  set("@kelpyard-snooze-until", "4000000000");
  set("@kelpyard-visibility", " expanded ");
  // The stored value has blanks around it and must still read as expanded, otherwise this toggle
  // would show the sidecar again instead of hiding it.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Toggle));
  EXPECT_EQ(opt("@kelpyard-visibility"), "collapsed");
  EXPECT_EQ(height(sidecar_), "1");
  EXPECT_EQ(active(), agent_);
  EXPECT_EQ(opt("@kelpyard-snooze-until"), "4000000000");  // hiding leaves a snooze alone
}

TEST_F(Controls, AutoSnoozeAndUnsnooze) {
  config::KelpyardConfig cfg;
  cfg.snooze_minutes = 20;
  ASSERT_TRUE(config::update([&](config::KelpyardConfig& c) -> Status {
    c = cfg;
    return {};
  }));
  tmux_->tmux({"select-pane", "-t", sidecar_});
  // The clock is read on both sides of the call, so the check holds even if a second passes
  // meanwhile: 20 minutes times 60 is 1200 seconds after some moment between the two readings.
  uint64_t before = activity::now_unix();
  ASSERT_TRUE(run(cli::VisibilityModeArg::Snooze));
  uint64_t until = std::stoull(opt("@kelpyard-snooze-until"));
  EXPECT_GE(until, before + 1200);
  EXPECT_LE(until, activity::now_unix() + 1200);
  EXPECT_EQ(opt("@kelpyard-visibility"), "auto");
  EXPECT_EQ(height(sidecar_), "1");
  // The sidecar was selected before the snooze, so this shows that shrinking it to one row also
  // hands the focus back to the agent.
  EXPECT_EQ(active(), agent_);

  // 7 differs from both the collapsed height of 1 and the default of 10, so a resize by unsnooze
  // or auto would show up.
  tmux_->tmux({"resize-pane", "-t", sidecar_, "-y", "7"});
  ASSERT_TRUE(run(cli::VisibilityModeArg::Unsnooze));
  EXPECT_EQ(opt("@kelpyard-snooze-until"), "0");
  EXPECT_EQ(opt("@kelpyard-visibility"), "auto");
  EXPECT_EQ(height(sidecar_), "7");  // not resized

  set("@kelpyard-visibility", "collapsed");
  set("@kelpyard-snooze-until", "55");
  ASSERT_TRUE(run(cli::VisibilityModeArg::Auto));
  EXPECT_EQ(opt("@kelpyard-visibility"), "auto");
  EXPECT_EQ(opt("@kelpyard-snooze-until"), "0");
  EXPECT_EQ(height(sidecar_), "7");

  // An unreadable configuration falls back to 15 minutes.
  std::ofstream(sb_.data_dir / "config.toml") << "garbage\n";
  before = activity::now_unix();
  // The fallback is 15 minutes times 60, or 900 seconds, and the command still succeeds although
  // the configuration cannot be parsed.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Snooze));
  until = std::stoull(opt("@kelpyard-snooze-until"));
  EXPECT_GE(until, before + 900);
  EXPECT_LE(until, activity::now_unix() + 900);
}

// Two runs must append exactly two lines to the telemetry log, one JSON object per line in the
// order of the runs. The event name depends on the kind of change: toggling reports the new
// visibility, snoozing reports a duration.
TEST_F(Controls, EachModeRecordsItsControlEvent) {
  config::KelpyardConfig cfg;
  cfg.snooze_minutes = 20;
  ASSERT_TRUE(config::update([&](config::KelpyardConfig& c) -> Status {
    c = cfg;
    return {};
  }));
  ASSERT_TRUE(run(cli::VisibilityModeArg::Toggle));
  ASSERT_TRUE(run(cli::VisibilityModeArg::Snooze));
  std::ifstream log(sb_.data_dir / "telemetry.jsonl");
  std::vector<json::Value> events;
  for (std::string line; std::getline(log, line);) events.push_back(*json::parse(line));
  // Stops the test on a wrong count, since the checks below index the first two events directly.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event_name"], "visibility_changed");
  EXPECT_EQ(events[0]["properties"]["action"], "toggle");
  EXPECT_EQ(events[0]["properties"]["visibility"], "expanded");
  EXPECT_EQ(events[1]["event_name"], "snooze_changed");
  EXPECT_EQ(events[1]["properties"]["action"], "snooze");
  // The duration is in milliseconds, unlike the stored end time in seconds: 20 * 60 * 1000 =
  // 1200000.
  EXPECT_EQ(events[1]["properties"]["duration_ms"], 1200000);
}

// Checks that a layout step does more than resize: it also stores the layout name and the rows,
// marks the sidecar expanded, ends a snooze and moves the focus to the sidecar.
TEST_F(Controls, LayoutStepsAndFull) {
  set("@kelpyard-snooze-until", "4000000000");
  ASSERT_TRUE(run(cli::VisibilityModeArg::Layout));  // unset: large
  EXPECT_EQ(opt("@kelpyard-layout"), "large");
  EXPECT_EQ(height(sidecar_), "14");
  EXPECT_EQ(opt("@kelpyard-active-rows"), "14");
  EXPECT_EQ(opt("@kelpyard-visibility"), "expanded");
  EXPECT_EQ(opt("@kelpyard-snooze-until"), "0");
  EXPECT_EQ(active(), sidecar_);

  set("@kelpyard-layout", "full");
  // Stepping on from full wraps round to compact, which is 8 rows.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Layout));
  EXPECT_EQ(opt("@kelpyard-layout"), "compact");
  EXPECT_EQ(height(sidecar_), "8");

  set("@kelpyard-layout", "LARGE");
  ASSERT_TRUE(run(cli::VisibilityModeArg::Layout));  // 40-row window: 24 rows
  EXPECT_EQ(opt("@kelpyard-layout"), "full");
  EXPECT_EQ(height(sidecar_), "24");
  EXPECT_EQ(opt("@kelpyard-active-rows"), "24");

  // A window too small for the request: the granted height is recorded.
  tmux_->tmux({"resize-window", "-t", window_, "-y", "12"});
  set("@kelpyard-layout", "normal");
  // The step from normal to large asks for 14 rows, more than a 12-row window can hold. The exact
  // grant is left to tmux, so the test compares the stored rows with the real pane height.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Layout));
  std::string granted = height(sidecar_);
  EXPECT_NE(granted, "14");
  EXPECT_EQ(opt("@kelpyard-active-rows"), granted);

  tmux_->tmux({"resize-window", "-t", window_, "-y", "30"});
  // Full goes straight to that layout, whatever the current step is. The window has 30 rows, less
  // 9 for the other pane, which gives 21.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Full));
  EXPECT_EQ(opt("@kelpyard-layout"), "full");
  EXPECT_EQ(height(sidecar_), "21");
}

// The bound command runs through run-shell, which expands formats: the
// window id is filled in, an executable path holding "#(...)" (a folder of a
// cloned repository) runs nothing.
TEST_F(Controls, ExecutablePathIsNeverRunByRunShell) {
  // A bare cd goes to the home directory, so if the embedded command ran, its marker file would
  // appear in the sandbox home, where the last check looks. The semicolon and the blank also put
  // the shell quoting to the test.
  fs::path exe = sb_.root / "#(cd;touch ran-program)" / "kelpyard";
  fs::create_directories(exe.parent_path());
  fs::create_symlink(testing::kelpyard_bin(), exe);
  set("@kelpyard-visibility", "auto");
  std::string action = visibility_action_command(shell_quote(exe.string()), "toggle");
  // Without -b, run-shell waits for the command to finish, so the option can be read straight
  // afterwards.
  auto r = tmux_->tmux({"run-shell", "-t", window_, action});
  EXPECT_EQ(r.status, 0) << r.err;
  // The program ran from its real path: had tmux expanded "#(...)" (into the
  // command's output), the path would not have named it.
  EXPECT_EQ(opt("@kelpyard-visibility"), "expanded");
  EXPECT_FALSE(fs::exists(sb_.home / "ran-program"));
}

TEST_F(Controls, FindsTheSidecarWithoutItsRecord) {
  set("@kelpyard-pane-id", "");
  set("@kelpyard-visibility", "expanded");
  // With the pane record empty, the sidecar has to be found among the window's panes. Its collapse
  // to one row shows that the right pane was picked.
  ASSERT_TRUE(run(cli::VisibilityModeArg::Toggle));
  EXPECT_EQ(height(sidecar_), "1");

  // The sidecar gone, with no record and with its dead pane still recorded:
  // every key succeeds (tmux would cover the agent's pane with a failure) and
  // changes nothing.
  tmux_->tmux({"kill-pane", "-t", sidecar_});
  // tmux does not reuse a pane id while the server lives, so the recorded id now names no pane at
  // all. An empty record and a stale one must lead to the same result.
  for (const std::string& recorded : {std::string(), sidecar_}) {
    set("@kelpyard-pane-id", recorded);
    set("@kelpyard-visibility", "collapsed");
    for (auto mode : {cli::VisibilityModeArg::Toggle, cli::VisibilityModeArg::Auto, cli::VisibilityModeArg::Snooze,
                      cli::VisibilityModeArg::Unsnooze, cli::VisibilityModeArg::Layout, cli::VisibilityModeArg::Full}) {
      auto st = run(mode);
      EXPECT_TRUE(st) << st.error().to_string();
    }
    // Snooze, auto and layout would each store another visibility if they went ahead, so the
    // unchanged value shows that they stopped before writing any state.
    EXPECT_EQ(opt("@kelpyard-visibility"), "collapsed") << recorded;
    EXPECT_EQ(active(), agent_);
  }
}

// Hiding normally hands the focus to a pane that does not run kelpyard. Here no such pane exists,
// so the focus has to stay where it is and the command still succeeds.
TEST_F(Controls, HidingWithNoOtherPaneSelectsNothing) {
  // The only other pane runs kelpyard too.
  tmux_->tmux({"respawn-pane", "-k", "-t", agent_, (sb_.root / "sb" / "kelpyard").string()});
  ASSERT_TRUE(testing::wait_until([&] {
    return tmux_out(*tmux_, {"display-message", "-p", "-t", agent_, "#{pane_current_command}"}) == "kelpyard";
  }));
  tmux_->tmux({"select-pane", "-t", sidecar_});
  set("@kelpyard-visibility", "expanded");
  ASSERT_TRUE(run(cli::VisibilityModeArg::Toggle));
  EXPECT_EQ(active(), sidecar_);
}

TEST_F(Controls, BindingsRecordedAndRemoved) {
  auto bound = bind_kelpyard_control_table();
  ASSERT_TRUE(bound) << bound.error().to_string();
  // The first value is the control entry key in the prefix table, the second the direct toggle in
  // the root table. Both default to C-g without a clash because the tables are separate.
  EXPECT_EQ(bound->first, "C-g");
  EXPECT_EQ(bound->second, "C-g");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "C-g");
  EXPECT_EQ(gopt("@kelpyard-owned-control-entry"), "C-g");
  EXPECT_NE(keys("prefix", "C-g").find("switch-client -T kelpyard-controls"), std::string::npos);
  std::string root = keys("root", "C-g");
  EXPECT_NE(root.find("--mode toggle"), std::string::npos) << root;
  EXPECT_NE(root.find("#{window_id}"), std::string::npos) << root;  // expanded only when pressed
  for (auto [key, mode] : std::vector<std::pair<std::string, std::string>>{
           {"g", "toggle"}, {"G", "auto"}, {"s", "snooze"}, {"u", "unsnooze"}, {"+", "layout"}, {"f", "full"}}) {
    std::string l = keys("kelpyard-controls", key);
    EXPECT_NE(l.find("--mode " + mode), std::string::npos) << key << ": " << l;
    EXPECT_NE(l.find("No KelpYard pane here"), std::string::npos) << l;
  }
  // Bound again: the owned keys are recognised, nothing becomes foreign.
  bound = bind_kelpyard_control_table();
  // The first run left its own bindings on these keys. If they were taken for foreign ones, both
  // results would come back empty here.
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->first, "C-g");
  EXPECT_EQ(bound->second, "C-g");
  // Binding does not write this record, and uninstalling leaves the control table alone without
  // it, so the test sets it by hand. The extra key x stands for a user's own binding in that
  // table.
  tmux_->tmux({"set-option", "-g", "@kelpyard-owned-control-table", "1"});
  tmux_->tmux({"bind-key", "-T", "kelpyard-controls", "x", "display-message", "mine"});

  // The dry run reports and changes nothing; the real run removes exactly ours.
  ::testing::internal::CaptureStdout();
  auto dry = uninstall_tmux_control_entry(true);
  // The capture is closed before the first assertion, so a failing one cannot leave stdout
  // redirected for later tests.
  std::string dry_out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(dry);
  // True means that there is something of the program's to remove, even though a dry run removes
  // nothing.
  EXPECT_TRUE(*dry);
  EXPECT_EQ(dry_out,
            "Would remove KelpYard tmux toggle `C-g`\n"
            "Would remove KelpYard tmux control `g`\nWould remove KelpYard tmux control `G`\n"
            "Would remove KelpYard tmux control `s`\nWould remove KelpYard tmux control `u`\n"
            "Would remove KelpYard tmux control `+`\nWould remove KelpYard tmux control `f`\n"
            "Would remove KelpYard tmux control entry `C-g`\n");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "C-g");
  EXPECT_FALSE(keys("root", "C-g").empty());

  ::testing::internal::CaptureStdout();
  auto real = uninstall_tmux_control_entry(false);
  std::string real_out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(real);
  EXPECT_TRUE(*real);
  EXPECT_TRUE(real_out.starts_with("Removed KelpYard tmux toggle `C-g`\n"));
  EXPECT_EQ(keys("root", "C-g"), "");
  EXPECT_EQ(keys("prefix", "C-g"), "");
  EXPECT_EQ(keys("kelpyard-controls", "g"), "");
  // Removal goes key by key instead of dropping the whole table, so the user's x survives while g
  // is gone.
  EXPECT_NE(keys("kelpyard-controls", "x"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-control-table"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-control-entry"), "");
}

// Covers two reasons for not binding a key: the root key already belongs to someone else, and the
// control key is disabled by a blank setting. In both cases the result is empty and no ownership
// record is written, though the call itself succeeds.
TEST_F(Controls, ForeignAndDisabledKeysAreLeftAlone) {
  tmux_->tmux({"bind-key", "-T", "root", "C-g", "send-prefix"});
  env_.set("KELPYARD_TMUX_CONTROL_KEY", "  ");
  auto bound = bind_kelpyard_control_table();
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->first, std::nullopt);
  EXPECT_EQ(bound->second, std::nullopt);
  EXPECT_NE(keys("root", "C-g").find("send-prefix"), std::string::npos);
  EXPECT_EQ(keys("prefix", "C-g"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-control-entry"), "");
  EXPECT_NE(keys("kelpyard-controls", "g"), "");  // the table is ours and always bound

  // A recorded toggle the user has since rebound: the record goes, the binding stays.
  tmux_->tmux({"set-option", "-g", "@kelpyard-owned-toggle", "C-g"});
  ::testing::internal::CaptureStdout();
  auto r = uninstall_tmux_control_entry(false);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  // The result tells whether bindings were removed. Clearing a stale toggle record does not count
  // and prints nothing.
  EXPECT_FALSE(*r);  // the control table has no ownership record
  EXPECT_EQ(out, "");
  EXPECT_NE(keys("root", "C-g").find("send-prefix"), std::string::npos);
  EXPECT_NE(keys("kelpyard-controls", "g"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "");
}

// Keys moved to other names between launches: what the earlier launch bound
// is released, so uninstall, which follows the records, leaves no binding of
// the program behind; a key the user took over meanwhile stays theirs, and a
// second name for the same key keeps the binding.
TEST_F(Controls, MovedKeysLeaveNothingBehind) {
  // Plays the first launch, which binds C-g in both tables and records it. The later calls compare
  // the new settings with these records.
  ASSERT_TRUE(bind_kelpyard_control_table());
  env_.set("KELPYARD_TMUX_TOGGLE_KEY", "M-k");
  env_.set("KELPYARD_TMUX_CONTROL_KEY", "M-j");
  auto moved = bind_kelpyard_control_table();
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(moved->first, "M-j");
  EXPECT_EQ(moved->second, "M-k");
  EXPECT_EQ(keys("root", "C-g"), "");
  EXPECT_EQ(keys("prefix", "C-g"), "");
  EXPECT_EQ(gopt("@kelpyard-owned-toggle"), "M-k");
  EXPECT_EQ(gopt("@kelpyard-owned-control-entry"), "M-j");

  // The user takes over M-k while the record still names it as the program's toggle, so the next
  // launch must check the binding itself before releasing the key.
  tmux_->tmux({"bind-key", "-T", "root", "M-k", "display-message", "mine"});
  env_.set("KELPYARD_TMUX_TOGGLE_KEY", std::nullopt);
  // tmux reads ^G as another spelling of C-g, so the entry moves from M-j back to the default key
  // under a different name.
  env_.set("KELPYARD_TMUX_CONTROL_KEY", "^G");
  auto back = bind_kelpyard_control_table();
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->second, "C-g");
  EXPECT_EQ(keys("prefix", "M-j"), "");
  EXPECT_NE(keys("root", "M-k").find("mine"), std::string::npos);
  env_.set("KELPYARD_TMUX_CONTROL_KEY", std::nullopt);
  // The name changes from ^G to C-g but the key does not. Releasing the old name after binding the
  // new one would delete the fresh binding, which the next check would notice.
  ASSERT_TRUE(bind_kelpyard_control_table());
  EXPECT_NE(keys("prefix", "C-g").find("switch-client -T kelpyard-controls"), std::string::npos);

  tmux_->tmux({"set-option", "-g", "@kelpyard-owned-control-table", "1"});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(uninstall_tmux_control_entry(false));
  ::testing::internal::GetCapturedStdout();
  for (const auto& [table, key] : std::vector<std::pair<std::string, std::string>>{
           {"root", "C-g"}, {"prefix", "C-g"}, {"prefix", "M-j"}, {"kelpyard-controls", "g"}})
    EXPECT_EQ(keys(table, key), "") << table << " " << key;
  // The user's binding on a key that the program once owned outlives both the move and the
  // uninstall.
  EXPECT_NE(keys("root", "M-k").find("mine"), std::string::npos);
}

// With no tmux server started by the test, uninstalling is a quiet success: no error, nothing
// printed, and false because nothing was removed.
TEST(ControlsWithoutServer, UninstallFindsNothing) {
  Sandbox sb;
  ProcessEnv env(sb);
  ::testing::internal::CaptureStdout();
  auto r = uninstall_tmux_control_entry(false);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kelpyard::tmux
