// Games against the local bot in the sidecar: replies computed on worker
// threads and collected by the loop, replies that are stale or never come,
// the bot's opening move, the ends of a game and every way out of one, each
// checked against the exact line it leaves in stats.jsonl.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "chess/bot.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "support/loop_hooks_double.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "support/bounded_child.h"
#include "support/pane_fixture.h"
#include "support/stats_line.h"
#include "support/wait.h"
#include "tui/backend.h"

namespace kelpyard::pane {
namespace {

using chess_puzzle::ChessMode;
using chess_puzzle::ChessSession;
using chess_puzzle::Color;
using chess_puzzle::LocalBotWorkResponse;
using chess_puzzle::Position;
using chess_puzzle::SquareCoord;
using kelpyard::testing::expected_stats_line;
using kelpyard::testing::read_file;
using kelpyard::testing::wait_until;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

SquareCoord sq(const char* name) { return {size_t(name[0] - 'a'), size_t(name[1] - '1')}; }

// A job the test answers (or drops) itself.
struct HeldJob {
  LocalBotSender sender;
  LocalBotJob job;
};

class LocalBotTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    for (const char* v : {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME", "TMUX_PANE", "TMUX"}) scoped_env.unset(v);
    hooks = kelpyard::testing::install_test_loop(env, kelpyard::testing::SidecarHooks::loop_and_input);
  }

  PaneApp& start(std::uint8_t level, bool wait_aware = false) {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Chess;
    args.chess_mode = cli::ChessModeArg::Bot;
    args.bot_level = level;
    args.wait_aware = wait_aware;
    auto built = PaneApp::new_with_backend(std::move(args), backend::BackendServices::local(), fixtures::fixed_start());
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    app.emplace(std::move(*built));
    return *app;
  }

  // From now on every worker's job is kept for the test instead of run.
  void hold_jobs() {
    hooks->on_sync_local_bot = [this](PaneApp& a) {
      a.sync_local_bot([this](LocalBotSender s, LocalBotJob j) { held.push_back({std::move(s), std::move(j)}); });
    };
  }
  void answer(HeldJob& h) { h.sender.send(run_local_bot_job(h.job)); }

  Result<bool> press(KeyEvent k) { return env.hooks->handle_key(*app, k); }
  Result<bool> press(KeyCode c) { return press(KeyEvent::key(c)); }
  // Types a move into move entry and submits it.
  void play(std::u32string_view move) {
    ASSERT_TRUE(press(KeyEvent::character(U'/')));
    for (char32_t c : move) ASSERT_TRUE(press(KeyEvent::character(c)));
    ASSERT_TRUE(press(KeyCode::enter));
  }
  ChessSession& chess() { return *edit(*app).session.chess(); }
  chess_puzzle::LocalBotState& game() { return *chess().local_bot; }
  // Runs the loop's local-bot step until the bot has replied.
  bool await_reply() {
    return wait_until([&] {
      env.hooks->sync_local_bot(*app);
      return !game().thinking;
    });
  }
  std::string stats() {
    auto p = dir / "stats.jsonl";
    return std::filesystem::exists(p) ? read_file(p) : std::string();
  }

  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::optional<PaneApp> app;
  std::vector<HeldJob> held;
};

TEST_F(LocalBotTest, LevelTwoAnswersF3WithC5FromItsWorker) {
  start(2);
  EXPECT_EQ(chess().status, "Bot L2 Relaxed | your move | type SAN/UCI");
  play(U"f3");
  // The key dispatched the request to a worker; the pane did not wait for it.
  EXPECT_EQ(chess().status, "Move sent | bot thinking | resume work");
  EXPECT_TRUE(game().dispatched);
  EXPECT_TRUE(app->state().local_bot_rx.has_value());

  ASSERT_TRUE(await_reply());
  EXPECT_EQ(game().moves, (std::vector<std::string>{"f2f3", "c7c5"}));
  EXPECT_EQ(chess().status, "Bot L2 Relaxed | replied | your move | type SAN/UCI");
  EXPECT_EQ(chess().hint_text(), "Bot: your move");
  EXPECT_EQ(chess().view.last_move, std::make_pair(sq("c7"), sq("c5")));
  EXPECT_EQ(chess().view.cursor, sq("a1"));
  EXPECT_EQ(chess().input, "");
  EXPECT_FALSE(game().dispatched || game().pending_work);
  EXPECT_FALSE(app->state().local_bot_rx.has_value());
  EXPECT_EQ(stats(), "");
}

TEST_F(LocalBotTest, EveryLevelAndColourGetsItsReplyFromAWorker) {
  for (std::uint8_t level = 1; level <= 8; ++level) {
    for (Color player : {Color::White, Color::Black}) {
      SCOPED_TRACE(::testing::Message() << "level " << int(level) << (player == Color::White ? " white" : " black"));
      start(level);
      if (player == Color::Black) {
        // A new game in which the bot has White opens with the bot's move.
        game().player_color = Color::Black;
        chess().retry();
        EXPECT_EQ(chess().status, chess_puzzle::local_bot_level_label(level) + " | bot opens | resume work");
        EXPECT_TRUE(chess().view.flipped);
        env.hooks->sync_local_bot(*app);
      } else {
        play(U"f3");
      }
      const Position before = game().board;
      ASSERT_TRUE(await_reply());
      const auto expected = chess_puzzle::choose_local_bot_move(before, level);
      ASSERT_TRUE(expected);
      EXPECT_EQ(game().moves.back(), chess_rules::to_uci(*expected));
      EXPECT_EQ(game().board.side_to_move(), player);
      EXPECT_EQ(chess().status, chess_puzzle::local_bot_level_label(level) + " | replied | your move | type SAN/UCI");
      // The cursor rests on the player's first piece, scanning a1, b1, ..., h8.
      EXPECT_EQ(chess().view.cursor, player == Color::White ? sq("a1") : sq("a7"));
    }
  }
}

TEST_F(LocalBotTest, TheLoopsPassCollectsTheReply) {
  start(2);
  tui::OffscreenBackend screen{120, 40};
  tui::Terminal terminal = std::move(*tui::Terminal::create(screen));
  play(U"f3");
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(run_pass_before_draw(*app, env, terminal), PassEnd::go_on);
    return !game().thinking;
  }));
  EXPECT_EQ(game().moves.back(), "c7c5");
}

