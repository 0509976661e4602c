/*
 * Turns a finished or abandoned drill into a saved result, rewards, a status line and telemetry,
 * then moves the pane on to its next card or session. The free functions hold the decisions and
 * take their inputs as arguments, while the PaneApp methods gather those inputs from the pane's
 * fields and carry out what comes back. A new, switched or retried session goes through
 * replace_session, which resets what belonged to the old one. The flow value ties it together:
 * in_progress while a drill runs, result once one is recorded, recommended while a card is
 * offered. item_counter holds the index for the next item, so the running one is found one below
 * it.
 */
#include "pane/update/flow.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/core.h>

#include "base/json.h"
#include "base/strings.h"
#include "pane/app/app.h"
#include "pane/update/account_jobs.h"
#include "pane/update/chess_window.h"
#include "pane/update/edit.h"
#include "core/progress.h"
#include "stats/store.h"
#include "core/xp.h"

namespace kelpyard::pane {

namespace {

using activity::ActivityKind;
using activity::ActivityResult;


// The value is taken as a percentage already and is not scaled: 96.4 prints as "96%", and a
// missing value prints as "--" rather than as zero.
std::string percent_or_dashes(const std::optional<double>& v) {
  return v ? fmt::format("{:.0f}%", *v) : std::string("--");
}

// The poker modes that may appear in telemetry. A mode outside this list is left out of the event,
// so a new mode goes unreported until it is added here.
constexpr std::array<std::string_view, 7> kPokerModes = {"pot_odds",    "preflop_decision", "board_texture",
                                                         "outs",        "range_read",       "exploit_decision",
                                                         "street_by_street"};
constexpr std::array<std::string_view, 4> kPokerStreets = {"preflop", "flop", "turn", "river"};

// An absent value counts as not listed, so callers may dereference the optional once this has
// returned true.
template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, const std::optional<std::string>& v) {
  return v && std::find(list.begin(), list.end(), *v) != list.end();
}

}  // namespace

// ---------------------------------------------------------------- results

bool is_empty_result(const ActivityResult& r) {
  // Every sign of activity has to be missing. Absent chars or keypresses count as zero, so a
  // single recorded keypress, attempt or answer is enough to make the result a real one.
  return !r.completed && !r.success && r.attempts == 0 && !r.answer_text && r.chars.value_or(0) == 0 &&
         r.keypresses.value_or(0) == 0;
}

// The streak is read from summary, not from stored, because stored has been moved from by then.
// That also makes the replaced summary the source for everything derived after it.
void HistoryState::adopt(HistorySummary stored, std::int64_t now_unix) {
  summary = std::move(stored);
  refresh_progress(now_unix);
  success_streak = summary.success_streak();
}

// The branches are tried in order, so poker gets its own line whether or not it succeeded, and a
// typing sprint that neither succeeded nor completed falls through to the later ones. `streak` is
// the value after this result was counted, as record_result passes it.
std::string result_status_text(const ActivityResult& r, std::uint64_t streak, bool save_failed) {
  std::string text;
  // A result the file did not take earns nothing.
  const std::uint64_t xp_total = save_failed ? 0 : xp::award_for_result(r, streak).total;
  if (r.activity == ActivityKind::Poker) {
    const std::string band =
        r.poker_decision && r.poker_decision->quality_band ? *r.poker_decision->quality_band : std::string("review");
    text = fmt::format("Q {} | +{} XP | Enter/n next | r retry", band, xp_total);
  } else if (r.activity == ActivityKind::Typing && (r.success || r.completed)) {
    text = fmt::format("{:.0f} wpm | raw {:.0f} | acc {} | pace {} | +{} XP | Enter next | r retry",
                       r.wpm.value_or(0.0), r.raw_wpm.value_or(0.0), percent_or_dashes(r.accuracy),
                       percent_or_dashes(r.pace_consistency), xp_total);
  } else if (r.counts_as_success()) {
    // A success without a score of its own is shown as one point, so score 0 reads "Done +1" and
    // score 3 reads "Done +3".
    text = fmt::format("Done +{} | Enter/n", r.score != 0 ? r.score : 1);
  } else {
    text = "Review | Enter/n | answer";
  }
  if (save_failed) text += " | Progress not saved";
  return text;
}

