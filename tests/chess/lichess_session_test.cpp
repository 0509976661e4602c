// A chess session mirroring a game against the Lichess AI: snapshots of the
// service's game, the player's unconfirmed move kept on top, the end of the
// game settled once, and the restore from a stored record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/session.h"
#include "core/activity.h"

namespace kelpyard::chess_puzzle {
namespace {

using Moves = std::vector<std::string>;
// Short names for the two sides, passed below both as the player's colour and as the winner.
constexpr auto W = Color::White;
constexpr auto B = Color::Black;

// Builds a session that has had no snapshot yet, so a test must call snap before it can expect a
// turn or a move list. Level 3 lies inside the 1 to 8 range that levels are clamped to, so it is
// stored as given.
ChessSession game(LichessColorArg color = LichessColorArg::White) {
  return ChessSession::with_lichess_ai(ChessPiecesArg::Ascii, color, 3);
}

// Feeds one service snapshot of game "g1" into the session. The fixed 4200 and 1700000000 come
// back as elapsed_ms and as_of_unix_s of the terminal record, so changing them here breaks
// EndOfGameFromTheStatus. The player defaults to White, so a test that plays Black has to pass B
// each time.
void snap(ChessSession& s, Moves moves, std::string_view status, std::optional<Color> player = W,
          std::optional<Color> winner = std::nullopt) {
  s.apply_lichess_snapshot_with_timing(std::string("g1"), std::move(moves), status, player, winner, 4200, 1700000000);
}

TEST(LichessSession, NewGameWaitsToStart) {
  ChessSession s = ChessSession::with_lichess_ai(ChessPiecesArg::Auto, LichessColorArg::Black, 0);
  EXPECT_EQ(s.view.mode, ChessMode::lichess_ai);
  // The status line shows the level as requested, 0, while the stored level is clamped to 1. At
  // the other end a request for 12 is stored as 8.
  EXPECT_EQ(s.status, "Lichess AI level 0 | waiting to start | run kelpyard lichess login");
  EXPECT_EQ(s.lichess->level, 1);
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::Starting);
  EXPECT_EQ(s.lichess->remote_status, "created");
  EXPECT_EQ(s.view.cursor, (SquareCoord{4, 1}));
  EXPECT_TRUE(s.view.flipped);
  EXPECT_EQ(s.puzzle.hint, "Play a move, then return on the next pause for the AI reply.");
  EXPECT_EQ(s.puzzle.themes, (std::vector<std::string>{"lichess", "ai"}));
  EXPECT_EQ(ChessSession::with_lichess_ai(ChessPiecesArg::Auto, LichessColorArg::White, 12).lichess->level, 8);
}

// With a Random colour the session learns its side from the snapshot's player argument. An empty
// move list means White is to move, so the same snapshot gives YourMove to a White player and
// AwaitingReply to a Black one, and the board flips for Black.
TEST(LichessSession, FirstSnapshotGivesTheTurn) {
  ChessSession white = game(LichessColorArg::Random);
  snap(white, {}, "started", W);
  EXPECT_EQ(white.lichess->phase, LichessAiPhase::YourMove);
  EXPECT_EQ(white.status, "Lichess AI | your move | type SAN/UCI or use cursor");
  EXPECT_FALSE(white.view.flipped);

  ChessSession black = game(LichessColorArg::Random);
  snap(black, {}, "started", B);
  EXPECT_EQ(black.lichess->phase, LichessAiPhase::AwaitingReply);
  EXPECT_EQ(black.status, "Lichess AI | bot thinking | resume work");
  EXPECT_TRUE(black.view.flipped);
  EXPECT_EQ(black.lichess->game_id, "g1");
}

// A poll or a repeated stream state brings the same position: the move the
// player is typing stays; a position that moved on takes it away.
TEST(LichessSession, TheSamePositionAgainKeepsTheMoveBeingTyped) {
  ChessSession s = game();
  snap(s, {"e2e4", "e7e5"}, "started");
  // The typing state is set by hand here: entry mode, partial text and a moved cursor are three
  // separate pieces of state, and each must survive the repeated snapshot.
  s.view.move_entry = true;
  s.input = "g1f";
  s.view.cursor = SquareCoord{6, 0};
  snap(s, {"e2e4", "e7e5"}, "started");
  EXPECT_EQ(s.input, "g1f");
  EXPECT_TRUE(s.view.move_entry);
  EXPECT_EQ(s.view.cursor, (SquareCoord{6, 0}));
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::YourMove);
  // Completing the text shows that the kept input is still usable: "g1f" plus "3" submits as g1f3
  // and becomes the pending move.
  s.input += "3";
  s.submit();
  EXPECT_EQ(s.lichess->pending_uci, "g1f3");

