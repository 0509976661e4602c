// Games against the Lichess AI in the sidecar, against a fake Lichess service
// on 127.0.0.1: jobs run on real worker threads with the real Board API
// client; the test drives the loop's Lichess step and the key handler, with a
// clock it moves forward so that polls and retries come due without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "lichess/store.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "pane/update/edit.h"
#include "support/loop_hooks_double.h"
#include "support/fake_lichess.h"
#include "support/pane_fixture.h"
#include "support/wait.h"

namespace kelpyard::pane {
namespace {

namespace ls = lichess_state;
using chess_puzzle::LichessAiPhase;
using kelpyard::testing::FakeLichess;
using kelpyard::testing::read_file;
using kelpyard::testing::wait_until;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

// One clock for both readings: monotonic and unix milliseconds move together.
struct TestClock {
  std::atomic<std::int64_t> offset_ms{0};
  time::MonoInstant base = time::mono_now();
  std::uint64_t unix_base = 1'800'000'000'000;
  time::MonoInstant mono() const { return base + std::chrono::milliseconds(offset_ms.load()); }
  std::uint64_t unix_ms() const { return unix_base + std::uint64_t(offset_ms.load()); }
  void advance(std::int64_t ms) { offset_ms += ms; }
};

// The runtime's outside in these tests: the test's clock and token, the
// scope of the environment, and the real job threads against the fake
// service unless a test starts jobs or streams its own way.
class TestLichessEnv : public LichessEnv {
 public:
  TestLichessEnv(const TestClock& clock, const std::optional<std::string>& token, std::string base_url)
      : clock_(clock), token_(token), real_(std::move(base_url)) {}

  time::MonoInstant now() const override { return clock_.mono(); }
  std::uint64_t now_ms() const override { return clock_.unix_ms(); }
  std::optional<std::string> auth_token() const override { return token_; }
  Result<ls::LichessScope> scope() const override { return real_.scope(); }
  LichessInFlight spawn_job(ls::LichessJob job, std::string token) const override {
    return job_starter ? job_starter(std::move(job), std::move(token)) : real_.spawn_job(std::move(job), std::move(token));
  }
  LichessSafeExitInFlight spawn_safe_exit_job(ls::LichessSafeExitJob job, std::string token) const override {
    return real_.spawn_safe_exit_job(std::move(job), std::move(token));
  }
  std::shared_ptr<LichessStreamFeed> open_stream(std::string game_id, std::string token) const override {
    return stream_opener ? stream_opener(std::move(game_id), std::move(token))
                         : real_.open_stream(std::move(game_id), std::move(token));
  }

  std::function<LichessInFlight(ls::LichessJob, std::string)> job_starter;
  std::function<std::shared_ptr<LichessStreamFeed>(std::string, std::string)> stream_opener;

 private:
  const TestClock& clock_;
  const std::optional<std::string>& token_;
  RealLichessEnv real_;
};

class LichessRuntimeTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    for (const char* v : {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME", "TMUX_PANE", "TMUX", "KELPYARD_SESSION_ID",
                          "KELPYARD_CHILD_CORRELATION_ID"})
      scoped_env.unset(v);
    scoped_env.set("KELPYARD_PROJECT_ID", "projtest");
    hooks = kelpyard::testing::install_test_loop(env, kelpyard::testing::SidecarHooks::loop_and_input);
    loop_clock.mono = [this] { return clock.mono(); };
  }

  PaneApp& start(cli::LichessColorArg color = cli::LichessColorArg::White) {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Chess;
    args.chess_mode = cli::ChessModeArg::LichessAi;
    args.lichess_color = color;
    args.lichess_level = 3;
    PaneStartEnv start = fixtures::fixed_start();
    start.lichess_base_url = fake.base_url();
    auto built = PaneApp::new_with_backend(std::move(args), backend::BackendServices::local(), start);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    app.emplace(std::move(*built));
    lichess_env = std::make_shared<TestLichessEnv>(clock, token, fake.base_url());
    edit(*app).lichess.env = lichess_env;
    edit(*app).lichess.worker.next_poll_at = clock.mono();
    return *app;
  }