// Works in a fixed order: the guard against a second recording, the idle check, the save, then the
// rewards, which depend on whether the save held. `recorded` is the session's own flag and is
// changed here, so calling again for the same session changes nothing.
RecordOutcome record_result(ResultBook book, bool& recorded, const ActivityResult& result,
                            const RecordOptions& options, const SaveResultFn& save) {
  RecordOutcome out;
  if (recorded) return out;

  // Poker is exempt, so an untouched poker drill is still saved and counted. For the other
  // activities an empty result is marked as recorded but never saved, and the streak stays as it
  // was.
  if (result.activity != ActivityKind::Poker && is_empty_result(result)) {
    recorded = true;
    out.kind = RecordKind::skipped_empty;
    out.status = "Skipped idle drill | Enter/n | Esc quits";
    out.completed_reason = "timeout_skipped";
    out.completed_properties = activity_completed_properties(result, out.completed_reason, book.history.success_streak);
    out.flow = ProductFlow::recommended;
    return out;
  }

  if (result.activity == ActivityKind::Poker) {
    // These run counters are for poker alone and are raised before the save is tried, so they
    // count the attempt whatever the save gives.
    book.history.run_attempts = strings::saturating_add(book.history.run_attempts, 1);
    if (result.counts_as_success()) book.history.run_successes = strings::saturating_add(book.history.run_successes, 1);
  }

  // With no_stats set, save is not called and save_error stays empty, so the result takes the same
  // path below as a saved one and may also be backed up.
  if (!options.no_stats) {
    Status saved = save(result);
    if (!saved) out.save_error = std::move(saved.error());
  }

  if (out.save_error) {
    // Only what the results file holds counts: a result it did not take
    // earns nothing and moves neither the level nor the streak; the figures
    // shown are those that stand.
    ResultRewardSummary standing =
        book.history.summary.reward_for(result, book.history.success_streak, options.track_id, options.track_label);
    // The level comes from the total before this result, since the summary has not been given it.
    // Progress is a fraction, so 0.42 becomes 42 percent.
    const xp::LevelProgress level = xp::level_progress_for_xp(book.history.summary.total_xp());
    standing.xp = 0;
    standing.level = level.level;
    standing.level_percent = percent_byte(level.progress * 100.0);
    standing.rank_label = rank_label_for_tier(level.tier);
    // Copying the before values over the after values makes the reward show no movement in either
    // the track or the pack.
    standing.track_after = standing.track_before;
    standing.track_trend = TrackTrend::not_measured;
    standing.pack_after = standing.pack_before;
    book.result_reward = standing;
  } else {
    // The order matters: the streak moves first so that the reward is worked out with this result
    // included in it, and the summary takes the result only after reward_for has compared against
    // the earlier history. A streak of 3 becomes 4, or 0 when the result does not count for it.
    book.history.success_streak = result.counts_for_streak() ? strings::saturating_add(book.history.success_streak, 1) : 0;
    book.result_reward =
        book.history.summary.reward_for(result, book.history.success_streak, options.track_id, options.track_label);
    // No stats kept (--no-stats) still counts in this run's progress.
    book.history.summary.add(result);
    book.history.refresh_progress(options.now_unix.value_or(time::now_unix()));
  }
  // Set after a failed save too, so the same session is not offered to the file a second time.
  recorded = true;

  out.kind = RecordKind::recorded;
  out.flow = ProductFlow::result;
  out.xp = book.result_reward->xp;
  out.status = result_status_text(result, book.history.success_streak, out.save_error.has_value());
  out.completed_reason = "completed";
  out.completed_properties = activity_completed_properties(result, out.completed_reason, book.history.success_streak);
  out.may_back_up = !out.save_error;
  return out;
}

// ---------------------------------------------------------------- telemetry

std::string_view activity_arg_name(cli::ActivityArg a) {
  switch (a) {
    case cli::ActivityArg::Typing: return "typing";
    case cli::ActivityArg::Quiz: return "quiz";
    case cli::ActivityArg::Chess: return "chess";
    case cli::ActivityArg::Poker: return "poker";
    case cli::ActivityArg::Recommended: break;
  }
  return "recommended";
}

