// The poker drill as the sidecar's running activity: building it, its keys,
// time limit, status and progress.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "pane/app/session.h"
#include "poker/drill.h"
#include "poker/table.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;
using M = poker::PokerMode;

// Leaving mode empty sets no fixed drill mode; a test that needs one kind of drill passes it.
poker::PokerTrainerOptions options(std::optional<M> mode = std::nullopt) {
  return {std::string(poker::kBuiltinTableId), poker::builtin_default_table(), mode};
}

// Owns one prompt, one question and the full puzzle list, so SessionContent has something in every
// list even where only poker is played.
struct Content {
  std::vector<typing::TypingPrompt> p{{"p0", "ab", typing::Difficulty::Easy}};
  std::vector<quiz::QuizQuestion> q;
  std::vector<chess_puzzle::MatePuzzle> m = chess_puzzle::mate_puzzles();
  Content() {
    quiz::QuizQuestion question;
    question.id = "q0";
    question.prompt = "?";
    question.choices = {"a", "b"};
    q.push_back(question);
  }
  SessionContent view() const { return {p, q, m}; }
};

// Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
// value; the exception fails the test and carries the error text. The content dies on return, so
// callers may only use what the session holds itself.
ActivitySession build(cli::ActivityArg kind, uint64_t index, const poker::PokerTrainerOptions& o) {
  Content c;
  auto s = build_session(kind, index, c.view(), o, {});
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// Generation is repeatable: the same counter and options give an equal drill. The equality checks
// below compare a session's drill with one made here.
poker::PokerDrill drill(uint64_t counter, const poker::PokerTrainerOptions& o) {
  auto d = poker::try_generate_drill_with_options(0, counter, o);
  if (!d) throw std::runtime_error(d.error().to_string());
  return std::move(*d);
}

TEST(PokerPaneSession, BuildingDrills) {
  // Chosen directly, poker uses the whole index as the drill counter, so 9 stays 9.
  ActivitySession s = build(cli::ActivityArg::Poker, 9, options());
  ASSERT_NE(s.poker(), nullptr);
  EXPECT_EQ(s.kind(), activity::ActivityKind::Poker);
  EXPECT_EQ(s.poker()->drill(), drill(9, options()));
  EXPECT_EQ(s.item_id(), s.poker()->drill().id);
  // The rotation's fourth slot is a poker drill whose counter is the position.
  ActivitySession r3 = build(cli::ActivityArg::Recommended, 3, options());
  ASSERT_NE(r3.poker(), nullptr);
  EXPECT_EQ(r3.poker()->drill().counter, 0u);
  // 7 % 4 = 3 selects the poker slot and 7 / 4 = 1 becomes the counter; the requested mode must
  // survive the rotation as well.
  ActivitySession r7 = build(cli::ActivityArg::Recommended, 7, options(M::outs));
  ASSERT_NE(r7.poker(), nullptr);
  EXPECT_EQ(r7.poker()->drill(), drill(1, options(M::outs)));
  // A broken table cannot generate: reported, not played.
  poker::PokerTrainerOptions bad = options();
  bad.table.max_players = 9;
  Content c;
  // Called directly, since build() would turn the expected error into an exception.
  auto failed = build_session(cli::ActivityArg::Poker, 0, c.view(), bad, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "internal poker generation requires validated trainer options");
}

TEST(PokerPaneSession, KeysStatusAndProgress) {
  // progress() takes no time argument, so the start is put 15 s in the past: 15 of the drill's 30
  // seconds is 0.5.
  const auto t0 = time::mono_now() - 15s;
  const poker::PokerDrill d = drill(0, options(M::pot_odds));  // 30 seconds
  ActivitySession s{poker::PokerSession::start(d, t0).value()};
  EXPECT_EQ(s.active_status(), "Poker Pot odds: " + d.input_hint() +
                                   " | p profiles | h help | q/Esc quit | Tab switch");
  EXPECT_DOUBLE_EQ(s.progress(), 0.5);
  EXPECT_FALSE(s.finished());

  // Unknown characters, modified keys and other keys are ignored.
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'x'), 60, t0 + 1s), SessionKeyOutcome::ignored);
  // A plain 1 is an answer key; with Ctrl held it must not answer by accident.
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'1', KeyModifiers::ctrl), 60, t0 + 1s), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 60, t0 + 1s), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'é'), 60, t0 + 1s), SessionKeyOutcome::ignored);
  EXPECT_FALSE(s.finished());

  // One answer key ends the drill at once, and from then on progress is 1.0 whatever time was
  // left.
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'2'), 60, t0 + 2s), SessionKeyOutcome::finished);
  EXPECT_TRUE(s.finished());
  EXPECT_DOUBLE_EQ(s.progress(), 1.0);
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'r'), 60, t0 + 3s), SessionKeyOutcome::retry);
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'N'), 60, t0 + 3s), SessionKeyOutcome::next);
  EXPECT_FALSE(s.result_recorded());
  // The accessor returns a reference, so the assignment reaches the flag inside the poker session.
  s.result_recorded() = true;
  EXPECT_TRUE(s.poker()->result_recorded);
}

TEST(PokerPaneSession, TimeLimitIsTheShorterOne) {
  const auto t0 = time::mono_now();
  const poker::PokerDrill d = drill(0, options(M::pot_odds));  // 30 seconds
  ActivitySession s{poker::PokerSession::start(d, t0).value()};
  // With 60 s allowed the drill's own 30 s decides; with 20 s allowed the caller's limit does.
  // Reaching the limit exactly already counts as out of time.
  EXPECT_FALSE(s.timed_out(60, t0 + 29s));
  EXPECT_TRUE(s.timed_out(60, t0 + 30s));
  EXPECT_FALSE(s.timed_out(20, t0 + 19s));
  EXPECT_TRUE(s.timed_out(20, t0 + 20s));
  // Out of time: Enter is next, r retry, an answer key is refused.
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'1'), 20, t0 + 25s), SessionKeyOutcome::ignored);
  EXPECT_EQ(s.handle_key(KeyEvent::character(U'R'), 20, t0 + 25s), SessionKeyOutcome::retry);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 20, t0 + 25s), SessionKeyOutcome::next);
  // Paused time does not count.
  s.pause_for(10s, t0 + 25s);
  // 25 s on the clock less 10 s paused leaves 15 s, under the limit of 20.
  EXPECT_FALSE(s.timed_out(20, t0 + 25s));
}

}  // namespace
}  // namespace kelpyard::pane