  ChessSession moved = game();
  snap(moved, {"e2e4"}, "started", B);
  moved.view.move_entry = true;
  moved.input = "e7";
  // The list grows from one ply to three, so Black is to move both before and after. The input is
  // still dropped, which shows that the changed position matters and not a change of turn.
  snap(moved, {"e2e4", "e7e5", "g1f3"}, "started", B);
  EXPECT_EQ(moved.input, "");
  EXPECT_FALSE(moved.view.move_entry);

  ChessSession over = game();
  snap(over, {"e2e4"}, "started", B);
  over.input = "e7";
  // The move list is the same as before, but the status ends the game, and that alone is enough to
  // clear the typed text.
  snap(over, {"e2e4"}, "resign", B, W);
  EXPECT_EQ(over.input, "");
  EXPECT_EQ(over.lichess->phase, LichessAiPhase::GameOver);
}

TEST(LichessSession, PendingMoveIsConfirmedOrKept) {
  ChessSession s = game();
  snap(s, {}, "started");
  s.input = "e4";
  s.submit();
  // The SAN text "e4" is held as UCI, the same form the service's move list uses, so the two can
  // be compared directly.
  ASSERT_EQ(s.lichess->pending_uci, "e2e4");

  // The copy lets both outcomes start from the same pending state: one session sees a list without
  // the move, the other a list that contains it.
  ChessSession kept = s;
  snap(kept, {}, "started");  // the service does not list it yet
  EXPECT_EQ(kept.lichess->pending_uci, "e2e4");
  // The service's list is empty here, so this single entry is the player's own move laid on top of
  // it.
  EXPECT_EQ(kept.lichess->moves, (Moves{"e2e4"}));
  EXPECT_EQ(kept.status, "Lichess AI | move pending confirmation | resume work");

  snap(s, {"e2e4"}, "started");  // listed where it was added: the AI's turn
  EXPECT_FALSE(s.lichess->pending_uci);
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::AwaitingReply);
  EXPECT_EQ(s.status, "Lichess AI | bot thinking | resume work");

  snap(s, {"e2e4", "e7e5"}, "started");
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::YourMove);
  EXPECT_EQ(s.view.last_move, (std::pair<SquareCoord, SquareCoord>{{4, 6}, {4, 4}}));
}

TEST(LichessSession, PendingMoveThatNoLongerFitsNeedsAttention) {
  ChessSession s = game();
  snap(s, {}, "started");
  s.input = "e4";
  s.submit();
  // The pending e2e4 was added at ply 1, where the service now lists d2d4, so its appearance at
  // ply 3 does not count as confirmation. Replaying it on top fails as well: after four plies
  // White is to move, but the e-pawn has left e2 and was taken on e4.
  snap(s, {"d2d4", "d7d5", "e2e4", "d5e4"}, "started");  // e2e4 cannot be played again
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::NeedsAttention);
  // The conflict does not discard the player's move; it stays pending while the status line offers
  // the choices.
  EXPECT_EQ(s.lichess->pending_uci, "e2e4");
  EXPECT_EQ(s.status, "Lichess reconcile conflict | r Retry | b Back | o Offline");
}

TEST(LichessSession, BadRemoteMoveListKeepsTheBoard) {
  ChessSession s = game();
  snap(s, {"e2e4"}, "started");
  // The second e2e4 falls on Black's turn with e2 already empty, so the list cannot be replayed.
  // It is refused as a whole, and the moves from the previous good snapshot stay in place.
  snap(s, {"e2e4", "e2e4"}, "started");
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::NeedsAttention);
  EXPECT_EQ(s.status, "Lichess error: bad remote move list");
  EXPECT_EQ(s.lichess->moves, (Moves{"e2e4"}));
}

// One finished game: the status, player and winner given to the snapshot, then the expected
// outcome and the wording between "Lichess game over | " and the key hints. The wording is from
// the player's side, so "resign" with White winning reads "opponent resigned" for White and
// "resigned" for Black.
struct EndCase {
  std::string status;
  std::optional<Color> player, winner;
  LichessAiOutcome outcome;
  std::string shown;
};

