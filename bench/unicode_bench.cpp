// Display width is measured for every cell drawn, so it must stay cheap.
#include <string>

#include <benchmark/benchmark.h>

#include "base/unicode.h"

namespace {

// A status line as the sidecar draws it: ASCII, box drawing, CJK, an emoji with
// a variation selector and a combining mark.
const std::string kMixed =
    "\xE2\x94\x82 Quiz 3/10 \xE2\x94\x82 \xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xAE\xE5\x95\x8F\xE9\xA1\x8C "
    "caf\x65\xCC\x81 \xE2\x9C\x85\xEF\xB8\x8F streak 12 \xF0\x9F\x94\xA5 | Esc close | j/k move \xE2\x94\x82";
const std::string kAscii = "Typing sprint: the quick brown fox jumps over the lazy dog, 72 wpm, 98% accuracy";

void BM_TextWidthMixed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::unicode::text_width(kMixed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMixed.size()));
}
BENCHMARK(BM_TextWidthMixed);

void BM_TextWidthAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::unicode::text_width(kAscii));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAscii.size()));
}
BENCHMARK(BM_TextWidthAscii);

void BM_CodepointWidthCjk(benchmark::State& state) {
  char32_t cp = 0x4E00;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelpyard::unicode::codepoint_width(cp));
    cp = cp == 0x9FFF ? 0x4E00 : cp + 1;
  }
}
BENCHMARK(BM_CodepointWidthCjk);

void BM_GraphemesMixed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::unicode::grapheme_count(kMixed));
}
BENCHMARK(BM_GraphemesMixed);

}  // namespace
