// Costs a user can feel when a quiz starts: the sidecar parses and validates
// the chosen official pack (nothing is cached), or loads a user's deck file,
// and every frame draws the question card.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "drills/decks.h"
#include "pane/view/quiz_view.h"
#include "drills/quiz.h"

namespace {

using namespace kelpyard;

void BM_OfficialPackQuestions(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quiz::deck_questions(cli::QuizDeckArg::Git));
}
BENCHMARK(BM_OfficialPackQuestions);

// A large user deck: `n` questions of the longest allowed texts.
void BM_LoadQuizDeck(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() / ("kelpyard-quiz-bench-" + std::to_string(n) + ".json");
  {
    std::ofstream out(path);
    out << R"({"deck_id": "big", "questions": [)";
    for (size_t i = 0; i < n; ++i) {
      if (i) out << ",";
      out << R"({"id": "q)" << i << R"(", "question": ")" << std::string(90, 'q') << R"(", "choices": [")"
          << std::string(90, 'a') << R"(", ")" << std::string(90, 'b') << R"(", ")" << std::string(90, 'c')
          << R"(", ")" << std::string(90, 'd') << R"("], "answer": 2, "explanation": ")" << std::string(150, 'e')
          << R"("})";
    }
    out << "]}";
  }
  for (auto _ : state) benchmark::DoNotOptimize(decks::load_quiz_deck(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadQuizDeck)->Arg(10)->Arg(1000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_QuizCard(benchmark::State& state) {
  auto questions = quiz::deck_questions(cli::QuizDeckArg::Physics);
  quiz::QuizSession s(questions[3], time::mono_now());
  for (auto _ : state) benchmark::DoNotOptimize(pane::quiz_focus_card_lines(s, 83, 3, true));
}
BENCHMARK(BM_QuizCard);

}  // namespace
