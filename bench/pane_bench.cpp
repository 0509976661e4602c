// The sidecar's first screen waits for its construction, which folds the
// stored results, computes progress and the recommendation, and loads the
// content. This measures that over a data directory holding 100,000 results,
// and the smoke text render of a 100x30 pane. The first construction folds
// every line and leaves "stats.summary" beside the results file, so the
// figure is the usual warm start; bench/pane_start_history.sh compares it
// with a cold one.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/activity.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "core/telemetry.h"

namespace {

namespace fs = std::filesystem;
using kelpyard::activity::ActivityKind;
using kelpyard::activity::ActivityResult;

constexpr int kRecords = 100000;

ActivityResult make_record(int k) {
  ActivityResult r;
  r.ts_unix = 1750000000u + static_cast<uint64_t>(k) * 37;
  r.duration_ms = 1000u + static_cast<unsigned>(k % 50000);
  r.completed = true;
  r.success = k % 3 != 0;
  r.score = r.success ? 1 : 0;
  switch (k % 3) {
    case 0:
      r.activity = ActivityKind::Typing;
      r.prompt_id = "builtin-" + std::to_string(k % 300);
      r.prompt_text = "git rebase --interactive HEAD~3 and squash the fixup commits before pushing";
      r.chars = 76;
      r.keypresses = 80;
      r.wpm = 40.0 + (k % 400) / 10.0;
      r.raw_wpm = 45.5;
      r.accuracy = 96.2;
      break;
    case 1:
      r.activity = ActivityKind::Quiz;
      r.prompt_id = "git-basics/q" + std::to_string(k % 120);
      r.answer_text = "git log --follow -- path";
      r.attempts = 1;
      break;
    default:
      r.activity = ActivityKind::Chess;
      r.prompt_id = "mate_in_one_" + std::to_string(k % 3);
      r.attempts = 1;
      break;
  }
  return r;
}

struct DataDir {
  fs::path dir;
  DataDir() {
    char tmpl[] = "/tmp/ky-pane-bench-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
    std::ofstream out(dir / "stats.jsonl", std::ios::binary);
    for (int k = 0; k < kRecords; ++k) out << make_record(k).to_json() << '\n';
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", (dir / "events.tsv").c_str(), 1);
  }
  ~DataDir() { fs::remove_all(dir); }
};

DataDir& data_dir() {
  static DataDir d;
  return d;
}

void BM_ConstructionOver100kResults(benchmark::State& state) {
  data_dir();
  for (auto _ : state) {
    auto app = kelpyard::pane::PaneApp::new_with_backend({}, kelpyard::pane::backend::BackendServices::local());
    if (!app || app->state().history.summary.record_count() != std::uint64_t(kRecords)) state.SkipWithError("construction failed");
    benchmark::DoNotOptimize(app);
  }
}
BENCHMARK(BM_ConstructionOver100kResults)->Unit(benchmark::kMillisecond);

// Times the wait budget over a telemetry log of `count` events, the k-th
// given its name, time and properties by `fill`; every read must find
// `samples` waits.
template <typename Fill>
void time_wait_budget(benchmark::State& state, int count, Fill fill, uint64_t samples) {
  char tmpl[] = "/tmp/ky-pane-bench-log-XXXXXX";
  fs::path dir = fs::path(mkdtemp(tmpl));
  {
    std::ofstream out(dir / "telemetry.jsonl", std::ios::binary);
    kelpyard::telemetry::TelemetryEvent e;
    e.event_id = "8d1f3b9e-2c4a-4b7e-9f00-1a2b3c4d5e6f";
    e.install_id = "0b5f8f52-8f0a-4a57-9d7e-3c1f6a2b9e10";
    e.session_id = "3e1c5a7b-0d2f-4e8a-9b6c-5f4d3c2b1a09";
    e.app_version = "0.2.4";
    e.os = "macos";
    e.arch = "x86_64";
    for (int k = 0; k < count; ++k) {
      fill(e, k);
      out << kelpyard::telemetry::to_line(e) << '\n';
    }
  }
  setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
  auto backend = kelpyard::pane::backend::BackendServices::local();
  for (auto _ : state) {
    auto budget = backend.recommendation_wait_budget(60);
    if (budget.second != samples) state.SkipWithError("unexpected sample count");
    benchmark::DoNotOptimize(budget);
  }
  fs::remove_all(dir);
  setenv("KELPYARD_DATA_DIR", data_dir().dir.c_str(), 1);
}

// The wait budget reads the telemetry log at pane start, and the log is never
// rotated: 100,000 events, two thirds of them wait changes. The read starts
// at the end and stops once the last 40 waits are settled.
void BM_WaitBudgetOver100kEvents(benchmark::State& state) {
  auto fill = [](kelpyard::telemetry::TelemetryEvent& e, int k) {
    e.ts_unix = 1750000000u + static_cast<uint64_t>(k) * 7;
    if (k % 3 == 2) {
      e.event_name = "terminal_geometry_seen";
      e.properties = kelpyard::json::Value{{"terminal_width", 120}, {"terminal_height", 40}, {"agent", "codex"}};
    } else {
      const bool start = k % 3 == 0;
      e.event_name = "wait_state_changed";
      e.properties = kelpyard::json::Value{{"wait_state", start ? "active" : "idle"},
                                           {"previous_wait_state", start ? "idle" : "active"},
                                           {"agent", "codex"}};
    }
  };
  time_wait_budget(state, kRecords, fill, 40);
}
BENCHMARK(BM_WaitBudgetOver100kEvents)->Unit(benchmark::kMillisecond);

// A start's worst case: a log in which no wait is found (one event in ten a
// change of wait state that is no wait), so nothing settles the read and the
// whole newest MiB is read and every wait change in it parsed. About 7 MB.
void BM_WaitBudgetWithoutWaits(benchmark::State& state) {
  auto fill = [](kelpyard::telemetry::TelemetryEvent& e, int k) {
    e.ts_unix = 1750000000u + static_cast<uint64_t>(k) * 90;
    if (k % 10 == 9) {
      e.event_name = "wait_state_changed";
      e.properties = kelpyard::json::Value{
          {"wait_state", "approval_needed"}, {"previous_wait_state", "idle"}, {"agent", "codex"}};
    } else {
      e.event_name = "recommendation_shown";
      e.properties = kelpyard::json::Value{
          {"activity", "typing"}, {"reason", "short_wait"}, {"wait_budget_seconds", 45}, {"agent", "codex"}};
    }
  };
  time_wait_budget(state, 20000, fill, 0);
}
BENCHMARK(BM_WaitBudgetWithoutWaits)->Unit(benchmark::kMicrosecond);

void BM_SmokeConstructionAndRender100x30(benchmark::State& state) {
  kelpyard::cli::PaneArgs args;
  args.smoke = true;
  for (auto _ : state) {
    auto app = kelpyard::pane::PaneApp::new_with_backend(
        args, kelpyard::pane::backend::BackendServices::with_config(kelpyard::config::KelpyardConfig::defaults()));
    if (!app) state.SkipWithError("construction failed");
    auto text = app->render_text(100, 30);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SmokeConstructionAndRender100x30)->Unit(benchmark::kMillisecond);

}  // namespace
