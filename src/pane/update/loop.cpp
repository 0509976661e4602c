#include "pane/update/loop.h"

#include <algorithm>
#include <cstdlib>

#include "base/channel.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "pane/platform/env.h"
#include "pane/update/flow.h"
#include "pane/update/height.h"
#include "pane/platform/tmux_runner.h"
#include "pane/update/window_options.h"
#include "pane/update/edit.h"
#include "tmux/tmux.h"

namespace kelpyard::pane {
namespace {


bool is_waiting_flow(ProductFlow f) {
  return f == ProductFlow::waiting_for_codex || f == ProductFlow::returning_to_codex;
}

bool is_overlay(PaneScreen s) { return s != PaneScreen::auth && s != PaneScreen::activity; }

std::string_view activity_telemetry_name(cli::ActivityArg a) {
  switch (a) {
    case cli::ActivityArg::Typing: return "typing";
    case cli::ActivityArg::Quiz: return "quiz";
    case cli::ActivityArg::Chess: return "chess";
    case cli::ActivityArg::Poker: return "poker";
    default: return "recommended";
  }
}

// Remembers the flow a wait (or a snooze) interrupts, so the drill, card or
// result comes back when it ends.
void remember_paused_flow(PaneApp& app, time::MonoInstant now) {
  switch (app.state().flow) {
    case ProductFlow::recommended: edit(app).paused_flow = ProductFlow::recommended; break;
    case ProductFlow::in_progress:
      edit(app).paused_flow = ProductFlow::in_progress;
      if (!app.state().wait_paused_at) edit(app).wait_paused_at = now;
      break;
    case ProductFlow::result: edit(app).paused_flow = ProductFlow::result; break;
    default: break;
  }
}

void pause_for_agent(PaneApp& app, LoopEnv& env) {
  remember_paused_flow(app, env.mono_now());
  edit(app).flow = ProductFlow::waiting_for_codex;
  if (app.state().screen != PaneScreen::auth) {
    apply_overlay_pause(app, env);
    edit(app).screen = PaneScreen::activity;
  }
  collapse_and_focus_codex(app, env, false);
}

bool typing_or_quiz(const PaneApp& app) { return app.state().session.typing() || app.state().session.quiz(); }

// Takes wait_paused_at and gives a typing or quiz session the time back.
void release_wait_pause(PaneApp& app, time::MonoInstant now) {
  auto paused = std::exchange(edit(app).wait_paused_at, std::nullopt);
  if (paused && typing_or_quiz(app) && now > *paused) shift_session_clock(app, now, now - *paused);
}

void prepare_recommendation(PaneApp& app, LoopEnv& env, std::optional<cli::ActivityArg> requested,
                            bool alternative) {
  env.hooks->prepare_recommendation(app, requested, alternative);
}

cli::ActivityArg selection_as_request(cli::ActivityArg a) {
  return a == cli::ActivityArg::Recommended ? cli::ActivityArg::Typing : a;
}

void record(PaneApp& app, std::string_view name, json::Value props) {
  (void)app.state().backend.record_telemetry(name, std::move(props));
}

}  // namespace

LoopEnv LoopEnv::from_process() {
  static const SystemLoopClock clock;
  LoopEnv env(clock);
  env.event_label = [](const PaneApp& app) -> std::optional<std::string> {
    const auto& s = app.state();
    auto label = s.backend.latest_event_label_since(
        hook_events_threshold(s.hook_events_since_unix, s.hook_events_since_mono, time::now_unix(), time::mono_now()));
    if (!label) return std::nullopt;
    return *label;
  };
  env.tmux_present = std::getenv("TMUX") != nullptr;
  if (const char* pane = std::getenv("TMUX_PANE"); pane && unicode::is_valid_utf8(pane)) env.tmux_pane = pane;
  // Plain tmux commands only. A control-mode client would let tmux push the
  // window to the pane, but tmux servers crash when a control client is still
  // introducing itself as a session is created or closed, a pane selected, a
  // client detached: the user's server, with the agent in it, is not worth
  // the idle sidecar's saving.
  env.tmux = system_tmux_runner();
  env.active_pane_rows = env_u16("KELPYARD_ACTIVE_PANE_ROWS", kDefaultActivePaneRows);
  env.idle_pane_rows = env_u16("KELPYARD_IDLE_PANE_ROWS", kDefaultIdlePaneRows);
  env.agent_name = agent_display_name();
  // Each read starts a tmux process; what changes the window wakes the pane
  // (a resize, input, the sidecar's own command, or `tmux::wake_pane` from the
  // commands that write its options), so an idle pane reads it now and then.
  reuse_window_snapshots(env, std::chrono::seconds(5));
  return env;
}

void reuse_window_snapshots(LoopEnv& env, std::chrono::milliseconds period) {
  env.window_reads->reuse_for = period;
  env.window_reads->stale = true;
  env.tmux = [inner = std::move(env.tmux), reads = env.window_reads](const std::vector<std::string>& args) {
    // Writes, resizes and focus changes alter what the snapshot shows.
    if (args.empty() || args[0] != "display-message") reads->stale = true;
    return inner(args);
  };
}

// ---------------------------------------------------------------- wait state

std::string lifecycle_label(const PaneApp& app, const LoopEnv& env) {
  std::optional<std::string> event;
  if (app.state().args.wait_aware && env.event_label) event = env.event_label(app);
  return lifecycle_label_text(env.agent_name, event, app.state().args.wait_aware);
}

WaitState effective_wait_state(const PaneApp& app, const LoopEnv& env, std::string_view label) {
  return effective_wait_state(app, FrameInputs{env.mono_now(), env.unix_now(), {}}, label);
}

WaitState effective_wait_state(const PaneApp& app, const FrameInputs& at, std::string_view label) {
  WaitInputs in;
  in.sign_in_screen = app.state().screen == PaneScreen::auth;
  in.wait_aware = app.state().args.wait_aware;
  in.label = label;
  in.snooze_until = app.state().snooze_until;
  in.now_unix = at.now_unix;
  in.visibility = app.state().visibility;
  in.settled = app.state().settled_wait;
  in.changed_at = app.state().wait_class_changed_at;
  in.now = at.now;
  in.auto_hide = app.config().auto_hide;
  in.expand_delay_ms = app.config().auto_expand_delay_ms;
  in.collapse_delay_ms = app.config().auto_collapse_delay_ms;
  return pane::effective_wait_state(in);
}

void shift_session_clock(PaneApp& app, time::MonoInstant now, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero() || app.state().session.finished()) return;
  if (auto* t = edit(app).session.typing()) t->pause_for(d, now);
  if (auto* q = edit(app).session.quiz()) q->pause_for(d, now);
  if (auto* p = edit(app).session.poker()) p->pause_for(d, now);
  if (auto* c = edit(app).session.chess())
    c->pause_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

void sync_snooze_pause(PaneApp& app, LoopEnv& env) {
  bool now_snoozed = snooze_in_force(app.state().snooze_until, env.unix_now());
  if (now_snoozed == app.state().snooze_active) return;
  edit(app).snooze_active = now_snoozed;
  if (now_snoozed) {
    remember_paused_flow(app, env.mono_now());
    edit(app).flow = ProductFlow::waiting_for_codex;
    if (app.state().screen != PaneScreen::auth) {
      apply_overlay_pause(app, env);
      edit(app).screen = PaneScreen::activity;
    }
    return;
  }
  if (app.state().flow == ProductFlow::waiting_for_codex && app.state().raw_wait == WaitClass::working)
    resume_after_wait_pause(app, env);
}

void apply_overlay_pause(PaneApp& app, LoopEnv& env) {
  auto opened = std::exchange(edit(app).overlay_opened_at, std::nullopt);
  if (!opened) return;
  time::MonoInstant now = env.mono_now();
  std::chrono::nanoseconds d{0};
  if (app.state().wait_paused_at) {
    // The wait pause accounts for the time after it began.
    if (*opened < *app.state().wait_paused_at) d = *app.state().wait_paused_at - *opened;
  } else if (now > *opened) {
    d = now - *opened;
  }
  shift_session_clock(app, now, d);
}

void resume_after_wait_pause(PaneApp& app, LoopEnv& env) {
  edit(app).visibility = Visibility::automatic;
  if (env.tmux_pane) persist_visibility_override(env.tmux, *env.tmux_pane, "auto");
  edit(app).applied_pane_rows.reset();
  auto p = std::exchange(edit(app).paused_flow, std::nullopt);
  time::MonoInstant now = env.mono_now();
  if (p == ProductFlow::in_progress && !app.state().session.finished()) {
    // wait_paused_at stays: the card offers the paused drill and shifts its
    // clock when accepted.
    prepare_recommendation(app, env, selection_as_request(app.state().activity), true);
    edit(app).flow = ProductFlow::recommended;
    return;
  }
  if (p == ProductFlow::result) {
    release_wait_pause(app, now);
    edit(app).flow = ProductFlow::result;
    edit(app).completion_deadline =
        completion_deadline(app.state().screen, ProductFlow::result, typing_or_quiz(app),
                            app.config().completion_action, app.config().completion_delay_ms, now);
    return;
  }
  release_wait_pause(app, now);
  prepare_recommendation(app, env, std::nullopt, false);
  edit(app).flow = ProductFlow::recommended;
}

void resume_after_manual_return(PaneApp& app, LoopEnv& env) {
  auto p = std::exchange(edit(app).paused_flow, std::nullopt);
  if (p == ProductFlow::in_progress && !app.state().session.finished()) {
    prepare_recommendation(app, env, selection_as_request(app.state().activity), true);
    edit(app).flow = ProductFlow::recommended;
    return;
  }
  release_wait_pause(app, env.mono_now());
  prepare_recommendation(app, env, std::nullopt, false);
  edit(app).flow = ProductFlow::recommended;
}

void collapse_and_focus_codex(PaneApp& app, LoopEnv& env, bool collapsed) {
  edit(app).visibility = collapsed ? Visibility::collapsed : Visibility::automatic;
  edit(app).applied_pane_rows.reset();
  if (!env.tmux_pane) return;
  collapse_and_focus_agent(env.tmux, *env.tmux_pane, collapsed);
}

void return_to_codex(PaneApp& app, LoopEnv& env) {
  if (!app.state().args.wait_aware) return;
  if (is_overlay(app.state().screen)) {
    apply_overlay_pause(app, env);
    edit(app).screen = PaneScreen::activity;
  }
  edit(app).completion_deadline.reset();
  if (app.state().flow == ProductFlow::in_progress) {
    edit(app).paused_flow = ProductFlow::in_progress;
    if (!app.state().wait_paused_at) edit(app).wait_paused_at = env.mono_now();
  } else {
    edit(app).paused_flow.reset();
  }
  edit(app).flow = ProductFlow::returning_to_codex;
  collapse_and_focus_codex(app, env, true);
  json::Value props = json::Value::object();
  props["activity"] = std::string(activity_telemetry_name(app.state().activity));
  record(app, "returned_to_codex", std::move(props));
}

void show_playable_now(PaneApp& app, LoopEnv& env) {
  if (app.state().args.wait_aware && strings::contains(lifecycle_label(app, env), "approval needed")) return;
  if (is_waiting_flow(app.state().flow)) resume_after_manual_return(app, env);
  edit(app).snooze_until.reset();
  sync_snooze_pause(app, env);
  if (!app.state().args.wait_aware) return;
  edit(app).visibility = Visibility::expanded;
  edit(app).applied_pane_rows.reset();
  if (env.tmux_pane) persist_shown_now(env.tmux, *env.tmux_pane);
}

void settle_wait_state(PaneApp& app, LoopEnv& env, std::string_view label) {
  WaitClass raw = app.state().args.wait_aware ? wait_class_of(label) : WaitClass::working;
  WaitTracker t{app.state().raw_wait, app.state().settled_wait, app.state().wait_class_changed_at};
  auto change = settle_wait(t, raw, env.mono_now(), app.config().auto_collapse_delay_ms);
  edit(app).raw_wait = t.raw;
  edit(app).settled_wait = t.settled;
  edit(app).wait_class_changed_at = t.changed_at;
  if (!change) return;
  if (app.state().args.wait_aware) {
    if (app.state().drill_context == DrillContext::optional_practice && app.state().flow == ProductFlow::in_progress) {
      // A drill the user chose while the agent waited goes on; only an
      // approval request interrupts it.
      if (change->settled == WaitClass::approval) pause_for_agent(app, env);
    } else if (change->settled != WaitClass::working) {
      edit(app).completion_deadline.reset();
      pause_for_agent(app, env);
    } else if (!snooze_in_force(app.state().snooze_until, env.unix_now())) {
      resume_after_wait_pause(app, env);
    }
  }
  json::Value props = json::Value::object();
  props["previous_wait_state"] = std::string(wait_class_name(change->previous));
  props["wait_state"] = std::string(wait_class_name(change->settled));
  record(app, "wait_state_changed", std::move(props));
}

void accept_recommendation(PaneApp& app, LoopEnv& env) {
  show_playable_now(app, env);
  app.accept_recommendation(env.mono_now(),
                            [&env](PaneApp& a, cli::ChessModeArg mode) { env.hooks->select_chess_target(a, mode); });
}

void completion_deadline_step(PaneApp& app, LoopEnv& env) {
  // On another screen the deadline waits for the user to come back.
  if (!app.state().completion_deadline || env.mono_now() < *app.state().completion_deadline) return;
  if (app.state().screen != PaneScreen::activity) return;
  edit(app).completion_deadline.reset();
  if (app.state().flow != ProductFlow::result || !typing_or_quiz(app)) return;
  switch (app.config().completion_action) {
    case config::CompletionAction::ShowResult: break;
    case config::CompletionAction::NextRecommendation: app.start_next(); break;
    case config::CompletionAction::ReturnToAgent:
      if (app.state().args.wait_aware) return_to_codex(app, env);
      else edit(app).status = "Result ready · return-to-agent applies in sidecar mode";
      break;
  }
}

// ---------------------------------------------------------------- layout

void apply_tmux_layout(PaneApp& app, LoopEnv& env, std::string_view pane, std::uint16_t rows,
                       config::LayoutPreset preset, Visibility visibility) {
  edit(app).layout = preset;
  edit(app).visibility = visibility;
  edit(app).applied_pane_rows.reset();
  apply_layout_commands(env.tmux, pane, rows, preset, visibility);
  json::Value props = json::Value::object();
  props["layout"] = std::string(config::to_string(preset));
  props["rows"] = rows;
  record(app, "layout_changed", std::move(props));
}

void toggle_full_mode(PaneApp& app, LoopEnv& env) {
  if (!app.state().args.wait_aware || !env.tmux_pane) return;
  std::string pane = *env.tmux_pane;
  if (app.state().layout == config::LayoutPreset::Full) {
    std::optional<LayoutChoice> saved;
    if (auto r = std::exchange(edit(app).full_mode_restore, std::nullopt))
      saved = LayoutChoice{r->rows, r->layout, r->visibility};
    LayoutChoice c = full_mode_leave_target(saved, app.config().layout);
    apply_tmux_layout(app, env, pane, c.rows, c.layout, c.visibility);
    return;
  }
  auto snap = read_window_snapshot(env.tmux, pane);
  LayoutChoice keep =
      full_mode_entry_restore(snap ? snap->layout : std::nullopt, snap ? snap->active_rows : std::nullopt,
                              snap ? snap->visibility : std::nullopt, app.state().layout, app.state().visibility);
  edit(app).full_mode_restore = FullModeRestore{keep.rows, keep.layout, keep.visibility};
  show_playable_now(app, env);
  edit(app).snooze_until.reset();
  std::uint16_t rows = full_pane_rows_for_window(env.tmux, pane);
  apply_tmux_layout(app, env, pane, rows, config::LayoutPreset::Full, Visibility::expanded);
}

// ---------------------------------------------------------------- the pass

namespace {

void adopt_options(PaneApp& app, LoopEnv& env, const std::optional<WindowSnapshot>& snap, std::string_view label) {
  AdoptedWindowOptions a = adopt_window_options(snap, app.state().visibility, app.state().layout, env.unix_now());
  edit(app).visibility = a.visibility;
  if (a.layout) {
    edit(app).layout = *a.layout;
    if (a.drop_full_mode_restore) edit(app).full_mode_restore.reset();
  }
  if (a.control_entry) edit(app).tmux_control_entry = *a.control_entry;
  if (a.toggle_key) edit(app).tmux_toggle_key = *a.toggle_key;
  if (a.manual_expand && !strings::contains(label, "approval needed") && is_waiting_flow(app.state().flow))
    resume_after_manual_return(app, env);
  edit(app).snooze_until = a.snooze_until;
}

std::optional<WindowSnapshot> window_snapshot(LoopEnv& env) {
  WindowReads& w = *env.window_reads;
  const time::MonoInstant now = env.mono_now();
  const bool recent = w.read_at && w.reuse_for > std::chrono::milliseconds::zero() && now >= *w.read_at &&
                      now - *w.read_at < w.reuse_for;
  if (!w.stale && w.last && recent) return w.last;
  w.last = read_window_snapshot(env.tmux, *env.tmux_pane);
  w.read_at = now;
  // A failed read is tried again on the next pass.
  w.stale = !w.last;
  return w.last;
}

void max_seconds_step(PaneApp& app, LoopEnv& env) {
  if (app.state().screen != PaneScreen::activity || app.state().flow != ProductFlow::in_progress) return;
  if (env.hooks->chess_window_running(app)) return;
  if (app.state().raw_wait != WaitClass::working && app.state().drill_context != DrillContext::optional_practice)
    return;
  if (!app.state().session.timed_out(app.state().args.max_seconds, env.mono_now())) return;
  if (app.state().session.result_recorded()) return;
  env.hooks->record_result(app, env.mono_now());
  if (app.state().flow != ProductFlow::result) return;
  bool not_saved = strings::contains(app.state().status, "Progress not saved");
  edit(app).status = "Timed out | Enter/n | Esc quits";
  if (not_saved) edit(app).status += " | Progress not saved";
}

void height_pass(PaneApp& app, LoopEnv& env, const std::optional<WindowSnapshot>& snap, std::string_view label) {
  std::uint16_t rows = active_rows_from(snap ? snap->active_rows : std::nullopt, env.active_pane_rows);
  bool typing_on_screen = app.state().screen == PaneScreen::activity &&
                          (app.state().flow == ProductFlow::in_progress || app.state().flow == ProductFlow::result) &&
                          app.state().session.typing();
  if (typing_on_screen) rows = cap_typing_rows(rows, app.state().layout);
  std::uint16_t target = height_target(effective_wait_state(app, env, label), rows, env.idle_pane_rows);
  // A height tmux refused (a window too small for it) is asked for again once
  // a second, or at once when the pane's height or the target moved: every
  // attempt starts tmux processes, which ten passes a second would spend for
  // as long as the window stays small.
  auto& refused = env.window_reads->refused_height;
  const time::MonoInstant now = env.mono_now();
  const std::optional<std::uint16_t> seen = snap ? snap->pane_height : std::nullopt;
  if (refused && refused->target == target && refused->seen == seen && now >= refused->at &&
      now - refused->at < std::chrono::seconds(1))
    return;
  refused.reset();
  if (height_step(env.tmux, *env.tmux_pane, target, edit(app).applied_pane_rows, seen))
    refused = RefusedHeight{target, seen, now};
}

void terminal_size_step(PaneApp& app, tui::Terminal& terminal) {
  auto size = terminal.backend().size();
  if (!size) return;
  std::pair<std::uint16_t, std::uint16_t> seen{size->width, size->height};
  if (app.state().terminal_size == seen) return;
  edit(app).terminal_size = seen;
  json::Value props = json::Value::object();
  props["terminal_width"] = seen.first;
  props["terminal_height"] = seen.second;
  record(app, "terminal_geometry_seen", std::move(props));
}

void close_lichess(PaneApp& app, LoopEnv& env) { env.hooks->close_lichess_runtime(app); }

}  // namespace

PassEnd run_pass_before_draw(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, std::string* label_out) {
  // Collect the workers' answers, in this order.
  // News that comes after this wakes the next wait again.
  if (channel::clear_wakeups()) ++env.news;
  env.hooks->collect_jobs(app);    // sign-in, username, cloud sync
  env.hooks->sync_local_bot(app);  // the local bot's reply and next request
  env.hooks->sync_lichess(app);    // Lichess answers and result
  if (app.state().quit_requested) {                                 // a quit asked for since the last pass
    close_lichess(app, env);
    return PassEnd::exit;
  }
  env.hooks->supervise_chess_window(app);  // the chess window
  env.hooks->update_answers(app);          // the update check and install
  completion_deadline_step(app, env);  // the completion action, once due
  // Today's figures follow the UTC day even while no result comes; the frame
  // key does not hold them, so a change counts as news.
  if (edit(app).history.follow_day(env.unix_now())) ++env.news;

  bool managed = env.tmux_available(app);
  std::string label = lifecycle_label(app, env);
  std::optional<WindowSnapshot> snap;
  if (managed) {  // read the window options and adopt their changes
    snap = window_snapshot(env);
    adopt_options(app, env, snap, label);
  } else {
    edit(app).visibility = Visibility::automatic;
  }
  sync_snooze_pause(app, env);         // pause or resume with the snooze
  settle_wait_state(app, env, label);  // follow the agent's wait state
  max_seconds_step(app, env);          // apply the time limit
  if (managed && agent_pane_present(snap) == false) {  // the agent's pane is gone
    close_lichess(app, env);
    return PassEnd::exit;
  }
  if (managed) height_pass(app, env, snap, label);  // set the pane's height
  terminal_size_step(app, terminal);                // notice a new terminal size
  if (label_out) *label_out = std::move(label);
  return PassEnd::go_on;
}

InputSource InputSource::from(tui::InputReader& reader) {
  InputSource in;
  reader.wake_on(channel::wakeup_fd());
  in.poll = [&reader](std::chrono::milliseconds t) { return reader.poll(t); };
  in.read = [&reader]() { return reader.read(); };
  return in;
}

Result<bool> handle_input(PaneApp& app, LoopEnv& env, InputSource& input) {
  if (!KY_TRY(input.poll(env.input_wait))) return false;
  ++env.news;
  // A key, a click or a resize may come with a changed window.
  env.window_reads->stale = true;
  for (int read = 0; read < 32;) {
    tui::Event event = KY_TRY(input.read());
    ++read;
    if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
      if (key->kind == tui::KeyEventKind::release) {
        // ignored
      } else if (key->kind == tui::KeyEventKind::repeat &&
                 (key->code == tui::KeyCode::left || key->code == tui::KeyCode::right ||
                  key->code == tui::KeyCode::up || key->code == tui::KeyCode::down) &&
                 app.state().chess_arrow_repeat_count <= 3 && app.state().session.chess() &&
                 !app.state().session.chess()->finished && app.state().session.chess()->input.empty()) {
        // A held arrow moves the board cursor on one repeat out of five.
        ++edit(app).chess_arrow_repeat_count;
      } else {
        edit(app).chess_arrow_repeat_count = 0;
        if (KY_TRY(env.hooks->handle_key(app, *key))) return true;
      }
    } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
      if (KY_TRY(env.hooks->handle_mouse(app, *mouse))) return true;
    }
    if (!KY_TRY(input.poll(std::chrono::milliseconds(0)))) break;
  }
  return false;
}

