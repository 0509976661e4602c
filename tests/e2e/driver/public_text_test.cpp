// The rules every text of the public proof pack passes, and the capture writer
// that applies them before anything reaches the pack.
#include "e2e/public_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A poker review that passes every rule of the poker capture.
const std::string kPokerReview =
    "Poker: preflop decision  Spot 1\n"
    "Result: Correct  Quality: optimal  q:optimal\n"
    "Selected: Raise  Expected: Raise\n"
    "Method: profile-neutral training heuristic\n"
    "Training heuristic/reference\n"
    "[F  Fold] [C  Call] [R  Raise]\n";

// Satisfies the chess rule by itself. The refused rows append one forbidden phrase to it, so that
// phrase alone decides the result.
const std::string kChessFrame = "KelpYard | Chess Tactics\nFind mate in 1\nType move or use board\n";

// The name is an input as much as the text: it selects the extra poker, chess or hero rules, and
// it is repeated in the error message.
struct Case {
  const char* name;      // the artifact name
  std::string text;
  std::string expected;  // "" when the text passes, else the whole error message
};

// Compares complete messages, so a row also shows which rule fired first. A text that passes when
// an error was expected is reported without reading `error()`, which a successful result does not
// have.
void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = assert_public_proof_text(c.name, c.text);
    if (c.expected.empty())
      EXPECT_TRUE(r) << c.name << ": " << c.text << "\n" << (r ? "" : r.error().message());
    else if (r)
      ADD_FAILURE() << c.name << " passed: " << c.text;
    else
      EXPECT_EQ(r.error().message(), c.expected) << c.text;
  }
}

// These needles apply to every artifact name. They match anywhere in the text without regard to
// case, and the message names the kind of finding, not the text that was found.
TEST(PublicProofText, GeneralNeedlesInAnyCase) {
  // Three forms of a game id are caught: the quoted JSON key, the assignment `game_id=` and the
  // label `Game ID:`. The bare word in the last row has neither quotes, an equals sign nor a
  // colon, so it passes.
  check_all({
      {"05-browse-activities.txt", "Browse activities\nTyping Sprint\n", ""},
      {"a.txt", "line\n[REDACTED unsafe artifact detail]\n", "public proof rejected a.txt: contains a redaction marker"},
      {"a.txt", "KELPYARD_E2E_ITEM_INDEX=0", "public proof rejected a.txt: contains an internal E2E environment key"},
      // The artifact privacy rules run first and know this header too.
      {"a.txt", "Authorization: Bearer x", "public proof rejected a.txt: authorization header"},
      {"a.txt", "access_token=1", "public proof rejected a.txt: contains an access-token field"},
      {"a.txt", "REFRESH_TOKEN", "public proof rejected a.txt: contains a refresh-token field"},
      {"a.txt", "api_key", "public proof rejected a.txt: contains an API-key field"},
      {"a.txt", "Set-Cookie: a", "public proof rejected a.txt: contains a cookie header"},
      {"a.txt", "the response body was", "public proof rejected a.txt: contains a network response body"},
      {"a.json", "{\"gameId\": 1}", "public proof rejected a.json: contains a game identifier field"},
      {"a.json", "{\"game_id\": 1}", "public proof rejected a.json: contains a game identifier field"},
      {"a.txt", "game_id=abc", "public proof rejected a.txt: contains a game identifier assignment"},
      {"a.txt", "Game ID: abc", "public proof rejected a.txt: contains a game identifier"},
      {"a.txt", "FEN: 8/8/8", "public proof rejected a.txt: contains a raw FEN"},
      // A game id as a word, not a key, is fine.
      {"a.txt", "gameid without quotes", ""},
  });
}

