// Hand evaluation speed: the drill generator may evaluate tens of thousands of
// hands for one outs drill (4096 attempts, up to 47 unseen cards each), and it
// runs on the sidecar's thread between frames.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "latency_samples.h"

#include "poker/drill.h"
#include "poker/eval.h"
#include "poker/session.h"
#include "poker/table.h"

namespace {

using namespace kelpyard::poker;

std::vector<std::array<PokerCard, 7>> random_hands(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::array<PokerCard, 7>> hands(n);
  for (auto& hand : hands) {
    uint8_t deck[52];
    for (uint8_t i = 0; i < 52; ++i) deck[i] = i;
    for (size_t k = 0; k < 7; ++k) {
      size_t j = k + rng() % (52 - k);
      std::swap(deck[k], deck[j]);
      hand[k] = card_from_index(deck[k]);
    }
  }
  return hands;
}

void BM_EvaluateSevenCards(benchmark::State& state) {
  auto hands = random_hands(4096);
  size_t i = 0;
  for (auto _ : state) {
    auto v = evaluate_cards(hands[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateSevenCards);

void BM_EvaluateFiveCards(benchmark::State& state) {
  auto hands = random_hands(4096);
  size_t i = 0;
  for (auto _ : state) {
    auto v = evaluate_cards(std::span<const PokerCard>(hands[i++ & 4095].data(), 5));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateFiveCards);

// A flop with a combo draw: the outs search evaluates every unseen target card.
PokerSpot drawing_spot(PokerStreet street) {
  PokerSpot s;
  s.street = street;
  s.hero_hole_cards = {{PokerRank::ace, PokerSuit::hearts}, {PokerRank::king, PokerSuit::hearts}};
  s.board = {{PokerRank::two, PokerSuit::hearts}, {PokerRank::three, PokerSuit::hearts},
             {PokerRank::four, PokerSuit::spades}};
  if (street == PokerStreet::turn) s.board.push_back({PokerRank::nine, PokerSuit::clubs});
  return s;
}

void BM_CleanOutsFlop(benchmark::State& state) {
  PokerSpot spot = drawing_spot(PokerStreet::flop);
  for (auto _ : state) {
    auto outs = clean_category_outs(spot);
    benchmark::DoNotOptimize(outs);
  }
}
BENCHMARK(BM_CleanOutsFlop);

// The outs search over 4096 random flop and turn spots: the upper bound of
// what one outs drill can ask of the evaluator.
void BM_CleanOutsWorstCaseDrill(benchmark::State& state) {
  auto hands = random_hands(4096);
  std::vector<PokerSpot> spots;
  for (size_t i = 0; i < hands.size(); ++i) {
    PokerSpot s;
    s.street = i % 2 ? PokerStreet::turn : PokerStreet::flop;
    s.hero_hole_cards = {hands[i][0], hands[i][1]};
    s.board.assign(hands[i].begin() + 2, hands[i].begin() + (i % 2 ? 6 : 5));
    spots.push_back(s);
  }
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& s : spots) found += clean_category_outs(s).has_value();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CleanOutsWorstCaseDrill)->Unit(benchmark::kMillisecond);

void BM_TableIdentity(benchmark::State& state) {
  PokerTableProfile t = builtin_default_table();
  for (auto _ : state) {
    auto id = stable_table_contract_identity(t);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_TableIdentity)->Unit(benchmark::kMicrosecond);

// One drill per mode at the built-in table, as the sidecar generates it
// between frames (generation validates the drill, which recomputes the
// strategy and the question once more).
void BM_GenerateDrill(benchmark::State& state) {
  const auto mode = static_cast<PokerMode>(state.range(0));
  PokerTrainerOptions options{"default_1_3_live", builtin_default_table(), mode};
  uint64_t counter = 0;
  for (auto _ : state) {
    auto drill = try_generate_drill_with_options(0, counter++ % 64, options);
    benchmark::DoNotOptimize(drill);
  }
  state.SetLabel(std::string(json_name(mode)));
}
BENCHMARK(BM_GenerateDrill)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// The rotation the sidecar plays: every mode in turn.
void BM_GenerateRotation(benchmark::State& state) {
  PokerTrainerOptions options{"default_1_3_live", builtin_default_table(), std::nullopt};
  uint64_t counter = 0;
  for (auto _ : state) {
    auto drill = try_generate_drill_with_options(0, counter++ % 700, options);
    benchmark::DoNotOptimize(drill);
  }
}
BENCHMARK(BM_GenerateRotation)->Unit(benchmark::kMicrosecond);

// A poker drill's start as the sidecar pays it: the drill generated, then the
// session built over it (which checks the drill again and names it).
void BM_DrillStartWithSession(benchmark::State& state) {
  PokerTrainerOptions options{"default_1_3_live", builtin_default_table(), std::nullopt};
  uint64_t counter = 0;
  kelpyard::bench::LatencySamples latency;
  for (auto _ : state) {
    bool ok = true;
    latency.time([&] {
      auto drill = try_generate_drill_with_options(0, counter++ % 700, options);
      if (!drill) {
        ok = false;
        return;
      }
      auto session = PokerSession::start(std::move(*drill));
      if (!session) {
        ok = false;
        return;
      }
      benchmark::DoNotOptimize(*session);
    });
    if (!ok) {
      state.SkipWithError("no drill or no session");
      break;
    }
  }
  latency.report(state);
}
BENCHMARK(BM_DrillStartWithSession)->Unit(benchmark::kMicrosecond);

}  // namespace
