#include "core/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "base/unicode.h"
#include "base/strings.h"

namespace kelpyard::progress {

using activity::ActivityKind;

const std::vector<std::string_view> kCommandItems = {"shell", "command", "cmd", "kiln", "git",
                                                     "rg",    "grep",    "tmux", "wsl"};
const std::vector<std::string_view> kCodebaseItems = {"codebase", "repo",   "module", "file",
                                                      "test",     "ferrite", "pane",  "typing",
                                                      "quiz",     "chess",  "stats",  "config"};
const std::vector<std::string_view> kAgentItems = {"agent", "codex",   "approval", "tmux",
                                                   "pane",  "wsl",     "session",  "wait"};
const std::vector<std::string_view> kLogicItems = {"logic", "mate", "fork", "pin", "tactic"};
const std::vector<std::string_view> kRiskItems = {"risk",   "sudo",  "rm",       "force",   "delete",
                                                  "secret", "token", "approval", "rollback"};
const std::vector<std::string_view> kCommandPrefixes = {"kiln ", "git ", "rg ",   "grep ", "tmux ",
                                                        "wsl ",  "npm ", "pnpm ", "yarn "};

namespace {

struct TrackInfo {
  std::string_view id;
  std::string_view label;
  std::string_view empty_headline;
  std::string_view empty_detail;
};

// In track order: the order of every track list.
constexpr TrackInfo kTracks[] = {
    {kCommandFluency, "Command Fluency", "No command drills yet",
     "Complete command typing drills to build command fluency."},
    {kCodebaseKnowledge, "Knowledge", "No knowledge drills yet",
     "Complete a shipped or private question pack to build this track."},
    {kAgentOps, "Agent Ops", "No agent-operation drills yet",
     "Complete Codex, tmux, approval, or WSL drills to build this track."},
    {kFocus, "Focus", "No drills completed yet", "Complete any drill to start a focus trail."},
    {kLogic, "Logic", "No logic drills yet", "Complete chess puzzles or quiz drills to build logic."},
    {kRisk, "Risk", "No risk signals yet",
     "Complete drills with accuracy or error data to build risk discipline."},
};

constexpr size_t kWeakestWindow = 50;
constexpr size_t kQuizPackWindow = 20;

TrackEvaluation no_data(unsigned order) {
  const TrackInfo& info = kTracks[order];
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::string(info.empty_headline);
  e.progress.detail = std::string(info.empty_detail);
  e.progress.status = TrackStatus::NoData;
  e.score = 100.0;
  e.order = order;
  return e;
}

TrackEvaluation scored(unsigned order, double raw, std::string headline, std::string detail) {
  const TrackInfo& info = kTracks[order];
  double score = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 100.0);
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::move(headline);
  e.progress.detail = std::move(detail);
  e.progress.status = score >= 85.0   ? TrackStatus::Sharp
                      : score >= 60.0 ? TrackStatus::Steady
                                      : TrackStatus::Building;
  e.score = score;
  e.order = order;
  return e;
}

RecordRefs all_refs(std::span<const ActivityResult> records) {
  RecordRefs refs;
  refs.reserve(records.size());
  for (const ActivityResult& r : records) refs.push_back(&r);
  return refs;
}

uint64_t count_if(const RecordRefs& refs, auto pred) {
  uint64_t n = 0;
  for (const ActivityResult* r : refs) n += pred(*r) ? 1 : 0;
  return n;
}

uint64_t successes(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.counts_as_success(); });
}
uint64_t completions(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.completed; });
}
uint64_t error_free(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.errors == 0; });
}

double credit_sum(const RecordRefs& refs) {
  double sum = 0.0;
  for (const ActivityResult* r : refs) sum += record_credit(*r);
  return sum;
}

// The run of streak-keeping records counted back from the newest.
uint64_t trailing_streak(std::span<const ActivityResult> records) {
  uint64_t streak = 0;
  for (auto it = records.rbegin(); it != records.rend() && it->counts_for_streak(); ++it) ++streak;
  return streak;
}

