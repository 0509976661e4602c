// `kelpyard chess` as a user runs it: validating puzzle packs and importing
// the Lichess puzzle CSV.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard::testing;
using ::testing::HasSubstr;

namespace {

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so it is complete before a command reads it. Binary mode keeps the bytes exactly as given.
std::string write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

// Both ways to give a solution: one mate in answer_san, and a solution_moves line that mixes UCI
// (e2e4, e7e5) with SAN (Nf3).
constexpr const char* kGoodPack = R"({
  "puzzles": [
    {"id": "back_rank", "fen": "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "side": "White",
     "answer_san": "Ra8#", "hint": "Use the open back rank.", "rating": 700, "themes": ["mate"]},
    {"id": "line", "fen": "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "side": "White",
     "hint": "Develop.", "solution_moves": ["e2e4", "e7e5", "Nf3"]}
  ]
})";

TEST(ChessCommand, ValidateGoodPack) {
  Sandbox sb;
  // The pack starts with a UTF-8 byte order mark, which the command has to accept in front of the
  // JSON.
  std::string path = write(sb.root / "pack.json", "\xEF\xBB\xBF" + std::string(kGoodPack));
  RunResult r = run_kelpyard(sb, {"chess", "validate", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok: 2 puzzle(s) in " + path + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(ChessCommand, ValidateBadPacks) {
  Sandbox sb;
  struct Case {
    std::string text;
    std::string error;  // after the path
    // Text expected elsewhere in the same report; an empty one is not checked.
    std::string cause;
  };
  // Fixed before the table because the expected messages quote it. Each case then overwrites this
  // one file.
  std::string path = (sb.root / "bad.json").string();
  const Case cases[] = {
      {R"({"puzzles": []})", "Error: " + path + " has no puzzles", ""},
      {R"({"puzzles": [{"id": "x", "fen": "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "side": "White",
          "hint": "h", "answer_san": "Ra9#"}]})",
       "Error: " + path + " puzzle x has invalid solution", "expected legal SAN or UCI-style move"},
      {"{not json", "Error: failed to parse puzzle pack " + path, ""},
  };
  for (const auto& c : cases) {
    write(path, c.text);
    RunResult r = run_kelpyard(sb, {"chess", "validate", path});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.error)) << r.err;
    if (!c.cause.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.cause)) << r.err;
    }
  }
  // Nothing was written at this path, so the report must name a failed read, not a failed parse as
  // for "{not json".
  RunResult missing = run_kelpyard(sb, {"chess", "validate", (sb.root / "none.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: failed to read puzzle pack " + (sb.root / "none.json").string()));
}

TEST(ChessCommand, ImportLichessCsv) {
  Sandbox sb;
  // In both rows the first move, e7e5, belongs to the side to move in the FEN and leads into the
  // puzzle; the solver answers with g1f3. So row 0001 has one user move, while row 0002 has two
  // (g1f3 and f1c4, around the reply b8c6). Row 0002 also has a rating that is no number and an
  // empty themes field.
  std::string csv = write(
      sb.root / "puzzles.csv",
      "PuzzleId,FEN,Moves,Rating,RatingDeviation,Popularity,NbPlays,Themes,GameUrl,OpeningTags\n"
      "0001,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3,1500,75,90,100,opening short,u,o\n"
      "0002,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3 b8c6 f1c4,x,75,90,100,,u,o\n");
  std::string out = (sb.root / "pack.json").string();
  RunResult r = run_kelpyard(sb, {"chess", "import-lichess", csv, "--out", out, "--max-user-moves", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok: wrote " + out + "\n");
  std::string pack = read_file(out);
  EXPECT_THAT(pack, HasSubstr("\"id\": \"lichess_0001\""));
  // Row 0001 is rated 1500, so this hint and the null rating below come from row 0002: the
  // unreadable rating "x" becomes 0 in the text and null in the field.
  EXPECT_THAT(pack, HasSubstr("\"hint\": \"Lichess puzzle rated 0\""));
  EXPECT_THAT(pack, HasSubstr("\"rating\": null"));
  EXPECT_EQ(pack.back(), '\n');

  // The written pack validates.
  RunResult v = run_kelpyard(sb, {"chess", "validate", out});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "ok: 2 puzzle(s) in " + out + "\n");

  // --limit 1 and --max-user-moves 1 keep the first line only.
  r = run_kelpyard(sb, {"chess", "import-lichess", csv, "--out", out, "--max-user-moves", "1", "--limit", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  v = run_kelpyard(sb, {"chess", "validate", out});
  // One puzzle where the same path held two before: the second import replaces the pack and does
  // not add to it.
  EXPECT_EQ(v.out, "ok: 1 puzzle(s) in " + out + "\n");
}

// The written pack is a new file of the user's: its bits follow the umask.
TEST(ChessCommand, ImportedPackModeFollowsTheUmask) {
  Sandbox sb;
  const std::string csv = write(
      sb.root / "puzzles.csv",
      "0001,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3,1500,75,90,100,opening short,u,o\n");
  // The modes are 0666 with the umask's bits taken away: 022 leaves 0644 and 077 leaves 0600.
  for (const auto& [umask, expected] : {std::pair{"022", 0644u}, std::pair{"077", 0600u}}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    // One file for each umask, so that the second run creates its pack and does not meet the first
    // one's mode.
    const fs::path out = sb.root / (std::string("pack-") + umask + ".json");
    // The umask is set in a child shell, which leaves the test process's own mask alone. With exec
    // the status is that of the import itself.
    RunResult r = run_in_sandbox(sb, {"sh", "-c",
                                      std::string("umask ") + umask + "; exec " +
                                          kelpyard::process::shell_quote(kelpyard_bin().string()) + " chess import-lichess " +
                                          kelpyard::process::shell_quote(csv) + " --out " + kelpyard::process::shell_quote(out.string())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(static_cast<unsigned>(fs::status(out).permissions() & fs::perms::all), expected);
  }
}

TEST(ChessCommand, ImportRangeChecksComeFirst) {
  Sandbox sb;
  std::string out = (sb.root / "pack.json").string();
  struct Case {
    std::vector<std::string> extra;
    const char* error;
  };
  // The CSV does not exist, so a range error shows that the options are checked before the file is
  // opened. The last case has no bad option and gets as far as the read.
  const Case cases[] = {
      {{"--max-user-moves", "0"}, "Error: --max-user-moves must be between 1 and 3"},
      {{"--max-user-moves", "4"}, "Error: --max-user-moves must be between 1 and 3"},
      {{"--limit", "0"}, "Error: --limit must be greater than 0"},
      {{}, "Error: failed to read Lichess CSV /nonexistent/puzzles.csv"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"chess", "import-lichess", "/nonexistent/puzzles.csv", "--out", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_kelpyard(sb, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error)) << r.err;
    // A refused import must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
