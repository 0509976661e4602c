/*
 * Checks how the sidecar reads its tmux window options and what it takes over from them. One
 * display-message call returns the options, pane height and pane count as a single line;
 * parse_window_snapshot splits it into a WindowSnapshot, and adopt_window_options turns that into
 * changes, given the visibility and layout in use. Most tests feed hand-built lines or a fake
 * tmux. The last fixture runs the same read against a real tmux server on its own socket.
 */
#include "pane/update/window_options.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.h"
#include "support/fake_tmux.h"
#include "support/scratch.h"
#include "tmux/tmux.h"

namespace kelpyard::pane {
namespace {

using config::LayoutPreset;

// Builds a reply as tmux would print it: the fields joined by the separator the parser splits on,
// with a closing newline.
std::string line(std::vector<std::string> fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += tmux::kFieldSeparator;
    out += fields[i];
  }
  return out + "\n";
}

// Number options allow one leading plus and decimal digits, nothing else. Spaces aren't trimmed
// here, and a value past the type's range reads as unset instead of being clipped: 65535 is
// accepted, 65536 is not.
TEST(NumberOptions, PlusDecimalOnly) {
  EXPECT_EQ(parse_u16_option("12"), 12);
  EXPECT_EQ(parse_u16_option("+12"), 12);
  EXPECT_EQ(parse_u16_option("65535"), 65535);
  EXPECT_EQ(parse_u16_option("65536"), std::nullopt);
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "0x10", "1e3"})
    EXPECT_EQ(parse_u16_option(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_u64_option("+18446744073709551615"), 18446744073709551615u);
}

TEST(WindowSnapshot, ParsesOneLine) {
  // The nine fields are pane id, visibility, layout, control entry, toggle key, snooze end, active
  // rows, pane height and pane count. Their order must match window_snapshot_format.
  auto s = parse_window_snapshot(line({"%3", " expanded ", "large", "C-g", "manual", "+2200", "12", "11", "2"}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->visibility, "expanded");
  EXPECT_EQ(s->layout, "large");
  EXPECT_EQ(s->control_entry, "C-g");
  EXPECT_EQ(s->toggle_key, "manual");
  // The snooze end and the active rows stay text at this stage, plus sign included, while height
  // and pane count are already numbers.
  EXPECT_EQ(s->snooze_until, "+2200");
  EXPECT_EQ(s->active_rows, "12");
  EXPECT_EQ(s->pane_height, 11);
  EXPECT_EQ(s->window_panes, 2u);

  // Empty and blank fields become unset, and so does a height that isn't a number. The pane id
  // only proves that tmux found the pane and isn't kept, so the result equals a default snapshot.
  auto unset = parse_window_snapshot(line({"%3", "", "", "", " ", "", "", "x", ""}));
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, WindowSnapshot{});

  // tmux resolved no pane; a field short or extra; nothing at all.
  EXPECT_FALSE(parse_window_snapshot(line({"", "auto", "", "", "", "", "", "10", "2"})));
  EXPECT_FALSE(parse_window_snapshot(line({"%3", "auto", "", "", "", "", "", "10"})));
  EXPECT_FALSE(parse_window_snapshot(line({"%3", "auto", "", "", "", "", "", "10", "2", "x"})));
  EXPECT_FALSE(parse_window_snapshot(""));
}

TEST(WindowSnapshot, OneDisplayMessageCall) {
  testing::FakeTmux tmux;
  tmux.on({"display-message"}, line({"%3", "auto", "", "", "", "", "", "10", "1"}));
  auto s = read_window_snapshot(tmux.runner(), "%3");
  ASSERT_TRUE(s);
  // One call means that the values belong to the same moment.
  ASSERT_EQ(tmux.calls.size(), 1u);
  EXPECT_EQ(tmux.calls[0],
            (std::vector<std::string>{"display-message", "-p", "-t", "%3", window_snapshot_format()}));
  // A second reply for the same command replaces the first. A non-zero exit status and a tmux that
  // can't be run must both read as no snapshot.
  tmux.on({"display-message"}, "", 1);
  EXPECT_FALSE(read_window_snapshot(tmux.runner(), "%3"));
  tmux.unavailable({"display-message"});
  EXPECT_FALSE(read_window_snapshot(tmux.runner(), "%3"));
}

// Starts from a snapshot with nothing set, so a table row states only the option it is about.
WindowSnapshot snap(std::function<void(WindowSnapshot&)> f) {
  WindowSnapshot s;
  f(s);
  return s;
}

