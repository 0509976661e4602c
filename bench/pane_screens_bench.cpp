// The sidecar composes the screen again for every click and every pass whose
// frame can have changed. This measures the screen composition alone and a
// whole frame (composition, theme, border, cursor scan, buffer diff) for the
// activity screens at the sizes where their layouts differ, and the frame
// step of an idle pass, which finds nothing changed and composes nothing.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "pane/app/app.h"
#include "pane/update/edit.h"
#include "pane/update/loop.h"
#include "pane/view/screens.h"
#include "tui/backend.h"
#include "tui/terminal.h"

namespace {

namespace fs = std::filesystem;
using kelpyard::cli::ActivityArg;
using kelpyard::pane::PaneApp;

struct Env {
  fs::path dir;
  Env() {
    char tmpl[] = "/tmp/ky-screens-bench-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", (dir / "events.tsv").c_str(), 1);
  }
  ~Env() { fs::remove_all(dir); }
};

PaneApp make_app(ActivityArg activity) {
  static Env env;
  kelpyard::cli::PaneArgs args;
  args.activity = activity;
  args.max_seconds = 1'000'000;
  auto app = PaneApp::new_with_backend(std::move(args), kelpyard::pane::backend::BackendServices::with_config({}));
  if (!app) std::abort();
  return std::move(*app);
}

constexpr const char* kLabel = "Codex: standalone pane";

// args: activity (0 typing, 1 quiz), columns, rows.
void BM_ScreenSnapshot(benchmark::State& state) {
  const PaneApp app = make_app(state.range(0) == 0 ? ActivityArg::Typing : ActivityArg::Quiz);
  for (auto _ : state) {
    auto snap = app.render_snapshot(kLabel, std::size_t(state.range(2)), std::size_t(state.range(1)));
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_ScreenSnapshot)->Args({0, 100, 12})->Args({0, 130, 30})->Args({1, 80, 12})->Args({1, 120, 30});

void BM_WholeFrame(benchmark::State& state) {
  const PaneApp app = make_app(state.range(0) == 0 ? ActivityArg::Typing : ActivityArg::Quiz);
  kelpyard::tui::OffscreenBackend backend(std::uint16_t(state.range(1)), std::uint16_t(state.range(2)));
  auto terminal = kelpyard::tui::Terminal::create(backend);
  if (!terminal) std::abort();
  for (auto _ : state) {
    auto drawn = terminal->draw([&](kelpyard::tui::Frame& f) {
      app.render_with(f, kLabel, kelpyard::pane::WaitState::active);
    });
    benchmark::DoNotOptimize(drawn);
  }
}
BENCHMARK(BM_WholeFrame)->Args({0, 100, 12})->Args({0, 130, 30})->Args({1, 80, 12})->Args({1, 120, 30})
    ->Unit(benchmark::kMicrosecond);

void BM_CollapsedFrame(benchmark::State& state) {
  const PaneApp app = make_app(ActivityArg::Typing);
  kelpyard::tui::OffscreenBackend backend(200, 1);
  auto terminal = kelpyard::tui::Terminal::create(backend);
  if (!terminal) std::abort();
  for (auto _ : state) {
    auto drawn = terminal->draw([&](kelpyard::tui::Frame& f) {
      app.render_with(f, kLabel, kelpyard::pane::WaitState::idle);
    });
    benchmark::DoNotOptimize(drawn);
  }
}
BENCHMARK(BM_CollapsedFrame)->Unit(benchmark::kMicrosecond);

// The recommendation card beside a working agent, as an idle sidecar shows it
// for minutes: each pass fills the frame key and compares it.
void BM_IdlePassFrame(benchmark::State& state) {
  PaneApp app = make_app(ActivityArg::Quiz);
  kelpyard::pane::edit(app).flow = kelpyard::pane::ProductFlow::recommended;
  kelpyard::tui::OffscreenBackend backend(120, 10);
  auto terminal = kelpyard::tui::Terminal::create(backend);
  if (!terminal) std::abort();
  const kelpyard::pane::SystemLoopClock clock;
  kelpyard::pane::LoopEnv env(clock);
  for (int settle = 0; settle < 2; ++settle) (void)kelpyard::pane::draw_frame(app, env, *terminal, kLabel);
  std::int64_t composed = 0;
  for (auto _ : state) {
    auto drew = kelpyard::pane::draw_frame(app, env, *terminal, kLabel);
    if (drew && *drew) ++composed;
    benchmark::DoNotOptimize(drew);
  }
  state.counters["composed"] = static_cast<double>(composed);
}
BENCHMARK(BM_IdlePassFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
