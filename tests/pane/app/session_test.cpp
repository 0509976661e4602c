/*
 * Exercises an activity session the way a pane uses it: build_session picks an item from the
 * content lists by kind and index, then keys go in with a time limit and a time, and an outcome
 * comes back. The tests also ask for progress, status and timeout, and reach into the typing, quiz
 * or chess state to set up or inspect a situation. Times are mostly passed by hand, so no test has
 * to wait. The retry and next outcomes are requests to the caller and leave the session in place,
 * which is why several can be checked in a row; restarted means the session has reset itself.
 */
#include "pane/app/session.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelpyard::pane {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;
using std::chrono::seconds;

// Ids carry the list position, so item_id() shows which entry was picked. The text is two letters
// long, so two right keys finish it.
std::vector<typing::TypingPrompt> prompts(size_t n) {
  std::vector<typing::TypingPrompt> out;
  for (size_t i = 0; i < n; ++i) out.push_back({"p" + std::to_string(i), "ab", typing::Difficulty::Easy});
  return out;
}

// Three choices by default leave the keys for a fourth, 4 and d, without a target.
std::vector<quiz::QuizQuestion> questions(size_t n, size_t choices = 3) {
  std::vector<quiz::QuizQuestion> out;
  for (size_t i = 0; i < n; ++i) {
    quiz::QuizQuestion q;
    q.id = "q" + std::to_string(i);
    q.prompt = "?";
    for (size_t c = 0; c < choices; ++c) q.choices.push_back("choice " + std::to_string(c));
    out.push_back(q);
  }
  return out;
}

// Five prompts and five questions make an index above 4 wrap. The puzzles are the real list, whose
// length the tests read instead of assuming.
struct Content {
  std::vector<typing::TypingPrompt> p = prompts(5);
  std::vector<quiz::QuizQuestion> q = questions(5);
  std::vector<chess_puzzle::MatePuzzle> m = chess_puzzle::mate_puzzles();
  SessionContent view() const { return {p, q, m}; }
};

// The default content is a temporary that is gone once the calling statement ends, so a session
// must not depend on these lists after it is built.
ActivitySession build(cli::ActivityArg kind, uint64_t index, const Content& c = {}, ChessOptions chess = {}) {
  auto s = build_session(kind, index, c.view(), chess);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return std::move(*s);
}

// The index carries two numbers: index % 4 is the slot, which sets the kind, and index / 4 is the
// position in that kind's list. For 22 that gives slot 2 and position 5, and the position then
// wraps at the list's length.
TEST(BuildSession, RecommendedRotatesKindsAndPositions) {
  Content c;
  struct Case {
    uint64_t index;
    activity::ActivityKind kind;
    std::string item;
  } cases[] = {
      {9, activity::ActivityKind::Quiz, "q2"},     // slot 1, position 2
      {4, activity::ActivityKind::Typing, "p1"},   // slot 0, position 1
      {0, activity::ActivityKind::Typing, "p0"},
      {22, activity::ActivityKind::Chess, c.m[5 % c.m.size()].id},  // slot 2, position 5
  };
  for (const auto& tc : cases) {
    ActivitySession s = build(cli::ActivityArg::Recommended, tc.index, c);
    EXPECT_EQ(s.kind(), tc.kind) << tc.index;
    EXPECT_EQ(s.item_id(), tc.item) << tc.index;
  }
  // The chess slot always plays puzzles, whatever the chess mode.
  ActivitySession chess = build(cli::ActivityArg::Recommended, 2, c, {cli::ChessModeArg::Bot});
  EXPECT_EQ(chess.chess()->view.mode, ChessMode::puzzle);
}

TEST(BuildSession, DirectKindsTakeTheItemModuloTheList) {
  Content c;
  // A directly chosen kind uses the whole index, not a quarter of it: 7 % 5 = 2 for the prompt,
  // and 11 % 5 = 1 for the question below.
  EXPECT_EQ(build(cli::ActivityArg::Typing, 7, c).item_id(), "p2");
  EXPECT_EQ(build(cli::ActivityArg::Quiz, 11, c).item_id(), "q1");
  ActivitySession bot = build(cli::ActivityArg::Chess, 0, c, {cli::ChessModeArg::Bot});
  EXPECT_EQ(bot.chess()->view.mode, ChessMode::local_bot);
  ActivitySession lichess = build(cli::ActivityArg::Chess, 0, c, {cli::ChessModeArg::LichessAi});
  EXPECT_EQ(lichess.chess()->view.mode, ChessMode::lichess_ai);
  // The Lichess state exists as soon as the session is built, before any game has an id; later
  // tests write into it directly.
  ASSERT_TRUE(lichess.chess()->lichess.has_value());
}