TEST(AdoptWindowOptions, Table) {
  constexpr std::int64_t now = 1000;
  struct Case {
    const char* what;
    // An empty optional stands for a window that couldn't be read. It gives the same result as a
    // window with nothing set.
    std::optional<WindowSnapshot> s;
    Visibility previous_visibility;
    LayoutPreset layout;
    AdoptedWindowOptions want;
  };
  auto want = [](std::function<void(AdoptedWindowOptions&)> f) {
    AdoptedWindowOptions a;
    f(a);
    return a;
  };
  using Key = std::optional<std::optional<std::string>>;
  constexpr Visibility kAuto = Visibility::automatic, kExpanded = Visibility::expanded,
                       kCollapsed = Visibility::collapsed;
  // The two key options need nested optionals. An empty outer one means the option says nothing;
  // an outer one holding an empty inner one means the key is to be cleared, which "manual" asks
  // for.
  Case cases[] = {
      {"unreadable: all unset, visibility auto", std::nullopt, kCollapsed, LayoutPreset::Normal,
       AdoptedWindowOptions{}},
      {"control key expanded the pane",
       snap([](auto& s) { s.visibility = "expanded"; }), kAuto, LayoutPreset::Normal, want([](auto& a) {
         a.visibility = kExpanded;
         // A manual expand is a change, not a state. It is reported only when the option says
         // expanded and the previous visibility was something else, as the next row confirms.
         a.manual_expand = true;
       })},
      {"already expanded is no manual expand",
       snap([](auto& s) { s.visibility = "expanded"; }), kExpanded, LayoutPreset::Normal,
       want([](auto& a) { a.visibility = kExpanded; })},
      {"collapsed", snap([](auto& s) { s.visibility = "collapsed"; }), kExpanded, LayoutPreset::Normal,
       want([](auto& a) { a.visibility = kCollapsed; })},
      {"new preset drops the full-mode restore", snap([](auto& s) { s.layout = "compact"; }), kAuto, LayoutPreset::Full,
       want([](auto& a) {
         a.layout = LayoutPreset::Compact;
         // Leaving Full for another preset gives up the saved restore. Moving to Full doesn't set
         // the flag.
         a.drop_full_mode_restore = true;
       })},
      {"full preset keeps the restore", snap([](auto& s) { s.layout = "full"; }), kAuto, LayoutPreset::Normal,
       want([](auto& a) { a.layout = LayoutPreset::Full; })},
      {"same or unknown preset: no change", snap([](auto& s) { s.layout = "normal"; }), kAuto, LayoutPreset::Normal,
       AdoptedWindowOptions{}},
      {"unknown preset", snap([](auto& s) { s.layout = "giant"; }), kAuto, LayoutPreset::Normal,
       AdoptedWindowOptions{}},
      {"keys: a key, and manual in any case clears it",
       snap([](auto& s) {
         s.control_entry = "C-g";
         s.toggle_key = "MANUAL";
       }),
       kAuto, LayoutPreset::Normal, want([](auto& a) {
         a.control_entry = Key{std::optional<std::string>{"C-g"}};
         a.toggle_key = Key{std::optional<std::string>{}};
       })},
      {"future snooze", snap([](auto& s) { s.snooze_until = "+1600"; }), kAuto, LayoutPreset::Normal,
       want([](auto& a) { a.snooze_until = 1600; })},
      {"past snooze", snap([](auto& s) { s.snooze_until = "999"; }), kAuto, LayoutPreset::Normal,
       AdoptedWindowOptions{}},
  };
  for (const auto& c : cases) {
    auto got = adopt_window_options(c.s, c.previous_visibility, c.layout, now);
    // Fields are compared one at a time, so a failure names both the row and the field that
    // differs.
    EXPECT_EQ(got.visibility, c.want.visibility) << c.what;
    EXPECT_EQ(got.manual_expand, c.want.manual_expand) << c.what;
    EXPECT_EQ(got.layout, c.want.layout) << c.what;
    EXPECT_EQ(got.drop_full_mode_restore, c.want.drop_full_mode_restore) << c.what;
    EXPECT_EQ(got.control_entry, c.want.control_entry) << c.what;
    EXPECT_EQ(got.toggle_key, c.want.toggle_key) << c.what;
    EXPECT_EQ(got.snooze_until, c.want.snooze_until) << c.what;
  }
}

