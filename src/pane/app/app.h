// The whole state of one sidecar process. Built once by new_with_backend when
// `kelpyard pane` starts, owned by the main thread; the screens read it, and
// only the update step (the loop, the activity flow, input and overlays)
// changes it. Job threads never see it: they answer over one-shot channels whose
// receiving ends are kept here.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "account/session.h"
#include "core/activity.h"
#include "base/channel.h"
#include "base/error.h"
#include "base/time.h"
#include "chess/session.h"
#include "cli/cli.h"
#include "core/config.h"
#include "maintenance/update_notice.h"
#include "pane/app/chess_child.h"
#include "pane/platform/backend.h"
#include "pane/platform/env.h"
#include "pane/app/history.h"
#include "pane/app/lichess_runtime.h"
#include "pane/app/local_bot.h"
#include "pane/app/reward.h"
#include "pane/app/session.h"
#include "pane/app/state.h"
#include "poker/profiles/profiles.h"
#include "drills/quiz.h"
#include "core/recommendation.h"
#include "tui/terminal.h"
#include "drills/typing_prompt.h"

namespace kelpyard::tui {
class Frame;
struct Line;
}  // namespace kelpyard::tui

// Declared here without core/telemetry.h, which brings the whole JSON
// library into every file of the pane.
namespace kelpyard::telemetry {
enum class PokerProfileSource : uint8_t;
}  // namespace kelpyard::telemetry

namespace kelpyard::pane {

// What the screens make of the pane (pane/view/): PaneApp declares the
// drawing entry points, the views define them.
struct FrameInputs;
struct FooterInputs;
struct RenderLayoutFlags;
struct ScreenSnapshot;
struct ViewModel;

// Where the Lichess safe-exit dialog stands: choosing, sending the safe-exit
// request, confirming the end of the game, or failed (retry offered).
enum class LichessExitPhase : std::uint8_t { choosing = 0, sending = 1, confirming = 2, failed = 3 };

// The Lichess safe-exit dialog.
struct LichessExitDialog {
  std::optional<std::string> message;
  std::uint8_t selected = 0;  // 0..2
  LichessExitPhase phase = LichessExitPhase::choosing;
};

// What leaving full mode restores: rows, layout preset, visibility.
struct FullModeRestore {
  std::uint16_t rows = 10;
  config::LayoutPreset layout = config::LayoutPreset::Normal;
  Visibility visibility = Visibility::automatic;
};

// What the pane reads from its environment once, when it starts: the view
// switches, the chess-window marker, the test item index and the configured
// tmux keys. Tests pass their own.
struct PaneStartEnv {
  ViewSwitches switches;
  bool chess_child = false;                      // KELPYARD_CHESS_CHILD is "1"
  std::optional<std::uint64_t> item_index;       // KELPYARD_E2E_ITEM_INDEX
  std::optional<std::string> tmux_toggle_key;    // KELPYARD_TMUX_TOGGLE_KEY, when usable
  std::optional<std::string> tmux_control_entry;  // KELPYARD_TMUX_CONTROL_KEY, when usable
  // The Lichess service the pane plays against (the built-in one).
  std::string lichess_base_url = lichess_service_base_url();

  static PaneStartEnv from_process();
};

// The sign-in state is the account's gate: its kind says what the sign-in
// screen offers and whether it may stand aside; it carries the session, the
// profile or the message the screens show.
using AuthGateKind = auth::AuthGateKind;

template <typename T>
using JobReceiver = std::optional<channel::Receiver<T>>;

// The account: the sign-in gate and its two jobs, and the cloud backup of
// results. A result's row waits in the backup's queue file, which is the one
// record of what is pending; the pane keeps only what the file cannot hold
// yet and how many of its own rows no send has seen through.
struct AccountState {
  auth::AuthGateState gate;
  std::string username_input;
  std::string notice;
  bool cloud_opt_in_pending = false;
  JobReceiver<std::expected<void, std::string>> github_auth_rx;
  JobReceiver<std::expected<std::string, std::string>> username_save_rx;
  // Results for the backup whose rows are not queued (signed out, or the
  // append failed), queued again on the next result or the S action.
  std::deque<activity::ActivityResult> cloud_unqueued;
  // Rows this sidecar queued that no send has yet seen through; the backup
  // is pending while there are any.
  std::size_t cloud_waiting = 0;
  // Of those, the ones queued while the running send was under way, which it
  // may not have seen.
  std::size_t cloud_queued_during_send = 0;
  JobReceiver<std::expected<bool, std::string>> cloud_sync_rx;
  std::string cloud_sync_failure;  // why the last backup failed, one line; empty after a success
};

// The self-update offer: where it stands (available and failed leave the
// update key open), the version its notice names, the background check and the
// install the update action started.
struct SelfUpdateState {
  UpdateStatus status = UpdateStatus::none;
  std::string version;
  JobReceiver<update::CheckAnswer> check_rx;
  JobReceiver<update::InstallAnswer> install_rx;