// Gives nothing for a local-only result, which keeps the event from being sent at all. The
// activity named is the user's selection, so it can read "recommended" where the completed event
// names a concrete kind.
std::optional<json::Value> activity_started_properties(const ActivityResult& running_result,
                                                       cli::ActivityArg selection, std::string_view source,
                                                       DrillContext drill_context, PaneScreen screen,
                                                       ProductFlow flow) {
  if (running_result.local_only) return std::nullopt;
  json::Value p = json::Value::object();
  p["activity"] = activity_arg_name(selection);
  p["source"] = source;
  p["drill_context"] = to_string(drill_context);
  p["screen"] = to_string(screen);
  p["product_flow"] = to_string(flow);
  return p;
}

std::optional<json::Value> activity_completed_properties(const ActivityResult& r, std::string_view reason,
                                                         std::uint64_t streak) {
  if (r.local_only) return std::nullopt;
  const bool success = r.counts_as_success();
  json::Value p = json::Value::object();
  p["activity"] = activity::to_string(r.activity);
  p["success"] = success;
  constexpr auto kMaxI64 = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  // The duration is wider than 64 bits, so it is capped before the cast; otherwise a huge value
  // could come out negative or wrapped.
  p["duration_ms"] = static_cast<std::int64_t>(std::min(r.duration_ms, kMaxI64));
  if (r.activity == ActivityKind::Poker && r.poker_decision) {
    // Mode and street are sent only when they match a known name. Other text is dropped rather
    // than passed on.
    if (one_of(kPokerModes, r.poker_decision->mode)) p["mode"] = *r.poker_decision->mode;
    if (one_of(kPokerStreets, r.poker_decision->street)) p["street"] = *r.poker_decision->street;
  }
  p["completed"] = r.completed;
  // A result without a score is reported as 1 for a success and 0 otherwise, so a success never
  // shows a score of 0.
  p["score"] = r.score != 0 ? r.score : (success ? 1 : 0);
  p["streak"] = streak;
  p["reason"] = reason;
  return p;
}

std::optional<time::MonoInstant> completion_deadline(PaneScreen screen, ProductFlow flow, bool typing_or_quiz,
                                                     config::CompletionAction action, std::uint64_t delay_ms,
                                                     time::MonoInstant now) {
  // A deadline exists only for a typing or quiz result that is on the activity screen, and only
  // when the configured action does something by itself. In every other case the result waits for
  // a key.
  if (screen != PaneScreen::activity || flow != ProductFlow::result || !typing_or_quiz ||
      action == config::CompletionAction::ShowResult)
    return std::nullopt;
  // A delay beyond the clock's range never fires.
  constexpr std::uint64_t kMaxMs =
      static_cast<std::uint64_t>(std::numeric_limits<time::MonoClock::rep>::max() / 1'000'000 / 2);
  // The cap is applied before the signed cast, so an enormous delay cannot turn negative and fire
  // at once. A delay of 1500 gives a deadline one and a half seconds after `now`.
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(delay_ms, kMaxMs)));
}

// ---------------------------------------------------------------- recommendations

ActivityKind selection_kind(cli::ActivityArg selection) {
  // Recommended has no kind of its own and maps to Typing. Callers that must tell the two apart
  // have to test for Recommended first.
  switch (selection) {
    case cli::ActivityArg::Quiz: return ActivityKind::Quiz;
    case cli::ActivityArg::Chess: return ActivityKind::Chess;
    case cli::ActivityArg::Poker: return ActivityKind::Poker;
    case cli::ActivityArg::Typing:
    case cli::ActivityArg::Recommended: break;
  }
  return ActivityKind::Typing;
}

// Cycles typing to quiz to chess and back to typing. Poker is never proposed as the alternative,
// and from poker the next is typing.
ActivityKind alternative_activity(ActivityKind current) {
  switch (current) {
    case ActivityKind::Typing: return ActivityKind::Quiz;
    case ActivityKind::Quiz: return ActivityKind::Chess;
    case ActivityKind::Chess:
    case ActivityKind::Poker: break;
  }
  return ActivityKind::Typing;
}

