// Progress computed from result records: six skill tracks with a score, a
// status band and two short texts, poker progress, and the summary the stats
// reports and the sidecar show. Every function is pure over the records it is
// given (oldest first); nothing here fails or keeps state.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"

namespace kelpyard::progress {

using activity::ActivityResult;
using RecordRefs = std::vector<const ActivityResult*>;

enum class TrackStatus { NoData, Building, Steady, Sharp };

// "no data", "building", "steady", "sharp".
std::string_view status_text(TrackStatus status);

struct SkillTrackProgress {
  std::string headline;
  std::string detail;
  std::string_view id;
  std::string_view label;
  TrackStatus status = TrackStatus::NoData;

  bool operator==(const SkillTrackProgress&) const = default;
};

// One evaluated track. The score stays inside this module apart from
// `skill_track_score`; `order` only breaks ties.
struct TrackEvaluation {
  SkillTrackProgress progress;
  double score = 100.0;
  unsigned order = 0;
};

struct PokerBucket {
  uint64_t attempts = 0;
  uint64_t successes = 0;
  double accuracy_pct = 0.0;

  bool operator==(const PokerBucket&) const = default;
};

using PokerBuckets = std::map<std::string, PokerBucket>;

struct PokerProgressSummary {
  uint64_t total = 0;
  uint64_t attempted = 0;
  uint64_t successful = 0;
  double accuracy_pct = 0.0;
  uint64_t first_try_attempted = 0;
  uint64_t first_try_successful = 0;
  double first_try_accuracy_pct = 0.0;
  PokerBuckets by_mode;
  PokerBuckets by_street;
  PokerBuckets by_position;
  PokerBuckets by_chosen_action;

  bool operator==(const PokerProgressSummary&) const = default;
};

struct ProgressSummary {
  std::optional<double> best_wpm;
  std::vector<SkillTrackProgress> skill_tracks;
  uint64_t record_count = 0;
  uint64_t success_count = 0;
  uint64_t current_streak = 0;
  std::map<std::string, uint64_t> by_activity;  // "chess", "poker", "quiz", "typing"
  PokerProgressSummary poker;

  static ProgressSummary from_records(std::span<const ActivityResult> records);
};

// Running figures of the records a score is made of, folded one record at a
// time (oldest first).
struct OutcomeTally {
  uint64_t count = 0;
  uint64_t successes = 0;
  uint64_t completions = 0;
  uint64_t error_free = 0;
  double credit = 0.0;
  unsigned __int128 pace_sum = 0;  // nonzero durations, saturating
  unsigned __int128 pace_count = 0;

  void add(const ActivityResult& record);
  double pace() const;
  // The shared 0..100 score; count must not be 0.
  double score() const;
  bool operator==(const OutcomeTally&) const = default;
};

struct CommandTally {
  uint64_t count = 0;
  double wpm_sum = 0.0;
  double best_wpm = 0.0;
  uint64_t wpm_count = 0;
  double accuracy_sum = 0.0;
  uint64_t accuracy_count = 0;
  uint64_t error_free = 0;

  void add(const ActivityResult& record);
  bool operator==(const CommandTally&) const = default;
};

// The six skill tracks folded one record at a time, oldest first, in constant
// memory: after adding a list of records, evaluations() equals
// track_evaluations() of that list.
struct TrackTally {
  CommandTally command;
  OutcomeTally codebase;
  OutcomeTally agent;
  OutcomeTally logic;
  uint64_t logic_chess = 0;
  uint64_t logic_quiz = 0;
  OutcomeTally all;
  uint64_t trailing_streak = 0;
  double accuracy_sum = 0.0;
  uint64_t accuracy_count = 0;
  OutcomeTally poker;
  OutcomeTally risk_items;

  void add(const ActivityResult& record);
  TrackEvaluation command_fluency() const;
  TrackEvaluation codebase_knowledge() const;
  TrackEvaluation agent_ops() const;
  TrackEvaluation focus() const;
  TrackEvaluation logic_track() const;
  TrackEvaluation risk() const;
  std::vector<TrackEvaluation> evaluations() const;
  // The track's score, or nothing when it has no data.
  std::optional<double> score(std::string_view track_id) const;
  bool operator==(const TrackTally&) const = default;
};

// Track ids, in track order.
inline constexpr std::string_view kCommandFluency = "command_fluency";
inline constexpr std::string_view kCodebaseKnowledge = "codebase_knowledge";
inline constexpr std::string_view kAgentOps = "agent_ops";
inline constexpr std::string_view kFocus = "focus";
inline constexpr std::string_view kLogic = "logic";
inline constexpr std::string_view kRisk = "risk";

// Item lists matched against prompt ids.
extern const std::span<const std::string_view> kCommandItems;
extern const std::span<const std::string_view> kCodebaseItems;
extern const std::span<const std::string_view> kAgentItems;
extern const std::span<const std::string_view> kLogicItems;
extern const std::span<const std::string_view> kRiskItems;
// Prefixes of a typing prompt's text that make it a command drill.
extern const std::span<const std::string_view> kCommandPrefixes;

std::vector<TrackEvaluation> track_evaluations(std::span<const ActivityResult> records);
std::vector<SkillTrackProgress> skill_tracks(std::span<const ActivityResult> records);
// The weakest track with data over the newest 50 records.
std::optional<SkillTrackProgress> weakest_skill_track(std::span<const ActivityResult> records);
std::optional<double> skill_track_score(std::span<const ActivityResult> records,
                                        std::string_view track_id);
// Success percentage of the pack's 20 newest completed quiz results.
std::optional<double> quiz_pack_score(std::span<const ActivityResult> records,
                                      std::string_view pack_id);

// The shared 0..100 score of a non-empty record set.
double outcome_score(const RecordRefs& records);
bool item_id_matches(std::string_view id, std::span<const std::string_view> items);
RecordRefs records_matching_items(std::span<const ActivityResult> records,
                                  std::span<const std::string_view> items);
std::optional<double> record_accuracy(const ActivityResult& record);
double record_credit(const ActivityResult& record);
double duration_pace_score(const RecordRefs& records);
// Less means weaker: lower score first, then lower track order.
std::weak_ordering compare_track_weakness(const TrackEvaluation& a, const TrackEvaluation& b);

TrackEvaluation command_fluency_track(std::span<const ActivityResult> records);
TrackEvaluation codebase_knowledge_track(std::span<const ActivityResult> records);
TrackEvaluation agent_ops_track(std::span<const ActivityResult> records);
TrackEvaluation focus_track(std::span<const ActivityResult> records);
TrackEvaluation logic_track(std::span<const ActivityResult> records);
TrackEvaluation risk_track(std::span<const ActivityResult> records);

// Map key for one poker decision field: trimmed and lower-cased, or "unknown".
std::string optional_poker_dimension(const std::optional<std::string>& value);
PokerProgressSummary poker_progress(std::span<const ActivityResult> records);
// The same one record at a time, oldest first: add every record (other
// activities are passed over), then finish once for the percentages.
void add_poker_record(PokerProgressSummary& p, const ActivityResult& record);
void finish_poker_progress(PokerProgressSummary& p);

// Rounds halves away from zero to one decimal place, as a percentage of
// successes over attempts (0.0 for no attempts).
double percent_to_tenth(uint64_t successes, uint64_t attempts);

}  // namespace kelpyard::progress