  // The update key and the click act only on an offer that is available or failed.
  bool offer_open() const { return status == UpdateStatus::available || status == UpdateStatus::failed; }
};

// The game against the Lichess AI: its private store, the controller of the
// pane's scope, the job worker, the safe-exit request and dialog, and the
// runtime's service, clocks, token and job threads.
struct LichessPaneState {
  std::optional<std::filesystem::path> store_root;
  std::optional<lichess_state::LichessController> controller;
  LichessWorkerController worker;
  std::optional<LichessSafeExitInFlight> safe_exit;
  std::optional<LichessExitDialog> exit_dialog;
  std::shared_ptr<const LichessEnv> env = std::make_shared<RealLichessEnv>(lichess_service_base_url());
  // The project id of the full-screen chess window this pane launched for a
  // Lichess game: the game is kept under it, which need not be the scope
  // this pane reads from its own environment.
  std::optional<std::string> window_scope_id;
  bool close_after_result = false;
  std::optional<LichessMoveRefusal> move_refusal;
};

// The full-screen chess window: the one this pane launched, while it runs,
// and whether this process is such a window itself.
struct ChessWindowState {
  std::optional<ChessChildRuntime> child;
  bool is_child = false;
};

// What the stored results and this run's results say: every stored result
// folded, the progress figures and streak shown, this run's tally and the
// user's usual agent wait.
struct HistoryState {
  HistorySummary summary;
  ProgressContext progress_context;
  // The UTC day progress_context was computed for (every reading while it
  // holds figures the clock does not move, such as the demo's).
  UtcDay figures_day;
  std::uint64_t success_streak = 0;
  std::uint64_t run_attempts = 0;
  std::uint64_t run_successes = 0;
  std::pair<std::uint64_t, std::uint64_t> wait_budget{1, 0};  // seconds, samples

  // Adopts a history read back from the store, with the progress context (as
  // of `now_unix`) and the streak it gives.
  void adopt(HistorySummary stored, std::int64_t now_unix);
  // The progress context of the summary as of `now_unix`.
  void refresh_progress(std::int64_t now_unix) {
    progress_context = summary.progress_context(now_unix);
    figures_day = UtcDay::of(now_unix);
  }
  // Today's figures and the day streak once the clock has left the day they
  // were computed for, forward past midnight or set back before it; true when
  // they were computed again. Only a comparison while the day holds.
  bool follow_day(std::int64_t now_unix) {
    if (figures_day.holds(now_unix)) return false;
    refresh_progress(now_unix);
    return true;
  }
};

// The sidecar's state, every fact once. PaneApp holds it privately: every
// part of the pane reads it through PaneApp::state(), and only the update
// step (pane/update/edit.h, and PaneApp's own non-const members, which the
// update step defines) changes it.
struct PaneState {
  // ---- Options, configuration and content
  // The command line, settled by the configuration at construction; its
  // activity is read only there (the running one is `activity`), and
  // args.max_seconds is the drill time limit.
  cli::PaneArgs args;
  // The chess the chess card (Browse's Chess Tactics, a chess recommendation)
  // opens: the local bot when the pane was started with --chess-mode bot,
  // else puzzles (Lichess has an entry of its own).
  cli::ChessModeArg card_chess_mode = cli::ChessModeArg::Puzzle;
  // The one way out to disk; it holds the configuration (config()).
  backend::BackendServices backend;
  std::vector<typing::TypingPrompt> typing_prompts;
  std::deque<std::string> recent_typing_texts;  // the prompts of the last reps, oldest first
  std::vector<quiz::QuizQuestion> quiz_questions;  // teach-back questions first
  std::vector<chess_puzzle::MatePuzzle> mate_puzzles;
  // The table, table id and fixed mode poker drills are generated from.
  poker::PokerTrainerOptions poker_options;
  // The tables of the profile catalog the picker lists (built-in first).
  std::vector<poker_profiles::PokerCatalogTableEntry> poker_tables;
  // The view switches read at start; every frame carries a copy.
  ViewSwitches switches;
  std::optional<std::string> tmux_control_entry;
  std::optional<std::string> tmux_toggle_key;