// Balanced gives no preference, so the recommender receives an empty goal rather than a default
// activity.
std::optional<ActivityKind> goal_activity(config::TrainingGoal goal) {
  switch (goal) {
    case config::TrainingGoal::Focus: return ActivityKind::Typing;
    case config::TrainingGoal::DeveloperKnowledge: return ActivityKind::Quiz;
    case config::TrainingGoal::Balanced: break;
  }
  return std::nullopt;
}

// In recommended mode nothing is pinned and the recommender is free to choose; otherwise the
// user's selection is handed over as the pinned kind.
std::optional<ActivityKind> pinned_activity(bool recommended_mode, cli::ActivityArg selection) {
  if (recommended_mode) return std::nullopt;
  return selection_kind(selection);
}

// Gathers everything the recommender reads into one value. The records are copied out of the
// history, so the input does not depend on the history staying unchanged.
recommendation::RecommendationInput recommendation_input(const HistorySummary& history, WaitBudget budget,
                                                         std::optional<ActivityKind> paused,
                                                         std::optional<ActivityKind> pinned,
                                                         config::TrainingGoal goal) {
  recommendation::RecommendationInput in;
  const auto recent = history.recent();
  in.records.assign(recent.begin(), recent.end());
  in.current_streak = history.success_streak();
  in.wait_budget_seconds = budget.seconds;
  in.wait_samples = budget.samples;
  in.paused_activity = paused;
  in.selected_activity = pinned;
  in.goal_activity = goal_activity(goal);
  return in;
}

recommendation::Recommendation prepare_recommendation(const HistorySummary& history, WaitBudget budget,
                                                      std::optional<ActivityKind> paused,
                                                      const recommendation::Recommendation& current,
                                                      bool alternative, bool recommended_mode,
                                                      cli::ActivityArg selection, config::TrainingGoal goal) {
  // Asking for an alternative overrides the user's own selection for this card: with a quiz card
  // showing, chess is pinned even if typing is the chosen activity.
  const std::optional<ActivityKind> pinned = alternative ? std::optional(alternative_activity(current.activity))
                                                         : pinned_activity(recommended_mode, selection);
  recommendation::Recommendation rec =
      recommendation::recommend(recommendation_input(history, budget, paused, pinned, goal));
  // A paused drill keeps the reason the recommender gave it, since that card offers to continue
  // something and is not simply another choice.
  if (alternative && !rec.paused_rep) rec.reason = std::string(kAlternativeReason);
  return rec;
}

json::Value recommendation_shown_properties(const recommendation::Recommendation& rec) {
  json::Value p = json::Value::object();
  p["activity"] = activity::to_string(rec.activity);
  p["reason"] = rec.reason;
  return p;
}

json::Value recommendation_accepted_properties(ActivityKind kind) {
  json::Value p = json::Value::object();
  p["activity"] = activity::to_string(kind);
  return p;
}

// ---------------------------------------------------------------- activity flow

std::uint64_t previous_item_index(std::uint64_t item_counter) { return item_counter == 0 ? 0 : item_counter - 1; }

// Without wait awareness the drill is standalone whatever the wait state says. With it, a wait
// that needs approval or has gone idle makes practice optional, and any other state counts as
// waiting for the agent.
DrillContext drill_context_for(bool wait_aware, WaitState settled_wait) {
  if (!wait_aware) return DrillContext::standalone;
  if (settled_wait == WaitState::approval_needed || settled_wait == WaitState::idle)
    return DrillContext::optional_practice;
  return DrillContext::agent_wait;
}

bool can_start_prepared_session(ActivityKind kind, cli::ActivityArg selection, bool recorded, bool finished,
                                const ActivityResult& current_result) {
  if (kind != ActivityKind::Typing && kind != ActivityKind::Quiz) return false;
  // Recommended must be refused by name, because selection_kind would turn it into Typing and let
  // it match a typing card.
  if (selection == cli::ActivityArg::Recommended || selection_kind(selection) != kind) return false;
  if (recorded || finished) return false;
  return is_empty_result(current_result);
}

// ---------------------------------------------------------------- PaneApp