bool has_command_prefix(const ActivityResult& r) {
  if (r.activity != ActivityKind::Typing) return false;
  const std::string text = unicode::ascii_lower(unicode::trim(r.prompt_text));
  return std::any_of(kCommandPrefixes.begin(), kCommandPrefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

RecordRefs select(std::span<const ActivityResult> records, auto pred) {
  RecordRefs refs;
  for (const ActivityResult& r : records) {
    if (pred(r)) refs.push_back(&r);
  }
  return refs;
}

bool absent_or_blank(const std::optional<std::string>& text) { return !text || strings::is_blank(*text); }

void count_in(PokerBuckets& buckets, const std::string& key, bool success) {
  PokerBucket& b = buckets[key];
  b.attempts += 1;
  b.successes += success ? 1 : 0;
  b.accuracy_pct = percent_to_tenth(b.successes, b.attempts);
}

}  // namespace

std::string_view status_text(TrackStatus status) {
  switch (status) {
    case TrackStatus::NoData:
      return "no data";
    case TrackStatus::Building:
      return "building";
    case TrackStatus::Steady:
      return "steady";
    case TrackStatus::Sharp:
      return "sharp";
  }
  return "no data";
}

bool item_id_matches(std::string_view id, std::span<const std::string_view> items) {
  const std::string trimmed = unicode::trim(id);
  if (trimmed.empty() || trimmed.size() > 96) return false;
  for (unsigned char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  const std::string lower = unicode::ascii_lower(trimmed);
  return std::any_of(items.begin(), items.end(), [&](std::string_view item) {
    return lower.find(item) != std::string::npos;
  });
}

RecordRefs records_matching_items(std::span<const ActivityResult> records,
                                  std::span<const std::string_view> items) {
  return select(records, [&](const ActivityResult& r) { return item_id_matches(r.prompt_id, items); });
}

std::optional<double> record_accuracy(const ActivityResult& r) {
  if (r.accuracy) return r.accuracy;
  if (r.keypresses && *r.keypresses != 0) {
    const uint64_t keys = *r.keypresses;
    const uint64_t clean = r.errors >= keys ? 0 : keys - r.errors;
    return static_cast<double>(clean) / static_cast<double>(keys) * 100.0;
  }
  return std::nullopt;
}

double record_credit(const ActivityResult& r) {
  double credit = 0.0;
  if (r.score != 0) {
    credit = r.score > 0 ? static_cast<double>(r.score) : 0.0;
  } else {
    credit = r.counts_as_success() ? 1.0 : 0.0;
  }
  if (r.activity == ActivityKind::Poker) credit /= 3.0;
  return credit;
}

double duration_pace_score(const RecordRefs& records) {
  // The mean is compared exactly: sum <= limit * count, in 128 bits. A sum
  // that saturates is far beyond every limit.
  using U128 = unsigned __int128;
  constexpr U128 kMax = ~U128{0};
  U128 sum = 0;
  U128 count = 0;
  for (const ActivityResult* r : records) {
    if (r->duration_ms == 0) continue;
    sum = r->duration_ms > kMax - sum ? kMax : sum + r->duration_ms;
    ++count;
  }
  if (count == 0) return 7.0;
  if (sum <= 10000 * count) return 10.0;
  if (sum <= 30000 * count) return 8.5;
  if (sum <= 60000 * count) return 6.5;
  return 4.5;
}

double outcome_score(const RecordRefs& records) {
  const double n = static_cast<double>(records.size());
  return 50.0 * static_cast<double>(successes(records)) / n +
         15.0 * static_cast<double>(completions(records)) / n +
         15.0 * static_cast<double>(error_free(records)) / n +
         10.0 * std::min(1.0, credit_sum(records) / n) + duration_pace_score(records);
}

std::weak_ordering compare_track_weakness(const TrackEvaluation& a, const TrackEvaluation& b) {
  if (a.score < b.score) return std::weak_ordering::less;
  if (a.score > b.score) return std::weak_ordering::greater;
  return a.order <=> b.order;
}

TrackEvaluation command_fluency_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return item_id_matches(r.prompt_id, kCommandItems) || has_command_prefix(r);
  });
  if (selected.empty()) return no_data(0);
  const uint64_t n = selected.size();
  double wpm_sum = 0.0, best = 0.0, accuracy_sum = 0.0;
  uint64_t wpm_count = 0, accuracy_count = 0;
  for (const ActivityResult* r : selected) {
    if (r->wpm) {
      best = wpm_count == 0 ? *r->wpm : std::max(best, *r->wpm);
      wpm_sum += *r->wpm;
      ++wpm_count;
    }
    if (auto a = record_accuracy(*r)) {
      accuracy_sum += *a;
      ++accuracy_count;
    }
  }
  const double w = wpm_count ? wpm_sum / static_cast<double>(wpm_count) : 0.0;
  const double a = accuracy_count ? accuracy_sum / static_cast<double>(accuracy_count) : 0.0;
  const double speed = wpm_count ? std::min(55.0, w / 60.0 * 55.0) : 35.0;
  const double accuracy = accuracy_count ? a / 100.0 * 35.0 : 25.0;
  const double clean = 10.0 * static_cast<double>(error_free(selected)) / static_cast<double>(n);

  std::string headline;
  if (wpm_count && accuracy_count) {
    headline = fmt::format("{:.1f} WPM @ {:.1f}% accuracy", w, a);
  } else if (wpm_count) {
    headline = fmt::format("{:.1f} WPM average", w);
  } else if (accuracy_count) {
    headline = fmt::format("{:.1f}% accuracy", a);
  } else {
    headline = fmt::format("{} command drill(s)", n);
  }
  std::string detail = wpm_count
                           ? fmt::format("Best {:.1f} WPM across {} command drill(s).", best, n)
                           : fmt::format("{} command drill(s), WPM not recorded yet.", n);
  return scored(0, speed + accuracy + clean, std::move(headline), std::move(detail));
}