  // ---- The running drill and the screen
  ActivitySession session;
  cli::ActivityArg activity = cli::ActivityArg::Typing;  // never Recommended after construction
  bool recommended_mode = false;
  ProductFlow flow = ProductFlow::in_progress;
  std::optional<ProductFlow> paused_flow;
  DrillContext drill_context = DrillContext::standalone;
  recommendation::Recommendation recommendation;
  std::optional<ResultRewardSummary> result_reward;
  std::string status;  // the line under the activity
  std::uint64_t item_counter = 0;
  time::MonoInstant session_started_at{};
  std::optional<time::MonoInstant> completion_deadline;
  std::uint64_t chess_arrow_repeat_count = 0;
  PaneScreen screen = PaneScreen::activity;
  PaneScreen sign_in_return_screen = PaneScreen::activity;
  PaneScreen help_return_screen = PaneScreen::activity;
  // The first help line shown when the help is taller than the pane (j/k).
  std::size_t help_scroll = 0;
  std::optional<time::MonoInstant> overlay_opened_at;
  std::size_t menu_selection = 0;
  std::size_t arcade_selection = 0;  // 0..4
  std::size_t poker_profile_selection = 0;
  std::size_t poker_profile_scroll = 0;
  std::optional<std::string> poker_profiles_notice;
  std::size_t settings_category = 0;
  std::size_t settings_selection = 0;
  std::string settings_notice;
  HookReadiness codex_hooks_status = HookReadiness::unknown;
  HookReadiness claude_hooks_status = HookReadiness::unknown;
  bool quit_requested = false;
  bool repaint_requested = false;  // the next frame repaints every cell

  // ---- The agent's wait and the pane's size
  WaitClass raw_wait = WaitClass::working;
  WaitClass settled_wait = WaitClass::working;
  time::MonoInstant wait_class_changed_at{};
  std::optional<time::MonoInstant> wait_paused_at;
  std::uint64_t hook_events_since_unix = 0;
  time::MonoInstant hook_events_since_mono{};  // when hook_events_since_unix was taken
  std::optional<std::uint64_t> snooze_until;  // unix seconds
  bool snooze_active = false;
  Visibility visibility = Visibility::automatic;
  config::LayoutPreset layout = config::LayoutPreset::Normal;
  std::optional<FullModeRestore> full_mode_restore;
  std::optional<std::uint16_t> applied_pane_rows;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size;  // columns, rows

  // ---- By concern
  HistoryState history;
  AccountState account;
  SelfUpdateState self_update;
  LichessPaneState lichess;
  ChessWindowState chess_window;
  JobReceiver<chess_puzzle::LocalBotWorkResponse> local_bot_rx;

  // The configuration (config.toml with the environment overrides), held once
  // in the backend, whose telemetry and sync read it too.
  config::KelpyardConfig& config() { return backend.config; }
  const config::KelpyardConfig& config() const { return backend.config; }

  // The chess options of these args: levels clamped to 1..8, and ASCII
  // pieces for auto in smoke renders.
  ChessOptions chess_options() const;
  // The content lists as build_session takes them.
  SessionContent content() const { return {typing_prompts, quiz_questions, mate_puzzles}; }
};

class PaneApp : private PaneState {
 public:
  // What every part of the sidecar reads; the update step changes it through edit().
  const PaneState& state() const { return *this; }
  // The configuration, as the state holds it.
  const config::KelpyardConfig& config() const { return backend.config; }
  using PaneState::chess_options;
  using PaneState::content;

  // ---- Construction
  // Settles the activity and the options the configuration fills, loads the
  // content (an empty list is refused), picks and builds the first item, and
  // records the start. Fails with the error of the content it could not load.
  static Result<PaneApp> new_with_backend(cli::PaneArgs args, backend::BackendServices backend);
  static Result<PaneApp> new_with_backend(cli::PaneArgs args, backend::BackendServices backend,
                                          const PaneStartEnv& start);