TEST_F(LocalBotTest, AWaitingPassNeitherBlocksNorStartsASecondWorker) {
  start(2);
  hold_jobs();
  play(U"f3");
  ASSERT_EQ(held.size(), 1u);
  for (int i = 0; i < 5; ++i) env.hooks->sync_local_bot(*app);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_TRUE(game().thinking);
  EXPECT_EQ(held[0].job.game_id, game().game_id);
  EXPECT_EQ(held[0].job.tag, (chess_puzzle::LocalBotWorkTag{1, 1}));
  EXPECT_EQ(held[0].job.level, 2);
  EXPECT_EQ(held[0].job.board.fen(), game().board.fen());

  answer(held[0]);
  env.hooks->sync_local_bot(*app);
  EXPECT_EQ(game().moves.back(), "c7c5");
  EXPECT_EQ(held.size(), 1u);
}

TEST_F(LocalBotTest, AnAnswerThatNeverComesOrHoldsNoMoveIsAskedForAgain) {
  struct Case {
    const char* name;
    void (*fail)(HeldJob&);
  };
  const Case cases[] = {
      {"the worker ends without answering", [](HeldJob& h) { LocalBotSender gone = std::move(h.sender); }},
      {"the answer holds no move",
       [](HeldJob& h) { h.sender.send(LocalBotWorkResponse{h.job.game_id, h.job.tag, std::nullopt}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    held.clear();
    start(2);
    hold_jobs();
    play(U"f3");
    ASSERT_EQ(held.size(), 1u);
    c.fail(held[0]);
    env.hooks->sync_local_bot(*app);
    // The same request goes to a fresh worker at once.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].job.game_id, held[0].job.game_id);
    EXPECT_EQ(held[1].job.tag, held[0].job.tag);
    EXPECT_TRUE(game().thinking);
    answer(held[1]);
    env.hooks->sync_local_bot(*app);
    EXPECT_EQ(game().moves, (std::vector<std::string>{"f2f3", "c7c5"}));
  }

  // A system that refuses threads drops the job the same way: asked again on
  // every pass, answered as soon as a thread starts.
  start(2);
  int refused = 0;
  hooks->on_sync_local_bot = [&](PaneApp& a) { a.sync_local_bot([&](LocalBotSender, LocalBotJob) { ++refused; }); };
  play(U"f3");
  env.hooks->sync_local_bot(*app);
  env.hooks->sync_local_bot(*app);
  EXPECT_EQ(refused, 3);
  hooks->on_sync_local_bot = nullptr;
  ASSERT_TRUE(await_reply());
  EXPECT_EQ(game().moves.back(), "c7c5");
}

TEST_F(LocalBotTest, LateAnswersTouchNeitherTheNextGameNorAnotherActivity) {
  // After a retry the old game's answer is another game's.
  start(2);
  hold_jobs();
  play(U"f3");
  chess().retry();
  answer(held[0]);
  env.hooks->sync_local_bot(*app);
  EXPECT_TRUE(game().moves.empty());
  EXPECT_EQ(game().board.fen(), Position().fen());
  EXPECT_EQ(chess().status, "Bot L2 Relaxed | your move | type SAN/UCI");
  EXPECT_EQ(held.size(), 1u);  // the new game waits for the player

  // After an abort the answer goes nowhere and nothing is recorded again.
  held.clear();
  start(2);
  hold_jobs();
  play(U"f3");
  app->abort_local_bot_before_exit();
  EXPECT_FALSE(app->state().local_bot_rx.has_value());
  const std::string recorded = stats();
  answer(held[0]);
  env.hooks->sync_local_bot(*app);
  EXPECT_EQ(game().moves, (std::vector<std::string>{"f2f3"}));
  EXPECT_EQ(chess().status, "Bot game over | aborted | n next | r retry");
  app->abort_local_bot_before_exit();
  EXPECT_EQ(stats(), recorded);

  // After a switch to typing the game is gone with its receiver.
  held.clear();
  start(2);
  hold_jobs();
  play(U"f3");
  app->switch_activity(cli::ActivityArg::Typing);
  EXPECT_FALSE(app->state().local_bot_rx.has_value());
  answer(held[0]);
  env.hooks->sync_local_bot(*app);
  EXPECT_TRUE(app->state().session.typing());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(stats(), recorded);
}

// 1.f3 c7c5 at level 2, left by the player.
constexpr const char* kAbortedAfterC5 =
    R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@","prompt_text":"local bot level 2 (Relaxed) as white",)"
    R"("answer_text":"f2f3 c7c5","duration_ms":@MS@,"errors":1,"attempts":1,"score":0,"chess_mode":"local_bot",)"
    R"("chess_outcome":"aborted","chess_player_color":"white","chess_ply":2,"chess_bot_level":2,)"
    R"("chess_moves":["f2f3","c7c5"],"chess_terminal_reason":"aborted","completed":true,"success":false})"
    "\n";

TEST_F(LocalBotTest, LeavingARunningGameRecordsItAsAborted) {
  struct Case {
    const char* name;
    bool wait_aware;
    std::vector<KeyEvent> keys;
    bool leaves;
  };
  const Case cases[] = {
      {"Esc", false, {KeyEvent::key(KeyCode::esc)}, true},
      {"Esc beside the agent", true, {KeyEvent::key(KeyCode::esc)}, false},
      {"Ctrl+C", false, {KeyEvent::character(U'c', KeyModifiers::ctrl)}, true},
      {"Ctrl+C beside the agent", true, {KeyEvent::character(U'c', KeyModifiers::ctrl)}, true},
      {"q on the help over the game", false, {KeyEvent::function(1), KeyEvent::character(U'q')}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "stats.jsonl");
    start(2, c.wait_aware);
    // Beside the agent the game is on screen once the user took it up.
    edit(*app).flow = ProductFlow::in_progress;
    play(U"f3");
    ASSERT_TRUE(await_reply());
    Result<bool> left = false;
    for (const KeyEvent& k : c.keys) left = press(k);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, c.leaves);
    const std::string line = stats();
    EXPECT_EQ(line, expected_stats_line(line, kAbortedAfterC5));
    EXPECT_EQ(chess().status, "Bot game over | aborted | n next | r retry");
    EXPECT_FALSE(app->state().local_bot_rx.has_value());
    if (!c.leaves) {
      // The pane went back to the agent with the game recorded; leaving
      // again records nothing more.
      EXPECT_EQ(app->state().flow, ProductFlow::returning_to_codex);
      ASSERT_TRUE(press(KeyCode::esc));
      EXPECT_EQ(stats(), line);
    }
  }
}

TEST_F(LocalBotTest, LeavingWhileTheBotThinksOrBeforeAnyMove) {
  // The reply is still out: the game ends with the player's move alone, and
  // the late answer changes nothing.
  start(3);
  hold_jobs();
  play(U"e4");
  ASSERT_TRUE(press(KeyCode::esc));
  std::string line = stats();
  EXPECT_EQ(line, expected_stats_line(line,
                                R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@",)"
                                R"("prompt_text":"local bot level 3 (Casual) as white","answer_text":"e2e4",)"
                                R"("duration_ms":@MS@,"errors":1,"attempts":1,"score":0,"chess_mode":"local_bot",)"
                                R"("chess_outcome":"aborted","chess_player_color":"white","chess_ply":1,)"
                                R"("chess_bot_level":3,"chess_moves":["e2e4"],"chess_terminal_reason":"aborted",)"
                                R"("completed":true,"success":false})"
                                "\n"));
  answer(held[0]);
  env.hooks->sync_local_bot(*app);
  EXPECT_EQ(game().moves.size(), 1u);
  EXPECT_EQ(stats(), line);

  // No move yet: the abandoned game is still a game, with no moves.
  std::filesystem::remove(dir / "stats.jsonl");
  start(8);
  ASSERT_TRUE(press(KeyEvent::character(U'c', KeyModifiers::ctrl)));
  line = stats();
  EXPECT_EQ(line, expected_stats_line(line,
                                R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@",)"
                                R"("prompt_text":"local bot level 8 (Top local tier) as white",)"
                                R"("duration_ms":@MS@,"errors":1,"attempts":0,"score":0,"chess_mode":"local_bot",)"
                                R"("chess_outcome":"aborted","chess_player_color":"white","chess_ply":0,)"
                                R"("chess_bot_level":8,"chess_moves":[],"chess_terminal_reason":"aborted",)"
                                R"("completed":true,"success":false})"
                                "\n"));
}

TEST_F(LocalBotTest, OtherActivitiesReplaceTheGameWithoutARecord) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    ChessMode chess_mode;  // of the session that follows, when chess
    bool typing;
  };
  const Case cases[] = {
      {"browser, typing", {KeyEvent::key(KeyCode::tab), KeyEvent::character(U'1')}, ChessMode::puzzle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(2);
    hold_jobs();
    play(U"f3");
    for (const KeyEvent& k : c.keys) ASSERT_TRUE(press(k));
    EXPECT_FALSE(app->state().local_bot_rx.has_value());
    EXPECT_EQ(app->state().screen, PaneScreen::activity);
    if (c.typing) {
      EXPECT_TRUE(app->state().session.typing());
    } else {
      ASSERT_TRUE(app->state().session.chess());
      EXPECT_EQ(chess().view.mode, c.chess_mode);
    }
    answer(held.back());
    env.hooks->sync_local_bot(*app);
    EXPECT_EQ(stats(), "");
  }
}

// The chess card of a pane started on the bot is the bot: chosen while a game
// runs, it goes back to that game, moves and the bot's pending reply kept.
TEST_F(LocalBotTest, TheChessCardGoesBackToTheRunningGame) {
  start(2);
  hold_jobs();
  play(U"f3");
  const std::size_t moves = game().moves.size();
  ASSERT_TRUE(press(KeyEvent::key(KeyCode::tab)));
  ASSERT_TRUE(press(KeyEvent::character(U'3')));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  ASSERT_TRUE(app->state().session.chess());
  EXPECT_EQ(chess().view.mode, ChessMode::local_bot);
  EXPECT_EQ(game().moves.size(), moves);
  EXPECT_TRUE(app->state().local_bot_rx.has_value());
  EXPECT_EQ(stats(), "");
}

TEST_F(LocalBotTest, GameEndsAreRecordedOnceAndExactly) {
  struct Case {
    const char* name;
    const char* fen;
    std::u32string player_move;  // empty: the bot is to move and mates
    const char* line;
  };
  const Case cases[] = {
      {"the bot mates", "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", U"",
       R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@","prompt_text":"local bot level 2 (Relaxed) as white",)"
       R"("answer_text":"d8h4","duration_ms":@MS@,"errors":1,"attempts":0,"score":0,"chess_mode":"local_bot",)"
       R"("chess_outcome":"checkmate_loss","chess_player_color":"white","chess_ply":1,"chess_bot_level":2,)"
       R"("chess_moves":["d8h4"],"chess_terminal_reason":"checkmate","completed":true,"success":false})"},
      {"the player mates", "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", U"Ra8",
       R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@","prompt_text":"local bot level 2 (Relaxed) as white",)"
       R"("answer_text":"a1a8","duration_ms":@MS@,"errors":0,"attempts":1,"score":1,"chess_mode":"local_bot",)"
       R"("chess_outcome":"checkmate_win","chess_player_color":"white","chess_ply":1,"chess_bot_level":2,)"
       R"("chess_moves":["a1a8"],"chess_terminal_reason":"checkmate","completed":true,"success":true})"},
      {"the player stalemates", "7k/8/8/6Q1/8/8/8/5K2 w - - 0 1", U"Qg6",
       R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@","prompt_text":"local bot level 2 (Relaxed) as white",)"
       R"("answer_text":"g5g6","duration_ms":@MS@,"errors":0,"attempts":1,"score":0,"chess_mode":"local_bot",)"
       R"("chess_outcome":"draw","chess_player_color":"white","chess_ply":1,"chess_bot_level":2,)"
       R"("chess_moves":["g5g6"],"chess_terminal_reason":"stalemate","completed":true,"success":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "stats.jsonl");
    start(2);
    game().board = *Position::from_fen(c.fen);
    if (c.player_move.empty()) {
      game().schedule_work();
      env.hooks->sync_local_bot(*app);
      ASSERT_TRUE(await_reply());
    } else {
      play(c.player_move);
    }
    EXPECT_TRUE(chess().finished);
    EXPECT_EQ(app->state().flow, ProductFlow::result);
    const std::string line = stats();
    EXPECT_EQ(line, expected_stats_line(line, std::string(c.line) + "\n"));
    // Nothing more is recorded: not by another pass, not by leaving.
    env.hooks->sync_local_bot(*app);
    ASSERT_TRUE(press(KeyCode::esc));
    EXPECT_EQ(stats(), line);
  }
}

TEST_F(LocalBotTest, RetryAfterTheEndStartsAGameThatIsRecordedAgain) {
  start(2);
  game().board = *Position::from_fen("6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
  play(U"Ra8");
  ASSERT_TRUE(chess().finished);
  const std::string first_id = game().game_id;
  ASSERT_TRUE(press(KeyEvent::character(U'r')));
  EXPECT_FALSE(chess().finished);
  EXPECT_NE(game().game_id, first_id);
  EXPECT_EQ(chess().status, "Bot L2 Relaxed | your move | type SAN/UCI");
  play(U"f3");
  ASSERT_TRUE(await_reply());
  ASSERT_TRUE(press(KeyCode::esc));
  auto lines = stats();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find("\"chess_moves\":[\"f2f3\",\"c7c5\"]"), std::string::npos) << lines;
}

// A pane started with --chess-mode bot: its chess card opens the bot, here
// or (when no window can open) in the full layout beside the agent.
TEST_F(LocalBotTest, AChessCardOpensThePanesBot) {
  struct Case {
    const char* name;
    bool beside_agent;
  };
  for (const Case& c : {Case{"standalone", false}, Case{"beside the agent", true}}) {
    SCOPED_TRACE(c.name);
    env.tmux_present = c.beside_agent;
    env.tmux_pane = c.beside_agent ? std::optional<std::string>("%2") : std::nullopt;
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Typing;
    args.chess_mode = cli::ChessModeArg::Bot;
    args.wait_aware = c.beside_agent;
    auto built = PaneApp::new_with_backend(std::move(args), backend::BackendServices::local(), fixtures::fixed_start());
    ASSERT_TRUE(built.has_value());
    app.emplace(std::move(*built));
    edit(*app).recommendation.activity = activity::ActivityKind::Chess;
    edit(*app).flow = ProductFlow::recommended;
    ASSERT_TRUE(press(KeyCode::enter));
    ASSERT_TRUE(app->state().session.chess());
    EXPECT_EQ(chess().view.mode, ChessMode::local_bot);
    EXPECT_EQ(app->state().args.chess_mode, cli::ChessModeArg::Bot);
    EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
    if (c.beside_agent) {
      // Not squeezed into the side pane: the chess fallback takes the full layout.
      EXPECT_EQ(app->state().layout, config::LayoutPreset::Full);
      EXPECT_EQ(app->state().status, kChessWindowFallbackNotice);
    }
  }
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The "Esc close" labels name the Esc key, and help's "Ctrl-C quit" the
// interrupt: a click on one leaves as the key does, with the running game
// recorded.
TEST_F(LocalBotTest, ClickingALeaveLabelRecordsTheGameAsTheKeyDoes) {
  struct Case {
    const char* name;
    std::uint16_t columns, rows;
    std::vector<KeyEvent> before;
    const char* row_text;  // a text of the row that holds the label
    const char* label;
  };
  const Case cases[] = {
      {"the wide board's key hints", 120, 40, {}, "arrows/Space move | Esc close", "Esc"},
      {"the compact board's key hints", 80, 12, {}, "Esc close", "Esc"},
      {"quit on the help over the game", 120, 40, {KeyEvent::function(1)}, "Ctrl-C", "Ctrl-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "stats.jsonl");
    start(2);
    edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{c.columns, c.rows};
    play(U"f3");
    ASSERT_TRUE(await_reply());
    for (const KeyEvent& k : c.before) ASSERT_TRUE(press(k));
    auto drawn = app->render_text(c.columns, c.rows);
    ASSERT_TRUE(drawn.has_value());
    std::istringstream rows(*drawn);
    std::optional<bool> left;
    std::string row;
    for (std::uint16_t y = 0; std::getline(rows, row) && !left; ++y) {
      if (row.find(c.row_text) == std::string::npos) continue;
      const auto at = row.find(c.label);
      ASSERT_NE(at, std::string::npos) << row;
      const auto x = static_cast<std::uint16_t>(terminal_text_width(std::string_view(row).substr(0, at)));
      auto r =
          env.hooks->handle_mouse(*app, tui::MouseEvent{tui::MouseEventKind::down, tui::MouseButton::left, x, y, {}});
      ASSERT_TRUE(r.has_value());
      left = *r;
    }
    ASSERT_TRUE(left.has_value()) << *drawn;
    EXPECT_TRUE(*left);
    const std::string line = stats();
    EXPECT_EQ(line, expected_stats_line(line, kAbortedAfterC5));
  }
}

// A system that refuses the worker its thread (here an address-space limit
// its stack does not fit in) ends the request unanswered without waking the
// loop: a wake-up would start the next worker at once, and a system that
// keeps refusing threads would keep the sidecar busy at full speed.
TEST(LocalBotWorker, ARefusedThreadEndsTheRequestWithoutWakingTheLoop) {
  const std::string outcome = kelpyard::testing::outcome_in_child([]() -> std::string {
    const int wakeup = channel::wakeup_fd();
    if (wakeup < 0) return "no wake-up pipe";
    channel::clear_wakeups();
    LocalBotJob job{"game", Position(), chess_puzzle::LocalBotWorkTag{1, 1}, 1};
    auto [sender, receiver] = channel::make_oneshot<LocalBotWorkResponse>();
    // Room for small allocations, none for a thread's stack.
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages <= 0) return "no address-space size";
    int never[2];
    if (::pipe(never) != 0) return "no pipe";
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_AS, &lowered) != 0) return "setrlimit failed";
    // A new thread takes the stack an ended one left first: threads that
    // never end take them all, until one needs a stack the limit refuses.
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
      try {
        std::thread([fd = never[0]] {
          char c;
          (void)::read(fd, &c, 1);
        }).detach();
      } catch (const std::system_error&) {
        refused = true;
      }
    }
    if (!refused) return "threads still start";
    spawn_local_bot_job(std::move(sender), std::move(job));
    std::optional<LocalBotWorkResponse> reply;
    const bool unanswered = receiver.poll(reply) == channel::PollState::Disconnected;
    pollfd waiting{wakeup, POLLIN, 0};
    const bool woken = ::poll(&waiting, 1, 0) == 1;
    return std::string(unanswered ? "unanswered" : "answered") + (woken ? " and woken" : " quietly");
  });
  if (outcome == "threads still start" || outcome == "no wake-up pipe") GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "unanswered quietly");
}

}  // namespace
}  // namespace kelpyard::pane
