// What the sidecar pays for one hook event: the agent's hook appends a line,
// the next pass sees the file changed and reads the newest event. The event
// file only grows between rotations, so this must not depend on its size.
//
// Each iteration appends one line to an empty-started file and to a file that
// already holds N events, then times the sidecar's read of each on this
// thread's CPU clock, in turns, so both share the machine's load. The figure
// is the ratio of the two sums ("ratio_vs_empty").
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "pane/platform/backend.h"

namespace {

namespace fs = std::filesystem;
using kelpyard::pane::backend::BackendServices;

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Appends straight to the file (not through the hook, which would rotate a
// large file on its first append), so the reader meets the size asked for.
void append(const fs::path& file, std::string_view line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void fill(const fs::path& file, int64_t events) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  std::string chunk;
  for (int64_t i = 0; i < events; ++i) {
    chunk += std::to_string(1750000000 + i);
    chunk += i % 2 ? "\tPreToolUse\n" : "\tPostToolUse\n";
    if (chunk.size() > (1 << 16)) {
      (void)!::write(fd, chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  (void)!::write(fd, chunk.data(), chunk.size());
  ::close(fd);
}

void BM_EventReadPerEvent(benchmark::State& state) {
  char tmpl[] = "/tmp/kelpyard-event-read-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path empty = dir / "empty.tsv", full = dir / "full.tsv";
  fill(empty, 0);
  fill(full, state.range(0));
  auto config = kelpyard::config::KelpyardConfig::defaults();
  BackendServices small = BackendServices::with_config(config), large = BackendServices::with_config(config);
  double small_ns = 0, large_ns = 0;
  int64_t n = 0;
  auto read = [](BackendServices& b, const fs::path& file) {
    ::setenv("KELPYARD_EVENT_FILE", file.c_str(), 1);
    const double t0 = thread_cpu_ns();
    auto label = b.latest_event_label_since(0);
    const double t1 = thread_cpu_ns();
    if (!label || !*label) return -1.0;
    return t1 - t0;
  };
  for (auto _ : state) {
    // A new second each time, so the file's size and time both change.
    const std::string line = std::to_string(1800000000 + n) + "\tStop\n";
    append(empty, line);
    append(full, line);
    const bool small_first = n % 2 == 0;
    double a = read(small_first ? small : large, small_first ? empty : full);
    double b = read(small_first ? large : small, small_first ? full : empty);
    if (a < 0 || b < 0) {
      state.SkipWithError("no event read");
      break;
    }
    (small_first ? small_ns : large_ns) += a;
    (small_first ? large_ns : small_ns) += b;
    ++n;
  }
  ::unsetenv("KELPYARD_EVENT_FILE");
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (n == 0) return;
  state.counters["empty_us"] = small_ns / n / 1e3;
  state.counters["full_us"] = large_ns / n / 1e3;
  state.counters["ratio_vs_empty"] = large_ns / small_ns;
}
BENCHMARK(BM_EventReadPerEvent)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace
