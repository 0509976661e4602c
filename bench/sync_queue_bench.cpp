// The offline sync queue: queueing one row must cost the same whatever waits
// already. Each iteration queues one realistic activity row into an empty
// queue and one into a queue of 512 rows, in alternating order, in two data
// directories; the counters give the mean time of each and their ratio
// (goal: at 512 <= 1.5x empty). The full queue keeps 512 rows for the
// reader, and its file's compaction, when due, is part of the measured cost.
//
// BM_SyncCallOffline times a whole sync call (queue, then try to send)
// against a backend that refuses connections, the same pairing, for the cost
// a result pays when the network is down.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "account/sync_queue.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using namespace kelpyard;
using Clock = std::chrono::steady_clock;

json::Value realistic_row(int k) {
  json::Value row = json::Value::object();
  row["result_id"] = nullptr;
  row["user_id"] = "8f14e45f-ceea-467f-a8c8-b1f1c1a2d3e4";
  row["install_id"] = "c9f0f895-fb98-4b91-9f3e-2a1b7c6d5e4f";
  row["session_id"] = "45c48cce-2e2d-4fbd-a5a4-7e0a5a1b2c3d";
  row["ts_unix"] = 1750000000 + k;
  row["app_version"] = "0.2.4";
  row["os"] = "linux";
  row["arch"] = "x86_64";
  row["activity"] = "typing";
  row["difficulty"] = "medium";
  row["duration_ms"] = 41000 + k % 997;
  row["chars"] = 76;
  row["keypresses"] = 83;
  row["errors"] = k % 5;
  row["attempts"] = 1;
  row["score"] = 1;
  row["wpm"] = 52.5;
  row["raw_wpm"] = 55.1;
  row["accuracy"] = 96.2;
  row["backspaces"] = 3;
  row["typing_char_stats"] = json::Value{{"correct", 73}, {"incorrect", 3}, {"extra", 0}, {"missed", 0}};
  row["pace_consistency"] = 81.4;
  row["completed"] = true;
  row["success"] = true;
  for (const char* key : {"poker_mode", "poker_street", "poker_position", "poker_chosen_action",
                          "poker_recommended_action", "poker_quality_band", "poker_regret_points",
                          "poker_strategy_version", "poker_lineage_id", "poker_retry_index",
                          "poker_revealed_before_attempt"})
    row[key] = nullptr;
  return row;
}

struct Dirs {
  fs::path root;
  fs::path empty;
  fs::path full;
  Dirs() {
    std::string tmpl = (fs::temp_directory_path() / "kelpyard-queue-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    empty = root / "empty";
    full = root / "full";
    fs::create_directories(empty);
    fs::create_directories(full);
    std::vector<supabase::QueuedSupabaseRow> rows;
    for (int k = 0; k < 512; ++k) {
      json::Value row = realistic_row(k);
      rows.push_back(
          {1, supabase::QueueKind::activity, supabase::dedupe_key(supabase::QueueKind::activity, row).value(), row});
    }
    (void)supabase::write_queue(full / supabase::kQueueFileName, rows);
  }
  ~Dirs() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

supabase::SupabaseSettings offline_settings() {
  supabase::SupabaseSettings s;
  s.base_url = "http://localhost:1";  // refuses connections
  s.api_key = "bench-key";
  s.activity_table = "kelpyard_activity_results";
  s.telemetry_table = "kelpyard_telemetry_events";
  return s;
}

// One call in `dir`, timed.
template <typename Call>
double timed_in(const fs::path& dir, Call call) {
  ::setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Call>
void paired(benchmark::State& state, Call call) {
  Dirs dirs;
  double empty_total = 0, full_total = 0;
  int k = 1000;
  for (auto _ : state) {
    double empty = 0, full = 0;
    auto in_empty = [&] { empty = timed_in(dirs.empty, [&] { call(realistic_row(k++)); }); };
    auto in_full = [&] { full = timed_in(dirs.full, [&] { call(realistic_row(k++)); }); };
    // Alternating order, so neither side always runs on a warmer cache.
    if (state.iterations() % 2 == 0) {
      in_empty();
      in_full();
    } else {
      in_full();
      in_empty();
    }
    state.SetIterationTime(empty + full);
    empty_total += empty;
    full_total += full;
    state.PauseTiming();
    std::error_code ec;
    fs::remove(dirs.empty / supabase::kQueueFileName, ec);  // empty again
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["empty_us"] = empty_total / n * 1e6;
  state.counters["at512_us"] = full_total / n * 1e6;
  state.counters["ratio"] = empty_total > 0 ? full_total / empty_total : 0;
}

#ifndef KELPYARD_BENCH_SYNC_CALL_ONLY
void BM_EnqueueOneRow(benchmark::State& state) {
  paired(state, [](json::Value row) { benchmark::DoNotOptimize(supabase::enqueue(supabase::QueueKind::activity, std::move(row))); });
}
BENCHMARK(BM_EnqueueOneRow)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
#endif

void BM_SyncCallOffline(benchmark::State& state) {
  const supabase::SupabaseSettings settings = offline_settings();
  paired(state, [&](json::Value row) {
    benchmark::DoNotOptimize(supabase::enqueue_and_drain(settings, supabase::QueueKind::activity, std::move(row)));
  });
}
BENCHMARK(BM_SyncCallOffline)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