  // One pass of the loop's Lichess step.
  void pass() { env.hooks->sync_lichess(*app); }
  // Passes, the clock a little later each time, until `done` holds.
  bool passes_until(const std::function<bool()>& done, std::int64_t step_ms = 6000) {
    return wait_until([&] {
      pass();
      if (done()) return true;
      clock.advance(step_ms);
      return false;
    });
  }
  Result<bool> press(KeyEvent k) { return env.hooks->handle_key(*app, k); }
  // What a key did: "stay", "leave" or the error.
  std::string key(KeyEvent k) {
    auto r = press(k);
    return r ? (*r ? "leave" : "stay") : "error: " + r.error().message();
  }
  void type(std::string_view text) {
    for (char c : text) ASSERT_TRUE(press(KeyEvent::character(char32_t(c))));
  }
  chess_puzzle::ChessSession& chess() { return *edit(*app).session.chess(); }
  std::string status() { return chess().status; }
  std::filesystem::path record_path() const { return dir / "lichess-games" / "projtest.json"; }
  ls::LichessGameRecord record() const {
    auto r = ls::LichessStateStore{dir / "lichess-games"}.load("projtest");
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : ls::LichessGameRecord{};
  }
  std::vector<json::Value> stats_lines() const {
    std::vector<json::Value> out;
    std::istringstream in(read_file(dir / "stats.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line)) out.push_back(*v);
    return out;
  }
  // The player's turn, with no job left running and no stream still being
  // opened (a request still on its way could meet a failure the test sets up
  // for the next request).
  bool your_move() {
    const LichessGameStream& stream = app->state().lichess.worker.stream;
    return status() == "Lichess AI | your move | type SAN/UCI or use cursor" && !app->state().lichess.worker.in_flight &&
           (stream.live() || !stream.open());
  }
  // Plays `uci` by typing it.
  void play(std::string_view uci) {
    type("/");
    type(uci);
    ASSERT_TRUE(press(KeyEvent::key(KeyCode::enter)));
  }

  FakeLichess fake;
  TestClock clock;
  std::optional<std::string> token = "lip_runtime_test";
  std::shared_ptr<TestLichessEnv> lichess_env;
  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::optional<PaneApp> app;
};

TEST_F(LichessRuntimeTest, FullGameToResignationIsRecordedOnceAndEndsThePane) {
  fake.script_replies({"e7e5", "b8c6"});
  start();
  EXPECT_EQ(status(), "Lichess AI level 3 | waiting to start | run kelpyard lichess login");
  ASSERT_TRUE(passes_until([&] { return your_move(); })) << status();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
  EXPECT_EQ(record().game_id, "game0001");
  EXPECT_EQ(fake.requests().front().authorization, "Bearer lip_runtime_test");

  play("e2e4");
  EXPECT_EQ(chess().lichess->pending_uci, "e2e4");
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 2 && your_move(); })) << status();
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_FALSE(record().pending_uci);

  play("g1f3");
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 4 && your_move(); })) << status();

  // Esc offers the safe exit; with moves played, row 2 resigns.
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  ASSERT_EQ(app->state().screen, PaneScreen::lichess_exit);
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::choosing);
  EXPECT_FALSE(app->lichess_game_may_abort());
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::sending);
  // Busy: Esc only says so.
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  EXPECT_EQ(app->state().status, "Lichess exit is being confirmed | please wait");

  ASSERT_TRUE(passes_until([&] { return app->state().quit_requested; }, 1000)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/resign"), 1u);
  EXPECT_EQ(status(), "Lichess game over | resigned | n next | r retry");
  const auto lines = stats_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("prompt_id").get<std::string>(), "game0001");
  EXPECT_EQ(lines[0].at("chess_mode").get<std::string>(), "lichess_ai");
  EXPECT_EQ(lines[0].at("chess_outcome").get<std::string>(), "resignation_loss");
  EXPECT_EQ(lines[0].at("chess_moves").dump(), R"(["e2e4","e7e5","g1f3","b8c6"])");
  EXPECT_TRUE(lines[0].at("completed").get<bool>());
  const ls::LichessGameRecord r = record();
  EXPECT_TRUE(r.result_recorded);
  EXPECT_EQ(r.terminal_result->outcome, ls::LichessTerminalOutcome::PlayerLoss);

  // More passes record nothing more.
  pass();
  pass();
  EXPECT_EQ(stats_lines().size(), 1u);
}

TEST_F(LichessRuntimeTest, RateLimitWaitsForTheRetryAfter) {
  fake.fail_next({{429, "3"}});
  start();
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().starts_with("Lichess retrying:");
  }));
  EXPECT_EQ(status(),
            "Lichess retrying: create Lichess AI game: Lichess returned HTTP 429 Too Many Requests | r Retry | b Back "
            "| o Offline");
  const ls::LichessGameRecord r = record();
  EXPECT_EQ(r.disposition, ls::LichessDisposition::Retry);
  EXPECT_EQ(r.next_retry_unix_ms, clock.unix_ms() + 3000);
  EXPECT_TRUE(app->lichess_recovery_actions_active());

  clock.advance(2999);
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u) << "nothing before the retry-after";
  clock.advance(1);
  ASSERT_TRUE(passes_until([&] { return your_move(); }, 100)) << status();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 2u);
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
}

