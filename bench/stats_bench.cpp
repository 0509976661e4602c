// Every `stats` run and the sidecar read the whole results file, which only
// grows, so reading it must stay fast. The file is a realistic mix of 100,000
// typing, quiz, chess and poker records. Set KELPYARD_BENCH_STATS_FILE to keep
// the generated file (for comparing with other JSON-lines tools).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/activity.h"
#include "stats/store.h"

namespace {

namespace fs = std::filesystem;
using kelpyard::activity::ActivityKind;
using kelpyard::activity::ActivityResult;

// Times reading a large results file, in full and from its tail, and turning one record into JSON.
// The records come from a pure function of their index, so each run measures the same content. The
// first read benchmark to run writes the file, and both then share it until the process exits. The
// record count ties the two sides together: the writer puts out that many lines, and the full read
// must return as many records.
constexpr int kRecords = 100000;

// The remainder k % 4 picks the kind, so four neighbouring records cover typing, quiz, chess and
// poker. The other remainders vary the values without randomness, and a given k yields the same
// record on each call.
ActivityResult make_record(int k) {
  using namespace kelpyard::activity;
  ActivityResult r;
  r.ts_unix = 1750000000u + static_cast<uint64_t>(k) * 37;
  r.duration_ms = 1000u + static_cast<unsigned>(k % 50000);
  switch (k % 4) {
    case 0:
      r.activity = ActivityKind::Typing;
      r.prompt_id = "builtin-" + std::to_string(k % 300);
      r.prompt_text = "git rebase --interactive HEAD~3 and squash the fixup commits before pushing";
      r.difficulty = kelpyard::typing::Difficulty::Medium;
      r.chars = 76;
      r.keypresses = 80 + static_cast<uint64_t>(k % 9);
      r.errors = static_cast<uint64_t>(k % 5);
      r.score = 1;
      // Dividing by 10.0 keeps the tenths: k = 4 gives 40.4, where an integer division would give
      // 40.
      r.wpm = 40.0 + (k % 400) / 10.0;
      r.raw_wpm = 45.5;
      r.accuracy = 96.2;
      r.backspaces = 3;
      r.typing_char_stats = kelpyard::typing::TypingCharStats{73, 3, 0, 0};
      r.pace_consistency = 81.4;
      r.completed = r.success = true;
      break;
    case 1:
      r.activity = ActivityKind::Quiz;
      r.prompt_id = "git-basics/q" + std::to_string(k % 120);
      r.prompt_text = "Which command shows the commits that touched a file, following renames?";
      r.answer_text = "git log --follow -- path";
      r.difficulty = kelpyard::typing::Difficulty::Easy;
      r.attempts = 1;
      // Score, errors and success must agree, so all three follow k % 3: k = 9 is a wrong answer
      // with score 0 and one error, k = 5 a right one.
      r.score = k % 3 ? 1 : 0;
      r.errors = k % 3 ? 0 : 1;
      r.completed = true;
      r.success = k % 3 != 0;
      break;
    case 2:
      r.activity = ActivityKind::Chess;
      r.prompt_id = "local-bot";
      r.prompt_text = "Local bot, level 3\nYou play white";
      r.answer_text = "e4 e5 Nf3 Nc6 Bc4 Nf6 Ng5 d5";
      r.chess_mode = ChessResultMode::LocalBot;
      r.chess_outcome = ChessOutcome::CheckmateWin;
      r.chess_player_color = ChessPlayerColor::White;
      // Matches the eight half-moves listed in chess_moves; change the two together.
      r.chess_ply = 8;
      r.chess_bot_level = 3;
      r.chess_moves = std::vector<std::string>{"e4", "e5", "Nf3", "Nc6", "Bc4", "Nf6", "Ng5", "d5"};
      r.chess_terminal_reason = ChessTerminalReason::Checkmate;
      r.score = 1;
      r.completed = r.success = true;
      break;
    default: {
      r.activity = ActivityKind::Poker;
      r.prompt_id = "poker-drill-" + std::to_string(k);
      r.prompt_text = "Button vs big blind, flop Ks 7d 2c, pot 12bb, villain bets 4bb. Your move?";
      r.answer_text = "Call";
      r.attempts = 1;
      r.score = 3;
      PokerDecisionRecord d;
      d.mode = "pot_odds";
      d.street = "flop";
      d.position = "button";
      d.quality_band = "optimal";
      d.content_id = "poker-content-v1:3f1d2c9a8b7e6d5c4b3a291817161514131211100f0e0d0c0b0a090807060504";
      d.retry_lineage = PokerRetryLineage{"6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f", "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d",
                                          0, false};
      d.strategy_version = "kelpyard-training-heuristic-v1";
      d.method = "pot odds versus equity";
      d.recommended_action = "call";
      d.acceptable_actions = {"call", "raise"};
      d.selected_action = "call";
      d.selected_amount_kind = "none";
      d.grade = "optimal";
      d.regret_points = 0;
      d.confidence = "high";
      r.poker_decision = d;
      r.completed = r.success = true;
    }
  }
  return r;
}

// Owns the generated file for the life of the object: the constructor writes it, and the
// destructor removes it unless the path came from the environment.
class StatsFile {
 public:
  StatsFile() {
    if (const char* keep = std::getenv("KELPYARD_BENCH_STATS_FILE")) {
      // A file already at this path is overwritten, because the stream below opens it with trunc.
      path_ = keep;
      keep_ = true;
    } else {
      // The process id keeps two benchmark runs at the same time from writing to one file.
      path_ = fs::temp_directory_path() / ("kelpyard-stats-bench-" + std::to_string(::getpid()) + ".jsonl");
    }
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int k = 0; k < kRecords; ++k) out << make_record(k).to_json() << '\n';
    bytes_ = static_cast<int64_t>(fs::file_size(path_));
  }
  ~StatsFile() {
    if (!keep_) fs::remove(path_);
  }
  const fs::path& path() const { return path_; }
  int64_t bytes() const { return bytes_; }

 private:
  fs::path path_;
  bool keep_ = false;
  int64_t bytes_ = 0;
};

// The static is built on the first call, so a run that selects no read benchmark writes no file.
// Later calls, including the repeated runs the library makes to settle its iteration count, reuse
// it.
StatsFile& file() {
  static StatsFile f;
  return f;
}

void BM_ReadRecordsAll(benchmark::State& state) {
  // Fetched before the loop, so that writing the records is not timed.
  const auto& f = file();
  for (auto _ : state) {
    auto r = kelpyard::stats::read_records_from(f.path(), kelpyard::stats::kAllLines);
    // A read that stopped early would look fast, so a wrong count is reported as an error and not
    // as a speed.
    if (!r || r->size() != static_cast<size_t>(kRecords)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * f.bytes());
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_ReadRecordsAll)->Unit(benchmark::kMillisecond);

// The sidecar's window of the last 500 lines over the same large file.
void BM_ReadRecordsLast500(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) {
    auto r = kelpyard::stats::read_records_from(f.path(), 500);
    if (!r || r->size() != 500) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  // This is the same file-wide figure as in the full read, not the size of the 500 lines, so
  // compare the two benchmarks by time.
  state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_ReadRecordsLast500)->Unit(benchmark::kMillisecond);

void BM_WriteRecord(benchmark::State& state) {
  // Since 3 % 4 is 3, this is a poker record, the kind that carries a nested decision. It is built
  // once, so the loop times to_json() alone.
  ActivityResult r = make_record(3);
  for (auto _ : state) benchmark::DoNotOptimize(r.to_json());
}
BENCHMARK(BM_WriteRecord);

}  // namespace