TEST(BuildSession, EmptyListsAreRefusedNotIndexed) {
  Content empty;
  empty.p.clear();
  empty.q.clear();
  empty.m.clear();
  // Taking an index modulo an empty list would divide by zero, so the refusal has to come first.
  // For the recommended kind, index 5 is slot 1, the quiz, and its list is empty too.
  for (auto kind : {cli::ActivityArg::Typing, cli::ActivityArg::Quiz, cli::ActivityArg::Chess,
                    cli::ActivityArg::Recommended}) {
    auto s = build_session(kind, 5, empty.view(), {});
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message().find("content list is empty"), std::string::npos) << s.error().message();
  }
  // Bot games need no puzzle but the list still must not be empty.
  EXPECT_FALSE(build_session(cli::ActivityArg::Chess, 0, empty.view(), {cli::ChessModeArg::Bot}).has_value());
}

TEST(SessionKeys, TypingRunningFinishedAndOutOfTime) {
  auto t0 = time::mono_now();
  ActivitySession s = build(cli::ActivityArg::Typing, 0);
  // Enter means next only after the drill has ended; while typing it does nothing.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 30, t0), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character('a', KeyModifiers::alt), 30, t0), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character('a'), 30, t0), SessionKeyOutcome::handled);
  // Ctrl+U clears the line, in upper case too, although other modified characters such as Alt+a
  // are ignored.
  EXPECT_EQ(s.handle_key(KeyEvent::character('U', KeyModifiers::ctrl), 30, t0), SessionKeyOutcome::handled);
  EXPECT_EQ(s.typing()->input(), "");
  // Backspace on an empty line still counts as handled and changes nothing.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::backspace), 30, t0), SessionKeyOutcome::handled);
  EXPECT_EQ(s.handle_key(KeyEvent::character('a'), 30, t0), SessionKeyOutcome::handled);
  // The second letter completes the prompt "ab", so the session finishes without Enter.
  EXPECT_EQ(s.handle_key(KeyEvent::character('b'), 30, t0), SessionKeyOutcome::finished);
  EXPECT_DOUBLE_EQ(s.progress(), 1.0);

  // Finished: Ctrl+n is next (checked before modifiers), Ctrl+r is not retry.
  EXPECT_EQ(s.handle_key(KeyEvent::character('n', KeyModifiers::ctrl), 30, t0), SessionKeyOutcome::next);
  EXPECT_EQ(s.handle_key(KeyEvent::character('r', KeyModifiers::ctrl), 30, t0), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character('R'), 30, t0), SessionKeyOutcome::retry);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 30, t0), SessionKeyOutcome::next);

  // Never started: never out of time. Started and past the limit: only next and retry.
  ActivitySession idle = build(cli::ActivityArg::Typing, 0);
  // The clock starts with the first typed character, not when the session is built, so an hour of
  // waiting costs nothing.
  EXPECT_FALSE(idle.timed_out(1, t0 + seconds(3600)));
  EXPECT_EQ(idle.handle_key(KeyEvent::character('a'), 1, t0), SessionKeyOutcome::handled);
  EXPECT_TRUE(idle.timed_out(1, t0 + seconds(1)));
  // This letter would have completed the prompt, but at the limit itself it is already too late
  // and must not finish the drill.
  EXPECT_EQ(idle.handle_key(KeyEvent::character('b'), 1, t0 + seconds(1)), SessionKeyOutcome::ignored);
  EXPECT_EQ(idle.handle_key(KeyEvent::character('n'), 1, t0 + seconds(1)), SessionKeyOutcome::next);
  EXPECT_EQ(idle.handle_key(KeyEvent::character('r'), 1, t0 + seconds(1)), SessionKeyOutcome::retry);
}