TEST_F(LichessRuntimeTest, UnauthorizedGoesOfflineUntilRetried) {
  fake.fail_next({{401, std::nullopt}});
  start();
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().starts_with("Lichess offline:");
  }));
  EXPECT_EQ(status(),
            "Lichess offline: create Lichess AI game: Lichess returned HTTP 401 Unauthorized | r Retry | b Back | o "
            "Offline");
  EXPECT_EQ(chess().hint_text(), "Lichess: offline");
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Offline);
  const size_t asked = fake.requests().size();
  for (int i = 0; i < 5; ++i) {
    clock.advance(20000);
    pass();
  }
  EXPECT_EQ(fake.requests().size(), asked) << "offline: no more requests";

  // r retries at once.
  ASSERT_EQ(key(KeyEvent::character(U'r')), "stay");
  EXPECT_EQ(status(), "Lichess retrying: manual retry requested | b Back | o Offline");
  ASSERT_TRUE(passes_until([&] { return your_move(); }, 100)) << status();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 2u);
}

TEST_F(LichessRuntimeTest, WithoutATokenNothingIsAsked) {
  token.reset();
  start();
  pass();
  EXPECT_EQ(status(),
            "Lichess offline: run `kelpyard lichess login` or set LICHESS_TOKEN for --chess-mode lichess-ai | r Retry "
            "| b Back | o Offline");
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Offline);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(app->lichess_recovery_actions_active());
  // o: the offline puzzles.
  ASSERT_EQ(key(KeyEvent::character(U'o')), "stay");
  EXPECT_EQ(app->state().status, "Chess Tactics offline | no network requests");
  EXPECT_EQ(chess().view.mode, chess_puzzle::ChessMode::puzzle);
  EXPECT_TRUE(std::filesystem::exists(record_path())) << "an unfinished game keeps its record";
}

TEST_F(LichessRuntimeTest, WithoutADataDirectoryTheStatusSaysSo) {
  start();
  edit(*app).lichess.store_root.reset();
  pass();
  EXPECT_EQ(status(),
            "Lichess offline: Lichess state storage unavailable | r Retry | b Back | o Offline");
  EXPECT_EQ(app->state().lichess.worker.next_poll_at, clock.mono() + std::chrono::seconds(15));
}

TEST_F(LichessRuntimeTest, LostWorkerRetriesWithBackoff) {
  start();
  // Jobs whose thread ends without answering.
  lichess_env->job_starter = [](ls::LichessJob job, std::string) {
    auto [sender, receiver] = channel::make_oneshot<LichessJobResult>();
    return LichessInFlight{std::move(receiver), std::move(job)};
  };
  pass();  // hands out the challenge
  pass();  // finds the worker gone
  EXPECT_EQ(status(), "Lichess retrying: background sync disconnected | r Retry | b Back | o Offline");
  EXPECT_EQ(record().next_retry_unix_ms, clock.unix_ms() + 500);
  clock.advance(500);
  pass();
  pass();
  EXPECT_EQ(record().next_retry_unix_ms, clock.unix_ms() + 1000);
}

TEST_F(LichessRuntimeTest, KeepActiveThenANewSidecarResumesTheGame) {
  fake.script_replies({"e7e5", "g8f6"});
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  play("e2e4");
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 2 && your_move(); })) << status();

  // Ctrl+C leaves the game running at the service.
  EXPECT_EQ(key(KeyEvent::character(U'c', KeyModifiers::ctrl)), "leave");
  EXPECT_EQ(record().safe_exit_disposition, ls::LichessSafeExitDisposition::Retained);
  app.reset();

  start();
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 2 && your_move(); })) << status();
  EXPECT_EQ(record().safe_exit_disposition, ls::LichessSafeExitDisposition::None);
  play("d2d4");
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 4 && your_move(); })) << status();
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5", "d2d4", "g8f6"}));
}

