// The chess UI selection flow where it must fail, against a real sidecar and
// its real chess window on a private tmux server: nothing public is written
// before every check passed, the failure capture is kept, and the session
// (with the chess window in it) is gone afterwards.
#include "e2e/flows_chess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "support/cli_harness.h"
#include "support/driver_isolation.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using kelpyard::testing::read_file;
using kelpyard::testing::TempDir;

class ChessFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::command_on_path("tmux")) GTEST_SKIP() << "tmux is needed";
    fs::create_directories(out);
  }

  static bool any_session() {
    auto r = process::run(process::make_command({"tmux", "list-sessions"}));
    return r && r->success() && !r->out.empty();
  }

  TempDir scratch{"kelpyard-chess-flows"};
  fs::path out = scratch.path / "out";
  kelpyard::testing::DriverIsolation isolation{scratch.path, scratch.path / "data"};
  const fs::path exe = kelpyard::testing::kelpyard_bin();

  static void write_bytes(const fs::path& file, std::string_view bytes) {
    ASSERT_TRUE(files::write_private_atomic(file, bytes));
  }
};

TEST_F(ChessFlows, AnEventFileThatCannotBeWrittenEndsTheFlowBeforeAnySession) {
  write_bytes(scratch.path / "not-a-dir", "");
  const fs::path events = scratch.path / "not-a-dir" / "events.tsv";
  Status s = tmux_chess_ui_selection_flow(exe, out, scratch.path / "chess.json", events);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to refresh " + events.string());
  EXPECT_FALSE(any_session());
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ChessFlows, APuzzleTheFlowCannotSolveLeavesOnlyTheFailureCapture) {
  // A mate in one for White: the flow's Qh4# is not a legal move here.
  const fs::path chess = scratch.path / "chess.json";
  write_bytes(chess,
              R"({"puzzles":[{"id":"white-mate","fen":"rnbqkbnr/ppppp2p/5p2/6p1/4P3/8/PPPP1PPP/RNBQKBNR w KQkq g6 0 3","side":"White","answer_san":"Qh5#","hint":"The black king's diagonal is exposed."}]})");
  const fs::path events = scratch.path / "events.tsv";
  Status s = tmux_chess_ui_selection_flow(exe, out, chess, events);
  ASSERT_FALSE(s);
  const std::string& message = s.error().message();
  EXPECT_EQ(message.rfind("timed out waiting for tmux pane state\n", 0), 0u) << message;
  EXPECT_NE(message.find("Find mate in 1"), std::string::npos) << "the chess window's screen follows";
  // The chess window was open when the flow failed: its screen is among the failure captures.
  std::string failure = read_file(out / "chess-ui-selection-failure-interactive.txt");
  EXPECT_NE(failure.find("=== window 1 ==="), std::string::npos) << failure;
  EXPECT_NE(failure.find("Find mate in 1"), std::string::npos) << failure;
  for (const char* name : {"chess-window.txt", "chess-return.txt", "chess-return.json",
                           "chess-ui-selection-interactive.txt"})
    EXPECT_FALSE(fs::exists(out / name)) << name;
  EXPECT_FALSE(any_session());
  // The event line the flow wrote: the agent is at work.
  EXPECT_NE(read_file(events).find("\tPreToolUse\n"), std::string::npos);
}

}  // namespace
}  // namespace kelpyard::e2e
