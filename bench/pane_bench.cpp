// The sidecar's first screen waits for its construction, which reads every
// stored result, computes progress and the recommendation, and loads the
// content. This measures that over a data directory holding 100,000 results,
// and the smoke text render of a 100x30 pane.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "activity.h"
#include "pane/app.h"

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
    if (!app || app->records.size() != size_t(kRecords)) state.SkipWithError("construction failed");
    benchmark::DoNotOptimize(app);
  }
}
BENCHMARK(BM_ConstructionOver100kResults)->Unit(benchmark::kMillisecond);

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
