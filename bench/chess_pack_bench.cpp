// Checking a large puzzle pack, as every sidecar start with `--chess-file`
// does: the built-in puzzles repeated under distinct ids.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chess/puzzles.h"

namespace {

using kelpyard::chess_puzzle::MatePuzzle;

void BM_ValidatePack(benchmark::State& state) {
  const std::vector<MatePuzzle> builtin = kelpyard::chess_puzzle::mate_puzzles();
  std::vector<MatePuzzle> pack;
  pack.reserve(size_t(state.range(0)));
  for (int64_t i = 0; i < state.range(0); ++i) {
    MatePuzzle p = builtin[size_t(i) % builtin.size()];
    p.id = "p" + std::to_string(i);
    pack.push_back(std::move(p));
  }
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::chess_puzzle::validate_puzzles("pack", pack));
}
BENCHMARK(BM_ValidatePack)->Arg(1000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
