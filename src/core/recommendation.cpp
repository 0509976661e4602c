/*
 * Picks one drill from a fixed table and words the reason for it. A paused activity wins outright,
 * then a selected one; otherwise the automatic rows that suit the wait are scored from the weakest
 * track, the goal, recent repeats and the streak, and the highest score wins. The reason clauses
 * are more than display text: canonical_recommendation_reason in telemetry matches their wording,
 * so a reworded clause can lose its telemetry code.
 */
#include "core/recommendation.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/progress.h"

namespace kelpyard::recommendation {

namespace {

using activity::ActivityKind;

// Poker is the one row with auto_pick false, so it is offered only when paused or selected, even
// if risk is the weakest track.
constexpr Candidate kCandidates[] = {
    {"Typing Sprint", "focus", "Focus", 30, ActivityKind::Typing, 0, true},
    {"Quick Quiz", "codebase_knowledge", "Knowledge", 30, ActivityKind::Quiz, 0, true},
    {"Chess Tactics", "logic", "Logic", 45, ActivityKind::Chess, 1, true},
    {"Poker Trainer", "risk", "Risk", 180, ActivityKind::Poker, 2, false},
};

constexpr size_t kRecentActivities = 8;

const Candidate& candidate_for(ActivityKind kind) {
  for (const Candidate& c : kCandidates) {
    if (c.activity == kind) return c;
  }
  return kCandidates[0];
}

// Duration kind 2 keeps its base time. The others shrink to the wait but not below a floor: with a
// budget of 3, typing gives min(30, max(3, 8)) = 8 and chess gives min(45, max(3, 1)) = 3.
uint64_t expected_seconds(const Candidate& c, uint64_t budget) {
  if (c.duration_kind == 2) return c.base_seconds;
  const uint64_t floor = c.activity == ActivityKind::Typing ? 8 : 1;
  return std::min(c.base_seconds, std::max(budget, floor));
}

Recommendation fill(const Candidate& c, const RecommendationInput& input, std::string reason) {
  Recommendation r;
  r.reason = std::move(reason);
  r.title = c.title;
  r.skill_id = c.skill_id;
  r.skill_label = c.skill_label;
  r.expected_seconds = expected_seconds(c, input.wait_budget_seconds);
  r.wait_samples = input.wait_samples;
  r.duration_kind = c.duration_kind;
  r.activity = c.activity;
  return r;
}

}  // namespace

std::span<const Candidate> candidates() { return kCandidates; }

ActivityKind activity_for_skill(std::string_view skill_id) {
  if (skill_id == "codebase_knowledge" || skill_id == "agent_ops") return ActivityKind::Quiz;
  if (skill_id == "logic") return ActivityKind::Chess;
  if (skill_id == "risk") return ActivityKind::Poker;
  return ActivityKind::Typing;  // focus, command_fluency and anything else
}

std::string Recommendation::duration_label() const {
  if (duration_kind == 2) return "2-5 minutes";
  return fmt::format("~{} seconds", expected_seconds);
}

Recommendation recommend(const RecommendationInput& input) {
  if (input.paused_activity) {
    Recommendation r =
        fill(candidate_for(*input.paused_activity), input, "your paused rep is ready");
    r.paused_rep = true;
    return r;
  }
  if (input.selected_activity) {
    return fill(candidate_for(*input.selected_activity), input,
                "it matches your selected training focus");
  }

  const std::optional<progress::SkillTrackProgress> weakest =
      progress::weakest_skill_track(input.records);
  std::optional<ActivityKind> weak_activity;
  if (weakest) weak_activity = activity_for_skill(weakest->id);

  std::vector<ActivityKind> recent;  // newest first
  for (auto it = input.records.rbegin();
       it != input.records.rend() && recent.size() < kRecentActivities; ++it) {
    recent.push_back(it->activity);
  }

  // Repeating the last rep costs more than weakness earns: the weakest activity, done once and
  // just now, scores 100 - 120 - 4 = -24 before the enumerator term, against 30 for an activity
  // with no bonus and no recent rep.
  auto score = [&](const Candidate& c) {
    const ActivityKind k = c.activity;
    int32_t s = weak_activity == k ? 100 : 30;
    s -= 10 * static_cast<int32_t>(k);
    if (input.goal_activity == k) s += 55;
    if (!recent.empty() && recent[0] == k) s -= 120;
    if (recent.size() >= 2 && recent[1] == k) s -= 25;
    s -= 4 * static_cast<int32_t>(std::count(recent.begin(), recent.end(), k));
    if (input.current_streak > 2 && (recent.empty() || recent[0] != k)) s += 12;
    return s;
  };

  const uint64_t budget = std::max<uint64_t>(input.wait_budget_seconds, 1);
  // When no automatic row fits, the fit test is dropped so that something is still chosen: a
  // budget of 10 admits typing, quiz and chess, while 30 admits only typing and quiz.
  const bool any_fits = std::any_of(std::begin(kCandidates), std::end(kCandidates),
                                    [&](const Candidate& c) {
                                      return c.auto_pick && c.base_seconds <= budget;
                                    });
  const Candidate* chosen = nullptr;
  int32_t best = 0;
  for (const Candidate& c : kCandidates) {
    if (!c.auto_pick || (any_fits && c.base_seconds > budget)) continue;
    const int32_t s = score(c);
    // Scores can be negative, so the first row is taken through the null test and not by comparing
    // with the initial 0 in `best`.
    if (!chosen || s >= best) {  // ">=": on equal scores the later row wins
      chosen = &c;
      best = s;
    }
  }

  const ActivityKind k = chosen->activity;
  if (input.goal_activity == k) {
    Recommendation r =
        fill(*chosen, input, fmt::format("it matches your {} training goal", chosen->skill_label));
    if (weak_activity == k) {
      r.skill_id = weakest->id;
      r.skill_label = weakest->label;
    }
    return r;
  }
  if (weak_activity == k) {
    Recommendation r = fill(
        *chosen, input, fmt::format("recent results make {} the clearest next rep", weakest->label));
    r.skill_id = weakest->id;
    r.skill_label = weakest->label;
    return r;
  }
  // Neither goal nor weakness explains the pick here, and it repeats the last rep or has no
  // history, so a change of skill cannot be claimed.
  if (recent.empty() || recent[0] == k) {
    return fill(*chosen, input,
                input.current_streak < 3
                    ? std::string("it fits a short offline wait")
                    : fmt::format("you have a {}-rep streak in progress", input.current_streak));
  }
  return fill(*chosen, input, "it changes the skill after your last rep");
}

}  // namespace kelpyard::recommendation