namespace {

// The result the running session would give now.
std::optional<ActivityResult> running_result(const ActivitySession& s, time::MonoInstant now) {
  // Each accessor yields a pointer only when the session is of that kind, so the first match
  // decides. Empty means there is no session that can give a result.
  if (const auto* t = s.typing()) return t->result(t->finished(), now, activity::now_unix());
  if (const auto* q = s.quiz()) return q->result(now, activity::now_unix());
  if (const auto* c = s.chess()) return c->result();
  if (const auto* p = s.poker()) return p->activity_result(now, activity::now_unix());
  return std::nullopt;
}

WaitState settled_state(WaitClass wait_class) {
  if (wait_class == WaitClass::approval) return WaitState::approval_needed;
  if (wait_class == WaitClass::idle) return WaitState::idle;
  return WaitState::active;
}

cli::ActivityArg arg_for(ActivityKind k) {
  switch (k) {
    case ActivityKind::Quiz: return cli::ActivityArg::Quiz;
    case ActivityKind::Chess: return cli::ActivityArg::Chess;
    case ActivityKind::Poker: return cli::ActivityArg::Poker;
    case ActivityKind::Typing: break;
  }
  return cli::ActivityArg::Typing;
}

WaitBudget budget_of(const PaneApp& app) {
  return WaitBudget{app.state().history.wait_budget.first, app.state().history.wait_budget.second};
}

// Applies the wait-pause mark to a running typing sprint or quiz and clears it.
void resume_paused_clock(PaneApp& app, time::MonoInstant now) {
  // The mark is copied before it is cleared, and is cleared even when the session has no clock to
  // shift. A mark set at 100 s and resumed at 130 s moves the clock by 30 s. Poker drills are
  // shifted as well; chess is not.
  const auto mark = app.state().wait_paused_at;
  edit(app).wait_paused_at.reset();
  if (!mark) return;
  const auto paused = now - *mark;
  if (auto* t = edit(app).session.typing()) t->pause_for(paused, now);
  if (auto* q = edit(app).session.quiz()) q->pause_for(paused, now);
  if (auto* p = edit(app).session.poker()) p->pause_for(paused, now);
}

// The shared steps of every session replacement. Returns false (and says why
// in the status line) when the session could not be built; the running one stays.
// A retried sprint keeps its prompt (`refit_typing` false); every other new
// typing rep is fitted and remembered as shown.
bool replace_session(PaneApp& app, cli::ActivityArg kind, std::uint64_t index, bool set_context,
                     std::optional<std::string_view> source, std::optional<ActivitySession> prebuilt = {},
                     bool refit_typing = true) {
  // A finished and recorded Lichess game is retired here; an unfinished one
  // keeps its record for the next Lichess session.
  app.reset_lichess_retry_state();
  edit(app).overlay_opened_at.reset();
  edit(app).wait_paused_at.reset();
  edit(app).local_bot_rx.reset();
  if (prebuilt) {
    // A prebuilt session skips the build, which is the only step that can fail, so callers passing
    // one need not handle a refusal.
    edit(app).session = std::move(*prebuilt);
  } else {
    auto built = build_session(kind, index, app.content(), app.state().poker_options, app.chess_options());
    if (!built) {
      edit(app).status = built.error().to_string();
      return false;
    }
    edit(app).session = std::move(*built);
  }
  // Fitting needs the new session already in place, and runs before the status is taken from it.
  if (auto* t = edit(app).session.typing(); t && refit_typing)
    fit_untouched_typing_prompt(*t, app.state().typing_prompts, index, app.state().args.max_seconds,
                                edit(app).recent_typing_texts, false);
  edit(app).status = app.state().session.active_status();
  edit(app).flow = ProductFlow::in_progress;
  edit(app).result_reward.reset();
  edit(app).session_started_at = time::mono_now();
  // Retries pass false here, so a repeated drill keeps the context its first attempt was given
  // even if the agent's wait has changed since.
  if (set_context)
    edit(app).drill_context = drill_context_for(app.state().args.wait_aware, settled_state(app.state().settled_wait));
  // Comes last because the event reads the flow and drill context set above. A caller that still
  // has a screen to set passes no source and sends the event itself.
  if (source) app.record_activity_started(*source);
  return true;
}

}  // namespace

void PaneApp::record_result() { record_result(time::mono_now()); }