TrackEvaluation codebase_knowledge_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return r.activity == ActivityKind::Quiz || item_id_matches(r.prompt_id, kCodebaseItems);
  });
  if (selected.empty()) return no_data(1);
  return scored(1, outcome_score(selected),
                fmt::format("{}/{} knowledge drill(s) successful", successes(selected),
                            selected.size()),
                "Tracks recall from shipped quiz packs and safe local result IDs.");
}

TrackEvaluation agent_ops_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = records_matching_items(records, kAgentItems);
  if (selected.empty()) return no_data(2);
  return scored(2, outcome_score(selected),
                fmt::format("{}/{} agent drill(s) successful", successes(selected), selected.size()),
                "Measures AI-agent workflow fluency without reading prompts or terminal output.");
}

TrackEvaluation focus_track(std::span<const ActivityResult> records) {
  if (records.empty()) return no_data(3);
  const RecordRefs all = all_refs(records);
  const double n = static_cast<double>(records.size());
  const uint64_t completed = completions(all);
  const double c = static_cast<double>(completed) / n;
  const double s = static_cast<double>(successes(all)) / n;
  const uint64_t k = trailing_streak(records);
  const double raw = 25.0 * std::min(1.0, static_cast<double>(k) / 5.0) + 40.0 * c + 35.0 * s;
  return scored(3, raw, fmt::format("{:.0f}% completion | {} streak", c * 100.0, k),
                fmt::format("{}/{} drill(s) completed across all activities.", completed,
                            records.size()));
}

TrackEvaluation logic_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return r.activity == ActivityKind::Quiz || r.activity == ActivityKind::Chess ||
           item_id_matches(r.prompt_id, kLogicItems);
  });
  if (selected.empty()) return no_data(4);
  const uint64_t solved = successes(selected);
  const uint64_t chess =
      count_if(selected, [](const ActivityResult& r) { return r.activity == ActivityKind::Chess; });
  const uint64_t quiz =
      count_if(selected, [](const ActivityResult& r) { return r.activity == ActivityKind::Quiz; });
  const double rate =
      static_cast<double>(solved) / static_cast<double>(selected.size()) * 100.0;
  return scored(4, outcome_score(selected), fmt::format("{:.0f}% logic success", rate),
                fmt::format("{}/{} logic drill(s) solved: {} chess, {} quiz.", solved,
                            selected.size(), chess, quiz));
}

TrackEvaluation risk_track(std::span<const ActivityResult> records) {
  if (records.empty()) return no_data(5);
  const RecordRefs all = all_refs(records);
  const double n = static_cast<double>(records.size());
  const uint64_t wins = successes(all);

  double accuracy_sum = 0.0;
  uint64_t accuracy_count = 0;
  for (const ActivityResult& r : records) {
    if (auto a = record_accuracy(r)) {
      accuracy_sum += *a;
      ++accuracy_count;
    }
  }
  const double q = accuracy_count
                       ? accuracy_sum / static_cast<double>(accuracy_count) / 100.0
                       : static_cast<double>(wins) / n;
  const uint64_t clean = error_free(all);
  const double e = static_cast<double>(clean) / n;

  RecordRefs sample =
      select(records, [](const ActivityResult& r) { return r.activity == ActivityKind::Poker; });
  if (sample.empty()) sample = records_matching_items(records, kRiskItems);
  if (sample.empty()) sample = all;
  const double r = static_cast<double>(successes(sample)) / static_cast<double>(sample.size());

  const double d = std::min(1.0, credit_sum(all) / n);
  const double p = duration_pace_score(all);
  const double raw = 35.0 * q + 25.0 * e + 20.0 * r + 10.0 * d + p;
  return scored(5, raw, fmt::format("{:.0f}% safe execution", std::round(raw)),
                fmt::format("{}/{} drill(s) finished without recorded errors.", clean,
                            records.size()));
}

std::vector<TrackEvaluation> track_evaluations(std::span<const ActivityResult> records) {
  return {command_fluency_track(records), codebase_knowledge_track(records),
          agent_ops_track(records),       focus_track(records),
          logic_track(records),           risk_track(records)};
}

std::vector<SkillTrackProgress> skill_tracks(std::span<const ActivityResult> records) {
  std::vector<SkillTrackProgress> out;
  for (TrackEvaluation& e : track_evaluations(records)) out.push_back(std::move(e.progress));
  return out;
}