// Without a pane count the answer is unknown, not false. The sidecar counts as one pane, so a
// count of 1 means that the agent's pane has gone.
TEST(AgentPanePresent, FromPaneCount) {
  EXPECT_EQ(agent_pane_present(std::nullopt), std::nullopt);
  EXPECT_EQ(agent_pane_present(WindowSnapshot{}), std::nullopt);
  EXPECT_EQ(agent_pane_present(snap([](auto& s) { s.window_panes = 1; })), false);
  EXPECT_EQ(agent_pane_present(snap([](auto& s) { s.window_panes = 2; })), true);
}

// The one format against a real tmux in a private server.
class RealTmux : public ::testing::Test {
 protected:
  // A skip here also skips the test body, but TearDown still runs. socket_ is empty at that point,
  // which is how TearDown knows that there is no server to stop.
  void SetUp() override {
    if (!process::command_on_path("tmux")) GTEST_SKIP() << "tmux not installed";
    socket_ = (dir_.path / "s").string();
    // The empty config file keeps a user's own settings out, and the sleeping commands keep both
    // panes open during the test.
    ASSERT_TRUE(run({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "30", "sleep 600"}).ok());
    ASSERT_TRUE(run({"split-window", "-v", "-l", "7", "sleep 600"}).ok());
    // split-window makes the new pane the active one, so a display-message without a target gives
    // the id of the 7-row pane, which plays the sidecar.
    sidecar_ = unicode_trim(run({"display-message", "-p", "#{pane_id}"}).out);
  }
  void TearDown() override {
    if (!socket_.empty()) run({"kill-server"});
  }
  // Despite its name it strips only spaces and newlines, and only at the end.
  static std::string unicode_trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  TmuxReply run(std::vector<std::string> args) { return runner()(args); }
  TmuxRunner runner() {
    // The socket path is copied into the lambda, so the runner doesn't depend on the fixture. Its
    // -S option keeps the calls away from a tmux that the user may be running.
    return [sock = socket_](const std::vector<std::string>& args) {
      std::vector<std::string> argv{"tmux", "-S", sock};
      argv.insert(argv.end(), args.begin(), args.end());
      TmuxReply r;
      auto out = process::run(process::make_command(argv));
      // If the process can't be run, the reply goes back without started being set. Once it has
      // run, a tmux error shows in status instead.
      if (!out) return r;
      r.started = true;
      r.status = out->status;
      r.out = out->out;
      return r;
    };
  }
  kelpyard::testing::TempDir dir_{"ky-winopt"};
  std::string socket_;
  std::string sidecar_;
};

TEST_F(RealTmux, SnapshotReadsWhatTheOptionsHold) {
  auto s = read_window_snapshot(runner(), sidecar_);
  ASSERT_TRUE(s);
  // An option that was never set expands to empty text in the format and must read as unset, not
  // as an empty string.
  EXPECT_EQ(s->visibility, std::nullopt);
  EXPECT_EQ(s->snooze_until, std::nullopt);
  EXPECT_EQ(s->pane_height, 7);
  EXPECT_EQ(s->window_panes, 2u);

  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"@kelpyard-visibility", "collapsed"},
           {"@kelpyard-layout", "large"},
           {"@kelpyard-control-entry", "C-g"},
           {"@kelpyard-toggle-key", "manual"},
           {"@kelpyard-snooze-until", "2200"},
           {"@kelpyard-active-rows", "14"}})
    ASSERT_TRUE(run({"set-window-option", "-q", "-t", sidecar_, name, value}).ok());
  // The options were written by name through tmux itself, so this read shows that the names inside
  // the format match.
  s = read_window_snapshot(runner(), sidecar_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->visibility, "collapsed");
  EXPECT_EQ(s->layout, "large");
  EXPECT_EQ(s->control_entry, "C-g");
  EXPECT_EQ(s->toggle_key, "manual");
  EXPECT_EQ(s->snooze_until, "2200");
  EXPECT_EQ(s->active_rows, "14");

  // The agent's pane leaves: only ours is left.
  auto agent = unicode_trim(run({"list-panes", "-F", "#{pane_id}"}).out);
  // The listing starts with the upper pane, which was there before the split. The check below
  // stops the test if that is the sidecar after all, before the wrong pane is killed.
  agent = agent.substr(0, agent.find('\n'));
  ASSERT_NE(agent, sidecar_);
  ASSERT_TRUE(run({"kill-pane", "-t", agent}).ok());
  EXPECT_EQ(agent_pane_present(read_window_snapshot(runner(), sidecar_)), false);

  // A pane that doesn't exist reads as nothing.
  EXPECT_FALSE(read_window_snapshot(runner(), "%999"));
}

}  // namespace
}  // namespace kelpyard::pane