// Takes the running session's result, lets the free record_result decide, then applies the outcome
// to the pane. `now` serves both the result and the completion deadline, so the delay counts from
// the moment the result was taken.
void PaneApp::record_result(time::MonoInstant now) {
  if (session.result_recorded()) return;
  const std::optional<ActivityResult> result = running_result(session, now);
  if (!result) return;

  ResultBook book{history, result_reward};
  RecordOptions options;
  options.no_stats = args.no_stats;
  options.track_id = recommendation.skill_id;
  options.track_label = recommendation.skill_label;
  RecordOutcome out = pane::record_result(book, session.result_recorded(), *result, options,
                                         [this](const ActivityResult& r) { return backend.append_result(r); });
  if (out.kind == RecordKind::already_recorded) return;
  // A sprint stored before its end shows the stored figures from now on.
  if (auto* t = session.typing()) t->stop_clock(now);

  status = out.status;
  if (!result->local_only)
    if (auto poker = telemetry::poker_completion_properties(*result, poker_profile_source(args)))
      (void)backend.record_telemetry("poker_activity_completed", std::move(*poker));
  if (out.completed_properties)
    (void)backend.record_telemetry("activity_completed", std::move(*out.completed_properties));
  // An idle drill goes straight back to a card, with no result screen, no deadline and no backup.
  // The status set above stays and explains the skip.
  if (out.kind == RecordKind::skipped_empty) {
    prepare_recommendation(std::nullopt, false);
    flow = ProductFlow::recommended;
    return;
  }
  flow = ProductFlow::result;
  const ActivityKind kind = session.kind();
  completion_deadline =
      pane::completion_deadline(screen, flow, kind == ActivityKind::Typing || kind == ActivityKind::Quiz,
                                config().completion_action, config().completion_delay_ms, now);
  // Cloud backup of a saved result (or one kept out of the file by --no-stats).
  if (out.may_back_up && config().supabase_mode == config::SupabaseMode::Sync) {
    enqueue_cloud_result(*this, *result);
    sync_pending_cloud_result(*this);
  }
}

// Reads the pane's fields as they stand, so activity, drill context, screen and flow must be set
// before the call if the event is to carry the new values.
void PaneApp::record_activity_started(std::string_view source) {
  const ActivityResult result = running_result(session, time::mono_now()).value_or(ActivityResult{});
  if (auto props = activity_started_properties(result, activity, source, drill_context, screen, flow))
    (void)backend.record_telemetry("activity_started", std::move(*props));
}

void PaneApp::record_activity_completed(const ActivityResult& result, std::string_view reason) {
  if (!result.local_only)
    if (auto poker = telemetry::poker_completion_properties(result, poker_profile_source(args)))
      (void)backend.record_telemetry("poker_activity_completed", std::move(*poker));
  if (auto props = activity_completed_properties(result, reason, history.success_streak))
    (void)backend.record_telemetry("activity_completed", std::move(*props));
}

void PaneApp::apply_history(HistorySummary stored) { history.adopt(std::move(stored), time::now_unix()); }

void PaneApp::start_next() {
  overlay_opened_at.reset();
  completion_deadline.reset();
  const ActivityKind kind = session.kind();
  // After a typing or quiz result the next step is a card, not another drill. Chess, poker and
  // drills that are still running go directly to a new session.
  if (flow == ProductFlow::result && (kind == ActivityKind::Typing || kind == ActivityKind::Quiz)) {
    prepare_recommendation(std::nullopt, false);
    flow = ProductFlow::recommended;
    return;
  }
  // The counter moves only when the session was really replaced, so a failed build does not use up
  // an item.
  if (replace_session(*this, activity, item_counter, true, "next")) item_counter = strings::saturating_add(item_counter, 1);
}

void PaneApp::switch_activity(cli::ActivityArg kind) {
  // The full-screen child runs chess alone. Refusing here, before any field is touched, leaves its
  // game as it was.
  if (chess_window.is_child && kind != cli::ActivityArg::Chess) {
    status = "Fullscreen chess is chess-only | Esc returns";
    return;
  }
  const cli::ActivityArg previous = activity;
  activity = kind;
  // Keeps the card's data in step with the chosen kind. It overwrites `recommendation`, so a
  // caller that still needs the old card's values must copy them first.
  update_recommendation_for_activity(kind);
  if (!replace_session(*this, kind, item_counter, true, std::nullopt)) return;
  item_counter = strings::saturating_add(item_counter, 1);
  screen = PaneScreen::activity;
  if (backend.local_files) {
    // The switch stands even when the preference cannot be written.
    (void)backend.update_config([kind](config::KelpyardConfig& cfg) -> Status {
      cfg.last_activity = kind;
      return {};
    });
  }
  json::Value props = json::Value::object();
  props["activity_from"] = activity_arg_name(previous);
  props["activity_to"] = activity_arg_name(kind);
  (void)backend.record_telemetry("activity_switched", std::move(props));
  // Sent only now because the screen is set after the replacement, and the event reports it.
  record_activity_started("switch");
}

