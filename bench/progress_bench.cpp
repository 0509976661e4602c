// Progress, XP and the recommendation over a sidecar-sized window of results
// (the sidecar recomputes them after every drill and on start-up).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/activity.h"
#include "core/progress.h"
#include "core/recommendation.h"
#include "core/xp.h"

namespace {

using kelpyard::activity::ActivityKind;
using kelpyard::activity::ActivityResult;

// Builds a repeatable run of results and times three calculations over it: the progress summary,
// the XP total and the recommendation. Each benchmark makes its records once per run, before the
// timed loop, so building them is not in the figure, and each pass then works on the same records.
// The benchmarks share no state and can run in any order.
std::vector<ActivityResult> history(size_t n) {
  std::vector<ActivityResult> out;
  const ActivityKind kinds[] = {ActivityKind::Typing, ActivityKind::Quiz, ActivityKind::Chess,
                                ActivityKind::Poker};
  for (size_t i = 0; i < n; ++i) {
    ActivityResult r;
    r.ts_unix = 1'700'000'000 + i * 60;
    r.activity = kinds[i % 4];
    r.prompt_id = i % 3 ? "git-basics-" + std::to_string(i) : "pack/q" + std::to_string(i);
    r.prompt_text = "git status --short";
    r.duration_ms = 5000 + (i % 7) * 3000;
    r.attempts = 1;
    // The remainder i % 5 ties errors, success and score together: i = 10 gives one error, no
    // success and score 0, while i = 11 gives no errors and score 1. Both still count as
    // completed.
    r.errors = i % 5 == 0;
    r.completed = true;
    r.success = i % 5 != 0;
    r.score = r.success;
    // Speed and accuracy are set on typing records alone; the other kinds keep the defaults.
    if (r.activity == ActivityKind::Typing) {
      r.wpm = 40.0 + static_cast<double>(i % 30);
      r.accuracy = 90.0 + static_cast<double>(i % 10);
      r.keypresses = 80;
      r.chars = 75;
    }
    out.push_back(std::move(r));
  }
  return out;
}

void BM_ProgressSummary(benchmark::State& state) {
  const auto records = history(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelpyard::progress::ProgressSummary::from_records(records));
  }
}
BENCHMARK(BM_ProgressSummary)->Arg(50)->Arg(500)->Arg(5000);

void BM_TotalXp(benchmark::State& state) {
  const auto records = history(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::xp::total_xp_for_results(records));
}
BENCHMARK(BM_TotalXp)->Arg(500)->Arg(5000);

void BM_Recommend(benchmark::State& state) {
  kelpyard::recommendation::RecommendationInput in;
  in.records = history(500);
  in.wait_budget_seconds = 40;
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::recommendation::recommend(in));
}
BENCHMARK(BM_Recommend);

}  // namespace