TEST(SessionKeys, QuizWithThreeChoices) {
  auto t0 = time::mono_now();
  ActivitySession s = build(cli::ActivityArg::Quiz, 0);
  // Keys beyond the last choice are ignored instead of picking something out of range.
  EXPECT_EQ(s.handle_key(KeyEvent::character('4'), 30, t0), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character('d'), 30, t0), SessionKeyOutcome::ignored);
  // The cursor stops at both ends. Up at the first choice is handled but stays at 0, and four
  // presses of down end at 2, where wrapping round would have given 1.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::up), 30, t0), SessionKeyOutcome::handled);
  EXPECT_EQ(s.quiz()->cursor, 0u);
  for (int i = 0; i < 4; ++i) s.handle_key(KeyEvent::key(KeyCode::down), 30, t0);
  EXPECT_EQ(s.quiz()->cursor, 2u);
  // Moving the cursor is not progress; only an answer is.
  EXPECT_DOUBLE_EQ(s.progress(), 0.0);
  // A letter answers at once and regardless of the cursor: it stands on index 2, yet B chooses
  // index 1.
  EXPECT_EQ(s.handle_key(KeyEvent::character('B'), 30, t0), SessionKeyOutcome::finished);
  EXPECT_EQ(s.quiz()->chosen, 1u);
  EXPECT_DOUBLE_EQ(s.progress(), 1.0);
  EXPECT_EQ(s.handle_key(KeyEvent::character('n', KeyModifiers::ctrl), 30, t0), SessionKeyOutcome::next);
  EXPECT_EQ(s.handle_key(KeyEvent::character('r'), 30, t0), SessionKeyOutcome::retry);
}

TEST(SessionKeys, ChessBoardEntryAndRetry) {
  ActivitySession s = build(cli::ActivityArg::Chess, 0);
  auto* c = s.chess();
  EXPECT_EQ(s.active_status(), "Type move or use board | Esc quits");
  EXPECT_EQ(s.handle_key(KeyEvent::character('?'), 300), SessionKeyOutcome::handled);
  EXPECT_TRUE(c->view.help_visible);
  // Move entry opens even with the help showing.
  EXPECT_EQ(s.handle_key(KeyEvent::character('/'), 300), SessionKeyOutcome::handled);
  EXPECT_TRUE(c->view.move_entry);
  // An empty entry is not submitted as a move; Enter leaves the entry open, as the next key shows
  // by closing it.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 300), SessionKeyOutcome::ignored);  // nothing typed
  EXPECT_EQ(s.handle_key(KeyEvent::character('/'), 300), SessionKeyOutcome::handled);       // closes entry
  EXPECT_FALSE(c->view.move_entry);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::insert), 300), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character('x', KeyModifiers::ctrl), 300), SessionKeyOutcome::ignored);

  // Finished: r restarts a puzzle in place, but asks the pane for a new Lichess game.
  c->finished = true;
  EXPECT_EQ(s.handle_key(KeyEvent::character('r'), 300), SessionKeyOutcome::restarted);
  // Fetched through chess() again, since the pointer taken earlier need not outlive a restart.
  EXPECT_FALSE(s.chess()->finished);
  ActivitySession lichess = build(cli::ActivityArg::Chess, 0, {}, {cli::ChessModeArg::LichessAi});
  lichess.chess()->finished = true;
  EXPECT_EQ(lichess.handle_key(KeyEvent::character('r'), 300), SessionKeyOutcome::retry);
}

