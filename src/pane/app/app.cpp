/*
 * Builds a pane's starting state from parsed arguments, environment switches and the backend's
 * configuration, and hands back a ready PaneApp or the first error. Helper functions each fill one
 * part of a shared PaneState, and PaneApp::new_with_backend runs them in a fixed order: defaults,
 * history and recommendation, content, session, smoke preload, clocks and layout, then backend
 * work and telemetry. The order matters because later steps read what earlier ones stored, such as
 * the resolved activity, the item index and app.args. Empty content lists and unloadable poker
 * profiles stop the start before a session is built, while telemetry results are ignored.
 */
#include "pane/app/app.h"

#include <fmt/core.h>

#include "poker/drill.h"
#include "poker/profiles/command.h"
#include "poker/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/json.h"
#include "base/unicode.h"
#include "pane/platform/env.h"
#include "pane/app/keymap.h"
#include "pane/app/smoke_preload.h"
#include "pane/app/wait.h"
#include "core/progress.h"
#include "stats/store.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "drills/typing.h"

namespace kelpyard::pane {

namespace {

// Recommended maps to nullopt, which tells the recommender that no particular activity was
// selected.
std::optional<activity::ActivityKind> kind_of(cli::ActivityArg a) {
  switch (a) {
    case cli::ActivityArg::Typing: return activity::ActivityKind::Typing;
    case cli::ActivityArg::Quiz: return activity::ActivityKind::Quiz;
    case cli::ActivityArg::Chess: return activity::ActivityKind::Chess;
    case cli::ActivityArg::Poker: return activity::ActivityKind::Poker;
    case cli::ActivityArg::Recommended: break;
  }
  return std::nullopt;
}

// Turns the recommender's choice back into an argument value; the result is never Recommended, so
// a resolved activity always names something playable.
cli::ActivityArg arg_of(activity::ActivityKind k) {
  switch (k) {
    case activity::ActivityKind::Typing: return cli::ActivityArg::Typing;
    case activity::ActivityKind::Quiz: return cli::ActivityArg::Quiz;
    case activity::ActivityKind::Chess: return cli::ActivityArg::Chess;
    case activity::ActivityKind::Poker: return cli::ActivityArg::Poker;
  }
  // Reached only if k holds a value outside the enumerators, since every case above returns.
  return cli::ActivityArg::Typing;
}

std::string_view activity_name(cli::ActivityArg a) {
  switch (a) {
    case cli::ActivityArg::Typing: return "typing";
    case cli::ActivityArg::Quiz: return "quiz";
    case cli::ActivityArg::Chess: return "chess";
    case cli::ActivityArg::Poker: return "poker";
    case cli::ActivityArg::Recommended: return "recommended";
  }
  return "typing";
}

// Unsigned decimal with an optional leading "+", nothing else, no overflow.
std::optional<uint64_t> parse_index(const char* text) {
  // std::getenv gives null for an unset variable, so callers can pass its result straight in.
  if (!text) return std::nullopt;
  std::string_view s(text);
  // std::from_chars does not accept a plus sign, so one is dropped here. "+7" gives 7, while "+"
  // alone, "++7" and "-1" give nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end-pointer check refuses trailing text: "12x" parses as 12 but stops before the x, so it
  // is rejected.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

uint64_t unix_now() {
  // A clock set before 1970 counts as 0; a plain cast would turn -1 into the largest uint64_t.
  int64_t t = time::now_unix();
  return t < 0 ? 0 : uint64_t(t);
}

// Out-of-range levels are pulled to the nearest bound rather than refused: 0 becomes 1 and 9
// becomes 8.
uint8_t level_1_to_8(uint8_t level) { return std::clamp<uint8_t>(level, 1, 8); }

// Refuses an empty content list up front, so no later step indexes it modulo zero.
Status require_items(size_t count, std::string_view what) {
  if (count == 0) return failf("no {} to play: the content list is empty", what);
  return {};
}

// The demo progress figures of a typing-demo smoke render.
ProgressContext demo_progress_context() {
  ProgressContext c;
  c.rank_label = "Yard Gold I";
  c.weakest_track_label = "Accuracy";
  c.level = 12;
  c.total_xp = 18450;
  c.level_floor_xp = 2450;
  c.next_level_xp = 3200;
  c.xp_into_level = 2450;
  c.today_results = 2;
  c.daily_goal_results = 3;
  c.daily_goal_xp = 210;
  c.day_streak = 15;
  c.best_day_streak = 27;
  c.longest_day_streak = 54;
  c.today_by_activity = {6, 1, 4, 2};
  c.today_xp_by_activity = {320, 250, 480, 180};
  c.today_minutes = 38;
  c.level_percent = 64;
  return c;
}

// Puts a smoke render's typed input into the session and, for the demo, stretches the time limit.
// It needs app.args and app.session already in place, because it reads and changes both.
void prepare_smoke(PaneState& app) {
  const bool demo = app.switches.smoke_typing_demo;
  const bool combined = app.switches.smoke_combined;
  const auto elapsed = smoke_typing_elapsed();
  // typing() is null when the session runs another activity, and then there is no prompt to
  // preload.
  if (auto* t = app.session.typing()) {
    SmokeTypingPreload p = smoke_typing_preload(t->prompt_text, std::getenv("KELPYARD_SMOKE_TYPED"), demo, combined);
    // The prompt is replaced before the input goes in, so the preloaded keys are applied to the
    // text they were prepared for.
    t->prompt_text = std::move(p.prompt_text);
    if (p.typed)
      t->preload_input_for_render_with_history(*p.typed, std::chrono::duration_cast<typing::Duration>(elapsed),
                                               p.wrong_keys, p.retypes);
  }
  if (demo) {
    uint64_t secs = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    // The limit must reach at least 90 seconds past the preloaded elapsed time: 30 elapsed seconds
    // raise a 60-second limit to 120, and a limit of 300 stays. The comparison saturates the sum,
    // which would otherwise wrap to a tiny number.
    uint64_t floor = secs > std::numeric_limits<uint64_t>::max() - 90 ? std::numeric_limits<uint64_t>::max()
                                                                       : secs + 90;
    app.args.max_seconds = std::max(app.args.max_seconds, floor);
  }
}

}  // namespace

// Derives the options from args on each call, so app.args must be set before this is used to build
// a session.
ChessOptions PaneState::chess_options() const {
  ChessOptions o;
  o.mode = args.chess_mode;
  o.pieces = args.chess_pieces;
  // Smoke runs replace only Auto; pieces chosen explicitly or through the configuration are kept.
  if (o.pieces == cli::ChessPiecesArg::Auto && args.smoke) o.pieces = cli::ChessPiecesArg::Ascii;
  o.lichess_color = args.lichess_color;
  o.lichess_level = level_1_to_8(args.lichess_level);
  o.bot_level = level_1_to_8(args.bot_level);
  return o;
}

PaneStartEnv PaneStartEnv::from_process() {
  PaneStartEnv start;
  start.switches = view_switches_from_env();
  const char* child = std::getenv("KELPYARD_CHESS_CHILD");
  // Only the exact value "1" marks a chess child; "true", "01" or an empty value do not.
  start.chess_child = child && std::string_view(child) == "1";
  start.item_index = parse_index(std::getenv("KELPYARD_E2E_ITEM_INDEX"));
  start.tmux_toggle_key = keymap::configured_tmux_toggle_key();
  start.tmux_control_entry = keymap::configured_tmux_control_entry();
  return start;
}

Result<PaneApp> PaneApp::new_with_backend(cli::PaneArgs args, backend::BackendServices backend) {
  return new_with_backend(std::move(args), std::move(backend), PaneStartEnv::from_process());
}

namespace {

// The configuration's defaults for what the command line left unset, and the
// chess window's marker.
void apply_start_defaults(PaneState& app, cli::PaneArgs& args, const config::KelpyardConfig& cfg,
                          const PaneStartEnv& start) {
  // The full-screen chess window runs the same program with this marker.
  if (start.chess_child) {
    // These override whatever the command line asked for. Setting Chess first also keeps the
    // configured default activity below from applying, since that one replaces only Typing.
    args.activity = cli::ActivityArg::Chess;
    args.start_screen = cli::PaneStartArg::Activity;
    app.chess_window.is_child = true;
  }

  // Typing may be a default or a deliberate choice, so the configured activity applies only if
  // nothing points to typing: no prompt, no deck file and no --activity flag. With a default of
  // Quiz, a bare start opens the quiz, while "--activity typing" stays on typing.
  if (args.activity == cli::ActivityArg::Typing && !args.prompt && !args.deck_file &&
      cfg.default_activity != cli::ActivityArg::Typing && !config::cli_flag_present("--activity"))
    args.activity = cfg.default_activity;
  if (args.chess_pieces == cli::ChessPiecesArg::Auto && cfg.chess_pieces != cli::ChessPiecesArg::Auto &&
      !config::cli_flag_present("--chess-pieces"))
    args.chess_pieces = cfg.chess_pieces;
  if (args.poker_profile_file) {
    // A profile file takes precedence over a table id, so the id is cleared and the configured
    // default is not filled in either.
    args.poker_table.reset();
  } else if (!args.poker_table) {
    args.poker_table = cfg.default_poker_table;
  }
  // The configured mode applies with a profile file too, unlike the configured table.
  if (!args.poker_mode) args.poker_mode = cfg.default_poker_mode;
}

// The folded history, the wait budget and the recommendation made from them.
void recommend_from_history(PaneState& app, const cli::PaneArgs& args, const config::KelpyardConfig& cfg,
                            const backend::BackendServices& backend) {
  // One streaming pass over the results file; the records are folded, never kept.
  if (backend.local_files) {
    // A failed read is not an error: the summary keeps its initial state and the pane still
    // starts.
    if (auto read = HistorySummary::from_store()) app.history.summary = std::move(*read);
  }
  // A limit of 0 seconds is passed on as 1, so the budget is never asked for with an empty limit.
  app.history.wait_budget = backend.recommendation_wait_budget(std::max<uint64_t>(args.max_seconds, 1));

  recommendation::RecommendationInput input;
  const auto recent = app.history.summary.recent();
  input.records.assign(recent.begin(), recent.end());
  input.current_streak = app.history.summary.success_streak();
  input.wait_budget_seconds = app.history.wait_budget.first;
  input.wait_samples = app.history.wait_budget.second;
  // Unset when the argument is Recommended, which leaves the choice to the recommender.
  input.selected_activity = kind_of(args.activity);
  // Only these two goals point to an activity; with any other goal, goal_activity stays unset.
  if (cfg.training_goal == config::TrainingGoal::Focus) input.goal_activity = activity::ActivityKind::Typing;
  if (cfg.training_goal == config::TrainingGoal::DeveloperKnowledge)
    input.goal_activity = activity::ActivityKind::Quiz;
  app.recommendation = recommendation::recommend(input);
}

// The typing prompts, quiz questions and chess puzzles; each list must hold an item.
Status load_content_lists(PaneState& app, const cli::PaneArgs& args, backend::BackendServices& backend) {
  // KY_TRY returns the error to the caller at once, so a failed load leaves the later lists
  // unfilled and the start is abandoned.
  app.typing_prompts = KY_TRY(backend.typing_prompts(args));
  app.quiz_questions = KY_TRY(backend.quiz_questions(args));
  if (args.chess_file)
    app.mate_puzzles = KY_TRY(chess_puzzle::load_puzzle_pack(*args.chess_file));
  else
    app.mate_puzzles = chess_puzzle::mate_puzzles();
  // Every list can be played later through the browser, so each must hold an item.
  KY_TRY_VOID(require_items(app.typing_prompts.size(), "typing prompts"));
  KY_TRY_VOID(require_items(app.quiz_questions.size(), "quiz questions"));
  KY_TRY_VOID(require_items(app.mate_puzzles.size(), "chess puzzles"));
  return {};
}

// The poker table profile and the catalog of tables; a profile that fails to load is reported.
Status load_poker_profiles(PaneState& app, const cli::PaneArgs& args, backend::BackendServices& backend) {
  // This view points into args.poker_table, so args must stay unchanged until load_options
  // returns.
  std::optional<std::string_view> table;
  if (args.poker_table) table = *args.poker_table;
  std::optional<poker::PokerMode> mode;
  if (args.poker_mode) mode = static_cast<poker::PokerMode>(*args.poker_mode);
  auto options = poker::load_options(table, mode, args.poker_profile_file);
  if (!options) {
    (void)backend.record_telemetry(
        "poker_profile_resolved",
        telemetry::poker_profile_properties(poker_profile_source(args), telemetry::PokerProfileStatus::invalid,
                                            poker_mode_name(mode),
                                            telemetry::DiagnosticErrorCode::poker_profile_load_failed));
    // A table picked in the sidecar long ago and since removed or damaged:
    // the user never typed its id, so say where it comes from and how to
    // forget it.
    const auto& remembered = backend.config.default_poker_table;
    // The extra advice is given only when the failing id equals the remembered one; any other
    // failure is passed on with its own error.
    if (args.poker_table && remembered && *remembered == *args.poker_table)
      return fail(std::move(options.error())
                      .context(fmt::format("the remembered poker table {} could not be loaded; run `kelpyard config "
                                           "set default_poker_table none` to forget it",
                                           *remembered)));
    return fail(std::move(options.error()));
  }
  app.poker_options = std::move(*options);
  // The catalog is kept for the start telemetry, which looks up the chosen table's status in it.
  app.poker_tables = KY_TRY(poker::profile_catalog()).tables;
  return {};
}

// Which item of the resolved activity's list the pane starts on.
uint64_t start_item_index(const PaneState& app, cli::ActivityArg resolved, const PaneStartEnv& start) {
  // Stays 0 for an unresolved activity, which skips the modulo below and leaves the index at 0.
  uint64_t count = 0;
  switch (resolved) {
    case cli::ActivityArg::Typing: count = app.typing_prompts.size(); break;
    case cli::ActivityArg::Quiz: count = app.quiz_questions.size(); break;
    case cli::ActivityArg::Chess: count = app.mate_puzzles.size(); break;
    // Poker has no content list here, so its index is drawn from a fixed range, 0 to 127.
    case cli::ActivityArg::Poker: count = 128; break;
    case cli::ActivityArg::Recommended: count = 0; break;
  }
  uint64_t index = 0;
  // A quiz whose first question is LocalOnly starts at item 0, whatever the environment index or
  // the clock says.
  const bool private_first = resolved == cli::ActivityArg::Quiz && !app.quiz_questions.empty() &&
                             app.quiz_questions.front().privacy == quiz::PackPrivacy::LocalOnly;
  if (!private_first && count > 0) {
    // A requested index wraps around the list instead of failing: 7 in a list of 5 gives item 2.
    // Without one, the current second picks the item, so starts at different times vary.
    if (start.item_index)
      index = *start.item_index % count;
    else
      index = unix_now() % count;
  }
  return index;
}

// A fresh typing drill's prompt cut to the time limit, none of the recent reps' texts.
void fit_typing_prompt(PaneState& app, uint64_t index) {
  // Does nothing for other activities. It reads the limit from app.args, so the arguments must
  // already have been moved into app.
  if (auto* t = app.session.typing())
    fit_untouched_typing_prompt(*t, app.typing_prompts, index, app.args.max_seconds, app.recent_typing_texts, false);
}

// The clocks, progress figures, keys, Lichess settings, layout and flow a new pane starts with.
void init_pane_state(PaneState& app, const config::KelpyardConfig& cfg, const PaneStartEnv& start, uint64_t index,
                     bool typing_demo, time::MonoInstant now) {
  // The configured delay is capped because a clock counting nanoseconds multiplies milliseconds by
  // 1,000,000; a larger value would overflow a signed 64-bit count.
  const auto collapse = std::chrono::milliseconds(
      std::min<uint64_t>(cfg.auto_collapse_delay_ms, uint64_t(std::numeric_limits<int64_t>::max() / 1000000)));
  // Backdating the change by the whole delay makes the delay count as already served at the start.
  // If the clock reads less than the delay, now is used, so the instant never falls before the
  // clock's epoch.
  app.wait_class_changed_at = now.time_since_epoch() >= collapse ? now - collapse : now;
  app.session_started_at = now;

  if (typing_demo) {
    // Fixed figures replace the real history, so a demo render does not depend on the user's
    // stored results.
    app.history.progress_context = demo_progress_context();
    app.history.success_streak = 15;
  } else {
    app.history.refresh_progress(time::now_unix());
    app.history.success_streak = app.history.summary.success_streak();
  }

  app.tmux_control_entry = start.tmux_control_entry;
  app.tmux_toggle_key = start.tmux_toggle_key;
  const uint64_t unix = unix_now();
  // The window opens kHookEventsSlack seconds before now. The comparison guards the unsigned
  // subtraction, which would wrap to a huge time if the clock read less than the slack.
  app.hook_events_since_unix = unix < kHookEventsSlack ? 0 : unix - kHookEventsSlack;
  app.hook_events_since_mono = now;
  // Without a data directory the store root keeps its initial value and the start goes on.
  if (auto dir = storage::data_dir()) app.lichess.store_root = *dir / "lichess-games";
  app.lichess.env = std::make_shared<RealLichessEnv>(start.lichess_base_url);
  app.lichess.worker.next_poll_at = time::mono_now();

  app.settings_notice = "Changes save locally as you make them";
  // The session already holds item index, so the counter starts one past it: a start on item 4
  // sets 5.
  app.item_counter = index + 1;
  if (cfg.layout == config::LayoutPreset::Full)
    app.full_mode_restore = FullModeRestore{10, config::LayoutPreset::Normal, Visibility::automatic};
  app.drill_context = app.args.wait_aware ? DrillContext::optional_practice : DrillContext::standalone;
  if (app.args.chess_mode == cli::ChessModeArg::Bot) app.card_chess_mode = cli::ChessModeArg::Bot;
  app.layout = cfg.layout;
  // Being wait-aware outranks being recommended. Only the last case, in_progress, can make the
  // constructor record the activity as started.
  app.flow = app.args.wait_aware    ? ProductFlow::waiting_for_codex
             : app.recommended_mode ? ProductFlow::recommended
                                    : ProductFlow::in_progress;
  // Both start on the same class, so the raw and settled states agree from the first moment.
  app.raw_wait = app.settled_wait = app.args.wait_aware ? WaitClass::idle : WaitClass::working;
}

// A pane started on the browser opens with the resolved activity selected.
void open_start_screen(PaneState& app, cli::ActivityArg resolved, time::MonoInstant now) {
  // Any other start screen leaves the screen, the selection and the overlay time untouched.
  if (app.args.start_screen != cli::PaneStartArg::Browse) return;
  switch (resolved) {
    case cli::ActivityArg::Quiz: app.arcade_selection = 1; break;
    case cli::ActivityArg::Chess:
      // Chess has two browser entries: 4 for a Lichess AI game and 2 for the other chess modes.
      app.arcade_selection = app.args.chess_mode == cli::ChessModeArg::LichessAi ? 4 : 2;
      break;
    case cli::ActivityArg::Poker: app.arcade_selection = 3; break;
    default: app.arcade_selection = 0; break;
  }
  app.overlay_opened_at = now;
  // Both fields are set, so returning from sign-in also leads to the browser.
  app.screen = app.sign_in_return_screen = PaneScreen::arcade;
}

// The start's telemetry: the pane and its poker profile.
void record_start_telemetry(PaneState& app, cli::ActivityArg resolved) {
  // Needs app.backend and app.args in place, because both events are sent and described through
  // them.
  json::Value started = json::Value::object();
  started["activity"] = std::string(activity_name(resolved));
  started["mode"] = "pane";
  (void)app.backend.record_telemetry("pane_started", std::move(started));
  // Ready is the default, and it also stands when the loaded table has no catalog entry, as can
  // happen with a profile file. Otherwise the first entry with the same id decides.
  auto status = telemetry::PokerProfileStatus::ready;
  for (const auto& t : app.poker_tables)
    if (t.id && t.id->str() == app.poker_options.table_id) {
      if (t.status == poker_profiles::ProfileStatus::legacy) status = telemetry::PokerProfileStatus::legacy;
      if (t.status == poker_profiles::ProfileStatus::invalid) status = telemetry::PokerProfileStatus::invalid;
      break;
    }
  (void)app.backend.record_telemetry(
      "poker_profile_resolved",
      telemetry::poker_profile_properties(poker_profile_source(app.args), status,
                                          poker_mode_name(app.poker_options.mode), std::nullopt));
}

}  // namespace

Result<PaneApp> PaneApp::new_with_backend(cli::PaneArgs args, backend::BackendServices backend,
                                          const PaneStartEnv& start) {
  PaneApp app;
  app.switches = start.switches;
  // A copy, not a reference: the backend is moved into app further down while cfg is still needed
  // for the layout and delay.
  const config::KelpyardConfig cfg = backend.config;
  apply_start_defaults(app, args, cfg, start);
  recommend_from_history(app, args, cfg, backend);

  app.recommended_mode = args.activity == cli::ActivityArg::Recommended;
  // The recommendation is computed on each start but decides the activity only when Recommended
  // was asked for; the steps below use this resolved value.
  const cli::ActivityArg resolved = app.recommended_mode ? arg_of(app.recommendation.activity) : args.activity;
  app.activity = resolved;

  KY_TRY_VOID(load_content_lists(app, args, backend));
  KY_TRY_VOID(load_poker_profiles(app, args, backend));
  const uint64_t index = start_item_index(app, resolved, start);

  // From here on app.args is the one to read, since the local args has been moved from. The move
  // comes before build_session because chess_options() reads app.args.
  app.args = std::move(args);
  app.session = KY_TRY(build_session(resolved, index, app.content(), app.poker_options, app.chess_options()));
  // The prompt is fitted before the smoke preload, which builds its input from the prompt text it
  // finds in the session.
  fit_typing_prompt(app, index);

  const bool typing_demo = app.args.smoke && start.switches.smoke_typing_demo;
  if (app.args.smoke) prepare_smoke(app);
  // Read after the preload, so the status reflects any input just placed in the session.
  app.status = app.session.active_status();

  const auto now = time::mono_now();
  init_pane_state(app, cfg, start, index, typing_demo, now);
  open_start_screen(app, resolved, now);
  // Moved only after the loading steps have finished with the local backend; the calls below work
  // through app.backend.
  app.backend = std::move(backend);
  // Files only, no network; the pane never starts on the sign-in screen.
  app.account.gate = auth::local_auth_gate_state(app.config());
  // The catch-up of results a killed run saved but never queued goes to the
  // sync worker before any event's drain does: a drain ahead of it could
  // send such a result, and the catch-up, finding it after the mark still,
  // would queue and send it a second time.
  app.backend.queue_saved_results();
  record_start_telemetry(app, resolved);

  // A pane that opens straight on a running drill has started it.
  if (app.flow == ProductFlow::in_progress && app.screen == PaneScreen::activity)
    app.record_activity_started("initial");
  return app;
}

// The order matches the precedence applied at the start: a file beats a table id. A table filled
// in from the configuration also counts as installed, because it was written into args.
telemetry::PokerProfileSource poker_profile_source(const cli::PaneArgs& args) {
  if (args.poker_profile_file) return telemetry::PokerProfileSource::direct_file;
  if (args.poker_table) return telemetry::PokerProfileSource::installed;
  return telemetry::PokerProfileSource::builtin;
}

std::optional<std::string> poker_mode_name(std::optional<poker::PokerMode> mode) {
  if (!mode) return std::nullopt;
  const auto names = poker::enum_names(poker::PokerMode{});
  const auto i = static_cast<std::size_t>(*mode);
  // The enum value serves as an index into the name list, so a value beyond the list gives nullopt
  // instead of reading past its end.
  if (i >= names.size()) return std::nullopt;
  return std::string(names[i]);
}

}  // namespace kelpyard::pane