void before_first_pass(PaneApp& app, LoopEnv& env) {
  if (app.state().activity == cli::ActivityArg::Chess && app.state().screen == PaneScreen::activity &&
      !app.state().chess_window.is_child)
    env.hooks->select_chess_target(app, app.state().args.chess_mode);
}

namespace {

// Tells the launcher waiting on this pane that start-up is over: everything
// that can fail while loading has passed once a frame is on the screen.
void mark_sidecar_ready(PaneApp& app, LoopEnv& env) {
  if (!env.tmux_available(app)) return;
  env.tmux({"set-option", "-pq", "-t", *env.tmux_pane, std::string(tmux::kSidecarReadyOption), "1"});
}

// Whether the two keys differ only in the shown clocks' figures, the drill's
// result state aside.
bool only_clock_ticked(const FrameKey& next, const FrameKey& shown) {
  if (next.clock.result != shown.clock.result) return false;
  FrameKey same_clock = next;
  same_clock.clock = shown.clock;
  return same_clock == shown;
}

}  // namespace

Result<bool> draw_frame(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, std::string_view label) {
  // One reading of the clocks serves the whole frame.
  const FrameInputs at = env.frame_inputs(app);
  const WaitState state = effective_wait_state(app, at, label);
  FrameMemo& memo = env.frame;
  fill_frame_key(memo.next, app, at, label, state);
  const bool repaint = std::exchange(edit(app).repaint_requested, false);
  const bool quiet = memo.drawn && !repaint && memo.news == env.news;
  const bool unchanged = quiet && memo.next == memo.key;
  if (unchanged && !memo.follow_up) return false;
  // A changed frame is drawn again on the next pass, since a step of that pass
  // may carry the change on; a shown clock's tick alone (a countdown's second,
  // the cursor's blink) with nothing new is not a change any step acts on.
  memo.follow_up = !unchanged && !(quiet && only_clock_ticked(memo.next, memo.key));
  std::swap(memo.key, memo.next);
  memo.news = env.news;
  memo.drawn = true;
  if (repaint) KY_TRY_VOID(terminal.clear());
  KY_TRY_VOID(terminal.draw([&](tui::Frame& frame) { app.render_with(frame, at, label, state); }));
  return true;
}

Status run_loop(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, InputSource& input) {
  std::string label;
  bool drawn = false;
  before_first_pass(app, env);
  for (;;) {
    if (run_pass_before_draw(app, env, terminal, &label) == PassEnd::exit) return {};
    KY_TRY_VOID(draw_frame(app, env, terminal, label));
    if (!std::exchange(drawn, true)) mark_sidecar_ready(app, env);
    if (KY_TRY(handle_input(app, env, input))) return {};
  }
}

}  // namespace kelpyard::pane