TEST(PublicProofText, PrivacyRulesComeFirstThenEmail) {
  // The first row breaks two rules, a home path and a `fen:` needle. Only the path is reported,
  // because the check stops at its first finding.
  check_all({
      // A home path is the artifact privacy rule's finding, before any needle.
      {"a.txt", "/home/someone fen:", "public proof rejected a.txt: contains an absolute or home-relative path"},
      {"a.txt", "write to someone@example.com", "public proof rejected a.txt: contains an email-like user identifier"},
      // The SVG namespace is no address.
      {"a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">", ""},
  });
}

// Poker captures are held to two kinds of rule: forbidden names and details must be absent, and
// the graded decision must be present. Both are selected by the artifact name, so other captures
// may contain the same words.
TEST(PublicProofText, PokerReviewIsProfileNeutralAndGraded) {
  // Names match whole words only: `Sam raises` is refused, `Samuel` and `sample` are not, and the
  // full stop in `shorty.` still ends the word. The details match as plain pieces of text, with
  // blanks included, as in `streak ` or `| xp `. Messages quote the lowercase form. The row with
  // Selected, Expected and the heuristic line fails because it lacks a grade such as `q:optimal`.
  check_all({
      {"poker-interactive.txt", kPokerReview, ""},
      {"poker-interactive.svg", kPokerReview, ""},
      // Player names count only as whole words.
      {"poker-interactive.txt", "Sam raises\n" + kPokerReview,
       "public proof rejected poker-interactive.txt: contains forbidden poker player/profile name \"sam\""},
      {"poker-interactive.txt", "Samuel and a sample\n" + kPokerReview, ""},
      {"poker-interactive.txt", kPokerReview + "vs shorty.\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker player/profile name \"shorty\""},
      {"poker-interactive.txt", kPokerReview + "table default_1_3_live\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker profile, player, or history detail "
       "\"default_1_3_live\""},
      {"poker-interactive.txt", kPokerReview + "Your progress\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker profile, player, or history detail "
       "\"your progress\""},
      {"poker-interactive.txt", kPokerReview + "STREAK 3\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker profile, player, or history detail "
       "\"streak \""},
      {"poker-interactive.txt", kPokerReview + "+12 | XP gained\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker profile, player, or history detail "
       "\"| xp \""},
      {"poker-interactive.txt", kPokerReview + "LEVEL 4\n",
       "public proof rejected poker-interactive.txt: contains forbidden poker profile, player, or history detail "
       "\"level \""},
      {"poker-interactive.txt", "Selected: Raise\nExpected: Raise\nTraining heuristic/reference\n",
       "public proof rejected poker-interactive.txt: does not show a decision grade, Selected/Expected, and Training "
       "heuristic/reference"},
      // The same text under another name is not a poker review.
      {"05-browse-activities.txt", "Sam raises\n", ""},
  });
}

// Both file types follow the same rule: the frame must show the puzzle and must not mention the
// agent or the online service. Forbidden copy is matched without regard to case and quoted in
// lowercase, so `Coding Agent` is reported as `coding agent`.
TEST(PublicProofText, ChessWindowIsAnOfflinePuzzle) {
  // The service's host name comes from `lichess_service_host()`, so the row follows that function
  // if the host changes. The last row contains no forbidden copy; it fails because it shows
  // neither `Chess Tactics` nor `Find mate in 1`.
  check_all({
      {"chess-window.txt", kChessFrame, ""},
      {"chess-window.svg", kChessFrame + "return to the Coding Agent\n",
       "public proof rejected chess-window.svg: fullscreen offline chess frame contains forbidden source or "
       "live-service copy \"coding agent\""},
      {"chess-window.txt", kChessFrame + "Fake Codex READY\n",
       "public proof rejected chess-window.txt: fullscreen offline chess frame contains forbidden source or "
       "live-service copy \"fake codex\""},
      {"chess-window.txt", kChessFrame + "play on " + lichess_service_host() + "\n",
       "public proof rejected chess-window.txt: fullscreen offline chess frame contains forbidden source or "
       "live-service copy \"" + lichess_service_host() + "\""},
      {"chess-window.txt", "KelpYard | Chess\nMate found\n",
       "public proof rejected chess-window.txt: fullscreen chess frame is not an offline Chess Tactics puzzle"},
  });
}

// Unlike the needles, the required hero text is compared with its letter case.
TEST(PublicProofText, HeroFrameMustShowTheFixtureWithItsCase) {
  // The second row has the right words in lowercase and is refused for that alone.
  check_all({
      {"00-codex-working-recommendation.txt", "Fake Codex READY\nWorking...\nRecommended drill: Typing Sprint\n", ""},
      {"00-codex-working-recommendation.svg", "fake codex ready\ntyping sprint\n",
       "public proof rejected 00-codex-working-recommendation.svg: hero frame is not the fixed fake-agent "
       "recommendation fixture"},
  });
}

// The input ends in empty lines and one line of blanks. All of them are trimmed, and a single line
// feed is put back.
TEST(PublicCapture, WritesTextWithOneFinalLineFeedAndItsSvg) {
  TempDir dir("kelpyard-public");
  // The arguments are the directory, the file stem, the title and the text.
  ASSERT_TRUE(write_public_capture(dir.path, "05-browse-activities", "KelpYard Browse Activities",
                                   "Browse activities\n\n   \n\n"));
  EXPECT_EQ(testing::read_file(dir.path / "05-browse-activities.txt"), "Browse activities\n");
  const std::string svg = testing::read_file(dir.path / "05-browse-activities.svg");
  // The title is drawn into the SVG only; the exact comparison above shows that the text file does
  // not have it.
  EXPECT_NE(svg.find("KelpYard Browse Activities"), std::string::npos);
  EXPECT_NE(svg.find("Browse activities"), std::string::npos);
}

// Both renderings are checked before either is written, so a pack never holds one half of a pair.
TEST(PublicCapture, ARejectedTextOrSvgWritesNeitherFile) {
  TempDir dir("kelpyard-public");
  // `Nora` is a whole word in an otherwise passing review, so the text itself is refused.
  auto text = write_public_capture(dir.path, "poker-interactive", "t", kPokerReview + "Nora folds\n");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "public proof rejected poker-interactive.txt: contains forbidden poker player/profile name \"nora\"");
  // The text is clean; only the title, which the SVG shows, names a game id.
  auto svg = write_public_capture(dir.path, "05-browse-activities", "Game ID: 7", "Browse activities\n");
  // Here the `.txt` passes its rules and the `.svg` fails, which is why the error names the SVG.
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().message(), "public proof rejected 05-browse-activities.svg: contains a game identifier");
  // Covers both calls above. In particular, the second call must not have left its acceptable
  // `.txt` behind.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
}  // namespace kelpyard::e2e
