// Files the user names on the command line (a deck, a quiz deck, a puzzle
// export, a capsule batch) may be pipes: a FIFO that nothing writes is never
// waited for, it reads as empty and the command says what it made of that (a
// deck, that it is not a regular file); a pipe with a writer is read to its
// end.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(NamedFiles, AFifoWithoutAWriterIsNotWaitedFor) {
  Sandbox sb;
  const fs::path fifo = sb.root / "input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path out = sb.root / "pack.json";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"pane", "--smoke", "--deck-file", fifo.string()},
       "Error: failed to read deck " + fifo.string() + "\n\nCaused by:\n    not a regular file\n"},
      {{"pane", "--smoke", "--activity", "quiz", "--quiz-file", fifo.string()},
       "Error: failed to read deck " + fifo.string() + "\n\nCaused by:\n    not a regular file\n"},
      {{"decks", "validate", fifo.string()},
       "Error: failed to read deck " + fifo.string() + "\n\nCaused by:\n    not a regular file\n"},
      {{"chess", "import-lichess", fifo.string(), "--out", out.string()}, "has no puzzles"},
      {{"teachback", "validate", "--input", fifo.string()}, "Error: invalid teaching capsule JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = run_kelpyard(sb, c.args, std::nullopt, sb.root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(NamedFiles, APipeWithAWriterIsReadToItsEnd) {
  Sandbox sb;
  const std::string csv = (sb.root / "puzzles.csv").string();
  write_file(csv,
      "PuzzleId,FEN,Moves,Rating,RatingDeviation,Popularity,NbPlays,Themes,GameUrl,OpeningTags\n"
      "0001,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3,1500,75,90,100,opening short,u,o\n");
  const std::string out = (sb.root / "pack.json").string();
  // Process substitution hands the command a pipe whose writer may not have
  // written yet.
  RunResult r = run_in_sandbox(sb, {"bash", "-c",
                                    "exec " + process::shell_quote(kelpyard_bin().string()) +
                                        " chess import-lichess <(sleep 0.2; cat " + process::shell_quote(csv) +
                                        ") --out " + process::shell_quote(out)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok: wrote " + out + "\n");
  RunResult v = run_kelpyard(sb, {"chess", "validate", out});
  EXPECT_EQ(v.out, "ok: 1 puzzle(s) in " + out + "\n");

  // A deck handed to `decks validate` the same way is read and checked.
  const std::string deck = (sb.root / "deck.json").string();
  write_file(deck, R"({"prompts": [{"id": "one", "text": "Type this line."}]})");
  RunResult checked = run_in_sandbox(
      sb, {"bash", "-c",
           "exec " + process::shell_quote(kelpyard_bin().string()) + " decks validate <(sleep 0.2; cat " +
               process::shell_quote(deck) + ")"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_THAT(checked.out, HasSubstr("typing"));
}

}  // namespace
}  // namespace kelpyard::testing