TEST_F(LichessRuntimeTest, PendingMoveSurvivesARestart) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  // The move is saved, then the sidecar dies before any job sends it.
  lichess_env->job_starter = [](ls::LichessJob job, std::string) {
    auto [sender, receiver] = channel::make_oneshot<LichessJobResult>();
    static std::vector<channel::Sender<LichessJobResult>> kept;  // never answers
    kept.push_back(std::move(sender));
    return LichessInFlight{std::move(receiver), std::move(job)};
  };
  play("e2e4");
  pass();
  EXPECT_EQ(record().pending_uci, "e2e4");
  app.reset();

  start();
  pass();
  EXPECT_EQ(chess().lichess->moves, (std::vector<std::string>{"e2e4"}));
  EXPECT_EQ(chess().lichess->pending_uci, "e2e4");
  ASSERT_TRUE(passes_until([&] { return fake.moves().size() == 1; }, 100));
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4"}));
}

TEST_F(LichessRuntimeTest, ResultAlreadyStoredIsNotRecordedAgain) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.set_status("mate", "white");
  ASSERT_TRUE(passes_until([&] { return stats_lines().size() == 1; }));
  // A crash between the result and its receipt: the receipt is undone.
  ls::LichessGameRecord r = record();
  r.result_recorded = false;
  r.result_recorded_at_unix_ms.reset();
  ASSERT_TRUE(ls::LichessStateStore{dir / "lichess-games"}.save(r));
  app.reset();

  start();
  pass();
  EXPECT_EQ(stats_lines().size(), 1u);
  EXPECT_TRUE(record().result_recorded);
  EXPECT_EQ(status(), "Lichess game over | you won by checkmate | n next | r retry");

  // Moving on retires the finished game's record.
  app->switch_activity(cli::ActivityArg::Typing);
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(LichessRuntimeTest, ExitDialogKeys) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  // Before the first move, row 2 aborts.
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  ASSERT_EQ(app->state().screen, PaneScreen::lichess_exit);
  EXPECT_TRUE(app->lichess_game_may_abort());
  EXPECT_TRUE(app->state().lichess.worker.suspended);
  const std::string text = *app->render_text(100, 30);
  EXPECT_NE(text.find("2. Abort and close"), std::string::npos) << text;

  ASSERT_EQ(key(KeyEvent::key(KeyCode::down)), "stay");
  ASSERT_EQ(key(KeyEvent::key(KeyCode::down)), "stay");
  ASSERT_EQ(key(KeyEvent::key(KeyCode::down)), "stay");
  EXPECT_EQ(app->state().lichess.exit_dialog->selected, 2);
  ASSERT_EQ(key(KeyEvent::character(U'k')), "stay");
  EXPECT_EQ(app->state().lichess.exit_dialog->selected, 1);

  // Esc resumes; the next pass reopens the game and reads it at once.
  const size_t streams = fake.count("GET", "/api/board/game/stream/");
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  EXPECT_FALSE(app->state().lichess.exit_dialog);
  ASSERT_TRUE(wait_until([&] {
    pass();
    return fake.count("GET", "/api/board/game/stream/") > streams;
  }));
  EXPECT_EQ(record().safe_exit_disposition, ls::LichessSafeExitDisposition::None);

  // A click on the abort row ends the game; the pane closes once recorded.
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  auto clicked = app->handle_lichess_exit_line_click("                  2. Abort and close");
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(*clicked);
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::sending);
  EXPECT_EQ(*app->handle_lichess_exit_line_click("  1. Resume game"), false) << "busy: clicks do nothing";
  ASSERT_TRUE(passes_until([&] { return app->state().quit_requested; }, 1000)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/abort"), 1u);
  ASSERT_EQ(stats_lines().size(), 1u);
  EXPECT_EQ(stats_lines()[0].at("chess_outcome").get<std::string>(), "aborted");
}

TEST_F(LichessRuntimeTest, EndingTheGameWithoutATokenFails) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  token.reset();
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::failed);
  EXPECT_EQ(app->state().lichess.exit_dialog->message,
            "Lichess login is required to end this game | Resume or keep active");
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Offline);
  // r tries again once the login is back.
  token = "lip_runtime_test";
  ASSERT_EQ(key(KeyEvent::character(U'r')), "stay");
  ASSERT_TRUE(passes_until([&] { return app->state().quit_requested; }, 1000)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/abort"), 1u);
}

TEST_F(LichessRuntimeTest, PendingSafeExitResumesInANewSidecar) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  token.reset();  // the request cannot be sent now
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  ASSERT_EQ(record().safe_exit_disposition, ls::LichessSafeExitDisposition::RequestPending);
  app.reset();

  token = "lip_runtime_test";
  start();
  pass();
  EXPECT_EQ(app->state().screen, PaneScreen::lichess_exit);
  ASSERT_TRUE(app->state().lichess.exit_dialog);
  EXPECT_TRUE(app->state().lichess.close_after_result);
  // The request went offline: the dialog offers the retry rather than wait
  // in a phase that takes no key.
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::failed);
  EXPECT_EQ(key(KeyEvent::character(U'r')), "stay");
  ASSERT_TRUE(passes_until([&] { return app->state().quit_requested; }, 1000)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/abort"), 1u);
}

