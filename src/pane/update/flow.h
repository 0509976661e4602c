// The sidecar's bookkeeping around one drill, kept apart from the application
// record so it can be tested without a terminal or tmux: recording a finished
// drill's result (once, never losing it), the streak and reward that follow,
// the telemetry properties that bracket a drill, what the recommendation
// policy is asked, and the rules that pick and fit the next typing prompt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"
#include "pane/app/app.h"
#include "pane/app/session.h"
#include "pane/app/history.h"
#include "base/error.h"
#include "core/telemetry.h"
#include "base/time.h"
#include "cli/enums.h"
#include "core/config.h"
#include "pane/app/reward.h"
#include "pane/app/state.h"
#include "core/recommendation.h"
#include "drills/typing.h"

namespace kelpyard::pane {

// ---------------------------------------------------------------- results

// Not completed, not successful, no attempts, no answer, no characters and
// no key presses: a drill left before it was touched.
bool is_empty_result(const activity::ActivityResult& result);

// What recording a result changes of the pane: the history (the whole
// history folded, the success streak, this run's poker counters, the progress
// context) and the reward summary the screens show.
struct ResultBook {
  HistoryState& history;
  std::optional<ResultRewardSummary>& result_reward;
};

// Appends one result to the results store; the default is stats::append_result.
using SaveResultFn = std::function<Status(const activity::ActivityResult&)>;

struct RecordOptions {
  bool no_stats = false;             // --no-stats: never write the results file
  std::string_view track_id;         // the current recommendation's skill track
  std::string_view track_label;
  std::optional<std::int64_t> now_unix;  // for the progress context; the clock when absent
};

enum class RecordKind : std::uint8_t { already_recorded, skipped_empty, recorded };

// What recording did and what the pane must do after it, in this order:
// show `status`, report `completed_reason` as activity_completed (with
// `completed_properties`), prepare a recommendation for a skipped drill,
// queue the result for cloud backup when `may_back_up` and sync is on.
struct RecordOutcome {
  RecordKind kind = RecordKind::already_recorded;
  std::string status;
  std::string_view completed_reason;               // "completed" or "timeout_skipped"
  std::optional<telemetry::Properties> completed_properties;  // none for a local-only result
  std::optional<Error> save_error;                 // the append failed: shown as "Progress not saved"
  bool may_back_up = false;                        // recorded and saved (or --no-stats)
  std::uint64_t xp = 0;
  ProductFlow flow = ProductFlow::result;          // result, or recommended after a skip
};

// Records the result of the running session once. `recorded` is the
// session's recorded flag: when it is already set nothing happens. An empty
// result (other than poker) is skipped: nothing is saved and the streak and
// records stay. Otherwise the result is saved (unless no_stats), counted in
// the streak, rewarded, and kept in the records even when saving failed.
RecordOutcome record_result(ResultBook book, bool& recorded, const activity::ActivityResult& result,
                            const RecordOptions& options, const SaveResultFn& save);

// The status line after a recorded result; `streak` is the updated streak.
std::string result_status_text(const activity::ActivityResult& result, std::uint64_t streak, bool save_failed);

// ---------------------------------------------------------------- telemetry

// "typing", "quiz", "chess", "poker", "recommended".
std::string_view activity_arg_name(cli::ActivityArg activity);

// Properties of "activity_started"; none when the running drill's result is local-only.
std::optional<telemetry::Properties> activity_started_properties(const activity::ActivityResult& running_result,
                                                                 cli::ActivityArg selection, std::string_view source,
                                                                 DrillContext drill_context, PaneScreen screen,
                                                                 ProductFlow flow);
// Properties of "activity_completed"; none for a local-only result.
std::optional<telemetry::Properties> activity_completed_properties(const activity::ActivityResult& result,
                                                                   std::string_view reason, std::uint64_t streak);

// When the automatic action after a result is due: only on the activity
// screen, in the result flow, after a typing or quiz drill, and when the
// configured action is not to just show the result.
std::optional<time::MonoInstant> completion_deadline(PaneScreen screen, ProductFlow flow, bool typing_or_quiz,
                                                     config::CompletionAction action, std::uint64_t delay_ms,
                                                     time::MonoInstant now);

// ---------------------------------------------------------------- recommendations

inline constexpr std::string_view kAlternativeReason = "it is another short offline choice";

// The activity a selection trains: recommended counts as typing.
activity::ActivityKind selection_kind(cli::ActivityArg selection);
// Typing -> quiz -> chess -> typing; poker -> typing.
activity::ActivityKind alternative_activity(activity::ActivityKind current);
// balanced: none; focus: typing; developer_knowledge: quiz.
std::optional<activity::ActivityKind> goal_activity(config::TrainingGoal goal);

// The pinned activity of an ordinary (not alternative) recommendation: none
// when the pane started in recommended mode, else the selection.
std::optional<activity::ActivityKind> pinned_activity(bool recommended_mode, cli::ActivityArg selection);

struct WaitBudget {
  std::uint64_t seconds = 0;
  std::uint64_t samples = 0;
};

recommendation::RecommendationInput recommendation_input(const HistorySummary& history,
                                                         WaitBudget budget,
                                                         std::optional<activity::ActivityKind> paused,
                                                         std::optional<activity::ActivityKind> pinned,
                                                         config::TrainingGoal goal);

// The next card: asks the policy and, for an alternative that is not a paused
// rep, gives it the alternative reason.
recommendation::Recommendation prepare_recommendation(const HistorySummary& history,
                                                      WaitBudget budget,
                                                      std::optional<activity::ActivityKind> paused,
                                                      const recommendation::Recommendation& current,
                                                      bool alternative, bool recommended_mode,
                                                      cli::ActivityArg selection, config::TrainingGoal goal);

// Properties of "recommendation_shown" and "recommendation_accepted".
telemetry::Properties recommendation_shown_properties(const recommendation::Recommendation& rec);
telemetry::Properties recommendation_accepted_properties(activity::ActivityKind kind);

// ---------------------------------------------------------------- activity flow

// The item a retry or a typing preset replays: the counter minus one, not below 0.
std::uint64_t previous_item_index(std::uint64_t item_counter);

// Why a drill that starts now runs: standalone without --wait-aware, else
// optional practice while the agent waits for the user, agent wait while it works.
DrillContext drill_context_for(bool wait_aware, WaitState settled_wait);


// A prepared typing or quiz recommendation may take over the session on
// screen only while the user has not touched it.
bool can_start_prepared_session(activity::ActivityKind kind, cli::ActivityArg selection, bool recorded,
                                bool finished, const activity::ActivityResult& current_result);

}  // namespace kelpyard::pane
