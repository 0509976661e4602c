// What the command line costs before dispatch: building the command table
// (done once per process) and parsing one command line against it. The hot
// case is `hook-event`, which the agents run on every lifecycle event.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/complete.h"
#include "cli/table.h"

namespace {

using kelpyard::cli::Cli;

void BM_BuildCommandTable(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = kelpyard::cli::build_command_tree();
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_BuildCommandTable);

void parse(benchmark::State& state, std::vector<std::string> args) {
  Cli::definition();  // built once per process, measured above
  for (auto _ : state) {
    auto r = Cli::try_parse(args);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ParseHookEvent(benchmark::State& s) {
  parse(s, {"kelpyard", "hook-event", "--agent", "claude", "--event", "PermissionRequest"});
}
BENCHMARK(BM_ParseHookEvent);

void BM_ParseTmuxVisibility(benchmark::State& s) {
  parse(s, {"kelpyard", "tmux-visibility", "--target", "@3", "--mode", "snooze"});
}
BENCHMARK(BM_ParseTmuxVisibility);

void BM_ParseSidecarLine(benchmark::State& s) {
  parse(s, {"kelpyard", "pane", "--wait-aware", "--activity", "recommended", "--deck", "public-domain",
            "--quiz-deck", "codex", "--chess-mode", "puzzle", "--chess-pieces", "auto", "--bot-level", "4",
            "--lichess-level", "4", "--lichess-color", "white", "--max-seconds", "30"});
}
BENCHMARK(BM_ParseSidecarLine);

void BM_ZshCompletionScript(benchmark::State& state) {
  const auto& def = Cli::definition();
  for (auto _ : state) {
    auto text = kelpyard::cli::zsh_completion(def, "kelpyard");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ZshCompletionScript);

}  // namespace
