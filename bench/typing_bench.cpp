// Costs a user can feel: fitting a prompt from a large deck when a sprint
// starts (at most 96 candidates), drawing the typing dock on every frame, and
// accepting one keystroke.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "latency_samples.h"

#include "pane/view/typing_view.h"
#include "drills/typing.h"

namespace {

using namespace kelpyard;

std::vector<typing::TypingPrompt> big_deck(size_t n) {
  std::vector<typing::TypingPrompt> deck;
  for (size_t i = 0; i < n; ++i) {
    deck.push_back({"book_" + std::to_string(i),
                    "It was a bright cold day in the harbour, and the nets were drying on the stones while " +
                        std::to_string(i) + " gulls argued overhead. Then the tide turned.",
                    typing::Difficulty::Medium});
  }
  return deck;
}

void BM_PromptFromDeck(benchmark::State& state) {
  const auto deck = big_deck(static_cast<size_t>(state.range(0)));
  uint64_t index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(typing::prompt_from_deck_for_target_duration(deck, index++, 30));
}
BENCHMARK(BM_PromptFromDeck)->Arg(12)->Arg(500);

typing::TypingSession half_typed() {
  const auto deck = big_deck(1);
  typing::TypingSession s(deck[0]);
  auto t = typing::MonoInstant(std::chrono::hours(1));
  const std::u32string text = U"It was a bright cold day in the harbour, and the nets were drying";
  for (char32_t c : text) {
    s.handle_char_at(c, t);
    t += std::chrono::milliseconds(150);
  }
  return s;
}

void BM_TypingDockFrame(benchmark::State& state) {
  const auto s = half_typed();
  pane::TypingDockInputs in;
  in.width = 100;
  in.height = 12;
  const auto now = typing::MonoInstant(std::chrono::hours(1) + std::chrono::seconds(20));
  for (auto _ : state) benchmark::DoNotOptimize(pane::typing_dock_lines(s, in, now));
}
BENCHMARK(BM_TypingDockFrame);

void BM_Keystroke(benchmark::State& state) {
  auto base = half_typed();
  auto t = typing::MonoInstant(std::chrono::hours(2));
  kelpyard::bench::LatencySamples latency;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = base;
    state.ResumeTiming();
    latency.time([&] { s.handle_char_at(U' ', t); });
    benchmark::DoNotOptimize(s.input());
  }
  latency.report(state);
}
BENCHMARK(BM_Keystroke);

}  // namespace

// A paste into an untimed sprint: the pane takes up to 32 keys a pass and
// draws the dock after each pass, so the whole paste costs N keys plus N/32
// frames. This must grow with N, not with its square.
void BM_PasteIntoSprint(benchmark::State& state) {
  const auto deck = big_deck(1);
  const std::u32string text = U"the quick brown fox jumps over the lazy dog, naïve café ";
  pane::TypingDockInputs in;
  in.width = 100;
  in.height = 12;
  in.max_seconds = 3600;
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    typing::TypingSession s(deck[0]);
    auto t = typing::MonoInstant(std::chrono::hours(1));
    for (size_t i = 0; i < n; ++i) {
      s.handle_char_at(text[i % text.size()], t);
      t += std::chrono::milliseconds(1);
      if (i % 32 == 31) benchmark::DoNotOptimize(pane::typing_dock_lines(s, in, t));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PasteIntoSprint)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);