std::optional<SkillTrackProgress> weakest_skill_track(std::span<const ActivityResult> records) {
  const auto recent =
      records.size() > kWeakestWindow ? records.subspan(records.size() - kWeakestWindow) : records;
  std::optional<TrackEvaluation> weakest;
  for (TrackEvaluation& e : track_evaluations(recent)) {
    if (e.progress.status == TrackStatus::NoData) continue;
    if (!weakest || compare_track_weakness(e, *weakest) < 0) weakest = std::move(e);
  }
  if (!weakest) return std::nullopt;
  return weakest->progress;
}

std::optional<double> skill_track_score(std::span<const ActivityResult> records,
                                        std::string_view track_id) {
  for (const TrackEvaluation& e : track_evaluations(records)) {
    if (e.progress.id == track_id) {
      if (e.progress.status == TrackStatus::NoData) return std::nullopt;
      return e.score;
    }
  }
  return std::nullopt;
}

std::optional<double> quiz_pack_score(std::span<const ActivityResult> records,
                                      std::string_view pack_id) {
  uint64_t kept = 0, right = 0;
  for (auto it = records.rbegin(); it != records.rend() && kept < kQuizPackWindow; ++it) {
    if (it->activity != ActivityKind::Quiz || !it->completed) continue;
    const size_t slash = it->prompt_id.find('/');
    if (slash == std::string::npos || std::string_view(it->prompt_id).substr(0, slash) != pack_id) {
      continue;
    }
    ++kept;
    right += it->counts_as_success() ? 1 : 0;
  }
  if (kept == 0) return std::nullopt;
  return static_cast<double>(right) / static_cast<double>(kept) * 100.0;
}

double percent_to_tenth(uint64_t hits, uint64_t attempts) {
  if (attempts == 0) return 0.0;
  // Exact rational rounding, halves away from zero, of hits / attempts * 1000.
  using U128 = unsigned __int128;
  const U128 scaled = static_cast<U128>(hits) * 1000;
  const U128 rounded = (2 * scaled + attempts) / (2 * static_cast<U128>(attempts));
  return static_cast<double>(rounded) / 10.0;
}

std::string optional_poker_dimension(const std::optional<std::string>& value) {
  if (!value) return "unknown";
  const std::string trimmed = unicode::trim(*value);
  if (trimmed.empty() || trimmed.size() > 64) return "unknown";
  for (unsigned char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_';
    if (!ok) return "unknown";
  }
  return unicode::ascii_lower(trimmed);
}

PokerProgressSummary poker_progress(std::span<const ActivityResult> records) {
  PokerProgressSummary p;
  for (const ActivityResult& r : records) {
    if (r.activity != ActivityKind::Poker) continue;
    ++p.total;
    const auto& decision = r.poker_decision;
    const bool chose_action = decision && !absent_or_blank(decision->selected_action);
    const bool answered = r.attempts != 0 || !absent_or_blank(r.answer_text) || chose_action;
    if (!answered) continue;
    const bool success = r.counts_as_success();
    ++p.attempted;
    p.successful += success ? 1 : 0;
    const bool first_try = !decision || !decision->retry_lineage ||
                           (decision->retry_lineage->retry_index == 0 &&
                            !decision->retry_lineage->revealed_before_attempt);
    if (first_try) {
      ++p.first_try_attempted;
      p.first_try_successful += success ? 1 : 0;
    }
    const std::optional<std::string> none;
    count_in(p.by_mode, optional_poker_dimension(decision ? decision->mode : none), success);
    count_in(p.by_street, optional_poker_dimension(decision ? decision->street : none), success);
    count_in(p.by_position, optional_poker_dimension(decision ? decision->position : none), success);
    if (chose_action) {
      count_in(p.by_chosen_action, optional_poker_dimension(decision->selected_action), success);
    }
  }
  p.accuracy_pct = percent_to_tenth(p.successful, p.attempted);
  p.first_try_accuracy_pct = percent_to_tenth(p.first_try_successful, p.first_try_attempted);
  return p;
}

ProgressSummary ProgressSummary::from_records(std::span<const ActivityResult> records) {
  ProgressSummary s;
  for (const ActivityResult& r : records) {
    if (r.counts_as_success()) ++s.success_count;
    if (r.wpm && (!s.best_wpm || *r.wpm > *s.best_wpm)) s.best_wpm = r.wpm;
    ++s.by_activity[std::string(activity::to_string(r.activity))];
  }
  s.skill_tracks = progress::skill_tracks(records);
  s.poker = poker_progress(records);
  s.record_count = records.size();
  s.current_streak = trailing_streak(records);
  return s;
}

}  // namespace kelpyard::progress