void PaneApp::retry_current_activity() {
  completion_deadline.reset();
  if (session.poker()) {
    // A poker drill is replayed in place as the next attempt of its lineage.
    ActivitySession same = std::move(session);
    same.poker()->retry();
    // The flag has to be cleared, or record_result would take the new attempt for one already
    // stored and return at once.
    same.poker()->result_recorded = false;
    replace_session(*this, activity, previous_item_index(item_counter), false, "retry", std::move(same));
    return;
  }
  if (const auto* t = session.typing()) {
    // The same prompt again: choosing anew would pass it over as just shown.
    ActivitySession same{typing::TypingSession(typing::TypingPrompt{t->prompt_id, t->prompt_text, t->difficulty})};
    // The prompt was copied into a fresh session beforehand, since `t` points into the session
    // being replaced. The final false stops replace_session from fitting another prompt over it.
    replace_session(*this, activity, previous_item_index(item_counter), false, "retry", std::move(same), false);
    return;
  }
  // Builds again from the running item's index: with the counter at 5 the item on screen came from
  // 4. The counter is not advanced by a retry.
  replace_session(*this, activity, previous_item_index(item_counter), false, "retry");
}

void PaneApp::apply_typing_preset(std::uint64_t seconds) {
  args.max_seconds = seconds;
  activity = cli::ActivityArg::Typing;
  update_recommendation_for_activity(cli::ActivityArg::Typing);
  // Must follow the update above, which replaces the whole recommendation and with it any expected
  // length.
  recommendation.expected_seconds = seconds;
  // A preset changes the length of the rep on screen, so its prompt gives way
  // to the new choice rather than counting as a recent one.
  if (const auto* t = session.typing(); t && t->input().empty() && t->events.empty() && !t->finished() &&
                                         !recent_typing_texts.empty() && recent_typing_texts.back() == t->prompt_text)
    recent_typing_texts.pop_back();
  // Taken after the untouched prompt has been removed, so that prompt is not held against the new
  // choice.
  const std::vector<std::string> recent(recent_typing_texts.begin(), recent_typing_texts.end());
  const typing::TypingPrompt prompt =
      typing::prompt_from_deck_for_target_duration(typing_prompts, previous_item_index(item_counter), seconds, recent);
  ActivitySession fresh{typing::TypingSession(prompt)};
  replace_session(*this, cli::ActivityArg::Typing, previous_item_index(item_counter), true, "typing_preset",
                  std::move(fresh));
}

// Passes the live session's state to the free function; a session that gives no result is judged
// by a default one.
bool PaneApp::can_start_prepared_session(ActivityKind kind) const {
  return pane::can_start_prepared_session(kind, activity, session.result_recorded(), session.finished(),
                                          running_result(session, time::mono_now()).value_or(ActivityResult{}));
}

// Picks a new card and drops the old reward and deadline, so a pending deadline cannot act on the
// card. It does not change flow; callers set that to recommended themselves.
void PaneApp::prepare_recommendation(std::optional<ActivityKind> paused, bool alternative) {
  completion_deadline.reset();
  // The old recommendation is read as `current` before the assignment replaces it, which is how an
  // alternative knows what to move on from.
  recommendation = pane::prepare_recommendation(history.summary, budget_of(*this), paused, recommendation, alternative,
                                                recommended_mode, activity, config().training_goal);
  result_reward.reset();
  screen = PaneScreen::activity;
  (void)backend.record_telemetry("recommendation_shown", recommendation_shown_properties(recommendation));
}

void PaneApp::update_recommendation_for_activity(cli::ActivityArg kind) {
  recommendation = recommendation::recommend(recommendation_input(history.summary, budget_of(*this), std::nullopt,
                                                                  selection_kind(kind), config().training_goal));
}

