// Perft speed of the move generator (nodes per second), and the local bot's
// chooser. With `--perft FEN DEPTH` it prints the perft count and exits, for
// bench/perft_vs_stockfish.sh, and its own time in seconds on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include <chrono>

#include "chess/bot.h"
#include "chess/session.h"
#include "chess/rules.h"

namespace {

using kelpyard::chess_rules::Position;

Position from(const char* fen) { return *Position::from_fen(fen); }

void run_perft(benchmark::State& state, const char* fen) {
  Position p = from(fen);
  int depth = int(state.range(0));
  uint64_t nodes = 0;
  for (auto _ : state) {
    uint64_t n = kelpyard::chess_rules::perft(p, depth);
    benchmark::DoNotOptimize(n);
    nodes += n;
  }
  state.counters["nodes_per_second"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
}

void BM_PerftStart(benchmark::State& s) {
  run_perft(s, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
}
void BM_PerftKiwipete(benchmark::State& s) {
  run_perft(s, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
}
void BM_PerftPosition3(benchmark::State& s) { run_perft(s, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"); }
void BM_PerftPosition4(benchmark::State& s) {
  run_perft(s, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1");
}
void BM_PerftPosition5(benchmark::State& s) {
  run_perft(s, "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8");
}
void BM_PerftPosition6(benchmark::State& s) {
  run_perft(s, "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10");
}

BENCHMARK(BM_PerftStart)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftKiwipete)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftPosition3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftPosition4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftPosition5)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftPosition6)->Arg(5)->Unit(benchmark::kMillisecond);

// The ordered legal-move list, as move entry and the bot ask for it.
void BM_LegalMovesKiwipete(benchmark::State& state) {
  Position p = from("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  kelpyard::chess_rules::MoveList l;
  for (auto _ : state) {
    p.legal_moves(l);
    benchmark::DoNotOptimize(l.size());
  }
}
BENCHMARK(BM_LegalMovesKiwipete);

// One bot reply: one move list, one applied copy per candidate, and at
// levels 7 and 8 the opponent's move list per candidate.
void BM_BotChoose(benchmark::State& state) {
  Position p = from("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  for (auto _ : state) {
    auto m = kelpyard::chess_puzzle::choose_local_bot_move(p, uint8_t(state.range(0)));
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_BotChoose)->Arg(1)->Arg(4)->Arg(8);

// Move text against a position, as typed entry and puzzle replay read it.
void BM_ParseMove(benchmark::State& state) {
  Position p = from("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  for (auto _ : state) {
    auto m = kelpyard::chess_puzzle::parse_move(p, "Qxf6");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseMove);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--perft") == 0) {
    auto p = Position::from_fen(argv[2]);
    if (!p) {
      std::fprintf(stderr, "bad FEN\n");
      return 1;
    }
    // The count on stdout; the perft's own time, start-up excluded, on stderr.
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t nodes = kelpyard::chess_rules::perft(*p, std::atoi(argv[3]));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::printf("%llu\n", (unsigned long long)nodes);
    std::fprintf(stderr, "%.6f\n", took.count());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
