// The chess window functions of the self-test driver: the pure readers (scope
// state, the h4 cell, the rule that settles a child's final status) on fixed
// inputs, and the tmux readers and the crash on a private tmux server.
#include "e2e/chess_children.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "support/scratch.h"
#include "support/wait.h"
#include "tmux/tmux.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using Status_ = tmux::ChessChildStatus;

TEST(ChessSourceScope, IsClearOnlyWhenFourFieldsAreEmpty) {
  const std::string sep(tmux::kFieldSeparator);
  struct Case {
    std::string state;
    bool clear;
  };
  // Four fields are joined by three separators, so three separators with nothing around them mean
  // four empty fields. Both the field count and the emptiness matter: a capture cut short must not
  // pass as a cleared scope.
  const std::vector<Case> cases = {
      {sep + sep + sep, true},
      {"", false},                                   // one field
      {sep + sep + sep + "143", false},              // an exit code left behind
      {"@4" + sep + "id" + sep + "running" + sep, false},
      {sep + sep, false},                            // three fields
      {sep + sep + sep + sep, false},                // five fields
  };
  for (const Case& c : cases) EXPECT_EQ(chess_source_scope_is_clear(c.state), c.clear) << debug_quote(c.state);
}

// The board as the sidecar draws it for Black, flipped: h on the left.
constexpr std::string_view kFlippedBoard =
    "                             KelpYard | Chess Tactics | Find mate in 1\n"
    "\n"
    "           h    g    f    e    d    c    b    a        \xe2\x94\x82Mode: Chess Tactics\n"
    "       1 \xe2\x96\x91 \xe2\x99\x96 \xe2\x96\x91 1\n"
    "       4 \xe2\x96\x93\xe2\x96\x93 4\n"
    "       8 \xe2\x96\x93 \xe2\x99\x9c \xe2\x96\x93\xe2\x96\x91 \xe2\x99\x9b 8\n";

// The cell is counted from 1. The column comes from the "h" label and the row from the line whose
// first word is the rank "4". On the flipped board "h" follows 11 blanks, which gives column 12,
// and the rank 4 line is the fifth line, which gives row 5.
TEST(ChessSquarePosition, FindsTheCellWhereTheBoardDrawsH4) {
  struct Case {
    std::string_view capture;
    std::optional<std::pair<uint16_t, uint16_t>> cell;
  };
  // In the second case the leading symbol fills two cells. The labels then start at offset 3, "h"
  // stands at offset 17, and the expected column is 18. Counting bytes or code points would give
  // another column and send the click to the wrong square.
  const std::vector<Case> cases = {
      {kFlippedBoard, std::pair<uint16_t, uint16_t>{12, 5}},
      // One wide symbol before the labels moves the column one cell further.
      {"\xe2\x9a\xa1 a b c d e f g h\n 4 x\n", std::pair<uint16_t, uint16_t>{18, 2}},
      {"a b c d e f g h\n\t4\tx\n", std::pair<uint16_t, uint16_t>{15, 2}},
      {"a b c d e f g\n4 x\n", std::nullopt},       // seven files
      {"a b c d e f g h\n4\n  44 x\n", std::nullopt},  // "4" alone and "44" are no rank lines
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chess_square_mouse_position(c.capture), c.cell) << debug_quote(c.capture);
}

TEST(ChessChildStatusText, ShowsTheDebugForm) {
  EXPECT_EQ(debug_string(Status_::running()), "Running");
  EXPECT_EQ(debug_string(Status_::missing()), "Missing");
  EXPECT_EQ(debug_string(Status_::completed(0)), "Completed { code: 0 }");
  EXPECT_EQ(debug_string(Status_::crashed(143)), "Crashed { code: 143 }");
}

// One scripted poll per entry: a status, or nullopt for a failed poll.
struct Settled {
  Status_ status;
  // Counts failed polls as well as those that returned a status.
  int polls = 0;
  int pauses = 0;
};

// Runs the settling rule on a script instead of a live tmux and counts its calls. Once the script
// is used up its last entry repeats, so {R} stands for a child that runs forever. The script must
// hold at least one entry, since back() of an empty vector is undefined.
Settled settle(std::vector<std::optional<Status_>> script) {
  std::deque<std::optional<Status_>> left(script.begin(), script.end());
  Settled s;
  s.status = settle_chess_child_status(
      [&]() -> Result<Status_> {
        ++s.polls;
        std::optional<Status_> next = left.empty() ? script.back() : left.front();
        if (!left.empty()) left.pop_front();
        // A failed poll reaches the rule as an error, not as a status. The script {M, E, M, M}
        // shows that the rule counts it as a miss like any other.
        if (!next) return fail("tmux went away");
        return *next;
      },
      [&] { ++s.pauses; });
  return s;
}