TEST_F(LichessRuntimeTest, RetryingSafeExitIsSentAgainByANewSidecar) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  fake.fail_next({{503, std::nullopt}});
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return app->state().lichess.exit_dialog->phase == LichessExitPhase::failed;
  }));
  EXPECT_EQ(app->state().lichess.exit_dialog->message, "Could not end the game | Retry, Resume, or keep active");
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Retry);
  app.reset();

  start();
  pass();
  ASSERT_EQ(app->state().screen, PaneScreen::lichess_exit);
  EXPECT_EQ(app->state().lichess.exit_dialog->phase, LichessExitPhase::sending);
  EXPECT_EQ(app->state().lichess.exit_dialog->message, "Resuming the pending safe-exit request");
  ASSERT_TRUE(passes_until([&] { return app->state().quit_requested; }, 1000)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/abort"), 2u);
  EXPECT_EQ(stats_lines().size(), 1u);
}

TEST_F(LichessRuntimeTest, KeepActiveRowClosesAndKeepsTheRecord) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  EXPECT_EQ(key(KeyEvent::character(U'3')), "leave");
  EXPECT_EQ(record().safe_exit_disposition, ls::LichessSafeExitDisposition::Retained);
  EXPECT_TRUE(app->state().lichess.worker.closed);
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/"), 0u) << "the game goes on at the service";
}

TEST_F(LichessRuntimeTest, BackKeyPausesTheGame) {
  struct Case {
    bool chess_window;
    std::string answer;
    PaneScreen screen;
  };
  for (const Case& c : {Case{false, "stay", PaneScreen::arcade}, Case{true, "leave", PaneScreen::activity}}) {
    fake.fail_next({{401, std::nullopt}});
    start();
    edit(*app).chess_window.is_child = c.chess_window;
    ASSERT_TRUE(wait_until([&] {
      pass();
      return status().starts_with("Lichess offline:");
    }));
    EXPECT_EQ(key(KeyEvent::character(U'b')), c.answer);
    EXPECT_EQ(app->state().screen, c.screen);
    EXPECT_TRUE(app->state().lichess.worker.suspended);
    EXPECT_FALSE(app->state().lichess.controller);
    if (!c.chess_window) {
      EXPECT_EQ(app->state().status, "Lichess paused | choose another game or r to resume");
    }
    app.reset();
    std::filesystem::remove_all(dir / "lichess-games");
  }
}

TEST_F(LichessRuntimeTest, ConfirmingPhaseRetriesTheStatusCheckOnR) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  // The service accepts the abort but still reports the game running.
  fake.end_lags(true);
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return app->state().lichess.exit_dialog->phase == LichessExitPhase::confirming;
  }));
  const size_t streams = fake.count("GET", "/api/board/game/stream/");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return fake.count("GET", "/api/board/game/stream/") > streams && !app->state().lichess.worker.in_flight;
  }));
  EXPECT_FALSE(app->state().quit_requested);
  fake.set_status("aborted");
  ASSERT_EQ(key(KeyEvent::character(U'R')), "stay");
  EXPECT_EQ(app->state().lichess.worker.next_poll_at, clock.mono());
  ASSERT_TRUE(wait_until([&] {
    pass();
    return app->state().quit_requested;
  }));
  EXPECT_EQ(stats_lines().size(), 1u);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The AI's reply comes over the game's open stream: no read of the game is
// due (the clock stands still), yet it shows.
TEST_F(LichessRuntimeTest, TheStreamBringsTheReplyWithoutANewRead) {
  fake.script_replies({"e7e5"});
  fake.ai_delay(std::chrono::milliseconds(300));
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  play("e2e4");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return chess().lichess->moves.size() == 2 && your_move();
  })) << status();
  EXPECT_EQ(chess().lichess->moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_FALSE(record().pending_uci);
}