void PaneApp::show_another_recommendation() {
  // Ends the wait pause first, so the time spent waiting is not charged to the running drill.
  resume_paused_clock(*this, time::mono_now());
  clear_chess_child_return_notice(*this);
  prepare_recommendation(std::nullopt, true);
  flow = ProductFlow::recommended;
}

void PaneApp::accept_recommendation() { accept_recommendation(time::mono_now(), nullptr); }

void PaneApp::accept_recommendation(time::MonoInstant now) { accept_recommendation(now, nullptr); }

// Lets the caller decide where chess opens. The overloads without a callback pass null, and chess
// then starts in the pane.
void PaneApp::accept_recommendation(const std::function<void(PaneApp&, cli::ChessModeArg)>& select_chess_target) {
  accept_recommendation(time::mono_now(), select_chess_target);
}

void PaneApp::accept_recommendation(time::MonoInstant now,
                                    const std::function<void(PaneApp&, cli::ChessModeArg)>& select_chess_target) {
  clear_chess_child_return_notice(*this);
  drill_context = drill_context_for(args.wait_aware, settled_state(settled_wait));
  session_started_at = now;
  // Copied because switch_activity recalculates the recommendation, and the kind is still needed
  // afterwards for the refit and the telemetry.
  const ActivityKind k = recommendation.activity;
  // The card's promise: switching below refreshes the recommendation, but the
  // drill is fitted to the duration the accepted card showed.
  const std::uint64_t card_seconds = recommendation.expected_seconds;
  const bool paused_rep = recommendation.paused_rep;
  // Continues the session already in place instead of building one, so its prompt, question and
  // input survive. Used both for a paused drill and for a prepared one nobody has touched.
  auto take_over = [&](std::string_view source) {
    resume_paused_clock(*this, now);
    screen = PaneScreen::activity;
    status = session.active_status();
    result_reward.reset();
    record_activity_started(source);
  };
  // A paused drill can be resumed only if it is the kind now selected. Otherwise the session in
  // place is not the one the card means, and the branches below deal with it.
  if (paused_rep && k == selection_kind(activity)) {
    take_over("resume");
  } else if (k != ActivityKind::Chess) {
    if (can_start_prepared_session(k)) {
      // The untouched drill may have been built long before, while the card
      // was up; an accepted card starts it live, its clock from now. (A
      // typing sprint's clock starts at its first key anyway.)
      if (auto* q = session.quiz()) q->shown_at = now;
      take_over("recommendation");
    } else {
      // The pause is settled before the switch because replace_session clears the mark; afterwards
      // its length would be lost.
      resume_paused_clock(*this, now);
      switch_activity(arg_for(k));
    }
  } else {
    // The card names chess: the pane's own (a mate puzzle, or the local bot
    // of --chess-mode bot), never the Lichess game of its own entry.
    resume_paused_clock(*this, now);
    if (select_chess_target) {
      select_chess_target(*this, card_chess_mode);
    } else {
      args.chess_mode = card_chess_mode;
      switch_activity(cli::ActivityArg::Chess);
    }
    // The chess window took over: the flow stays until it returns.
    if (chess_window.child) {
      (void)backend.record_telemetry("recommendation_accepted", recommendation_accepted_properties(k));
      return;
    }
  }
  if (k == ActivityKind::Typing || k == ActivityKind::Quiz) {
    // The length is set after any switch, whose own fitting used the previous max_seconds. The
    // prompt is therefore fitted once more to the card: a 60 second card gets a 60 second target.
    // A paused sprint is left out so its text does not change under the user.
    args.max_seconds = card_seconds;
    if (k == ActivityKind::Typing && !paused_rep) {
      if (auto* t = session.typing())
        fit_untouched_typing_prompt(*t, typing_prompts, previous_item_index(item_counter), args.max_seconds,
                                    recent_typing_texts, true);
    }
  }
  // Reached by every path except the one where a chess window took over, including a resumed
  // drill, which does not go through replace_session.
  flow = ProductFlow::in_progress;
  (void)backend.record_telemetry("recommendation_accepted", recommendation_accepted_properties(k));
}

}  // namespace kelpyard::pane
