// The local bot as the player meets it: how long its worker takes to reply
// at each level from an opening, a middle-game and an endgame position, the
// round trip through a real worker thread and its channel, and what the
// sidecar's main thread pays per pass while the bot thinks (it never waits
// for the engine: a pass only polls the channel). The reply on the screen of
// a real sidecar is bench/pane_reply_latency.sh.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "latency_samples.h"

#include "chess/bot.h"
#include "chess/rules.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/app/local_bot.h"
#include "pane/update/edit.h"

namespace {

namespace fs = std::filesystem;
using kelpyard::chess_rules::Position;
using kelpyard::pane::LocalBotJob;
using kelpyard::pane::LocalBotSender;
using kelpyard::pane::PaneApp;

// Opening (after 1.f3), middle game, endgame; each with the bot to move.
constexpr const char* kPositions[] = {
    "rnbqkbnr/pppppppp/8/8/8/5P2/PPPPP1PP/RNBQKBNR b KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R b KQ - 2 8",
    "8/5pk1/6p1/3R4/5P2/6PK/r7/8 b - - 3 41",
};
constexpr const char* kPositionNames[] = {"opening", "middlegame", "endgame"};

Position position(int i) { return *Position::from_fen(kPositions[i]); }

// The worker's computation alone, per position and level.
void BM_LocalBotReply(benchmark::State& state) {
  const Position p = position(int(state.range(0)));
  const auto level = static_cast<std::uint8_t>(state.range(1));
  state.SetLabel(kPositionNames[state.range(0)]);
  for (auto _ : state) {
    auto m = kelpyard::chess_puzzle::choose_local_bot_move(p, level);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_LocalBotReply)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8}})
    ->ArgNames({"position", "level"})
    ->Unit(benchmark::kMicrosecond);

// A reply through a real detached worker thread and its one-shot channel:
// thread start, the engine, the send and the receiver's poll.
void BM_LocalBotWorkerRoundTrip(benchmark::State& state) {
  const Position p = position(int(state.range(0)));
  const auto level = static_cast<std::uint8_t>(state.range(1));
  state.SetLabel(kPositionNames[state.range(0)]);
  kelpyard::bench::LatencySamples latency;
  for (auto _ : state) {
    std::optional<kelpyard::chess_puzzle::LocalBotWorkResponse> reply;
    latency.time([&] {
      auto [sender, receiver] = kelpyard::channel::make_oneshot<kelpyard::chess_puzzle::LocalBotWorkResponse>();
      kelpyard::pane::spawn_local_bot_job(std::move(sender), LocalBotJob{"bench", p, {1, 1}, level});
      while (receiver.poll(reply) == kelpyard::channel::PollState::Empty) std::this_thread::yield();
    });
    if (!reply || !reply->chosen_move) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
  }
  latency.report(state);
}
BENCHMARK(BM_LocalBotWorkerRoundTrip)
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->ArgNames({"position", "level"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

struct BotPane {
  fs::path dir;
  std::optional<PaneApp> app;
  BotPane() {
    char tmpl[] = "/tmp/ky-local-bot-bench-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", (dir / "events.tsv").c_str(), 1);
    kelpyard::cli::PaneArgs args;
    args.activity = kelpyard::cli::ActivityArg::Chess;
    args.chess_mode = kelpyard::cli::ChessModeArg::Bot;
    args.bot_level = 8;
    auto built = PaneApp::new_with_backend(args, kelpyard::pane::backend::BackendServices::local());
    if (built) app.emplace(std::move(*built));
    // 1.f3: the bot now has a request open.
    auto* chess = kelpyard::pane::edit(*app).session.chess();
    chess->input = "f3";
    chess->submit();
  }
  ~BotPane() { fs::remove_all(dir); }
};

// The main thread's local-bot step while the bot thinks: one poll of an
// empty channel.
void BM_PassStepWhileTheBotThinks(benchmark::State& state) {
  BotPane pane;
  if (!pane.app) return state.SkipWithError("construction failed");
  std::optional<LocalBotSender> kept;
  pane.app->sync_local_bot([&](LocalBotSender s, LocalBotJob) { kept.emplace(std::move(s)); });
  for (auto _ : state) {
    pane.app->sync_local_bot();
    benchmark::DoNotOptimize(pane.app->state().local_bot_rx);
  }
  if (!pane.app->state().session.chess()->local_bot->thinking) state.SkipWithError("the bot stopped thinking");
}
BENCHMARK(BM_PassStepWhileTheBotThinks);

// The main thread's share of handing a request out: copying the game's
// inputs and opening the channel (the starter here drops the job, so every
// call collects the dropped job and hands the request out again).
void BM_DispatchOnTheMainThread(benchmark::State& state) {
  BotPane pane;
  if (!pane.app) return state.SkipWithError("construction failed");
  for (auto _ : state) {
    pane.app->sync_local_bot([](LocalBotSender, LocalBotJob job) { benchmark::DoNotOptimize(job); });
  }
}
BENCHMARK(BM_DispatchOnTheMainThread);

// A whole frame of a bot game at 120x40 as the pane draws it while the bot
// thinks; compare with the same frame when the player is to move.
void BM_FrameOfABotGame(benchmark::State& state) {
  BotPane pane;
  if (!pane.app) return state.SkipWithError("construction failed");
  const bool thinking = state.range(0) != 0;
  std::optional<LocalBotSender> kept;
  if (thinking) {
    pane.app->sync_local_bot([&](LocalBotSender s, LocalBotJob) { kept.emplace(std::move(s)); });
  } else {
    kelpyard::pane::edit(*pane.app).session.chess()->retry();
  }
  state.SetLabel(thinking ? "bot thinking" : "player to move");
  for (auto _ : state) {
    pane.app->sync_local_bot();
    auto text = pane.app->render_text(120, 40);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FrameOfABotGame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