// Squares are file and rank counted from 0. Each case begins in the middle of the board, so no
// move meets an edge, and lower and upper case letters steer alike.
TEST(SessionKeys, ChessBoardCursorKeys) {
  struct Case {
    KeyEvent key;
    chess_puzzle::SquareCoord cursor;
  } cases[] = {
      {KeyEvent::key(KeyCode::left), {2, 3}},  {KeyEvent::key(KeyCode::right), {4, 3}},
      {KeyEvent::key(KeyCode::up), {3, 4}},    {KeyEvent::key(KeyCode::down), {3, 2}},
      {KeyEvent::character('j'), {3, 2}},      {KeyEvent::character('K'), {3, 4}},
      {KeyEvent::character('l'), {4, 3}},
  };
  for (const auto& c : cases) {
    ActivitySession s = build(cli::ActivityArg::Chess, 0);
    // The orientation is fixed because the expected squares assume that up means a higher rank.
    s.chess()->view.flipped = false;
    s.chess()->view.cursor = {3, 3};
    EXPECT_EQ(s.handle_key(c.key, 300), SessionKeyOutcome::handled);
    EXPECT_EQ(s.chess()->view.cursor, c.cursor) << c.cursor.file << "," << c.cursor.rank;
  }
  ActivitySession s = build(cli::ActivityArg::Chess, 0);
  EXPECT_EQ(s.handle_key(KeyEvent::character('S'), 300), SessionKeyOutcome::handled);
  EXPECT_EQ(s.chess()->view.skin_index, 1u);
  // Any other character starts a typed move; Backspace then edits it.
  EXPECT_EQ(s.handle_key(KeyEvent::character('e'), 300), SessionKeyOutcome::handled);
  EXPECT_EQ(s.chess()->input, "e");
  // While a typed move is under way the arrows no longer steer the board cursor.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::left), 300), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::backspace), 300), SessionKeyOutcome::handled);
  EXPECT_EQ(s.chess()->input, "");
}

TEST(SessionKeys, OutOfTimeLeavesOnlyNextAndRetry) {
  // Taken before the sessions are built, so the quiz has run slightly less than 31 s by then; the
  // extra second keeps it past the limit of 30.
  const auto later = time::mono_now() + seconds(31);
  ActivitySession quiz = build(cli::ActivityArg::Quiz, 0);
  ActivitySession puzzle = build(cli::ActivityArg::Chess, 0);
  puzzle.chess()->started_at -= seconds(31);
  for (ActivitySession* s : {&quiz, &puzzle}) {
    EXPECT_TRUE(s->timed_out(30, later));
    // Before the limit this key would answer the quiz or begin a typed move on the board, and down
    // would move either cursor. Both must be refused now.
    EXPECT_EQ(s->handle_key(KeyEvent::character('a'), 30, later), SessionKeyOutcome::ignored);
    EXPECT_EQ(s->handle_key(KeyEvent::key(KeyCode::down), 30, later), SessionKeyOutcome::ignored);
    EXPECT_EQ(s->handle_key(KeyEvent::character('N'), 30, later), SessionKeyOutcome::next);
    EXPECT_EQ(s->handle_key(KeyEvent::character('r'), 30, later), SessionKeyOutcome::retry);
  }
  // Games against a bot or Lichess have no time limit here.
  for (auto mode : {cli::ChessModeArg::Bot, cli::ChessModeArg::LichessAi}) {
    ActivitySession game = build(cli::ActivityArg::Chess, 0, {}, {mode});
    game.chess()->started_at -= seconds(3600);
    // Even with the start moved back an hour, a limit of 30 s does not end a game.
    EXPECT_FALSE(game.timed_out(30, later));
  }
}

TEST(SessionProgress, ChessCountsTheUsersMovesOfTheSolutionLine) {
  Content c;
  // With a single puzzle in the list, index 0 is certain to pick the one edited here. The moves
  // need not be legal, as progress only counts them.
  c.m = {chess_puzzle::mate_puzzles().front()};
  c.m[0].solution_moves = {"a", "b", "c", "d"};  // two moves of the user, two replies
  ActivitySession s = build(cli::ActivityArg::Chess, 0, c);
  EXPECT_DOUBLE_EQ(s.progress(), 0.0);
  s.chess()->solution_ply = 2;  // first move and its reply played
  // The user plays plies 0 and 2, so after two plies one of two moves is done: 1 / 2 = 0.5.
  EXPECT_DOUBLE_EQ(s.progress(), 0.5);
  // A finished puzzle reports 1.0 even though the ply still stands at 2.
  s.chess()->finished = true;
  EXPECT_DOUBLE_EQ(s.progress(), 1.0);

  c.m[0].solution_moves = {"a"};
  ActivitySession one = build(cli::ActivityArg::Chess, 0, c);
  EXPECT_DOUBLE_EQ(one.progress(), 0.0);
  // A line of one move has no reply to wait for, so ply 1 completes it. Halving an odd count must
  // round up: (1 + 1) / 2 = 1, where rounding down would give 0 moves.
  one.chess()->solution_ply = 1;
  EXPECT_DOUBLE_EQ(one.progress(), 1.0);
}