// Pins three ways for the wait to end: a completed or crashed status at once, Missing after four
// misses in a row, and the latest status once 40 polls are spent.
TEST(ChessChildTerminal, SettlesOnTheRulesOfMissesAndRunning) {
  const std::optional<Status_> R = Status_::running(), M = Status_::missing(), E = std::nullopt;
  struct Case {
    std::string_view what;
    std::vector<std::optional<Status_>> script;
    Status_ status;
    int polls;
  };
  // In the reset case, polls 1 to 3 miss, poll 4 sees the child running, polls 5 to 7 miss and
  // poll 8 gives the answer. Without the reset the fourth miss would fall on poll 5 and end the
  // wait as Missing. In the last case no two misses are adjacent, so only the limit of 40 ends it.
  const std::vector<Case> cases = {
      {"completed at once", {Status_::completed(0)}, Status_::completed(0), 1},
      {"crash after running", {R, R, Status_::crashed(143)}, Status_::crashed(143), 3},
      {"four misses in a row", {M, E, M, M}, Status_::missing(), 4},
      // Running starts the count again: three misses, running, three misses, then the answer.
      {"running resets the misses", {E, E, E, R, M, M, M, Status_::completed(0)}, Status_::completed(0), 8},
      {"running throughout", {R}, Status_::running(), 40},
      {"a miss at the last poll", {R, R, R, M, R, M, R, M, R, M, R, M, R, M, R, M, R, M, R, M,
                                    R, M, R, M, R, M, R, M, R, M, R, M, R, M, R, M, R, M, R, M},
       Status_::missing(), 40},
  };
  for (const Case& c : cases) {
    Settled s = settle(c.script);
    EXPECT_EQ(s.status, c.status) << c.what << ": " << debug_string(s.status);
    EXPECT_EQ(s.polls, c.polls) << c.what;
    // No pause after the poll that ends the wait.
    EXPECT_EQ(s.pauses, c.polls - 1) << c.what;
  }
}

// A private tmux server with one session "lab" of two windows.
class ChessChildrenTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::command_on_path("tmux") || !process::command_on_path("pgrep"))
      GTEST_SKIP() << "tmux and pgrep are needed";
    // tmux places its socket below this directory, so the tests get a server of their own. Without
    // it they would act on the developer's server, and kill-server would end the sessions there.
    env_.set("TMUX_TMPDIR", tmux_dir_.path.string());
    // When tests run inside a tmux pane, this variable names that pane's server and would win over
    // the socket directory set above.
    env_.unset("TMUX");
    env_.unset("TMUX_PANE");
    // A detached session has no terminal to take its size from, hence the explicit 80 by 24. The
    // exec replaces the shell, so the pane holds one process without a child.
    tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "lab", "sh", "-c", "exec sleep 600"});
    source_window_ = tmux({"display-message", "-p", "-t", "lab:", "#{window_id}"});
  }
  // Runs before the fixture's members are destroyed, so the environment that SetUp prepared is
  // still in force and the socket directory still exists.
  void TearDown() override { process::run(process::make_command({"tmux", "kill-server"})); }

  // Trims the output so that ids compare without tmux's line feed. A failed command is recorded as
  // a test failure but does not stop the test, and the caller then gets an empty string.
  std::string tmux(std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    auto out = process::run(process::make_command(args));
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().to_string());
    return out ? std::string(strings::trim_white_space(out->out)) : "";
  }
  // Returns the id of the new window, which tmux prints because of -P and -F. With -d the
  // session's current window stays as it was.
  std::string new_window(const std::string& command) {
    return tmux({"new-window", "-d", "-P", "-F", "#{window_id}", "-t", "lab:", "sh", "-c", command});
  }

  TempDir tmux_dir_{"kelpyard-chess-children-tmux"};
  TempDir scratch_{"kelpyard-chess-children"};
  ScopedEnv env_;
  std::string source_window_;
};

TEST_F(ChessChildrenTmuxTest, ListsOnlyTheWindowsMarkedAsChessChildren) {
  const std::string child = new_window("exec sleep 600");
  const std::string other = new_window("exec sleep 600");
  tmux({"set-option", "-w", "-t", child, "@kelpyard-role", "chess-child"});
  // This value starts with the expected role, so a reader that compared only a prefix would list
  // the second window too.
  tmux({"set-option", "-w", "-t", other, "@kelpyard-role", "chess-child-not"});
  auto listed = tmux_chess_child_windows("lab");
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed, std::vector<std::string>{child});

  auto waited = wait_for_chess_child_windows("lab", 1);
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, std::vector<std::string>{child});
  // A count never reached: the last listing, whatever its length.
  auto never = wait_for_chess_child_windows("lab", 0);
  ASSERT_TRUE(never);
  EXPECT_EQ(*never, std::vector<std::string>{child});

  // An unknown session is an error and not an empty list, so a caller can tell "no children" from
  // "tmux could not answer".
  auto missing = tmux_chess_child_windows("no-such-session");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("tmux list-windows failed with status 1"))
      << missing.error().message();
}