  // ---- Activity flow, results and recommendations (defined in pane/update/flow.cpp)
  // Records the running session's result once: saved, counted, rewarded; a
  // failed save is shown and the result kept in memory; an untouched drill is
  // skipped and the recommendation shown instead.
  void record_result();
  void record_result(time::MonoInstant now);
  void record_activity_started(std::string_view source);
  void record_activity_completed(const activity::ActivityResult& result, std::string_view reason);
  // Adopts the stored history (results written by another process, such as
  // the full-screen chess window), with its progress context and streak.
  void apply_history(HistorySummary stored);
  // The session replacements: after a result, another activity, the same item
  // again, a typing sprint of a preset length.
  void start_next();
  void switch_activity(cli::ActivityArg kind);
  void retry_current_activity();
  void apply_typing_preset(std::uint64_t seconds);
  bool can_start_prepared_session(activity::ActivityKind kind) const;
  void prepare_recommendation(std::optional<activity::ActivityKind> paused, bool alternative);
  void update_recommendation_for_activity(cli::ActivityArg kind);
  void show_another_recommendation();
  // The card's start choice. A chess card opens a mate puzzle through the
  // given chess target (the pane or the full-screen window); without one, in
  // this pane. `now` (the caller's clock) is the instant the accepted drill
  // starts.
  void accept_recommendation();
  void accept_recommendation(time::MonoInstant now);
  void accept_recommendation(const std::function<void(PaneApp&, cli::ChessModeArg)>& select_chess_target);
  void accept_recommendation(time::MonoInstant now,
                             const std::function<void(PaneApp&, cli::ChessModeArg)>& select_chess_target);

  // ---- The local bot (defined in pane/update/local_bot.cpp)
  // Plays the local bot's reply once its worker answered (recording the game
  // when the reply ends it), then hands the running game's open request to a
  // new worker. Never waits. The form without a starter starts real threads.
  void sync_local_bot();
  void sync_local_bot(const LocalBotJobStarter& start);
  // Leaving with a local-bot game running: the game ends as aborted and is
  // recorded; the worker's answer is no longer awaited.
  void abort_local_bot_before_exit();

  // ---- The Lichess AI (the queries in pane/app/lichess_runtime.cpp, the rest
  // in pane/update/lichess_runtime.cpp)
  // Each pass: applies a finished job's reply, queues the player's move,
  // hands the next job to a worker thread when the poll is due. Never waits.
  void sync_lichess_ai();
  // The game's long-lived stream: opened, drained into the controller, opened again.
  void follow_lichess_stream(time::MonoInstant now, std::uint64_t now_ms, const std::string& token);
  // Each pass: applies a resign or abort reply, starts the next one when due.
  void sync_lichess_safe_exit();
  // The pass step after sync_lichess_ai: records a finished game's result
  // once (also when a crash came between the result and its receipt), then
  // writes the receipt; may ask the loop to quit.
  void record_lichess_result();
  Status ensure_lichess_controller(std::uint64_t now_ms);
  Status restore_lichess_session_from_record();
  // True when the dialog opened (a running game with an id).
  Result<bool> open_lichess_exit_dialog();
  // True when the sidecar must close.
  Result<bool> confirm_lichess_exit_selection();
  Result<bool> handle_lichess_exit_line_click(std::string_view line);
  // Drops the controller so the next pass reopens the game from its record;
  // `close_overlay` puts the activity back on screen (the input layer's own
  // overlay rule), else the overlay time is simply dropped.
  Result<bool> resume_lichess_from_exit_dialog(const std::function<void(PaneApp&)>& close_overlay = {});
  Result<bool> keep_active_lichess_and_close();
  void set_lichess_exit_failed(std::string message);
  bool lichess_recovery_actions_active() const;
  void cancel_lichess_controller_work();
  void close_lichess_runtime();
  void reset_lichess_retry_state();
  void suspend_lichess_parent_before_child_launch();
  // The current session is a game against the Lichess AI.
  bool lichess_session() const;
  // The open controller holds a game that is not closed and has no move yet.
  bool lichess_game_may_abort() const;
  // The open controller holds a game with an id that is not closed.
  bool lichess_game_active() const;

