// The cloud backup queue, in paired runs that alternate their order, each
// against a named anchor, with its goal printed beside its figure (the
// label: "goal ... met" or "goal ... MISSED").
//
// BM_EnqueueOneRow/{512,1024}: one realistic activity row queued into a queue
// of 512 (or 1,024) rows, against the anchor: the same into an empty queue.
// Goal: at most 1.5x the anchor.
//
// BM_RecordOffline/{512,1024}: the whole path of a result recorded while the
// backend is unreachable (the row queued, then a drain that tries to send),
// against the same anchor. Goal: at most 1.5x the anchor.
//
// In both, the queue holds what its name says: the file starts at 512 (or
// 1,024) rows and grows by one row per call, as a queue does offline, and is
// put back to that size every 128 calls; the first read after a put-back (a
// process reads the whole queue once) is part of the figure.
//
// BM_DrainOnline: the CPU time of the draining thread sending every waiting
// row to a local server that accepts each one (201), for a queue of 512 rows,
// against the anchor: a queue of 128 rows. Goal: at most 5x the anchor
// (proportional would be 4x).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "account/sync_queue.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using namespace kelpyard;
using Clock = std::chrono::steady_clock;

json::Value realistic_row(int k) {
  json::Value row = json::Value::object();
  row["result_id"] = fmt::format("00000000-0000-4000-8000-{:012d}", k);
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

std::vector<supabase::QueuedSupabaseRow> rows_from(int first, int count) {
  std::vector<supabase::QueuedSupabaseRow> rows;
  for (int k = first; k < first + count; ++k) {
    json::Value row = realistic_row(k);
    rows.push_back(
        {1, supabase::QueueKind::activity, supabase::dedupe_key(supabase::QueueKind::activity, row).value(), row});
  }
  return rows;
}

fs::path fresh_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / fmt::format("kelpyard-queue-bench-{}-XXXXXX", name)).string();
  return ::mkdtemp(tmpl.data());
}

// The draining thread's own CPU time: the local server's threads are not
// counted.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

supabase::SupabaseSettings settings_at(const std::string& base_url) {
  supabase::SupabaseSettings s;
  s.base_url = base_url;
  s.api_key = "bench-key";
  s.activity_table = "kelpyard_activity_results";
  s.telemetry_table = "kelpyard_telemetry_events";
  return s;
}

void label_goal(benchmark::State& state, const char* anchor, double ratio, double goal) {
  state.counters["ratio"] = ratio;
  state.counters["goal"] = goal;
  state.SetLabel(fmt::format("anchor: {}; goal: ratio <= {:.1f}: {}", anchor, goal, ratio <= goal ? "met" : "MISSED"));
}

// One queue directory whose queue is held at `rows` rows and more: the calls
// add one each, and every 128 calls the file goes back to `rows`.
class HeldQueue {
 public:
  HeldQueue(const char* name, int rows) : dir_(fresh_dir(name)), rows_(rows) { put_back(); }
  ~HeldQueue() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  // Before a call (outside the timing).
  void before_call() {
    if (rows_ == 0) {
      std::error_code ec;
      fs::remove(dir_ / supabase::kQueueFileName, ec);
    } else if (++calls_ % 128 == 0) {
      put_back();
    }
  }

 private:
  void put_back() {
    if (rows_ > 0) (void)supabase::write_queue(dir_ / supabase::kQueueFileName, rows_from(0, rows_));
  }
  fs::path dir_;
  int rows_;
  int calls_ = 0;
};