TEST_F(ChessChildrenTmuxTest, TheSourceScopeIsClearOnlyWithoutAnyOfItsOptions) {
  auto cleared = assert_chess_source_scope_cleared("lifecycle", source_window_);
  EXPECT_TRUE(cleared) << cleared.error().to_string();
  // One leftover option is enough to fail the check. The exit code is the fourth field, so the
  // message below shows three separators followed by 143.
  tmux({"set-option", "-w", "-t", source_window_, "@kelpyard-chess-child-exit-code", "143"});
  auto left = assert_chess_source_scope_cleared("lifecycle", source_window_);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message(),
            "lifecycle left scoped chess source state behind: \"|:kelpyard-field:||:kelpyard-field:||:kelpyard-field:|143\"");
  tmux({"set-option", "-w", "-u", "-t", source_window_, "@kelpyard-chess-child-exit-code"});
  auto state = wait_for_chess_source_scope_clear(source_window_);
  ASSERT_TRUE(state);
  EXPECT_TRUE(chess_source_scope_is_clear(*state));
}

// The shell runs the first sleep as a child because more commands follow it. Ending that child
// with SIGTERM makes the shell see status 128 + 15 = 143, which it writes to the record. The last
// exec keeps the window open afterwards.
TEST_F(ChessChildrenTmuxTest, TheCrashEndsTheWrappersProgramAndTheWrapperSeesIt) {
  // A wrapper like the chess window's: runs a program, then records how it ended.
  const std::filesystem::path record = scratch_.path / "status";
  const std::string window =
      new_window("sleep 600; echo \"exit $?\" > '" + record.string() + "'; exec sleep 600");
  auto killed = terminate_chess_child_process(window);
  ASSERT_TRUE(killed) << killed.error().to_string();
  // The shell writes the record some time after the child is ended, and the redirection creates
  // the file before the text is in it. The wait therefore compares the whole content, not mere
  // existence.
  ASSERT_TRUE(testing::wait_until([&] { return read_file(record) == "exit 143\n"; })) << read_file(record);
}

// Here exec puts sleep in the place of the shell, so the pane's process has no child to end.
TEST_F(ChessChildrenTmuxTest, AWrapperWithoutAProgramIsAnError) {
  const std::string window = new_window("exec sleep 600");
  auto killed = terminate_chess_child_process(window);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message(), "chess pane wrapper had no running child process");
}

TEST_F(ChessChildrenTmuxTest, RestoringTheSourceFocusesItsWindowAndPane) {
  const std::string source_pane = tmux({"display-message", "-p", "-t", source_window_, "#{pane_id}"});
  tmux({"split-window", "-d", "-t", source_window_, "sh", "-c", "exec sleep 600"});
  // Read after the split, so the layout to be restored is one with two panes.
  const std::string layout = tmux({"display-message", "-p", "-t", source_window_, "#{window_layout}"});
  const std::string child = new_window("exec sleep 600");
  // Moves the focus away from the source, so the check further down can only hold if the call
  // itself brings the source window and pane back.
  tmux({"select-window", "-t", child});
  tmux::ChessChildHandle handle;
  handle.child_window_id = child;
  handle.source_window_id = source_window_;
  handle.source_pane_id = source_pane;
  handle.correlation_id = "launch-1";

  auto restored = assert_chess_source_restored("lifecycle", "lab", source_pane, source_window_, layout, handle);
  EXPECT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "lab:", "#{window_id}#{pane_id}"}), source_window_ + source_pane);

  auto changed = assert_chess_source_restored("lifecycle", "lab", source_pane, source_window_, "other", handle);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "lifecycle changed the source split layout");
}

// The record lives in options of the source window and counts only when its correlation id equals
// the one in the handle. The child window is still open in the first half, yet the result is the
// recorded crash: a matching record outranks a live window.
TEST_F(ChessChildrenTmuxTest, TheFinalStatusOfAChildIsTheOneItsLaunchRecorded) {
  const std::string child = new_window("exec sleep 600");
  tmux::ChessChildHandle handle;
  handle.child_window_id = child;
  handle.source_window_id = source_window_;
  handle.source_pane_id = tmux({"display-message", "-p", "-t", source_window_, "#{pane_id}"});
  handle.correlation_id = "launch-1";
  tmux({"set-option", "-w", "-t", source_window_, "@kelpyard-chess-correlation-id", "launch-1"});
  tmux({"set-option", "-w", "-t", source_window_, "@kelpyard-chess-child-exit-code", "143"});
  tmux({"set-option", "-w", "-t", source_window_, "@kelpyard-chess-child-state", "crashed"});
  auto crashed = wait_for_chess_child_terminal(handle);
  ASSERT_TRUE(crashed);
  EXPECT_EQ(*crashed, Status_::crashed(143));

  // Another launch's record and no window: Missing.
  tmux({"set-option", "-w", "-t", source_window_, "@kelpyard-chess-correlation-id", "launch-0"});
  tmux({"kill-window", "-t", child});
  auto missing = wait_for_chess_child_terminal(handle);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Status_::missing());
}

}  // namespace
}  // namespace kelpyard::e2e
