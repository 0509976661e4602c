// Start-up cost of `kelpyard hook-event`, which every agent event runs
// synchronously: one process start, one append. Compared with the floor (an
// empty C++ program built like ours, with libstdc++ linked statically) and
// with the shell's own append (`sh -c 'printf ... >> file'`).
//
// The kelpyard executable is taken from KELPYARD_BIN, else from beside this
// benchmark (both are built into the same directory).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// CPU time (user + system) of the last child, in microseconds: steadier than
// wall time on a busy machine.
double g_child_cpu_us = 0;

// Runs argv with stdin, stdout and stderr on /dev/null and waits; false on any failure.
bool run(const std::vector<std::string>& argv, char** env = environ) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  g_child_cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
                   usage.ru_stime.tv_usec;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
  fs::path dir;
  fs::path empty_program;
  fs::path kelpyard;
  fs::path sh = "/bin/sh";
  std::vector<std::string> env_strings;
  std::vector<char*> env;
  std::string error;

  Fixture() {
    char tmpl[] = "/tmp/kelpyard-hook-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The floor: an empty program, linked the way kelpyard is.
    std::ofstream(dir / "empty.cpp") << "int main() { return 0; }\n";
    empty_program = dir / "empty";
    if (!run({"/usr/bin/c++", "-O2", "-static-libstdc++", "-static-libgcc", (dir / "empty.cpp").string(), "-o",
              empty_program.string()}))
      error = "failed to compile the empty program with /usr/bin/c++";

    if (const char* bin = std::getenv("KELPYARD_BIN")) kelpyard = bin;
    else kelpyard = fs::read_symlink("/proc/self/exe").parent_path() / "kelpyard";
    if (!fs::exists(kelpyard)) error = "no kelpyard executable at " + kelpyard.string() + " (set KELPYARD_BIN)";

    // The recorder writes to its own data directory, never the user's.
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.starts_with("KELPYARD_") || s.starts_with("HOME=")) continue;
      env_strings.push_back(s);
    }
    env_strings.push_back("HOME=" + dir.string());
    env_strings.push_back("KELPYARD_DATA_DIR=" + (dir / "data").string());
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs the command once per iteration; reports the children's average CPU time.
void measure(benchmark::State& state, const std::vector<std::string>& argv, char** env = environ) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double cpu = 0;
  for (auto _ : state) {
    if (!run(argv, env)) return state.SkipWithError(("failed: " + argv[0]).c_str());
    cpu += g_child_cpu_us;
  }
  state.counters["child_cpu_us"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_EmptyProgram(benchmark::State& state) { measure(state, {fixture().empty_program.string()}); }

void BM_ShellPrintfAppend(benchmark::State& state) {
  auto& f = fixture();
  measure(state, {f.sh.string(), "-c", "printf '%s\\t%s\\n' \"$(date +%s)\" Stop >> \"$1\"", "sh",
                  (f.dir / "shell-events.tsv").string()});
}

// Without the `date` child: the cheapest append a shell hook can do.
void BM_ShellPrintfAppendNoDate(benchmark::State& state) {
  auto& f = fixture();
  measure(state, {f.sh.string(), "-c", "printf '%s\\t%s\\n' 0 Stop >> \"$1\"", "sh",
                  (f.dir / "shell-events-nodate.tsv").string()});
}

void BM_HookEvent(benchmark::State& state) {
  auto& f = fixture();
  measure(state, {f.kelpyard.string(), "hook-event", "--event", "Stop"}, f.env.data());
}

// An event the agent doesn't emit: parse and exit, no file touched.
void BM_HookEventIgnored(benchmark::State& state) {
  auto& f = fixture();
  measure(state, {f.kelpyard.string(), "hook-event", "--event", "NotAnEvent"}, f.env.data());
}

BENCHMARK(BM_EmptyProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShellPrintfAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShellPrintfAppendNoDate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HookEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HookEventIgnored)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