TEST(LichessSession, EndOfGameFromTheStatus) {
  // A winner does not always decide the result: "draw" stays a draw even with White named as
  // winner. Without a winner, "outoftime" gives Unknown and the raw status is shown.
  const std::vector<EndCase> cases = {
      {"resign", W, W, LichessAiOutcome::PlayerWin, "opponent resigned"},
      {"resign", B, W, LichessAiOutcome::PlayerLoss, "resigned"},
      {"mate", W, W, LichessAiOutcome::PlayerWin, "you won by checkmate"},
      {"outoftime", W, std::nullopt, LichessAiOutcome::Unknown, "outoftime"},
      {"timeout", W, B, LichessAiOutcome::PlayerLoss, "lost by timeout"},
      {"draw", W, W, LichessAiOutcome::Draw, "draw"},
      {"aborted", W, std::nullopt, LichessAiOutcome::Aborted, "aborted"},
      {"noStart", W, std::nullopt, LichessAiOutcome::Aborted, "aborted"},
      // Letter case does not change the meaning: the stored record reads the
      // status the same way, so the recorded result agrees with it.
      {"Mate", W, W, LichessAiOutcome::PlayerWin, "you won by checkmate"},
      {"RESIGN", B, W, LichessAiOutcome::PlayerLoss, "resigned"},
      // The other endings count by the winner, as in the stored record.
      {"cheat", W, W, LichessAiOutcome::PlayerWin, "you won (cheat)"},
      {"cheat", W, B, LichessAiOutcome::PlayerLoss, "lost (cheat)"},
      {"variantEnd", B, W, LichessAiOutcome::PlayerLoss, "lost (variantEnd)"},
      {"unknownFinish", W, W, LichessAiOutcome::PlayerWin, "you won (unknownFinish)"},
      {"somethingNew", W, B, LichessAiOutcome::PlayerLoss, "lost (somethingNew)"},
      {"unknownFinish", W, std::nullopt, LichessAiOutcome::Unknown, "unknownFinish"},
      {"insufficientMaterialClaim", B, std::nullopt, LichessAiOutcome::Draw, "draw"},
  };
  for (const EndCase& c : cases) {
    // Random leaves the side open, so the same setup serves rows for a White and for a Black
    // player.
    ChessSession s = game(LichessColorArg::Random);
    snap(s, {"e2e4", "e7e5"}, c.status, c.player, c.winner);
    ASSERT_TRUE(s.lichess->terminal) << c.status;
    EXPECT_EQ(s.lichess->outcome, c.outcome) << c.status;
    EXPECT_EQ(s.status, "Lichess game over | " + c.shown + " | n next | r retry") << c.status;
    EXPECT_TRUE(s.finished);
    // Each ending finishes the session, but only a win by the player marks it solved; draws,
    // aborted games and unknown results do not.
    EXPECT_EQ(s.solved, c.outcome == LichessAiOutcome::PlayerWin);
    EXPECT_EQ(s.lichess->terminal->elapsed_ms, 4200u);
    EXPECT_EQ(s.lichess->terminal->as_of_unix_s, 1700000000u);
    // The ply is the length of the move list, here e2e4 and e7e5.
    EXPECT_EQ(s.lichess->terminal->ply, 2u);
  }
}

// Every finished status of the published list, and one the service may add,
// with no winner, the player as winner and the AI as winner: the shown end,
// the outcome and the result line agree, and a loss is never counted as a
// success (which the streak follows).
TEST(LichessSession, TheResultFollowsTheWinnerForEveryStatus) {
  const std::vector<std::string> statuses = {"aborted",   "mate",    "resign", "stalemate",     "timeout",
                                             "draw",      "outoftime", "cheat",  "noStart",     "unknownFinish",
                                             "variantEnd", "insufficientMaterialClaim", "somethingNew"};
  for (const std::string& status : statuses) {
    // Thirteen statuses with three winner values give 39 sessions, each with White as the player.
    // The trace below names the combination when a check fails.
    for (const std::optional<Color> winner : {std::optional<Color>(), std::optional<Color>(W), std::optional<Color>(B)}) {
      SCOPED_TRACE(status + (winner ? (*winner == W ? " won by the player" : " won by the AI") : " without a winner"));
      ChessSession s = game();
      snap(s, {"e2e4", "e7e5"}, status, W, winner);
      ASSERT_TRUE(s.lichess->terminal);
      const activity::ActivityResult r = s.result();
      const LichessAiOutcome outcome = s.lichess->outcome;
      // These statuses are left out of the winner check because the status itself settles the
      // result; the table above shows "draw" with a named winner still counted as a draw.
      const bool by_rule = status == "aborted" || status == "noStart" || status == "stalemate" || status == "draw" ||
                           status == "insufficientMaterialClaim";
      if (winner && !by_rule) {
        EXPECT_EQ(outcome, *winner == W ? LichessAiOutcome::PlayerWin : LichessAiOutcome::PlayerLoss);
      }
      // Branching on the reported outcome instead of the winner means the statuses skipped above
      // are still checked if they ever come out as a loss.
      if (outcome == LichessAiOutcome::PlayerLoss) {
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.counts_as_success()) << activity::to_string(*r.chess_outcome);
        EXPECT_EQ(r.errors, 1u);
        EXPECT_TRUE(s.status.find("lost") != std::string::npos || s.status.find("checkmated") != std::string::npos ||
                    s.status.find("resigned") != std::string::npos)
            << s.status;
      }
      if (outcome == LichessAiOutcome::PlayerWin) {
        EXPECT_TRUE(r.success);
        EXPECT_TRUE(r.counts_as_success());
        // "resigned" is accepted for wins and losses alike, since a win by resignation reads
        // "opponent resigned".
        EXPECT_TRUE(s.status.find("won") != std::string::npos || s.status.find("resigned") != std::string::npos)
            << s.status;
      }
      // The search is case-sensitive, so the raw "unknownFinish" in a status line does not trip
      // it.
      EXPECT_EQ(s.status.find("finished"), std::string::npos) << s.status;
      EXPECT_TRUE(r.completed);
    }
  }
}

TEST(LichessSession, MateOnTheBoardWinsWhateverTheStatusSays) {
  ChessSession s = game();
  // The four plies are a checkmate of White by the queen on h4. The snapshot still says "started"
  // and names no winner, so the loss and the winning colour must come from the replayed board.
  snap(s, {"f2f3", "e7e5", "g2g4", "d8h4"}, "started");
  EXPECT_EQ(s.lichess->outcome, LichessAiOutcome::PlayerLoss);
  EXPECT_EQ(s.status, "Lichess game over | checkmated | n next | r retry");
  EXPECT_EQ(s.lichess->terminal->winner, B);
}

TEST(LichessSession, SnapshotAfterTheEndChangesNothing) {
  ChessSession s = game();
  snap(s, {"e2e4"}, "resign", W, W);
  const std::string status = s.status;
  // This late snapshot has more moves and a running status, yet a settled game takes neither, so
  // its result cannot be reopened or overwritten.
  snap(s, {"e2e4", "e7e5", "g1f3"}, "started");
  EXPECT_EQ(s.lichess->moves, (Moves{"e2e4"}));
  EXPECT_EQ(s.status, status);
}

TEST(LichessSession, RestoreReplaysOrKeepsThePendingMove) {
  ChessSession random = game(LichessColorArg::Random);
  // No player colour is stored, and the session was made with Random, so there is no side to check
  // the turn against. The pending e2e4 is legal from the start position and is added to the empty
  // list.
  ASSERT_TRUE(random.restore_lichess_game(std::string("g1"), {}, "started", std::nullopt, std::string("e2e4")));
  EXPECT_EQ(random.lichess->moves, (Moves{"e2e4"}));
  EXPECT_EQ(random.status, "Lichess AI | restored pending move | Retry | Back | Offline");

  ChessSession listed = game();
  // The pending move is already the last listed one, so it is not added a second time; the list
  // keeps one entry and the status asks for confirmation.
  ASSERT_TRUE(listed.restore_lichess_game(std::string("g1"), {"e2e4"}, "started", W, std::string("e2e4")));
  EXPECT_EQ(listed.lichess->moves, (Moves{"e2e4"}));
  EXPECT_EQ(listed.status, "Lichess AI | move pending confirmation | Retry | Back");

  ChessSession wrong_turn = game();
  // After e2e4 Black is to move, so a White player's pending d2d4 is refused for its turn, and
  // that message is reported rather than the one for an illegal move.
  auto turn = wrong_turn.restore_lichess_game(std::string("g1"), {"e2e4"}, "started", W, std::string("d2d4"));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().message(), "persisted pending move is not on the player's turn");

  ChessSession illegal = game();
  // White is to move, so the turn check passes and the move itself fails: a pawn cannot go from e2
  // to e5. The error carries the restore's own message outside and the move reader's reason as its
  // root.
  auto bad = illegal.restore_lichess_game(std::string("g1"), {}, "started", W, std::string("e2e5"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "persisted pending Lichess move is illegal");
  EXPECT_EQ(bad.error().root(), "expected legal SAN or UCI-style move");

  ChessSession broken = game();
  // The same bad move inside the stored list gives a different error, with no pending move
  // involved.
  auto list = broken.restore_lichess_game(std::string("g1"), {"e2e5"}, "started", W, std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "persisted Lichess game has an invalid move list");
}

TEST(LichessSession, RetryAndOfflineStatuses) {
  ChessSession s = game();
  // The given text follows the prefix unchanged, including its own "|" and key hint.
  s.set_lichess_retry_status("x | r Retry");
  EXPECT_EQ(s.status, "Lichess retrying: x | r Retry");
  s.set_lichess_offline_status(std::string("y"));
  EXPECT_EQ(s.status, "Lichess offline: y");
}

}  // namespace
}  // namespace kelpyard::chess_puzzle
