// The proof's fixtures: the exact compact bytes, and files the sidecar's own
// deck and puzzle readers accept.
#include "e2e/proof.h"

#include <string>

#include <gtest/gtest.h>

#include "chess/puzzles.h"
#include "drills/decks.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;

// One call writes all four fixture files and returns their paths. The bytes are compared first,
// then the same files go through the deck and puzzle loaders.
TEST(ProofFixtures, CompactBytesThatTheReadersAccept) {
  testing::TempDir scratch("kelpyard-proof-fixtures");
  auto f = write_proof_fixtures(scratch.path);
  ASSERT_TRUE(f) << f.error().to_string();
  // The comparison covers spacing, key order and the absent final line feed, so any change to a
  // fixture must be repeated here.
  EXPECT_EQ(read_file(f->typing),
            R"({"kind":"typing","prompts":[{"id":"proof-type","text":"Small checks keep difficult work moving.","difficulty":"easy"}]})");
  EXPECT_EQ(read_file(f->quiz),
            R"({"kind":"quiz","deck_id":"proof","questions":[{"id":"proof-q1","question":"Which action returns you to the coding agent?","choices":["Esc","F2"],"answer":0,"explanation":"Esc collapses KelpYard and returns focus to the agent."}]})");
  // Black is to move: the white pawns on f3 and g4 have opened the diagonal from h4 to the king on
  // e1, which makes Qh4 mate.
  EXPECT_EQ(read_file(f->chess),
            R"({"puzzles":[{"id":"proof-mate","fen":"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2","side":"Black","answer_san":"Qh4#","hint":"The white king's diagonal is exposed."}]})");

  // The text before the first tab varies by run, so it is only required to be a positive number.
  const std::string events = read_file(f->events);
  ASSERT_TRUE(events.ends_with("\tPreToolUse\n")) << events;
  EXPECT_GT(std::stoll(events.substr(0, events.find('\t'))), 0);

  auto prompts = decks::load_typing_deck(f->typing);
  ASSERT_TRUE(prompts) << prompts.error().to_string();
  // The size is asserted before element 0 is read.
  ASSERT_EQ(prompts->size(), 1u);
  EXPECT_EQ((*prompts)[0].text, kProofTypingText);
  auto questions = decks::load_quiz_deck(f->quiz);
  ASSERT_TRUE(questions) << questions.error().to_string();
  EXPECT_EQ(questions->size(), 1u);
  auto puzzles = chess_puzzle::load_puzzle_pack(f->chess.string());
  ASSERT_TRUE(puzzles) << puzzles.error().to_string();
  ASSERT_EQ(puzzles->size(), 1u);
  EXPECT_EQ((*puzzles)[0].answer_san, "Qh4#");
}

}  // namespace
}  // namespace kelpyard::e2e