// A game stream the service keeps ending while the game runs on is opened
// again with a growing pause, not twice a second for the rest of the game;
// the game still follows the service.
TEST_F(LichessRuntimeTest, AStreamCutTimeAndAgainBacksOff) {
  fake.script_replies({"e7e5"});
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.cut_streams(true);
  size_t opens = 0;
  lichess_env->stream_opener = [&](std::string game_id, std::string token) {
    ++opens;
    return open_lichess_stream(fake.base_url(), std::move(game_id), std::move(token));
  };
  auto stream_settled = [&] {
    const auto& feed = app->state().lichess.worker.stream.feed;
    if (!feed) return true;
    std::lock_guard lock(feed->mu);
    return feed->ended;
  };
  // A minute of the pane's clock, a pass every 100 ms, each open stream
  // served to its end before the clock moves on.
  for (int i = 0; i < 600; ++i) {
    pass();
    ASSERT_TRUE(wait_until(stream_settled));
    clock.advance(100);
  }
  // Pauses of 0.5, 1, 2, 4, 8, 16 and 30 s after successive cuts.
  EXPECT_GE(opens, 5u);
  EXPECT_LE(opens, 10u);

  play("e2e4");
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 2 && your_move(); }, 100)) << status();
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
}

// The game's stream, opened again, is refused by a rate limit: it waits as
// long as the service asks (a full minute when it names no time), as the
// game's reads do, rather than asking again within seconds.
TEST_F(LichessRuntimeTest, AStreamRefusedByARateLimitWaitsAsAsked) {
  start();
  auto stream_ended = [&] {
    pass();
    const auto& st = app->state().lichess.worker.stream;
    return !st.feed && st.reopen_at.has_value();
  };
  struct Case {
    std::optional<std::string> retry_after;
    std::int64_t pause_ms;
  };
  for (const Case& c : {Case{"120", 120'000}, Case{std::nullopt, 60'000}}) {
    // The game read, its stream open: no read is due for a while.
    ASSERT_TRUE(passes_until([&] { return your_move() && app->state().lichess.worker.stream.live(); }, 100))
        << c.pause_ms;
    // The open stream is cut; the next request, its reopening, is refused.
    fake.fail_next({{429, c.retry_after}});
    fake.cut_streams(true);
    ASSERT_TRUE(wait_until(stream_ended)) << c.pause_ms;
    fake.cut_streams(false);
    const size_t opened = fake.count("GET", "/api/board/game/stream/game0001");
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                      *app->state().lichess.worker.stream.reopen_at - clock.mono())
                      .count());
    ASSERT_TRUE(wait_until(stream_ended)) << c.pause_ms;
    ASSERT_EQ(fake.count("GET", "/api/board/game/stream/game0001"), opened + 1) << c.pause_ms;
    EXPECT_GE(*app->state().lichess.worker.stream.reopen_at, clock.mono() + std::chrono::milliseconds(c.pause_ms))
        << c.pause_ms;
    clock.advance(c.pause_ms);
  }
}

// The move was taken, but its answer never came back: the sidecar was killed
// with the request in flight. The next sidecar reads the game first and
// confirms the move; it is never sent again.
TEST_F(LichessRuntimeTest, MoveWhoseAnswerWasLostIsConfirmedNotResent) {
  fake.script_replies({"e7e5"});
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  // Neither the answer nor the game's stream brings the move back.
  fake.stall_streams(true);
  fake.hold_move_answers(true);
  play("e2e4");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return fake.held_move_answers() == 1;
  }));
  app.reset();
  EXPECT_EQ(record().pending_uci, "e2e4");
  EXPECT_FALSE(record().pending_uci_submitted);

  fake.stall_streams(false);
  start();
  ASSERT_TRUE(passes_until([&] { return chess().lichess->moves.size() == 2 && your_move(); }, 100)) << status();
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/move/"), 1u);
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_FALSE(record().pending_uci);
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
  fake.hold_move_answers(false);
}

// A refused move shows the service's words, reads the game and stays online.
TEST_F(LichessRuntimeTest, RefusedMoveShowsWhyAndTheGameGoesOn) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.fail_next({{400, std::nullopt, "Piece on e2 cannot move"}});
  play("e2e4");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().find("Piece on e2 cannot move") != std::string::npos;
  })) << status();
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
  // The game read again, the reason stays until the next key.
  ASSERT_TRUE(passes_until([&] { return status() == "Lichess refused e2e4: Piece on e2 cannot move | your move"; }, 100))
      << status();
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(status(), "Lichess refused e2e4: Piece on e2 cannot move | your move");
  ASSERT_TRUE(press(KeyEvent::key(KeyCode::right)));
  ASSERT_TRUE(passes_until([&] { return your_move(); }, 100)) << status();
  EXPECT_TRUE(chess().lichess->moves.empty());
  EXPECT_FALSE(record().pending_uci);
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/move/"), 1u) << "a refused move is not sent again";
}