TEST(SessionClock, PausesMoveTheStartAndFlagsAreTheSessions) {
  auto t0 = time::mono_now();
  ActivitySession s = build(cli::ActivityArg::Typing, 0);
  // The first letter starts the clock at t0; without it the timeout checks below would have
  // nothing to measure.
  s.handle_key(KeyEvent::character('a'), 30, t0);
  // 40 s later, 20 of them paused: 20 s have run, under the 30 s limit.
  s.pause_for(seconds(20), t0 + seconds(40));
  EXPECT_FALSE(s.timed_out(30, t0 + seconds(40)));
  // 50 s less the 20 paused is exactly the 30 s limit, which counts as out of time.
  EXPECT_TRUE(s.timed_out(30, t0 + seconds(50)));

  ActivitySession q = build(cli::ActivityArg::Quiz, 0);
  EXPECT_FALSE(q.result_recorded());
  // Writes through a reference into the quiz state, so the flag belongs to the session's current
  // activity.
  q.result_recorded() = true;
  EXPECT_TRUE(q.quiz()->result_recorded);
}

TEST(SessionStatus, ByKind) {
  EXPECT_EQ(build(cli::ActivityArg::Typing, 0).active_status(), "Type to start | Esc quits");
  EXPECT_EQ(build(cli::ActivityArg::Quiz, 0).active_status(), "Choose answer | Esc quits");
  ActivitySession lichess = build(cli::ActivityArg::Chess, 0, {}, {cli::ChessModeArg::LichessAi});
  // A Lichess game shows its own changing status text instead of the fixed hint used for the
  // puzzle and the local bot.
  EXPECT_EQ(lichess.active_status(), lichess.chess()->status);
  ActivitySession bot = build(cli::ActivityArg::Chess, 0, {}, {cli::ChessModeArg::Bot});
  EXPECT_EQ(bot.active_status(), "Type move or use board | Esc quits");
  // Set by hand, so no bot has to run; both the hint and the status line must react to this one
  // flag.
  bot.chess()->local_bot->thinking = true;
  ASSERT_NE(bot.chess()->hint_text().find("reply pending"), std::string::npos) << bot.chess()->hint_text();
  EXPECT_EQ(bot.active_status(), "Bot thinking | input locked | Esc quits");
}

// A Lichess-AI board takes the player's move at once and marks it pending;
// the sidecar's Lichess runtime sends it. (Only in a game on the service:
// offline it takes none.)
TEST(SessionKeys, LichessBoardPlaysTheMoveAndMarksItPending) {
  ActivitySession lichess = build(cli::ActivityArg::Chess, 0, {}, {cli::ChessModeArg::LichessAi});
  // Filling in an id is enough to make the board accept moves; no connection is involved.
  lichess.chess()->lichess->game_id = "g1";
  // File 4 and rank 1, counted from 0, is the square e2.
  EXPECT_EQ(lichess.chess()->view.cursor, (chess_puzzle::SquareCoord{4, 1}));
  EXPECT_EQ(lichess.active_status(), "Lichess AI level 4 | waiting to start | run kelpyard lichess login");
  const auto t0 = time::mono_now();
  // The slash opens move entry first, so the characters that follow are taken as text and not as
  // board commands.
  EXPECT_EQ(lichess.handle_key(KeyEvent::character(U'/'), 30, t0), SessionKeyOutcome::handled);
  for (char32_t c : std::u32string_view(U"e2e4")) EXPECT_EQ(lichess.handle_key(KeyEvent::character(c), 30, t0), SessionKeyOutcome::handled);
  EXPECT_EQ(lichess.handle_key(KeyEvent::key(KeyCode::enter), 30, t0), SessionKeyOutcome::handled);
  // After Enter the move is in two places: in the game's move list, and as the pending move that
  // still has to be sent. The phase already waits for the reply.
  EXPECT_EQ(lichess.chess()->lichess->pending_uci, "e2e4");
  EXPECT_EQ(lichess.chess()->lichess->moves, (std::vector<std::string>{"e2e4"}));
  EXPECT_EQ(lichess.chess()->lichess->phase, chess_puzzle::LichessAiPhase::AwaitingReply);
}

}  // namespace
}  // namespace kelpyard::pane