// One timed call with the data directory at `dir`.
template <typename Call>
double timed_in(const fs::path& dir, Call call) {
  ::setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Call>
void paired_with_empty(benchmark::State& state, Call call) {
  const int rows = static_cast<int>(state.range(0));
  HeldQueue empty("empty", 0), full("full", rows);
  double empty_total = 0, full_total = 0;
  int k = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    empty.before_call();
    full.before_call();
    json::Value a = realistic_row(k++), b = realistic_row(k++);
    state.ResumeTiming();
    double e = 0, f = 0;
    auto in_empty = [&] { e = timed_in(empty.dir(), [&] { call(std::move(a)); }); };
    auto in_full = [&] { f = timed_in(full.dir(), [&] { call(std::move(b)); }); };
    // Alternating order, so neither side always runs on a warmer cache.
    if (state.iterations() % 2 == 0) {
      in_empty();
      in_full();
    } else {
      in_full();
      in_empty();
    }
    state.SetIterationTime(e + f);
    empty_total += e;
    full_total += f;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["anchor_us"] = empty_total / n * 1e6;
  state.counters["queued_us"] = full_total / n * 1e6;
  label_goal(state, "an empty queue", empty_total > 0 ? full_total / empty_total : 0, 1.5);
}

void BM_EnqueueOneRow(benchmark::State& state) {
  paired_with_empty(state, [](json::Value row) {
    benchmark::DoNotOptimize(supabase::enqueue(supabase::QueueKind::activity, std::move(row)));
  });
}
BENCHMARK(BM_EnqueueOneRow)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RecordOffline(benchmark::State& state) {
  const supabase::SupabaseSettings settings = settings_at("http://localhost:1");  // refuses connections
  paired_with_empty(state, [&](json::Value row) {
    benchmark::DoNotOptimize(supabase::enqueue_and_drain(settings, supabase::QueueKind::activity, std::move(row)));
  });
}
BENCHMARK(BM_RecordOffline)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A local server that accepts every row: HTTP/1.1 with keep-alive, one
// thread per connection, each request answered 201 with no body.
class AcceptingServer {
 public:
  AcceptingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }
  long requests() const { return requests_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::thread([this, conn] { serve(conn); }).detach();
    }
  }
  void serve(int conn) {
    std::string buf;
    char chunk[65536];
    for (;;) {
      const std::size_t head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = buf.find("ontent-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(buf.substr(at + 15));
        if (buf.size() >= head_end + 4 + length) {
          buf.erase(0, head_end + 4 + length);
          ++requests_;
          static constexpr char kReply[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
          if (::write(conn, kReply, sizeof kReply - 1) < 0) break;
          continue;
        }
      }
      const ssize_t n = ::read(conn, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(conn);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<long> requests_{0};
};

void BM_DrainOnline(benchmark::State& state) {
  static AcceptingServer server;  // threads detached: it lives to the process's end
  const supabase::SupabaseSettings settings = settings_at(fmt::format("http://localhost:{}", server.port()));
  const fs::path small = fresh_dir("drain128"), large = fresh_dir("drain512");
  double small_total = 0, large_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)supabase::write_queue(small / supabase::kQueueFileName, rows_from(0, 128));
    (void)supabase::write_queue(large / supabase::kQueueFileName, rows_from(0, 512));
    state.ResumeTiming();
    double s = 0, l = 0;
    auto drain_in = [&](const fs::path& dir) {
      ::setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
      const double start = thread_cpu_seconds();
      const Status drained = supabase::drain(settings);
      const double cpu = thread_cpu_seconds() - start;
      if (!drained || fs::exists(dir / supabase::kQueueFileName)) state.SkipWithError("the queue did not drain");
      return cpu;
    };
    if (state.iterations() % 2 == 0) {
      s = drain_in(small);
      l = drain_in(large);
    } else {
      l = drain_in(large);
      s = drain_in(small);
    }
    state.SetIterationTime(s + l);
    small_total += s;
    large_total += l;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["anchor128_cpu_ms"] = small_total / n * 1e3;
  state.counters["at512_cpu_ms"] = large_total / n * 1e3;
  label_goal(state, "draining 128 rows", small_total > 0 ? large_total / small_total : 0, 5.0);
  std::error_code ec;
  fs::remove_all(small, ec);
  fs::remove_all(large, ec);
}
BENCHMARK(BM_DrainOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