// A move refused by a rate limit: once the pause is over the game is read,
// and the read that finds the move still to send sends it in the next pass,
// the pane's clock standing still: no poll interval is waited first.
TEST_F(LichessRuntimeTest, AMoveTheReadFindsUnsentGoesOutAtOnce) {
  fake.script_replies({"e7e5"});
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.fail_next({{429, "60"}});
  play("e2e4");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().starts_with("Lichess retrying:");
  })) << status();
  EXPECT_EQ(record().next_retry_unix_ms, clock.unix_ms() + 60000);
  clock.advance(60000);
  ASSERT_TRUE(wait_until([&] {
    pass();
    return fake.count("POST", "/api/board/game/game0001/move/") == 2;
  })) << status();
  ASSERT_TRUE(wait_until([&] {
    pass();
    return chess().lichess->moves.size() == 2 && your_move();
  })) << status();
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));
}

// The move's request hangs: the service took the move and the AI's reply
// comes on the game's stream, but the request's answer does not reach the
// pane until the test lets it (however long that is). The state that lists
// the move settles it while its request is still out: the reply shows, the
// request is left behind, and its late answer changes nothing.
TEST_F(LichessRuntimeTest, TheStreamSettlesAMoveWhoseRequestHangs) {
  fake.script_replies({"e7e5"});
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  auto answer_held = std::make_shared<std::atomic<bool>>(true);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  struct Release {  // however the test ends, the held answer goes
    std::shared_ptr<std::atomic<bool>> held;
    ~Release() { held->store(false); }
  } release{answer_held};
  lichess_env->job_starter = [&, answer_held, answered](ls::LichessJob job, std::string token) {
    auto [sender, receiver] = channel::make_oneshot<LichessJobResult>();
    std::thread([base = fake.base_url(), job, token, sender = std::move(sender), answer_held, answered]() mutable {
      LichessJobResult result = run_lichess_job(base, job, token);
      answered->store(true);
      while (answer_held->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sender.send(std::move(result));
    }).detach();
    return LichessInFlight{std::move(receiver), std::move(job)};
  };
  play("e2e4");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return chess().lichess->moves.size() == 2 && your_move();
  })) << status();
  EXPECT_TRUE(answer_held->load()) << "shown while the move's answer is still held";
  EXPECT_FALSE(record().pending_uci);
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
  ASSERT_TRUE(wait_until([&] { return answered->load(); }));
  answer_held->store(false);
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
  EXPECT_EQ(fake.count("POST", "/api/board/game/game0001/move/"), 1u);
}

// While the game's stream is open and healthy it brings every change: a
// minute of the pane's clock passes with no read of the game beside it, and
// the stream is opened once.
TEST_F(LichessRuntimeTest, NoReadBesideAnOpenStream) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move() && app->state().lichess.worker.stream.live(); }, 100));
  const size_t before = fake.count("GET", "/api/board/game/stream/game0001");
  for (int i = 0; i < 120; ++i) {
    clock.advance(500);
    pass();
    ASSERT_FALSE(app->state().lichess.worker.in_flight) << "a job beside the stream, " << i;
  }
  EXPECT_EQ(fake.count("GET", "/api/board/game/stream/game0001"), before);
  EXPECT_TRUE(app->state().lichess.worker.stream.live());
}

TEST_F(LichessRuntimeTest, RateLimitWithoutRetryAfterWaitsAMinute) {
  fake.fail_next({{429}});
  start();
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().starts_with("Lichess retrying:");
  }));
  EXPECT_EQ(record().next_retry_unix_ms, clock.unix_ms() + 60000);
  clock.advance(59999);
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
}

// A reply with a move list the client cannot read ("zz99") backs off like any
// failure and, after a few, says so.
TEST_F(LichessRuntimeTest, UnreadableRepliesBackOffAndSaySo) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.set_moves({"zz99"});
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    const std::uint64_t due = record().next_retry_unix_ms.value_or(0);
    if (due > clock.unix_ms()) clock.advance(std::int64_t(due - clock.unix_ms()));
    if (attempt == 1) clock.advance(15000);  // the next read of the game comes due
    ASSERT_TRUE(wait_until([&] {
      pass();
      return record().retry_attempt == attempt;
    })) << attempt;
    // The clock stands still: no read until the backoff is over.
    for (int i = 0; i < 10; ++i) pass();
    EXPECT_EQ(record().retry_attempt, attempt);
  }
  EXPECT_EQ(status(), "Lichess retrying: Lichess replies could not be read | r Retry | b Back | o Offline");
}