  // ---- Screens
  // The pure forms (defined with the screen composition) take the frame's
  // inputs; the loop builds them once per frame. The forms without them read
  // the clocks at the call (pane/update/now.cpp), for the smoke render, input
  // handlers and tests.
  //
  // The frame inputs of this moment: both clocks read now, the switches read
  // at start.
  FrameInputs frame_inputs_now() const;
  // Draws the whole pane into `frame`.
  void render(tui::Frame& frame) const;
  // Draws once into an off-screen terminal of the given size; each row's
  // cell symbols followed by a line feed.
  Result<std::string> render_text(std::uint16_t columns, std::uint16_t rows) const;
  // Draws one frame for a lifecycle label and wait state the caller already
  // has (the loop reads both once per pass).
  void render_with(tui::Frame& frame, std::string_view lifecycle_label, WaitState state) const;
  void render_with(tui::Frame& frame, const FrameInputs& at, std::string_view lifecycle_label,
                   WaitState state) const;

  // The agent lifecycle text: "{agent}: {event label}", "{agent}: no hook
  // event", or "{agent}: standalone pane" without --wait-aware.
  std::string lifecycle_label() const;
  // Approval needed, idle (also without a hook event), else working.
  WaitClass wait_state(std::string_view lifecycle_label) const;
  WaitState effective_wait_state(std::string_view lifecycle_label) const;
  RenderLayoutFlags render_layout_flags(std::size_t width, std::size_t height) const;
  // "S cloud backup", "S retry backup", or nothing.
  std::optional<std::string> cloud_save_action() const;
  std::optional<std::string> cloud_save_action(const FrameInputs& at) const;
  ResultState result_state() const;
  ResultState result_state_at(time::MonoInstant now) const;
  // The running session's result as of `now`, stamped `now_unix` (a typing
  // sprint completed exactly when finished).
  activity::ActivityResult session_result(time::MonoInstant now) const;
  activity::ActivityResult session_result(time::MonoInstant now, std::int64_t now_unix) const;

  // The screen composition: the snapshot a frame draws, its footer and the
  // collapsed one-row form.
  ScreenSnapshot render_snapshot(std::string_view lifecycle_label, std::size_t height, std::size_t width) const;
  ScreenSnapshot render_snapshot(const FrameInputs& at, std::string_view lifecycle_label, std::size_t height,
                                 std::size_t width) const;
  std::string footer_status(std::string_view lifecycle_label) const;
  std::string footer_status(const FrameInputs& at, std::string_view lifecycle_label) const;
  ViewModel view_model(std::string_view lifecycle_label, std::size_t width) const;
  ViewModel view_model(const FrameInputs& at, std::string_view lifecycle_label, std::size_t width) const;
  tui::Line collapsed_status_line(WaitState state) const;
  tui::Line collapsed_status_line(const FrameInputs& at, WaitState state) const;
  std::vector<tui::Line> session_lines_for_current_layout(std::size_t height, std::size_t width,
                                                          bool time_up) const;
  std::vector<tui::Line> session_lines_for_current_layout(const FrameInputs& at, std::size_t height,
                                                          std::size_t width, bool time_up) const;
  // What the footer and screens read of this pane, gathered in one place.
  FooterInputs footer_inputs(const FrameInputs& at) const;

 private:
  // The update step's way in (pane/update/edit.h).
  friend struct PaneStateAccess;

  // sync_lichess_ai's steps, in the order a pass runs them; false ends the
  // pass. The job's answer applied to the controller, then followed on the
  // board, the poll and the status line.
  bool collect_lichess_job_answer(time::MonoInstant now, std::uint64_t now_ms);
  bool follow_lichess_job_answer(lichess_state::LichessApplied applied, const LichessJobResult& got,
                                 const lichess_state::LichessJob& job, time::MonoInstant now, std::uint64_t now_ms);
  // The player's move handed to the controller (saved before it is sent).
  bool queue_lichess_player_move(time::MonoInstant now, std::uint64_t now_ms);
  // The next job handed to a worker when the poll is due.
  void start_lichess_job(time::MonoInstant now, std::uint64_t now_ms, const std::string& token);
};

// Where the pane's poker table comes from: a profile file, an installed
// table named on the command line, or the built-in table.
telemetry::PokerProfileSource poker_profile_source(const cli::PaneArgs& args);
// The poker mode's name ("pot_odds", ...), when one is chosen.
std::optional<std::string> poker_mode_name(std::optional<poker::PokerMode> mode);

}  // namespace kelpyard::pane
