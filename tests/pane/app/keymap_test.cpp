/*
 * Pins the exact wording of the pane's key hints: footers, help lines, tmux hints and the
 * per-activity help. Each test calls free functions with plain arguments and compares whole
 * strings, so a changed separator, label or order fails here. The texts vary with flags passed in,
 * with the number of answers and, for the collapse hint, with an environment variable that the
 * fixture controls.
 */
#include "pane/app/keymap.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch.h"

namespace kelpyard::pane {
namespace {

using namespace keymap;

// The agent's name starts unset and is put back as it was afterwards.
class KeymapTest : public ::testing::Test {
 protected:
  // The collapse hint reads this variable, so a value left in the developer's shell would break
  // the lines that expect "Codex".
  kelpyard::testing::ScopedEnv env{"KELPYARD_AGENT_NAME", std::nullopt};
};

TEST_F(KeymapTest, ShortcutTextsJoinWithBarsAndLeaveEmptyLabelsOut) {
  EXPECT_EQ(format_shortcuts(chess_help()), "/ then SAN/UCI move entry | arrows+Space | ? mode help");
  EXPECT_EQ(format_shortcuts(typing_help()), "type prompt | Backspace | Ctrl-U clear");
  EXPECT_EQ(games_help_line(),
            "Browse: 1 Typing Sprint | 2 Quick Quiz | 3 Chess Tactics | 4 Poker Trainer | 5 Live Lichess");
}

TEST_F(KeymapTest, FooterAndHelpLinesFollowFullAndWaitAware) {
  EXPECT_EQ(global_help_line(true), "F1 help | F2 browse | F3 windowed | F4 settings | F6 snooze");
  EXPECT_EQ(global_help_line(false), "F1 help | F2 browse | F3 full | F4 settings | F6 snooze");
  // F3 names the mode it switches to, so full gives "windowed". Both flags are equal in these two
  // calls, so they would not notice swapped arguments.
  EXPECT_EQ(help_status_footer(false, false),
            "F1/Esc close | F2 browse | F3 full | F4 settings | F7 theme | Ctrl-C quit");
  EXPECT_EQ(help_status_footer(true, true),
            "F1 close | F2 browse | F3 windowed | F4 settings | F7 theme | [↓ collapse] Esc");
  EXPECT_EQ(active_footer_suffix(false, false), "F1 help | F2 browse | F3 full | F4 settings | Esc close");
  // The flag order differs between functions: here wait-aware comes first and full second, while
  // help_command_hints below takes full first.
  EXPECT_EQ(active_footer_suffix(true, false),
            "F1 help | F2 browse | F3 full | F4 settings | [↓ collapse] Esc -> Codex");
  EXPECT_EQ(help_command_hints(false, true),
            (std::vector<std::string>{"F1 close", "F2 browse", "F3 full", "F4 settings", "F7 theme",
                                      "[↓ collapse] Esc"}));
  EXPECT_EQ(recommendation_command_hints(false), (std::vector<std::string>{"Enter play", "Tab another", "Esc close"}));
}

TEST_F(KeymapTest, CompletionLineNamesTheAgentWhenWaitAware) {
  EXPECT_EQ(completion_help_line(false), "Enter/n next after done | Esc close/quit | Ctrl-C quit");
  EXPECT_EQ(completion_help_line(true), "Enter/n next after done | [↓ collapse] Esc -> Codex");
  env.set("KELPYARD_AGENT_NAME", " Claude ");
  // The name is shown untrimmed, hence the two spaces after the arrow; only a name that is all
  // blanks falls back to "Codex".
  EXPECT_EQ(collapse_control_hint(true), "[↓ collapse] Esc ->  Claude ");
  env.set("KELPYARD_AGENT_NAME", "  ");
  EXPECT_EQ(collapse_control_hint(true), "[↓ collapse] Esc -> Codex");
}

TEST_F(KeymapTest, TmuxKeysFromTheEnvironment) {
  struct Case {
    const char* value;
    // No value means the key is turned off. An unset variable gives the default C-g, but a blank
    // one disables the key, as "off" does in either case; other values are trimmed.
    std::optional<std::string> key;
  } cases[] = {{nullptr, "C-g"}, {"  OFF ", std::nullopt}, {"off", std::nullopt}, {"   ", std::nullopt},
               {" M-t ", "M-t"}, {"F12", "F12"}};
  for (const auto& c : cases) EXPECT_EQ(configured_tmux_key_from(c.value), c.key) << (c.value ? c.value : "unset");

  EXPECT_EQ(display_tmux_key("C-g"), "Ctrl+G");
  EXPECT_EQ(display_tmux_key("M-t"), "Alt+T");
  EXPECT_EQ(display_tmux_key("F12"), "F12");
  EXPECT_EQ(display_tmux_key(""), "");
  // A prefix with no key after it still expands, so the upper-casing has to cope with an empty
  // rest.
  EXPECT_EQ(display_tmux_key("C-"), "Ctrl+");
  EXPECT_EQ(tmux_primary_toggle_hint(std::string("C-g"), "x"), "Ctrl+G toggle");
  EXPECT_EQ(tmux_primary_toggle_hint(std::nullopt, "fallback"), "fallback");
}

TEST_F(KeymapTest, TmuxHelpLines) {
  EXPECT_EQ(tmux_control_help_lines(std::string("C-g"), std::nullopt),
            (std::vector<std::string>{"Ctrl+G toggles KelpYard from either pane.",
                                      "Advanced: tmux controls need a free KELPYARD_TMUX_CONTROL_KEY",
                                      "Then one key: g focus | G auto | s snooze | u unsnooze | + layout | f full"}));
  // Without a toggle key its line is dropped. The control key appears in tmux's own spelling, C-k,
  // unlike the toggle's Ctrl+G.
  EXPECT_EQ(tmux_control_help_lines(std::nullopt, std::string("C-k")),
            (std::vector<std::string>{"tmux prefix, then C-k, then one action key",
                                      "Then one key: g focus | G auto | s snooze | u unsnooze | + layout | f full"}));
}

TEST_F(KeymapTest, ActivityHelpLines) {
  EXPECT_EQ(activity_help_lines(cli::ActivityArg::Quiz),
            (std::vector<std::string>{"Quiz: j/k/arrows move | A-D answer | Enter submit | Enter/n next"}));
  EXPECT_EQ(activity_help_lines(cli::ActivityArg::Poker).size(), 2u);
  EXPECT_EQ(activity_help_lines(cli::ActivityArg::Poker)[0],
            "Poker active: displayed answer keys | p profiles | h help | q/Esc quit | Tab switch");
  EXPECT_EQ(dynamic_activity_help_lines(cli::ActivityArg::Quiz, 2)[0],
            "Quiz: j/k/arrows move | A-B answer | Enter submit | Enter/n next");
  // The last letter follows the answer count, held between 1 and 4: 2 gives A-B, 6 stops at D, and
  // 0 below still gives A-A.
  EXPECT_EQ(dynamic_activity_help_lines(cli::ActivityArg::Quiz, 6)[0],
            "Quiz: j/k/arrows move | A-D answer | Enter submit | Enter/n next");
  EXPECT_EQ(dynamic_activity_help_lines(cli::ActivityArg::Quiz, 0)[0],
            "Quiz: j/k/arrows move | A-A answer | Enter submit | Enter/n next");
}

}  // namespace
}  // namespace kelpyard::pane