// The accepted request's notice stays while the end is confirmed, rather
// than being replaced in the same pass.
TEST_F(LichessRuntimeTest, AcceptedExitRequestStaysOnScreenWhileConfirming) {
  start();
  ASSERT_TRUE(passes_until([&] { return your_move(); }));
  fake.end_lags(true);
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  ASSERT_EQ(key(KeyEvent::character(U'2')), "stay");
  ASSERT_TRUE(wait_until([&] {
    pass();
    return app->state().lichess.exit_dialog->phase == LichessExitPhase::confirming;
  }));
  EXPECT_EQ(app->state().lichess.exit_dialog->message, "Request accepted | confirming game ended");
  pass();
  EXPECT_EQ(app->state().lichess.exit_dialog->message, "Request accepted | confirming game ended");
}

// b drops the controller; Esc comes back to the game; r then really retries.
TEST_F(LichessRuntimeTest, BackThenEscThenRRetries) {
  fake.fail_next({{401, std::nullopt}});
  start();
  ASSERT_TRUE(wait_until([&] {
    pass();
    return status().starts_with("Lichess offline:");
  }));
  ASSERT_EQ(key(KeyEvent::character(U'b')), "stay");
  ASSERT_EQ(app->state().screen, PaneScreen::arcade);
  ASSERT_EQ(key(KeyEvent::key(KeyCode::esc)), "stay");
  ASSERT_EQ(app->state().screen, PaneScreen::activity);
  ASSERT_EQ(key(KeyEvent::character(U'r')), "stay");
  ASSERT_TRUE(passes_until([&] { return your_move(); }, 100)) << status();
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 2u);
  EXPECT_EQ(record().disposition, ls::LichessDisposition::Active);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The local list said the game could still be aborted; the service, where both
// sides have moved, refuses. Nothing is resigned in its place: the reply says
// the abort was refused and carries the game as the service has it.
TEST(LichessSafeExitJob, AnAbortTheServiceRefusesIsNotResigned) {
  FakeLichess fake("gameAbrt1", "white");
  fake.set_moves({"e2e4", "e7e5"});
  const ls::LichessSafeExitJob job{"projtest", "gameAbrt1", 7, ls::LichessSafeExitAction::Abort};
  const ls::LichessSafeExitResponse reply = run_lichess_safe_exit_job(fake.base_url(), job, "lip_runtime_test");
  const auto* failed = std::get_if<ls::SafeExitFailed>(&reply);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->abort_refused);
  EXPECT_EQ(failed->worker_generation, 7u);
  ASSERT_TRUE(failed->game);
  EXPECT_EQ(failed->game->moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameAbrt1/abort"), 1u);
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameAbrt1/resign"), 0u);
}


// An end asked for after the game ended at the service: the service refuses
// it, and the game, read back, is over: the end has come. A refusal of a game
// still running stays a failure.
TEST(LichessSafeExitJob, EndRefusedForAGameAlreadyOverCompletes) {
  struct Case {
    ls::LichessSafeExitAction action;
    std::string status;
    bool completed;
  };
  for (const Case& c : {Case{ls::LichessSafeExitAction::Resign, "outoftime", true},
                        Case{ls::LichessSafeExitAction::Abort, "mate", true},
                        Case{ls::LichessSafeExitAction::Resign, "started", false}}) {
    FakeLichess fake("gameOver1", "white");
    fake.set_moves({"e2e4", "e7e5"});
    fake.set_status(c.status, c.status == "started" ? "" : "black");
    if (!c.completed) fake.fail_next({{400, std::nullopt, "Not now"}});
    const ls::LichessSafeExitJob job{"projtest", "gameOver1", 3, c.action};
    const ls::LichessSafeExitResponse reply = run_lichess_safe_exit_job(fake.base_url(), job, "lip_runtime_test");
    if (c.completed) {
      const auto* done = std::get_if<ls::SafeExitCompleted>(&reply);
      ASSERT_NE(done, nullptr) << c.status;
      EXPECT_EQ(done->action, c.action) << c.status;
      EXPECT_EQ(done->worker_generation, 3u) << c.status;
    } else {
      const auto* failed = std::get_if<ls::SafeExitFailed>(&reply);
      ASSERT_NE(failed, nullptr) << c.status;
      EXPECT_FALSE(failed->retryable);
    }
    EXPECT_EQ(fake.count("GET", "/api/board/game/stream/gameOver1"), 1u) << c.status;
  }
}

}  // namespace
}  // namespace kelpyard::pane
