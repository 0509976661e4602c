/*
 * Routes each key press to one handler by a fixed priority, from the Lichess exit dialog and
 * Ctrl-C down to the running activity. Handlers change the pane's state through edit(app) and hand
 * game, account and window work to InputOps. Their boolean answer travels back up unchanged: true
 * means the pane should close, false that it stays open, and an operation's error is passed on in
 * the Result. Whatever ends a session must deal with a running game before the Lichess runtime is
 * closed, so the exit paths ask for the dialog or abort the bot game first.
 */
#include "pane/update/input.h"
#include "pane/update/edit.h"

#include <fmt/core.h>

#include <string>

#include "base/json.h"
#include "core/config.h"

namespace kelpyard::pane {

std::uint64_t InputOps::unix_ms() const {
  const std::int64_t s = unix_seconds();
  // A clock at or before the epoch counts as 0, because casting a negative value to unsigned would
  // give a huge time.
  if (s <= 0) return 0;
  return static_cast<std::uint64_t>(s) * 1000;
}

namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

// `lower` must be a letter from a to z, as the capital is derived by offset. Modifiers are not
// looked at, so a letter held with Ctrl matches too.
bool is_ci(const KeyEvent& key, char lower) {
  return key.code == KeyCode::character &&
         (key.ch == static_cast<char32_t>(lower) || key.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}
bool is_ctrl_c(const KeyEvent& key) { return key.is_char('c') && key.modifiers.contains(KeyModifiers::ctrl); }
bool is_fn(const KeyEvent& key, int n) { return key.code == KeyCode::function && key.function_number == n; }

bool is_poker(const PaneApp& app) { return app.state().session.kind() == activity::ActivityKind::Poker; }
bool is_typing_or_quiz(const PaneApp& app) { return app.state().session.typing() || app.state().session.quiz(); }

// Tab cycles the legal destinations of a selected piece while nothing is typed.
bool chess_tab_cycles(const PaneApp& app) {
  const auto* chess = app.state().session.chess();
  // When one of these conditions fails, Tab keeps its other meaning: the browser in the pane, a
  // notice in the chess window.
  return chess && !chess->finished && chess->input.empty() && chess->view.selected.has_value();
}

// Guards the update key: while the pane is expanded, "u" must still reach a typing drill or the
// username field.
bool pane_collapsed(const PaneApp& app, const InputOps& ops) {
  WaitState s = ops.effective_wait_state(app, ops.lifecycle_label(app));
  return s == WaitState::idle || s == WaitState::hidden || s == WaitState::snoozed;
}

// With --wait-aware the pane stays open and the user is sent back to Codex; otherwise leaving
// means closing, hence true.
Result<bool> leave_or_return(PaneApp& app, const InputOps& ops) {
  if (app.state().args.wait_aware) {
    ops.return_to_codex(app);
    return false;
  }
  return true;
}

// Does nothing without a pane or a runner, and a failed write is dropped: the snooze held in the
// application state applies either way.
void set_snooze_option(const InputOps& ops, std::uint64_t value) {
  if (!ops.tmux_pane() || !ops.tmux()) return;
  (void)ops.tmux()(
      {"set-window-option", "-q", "-t", *ops.tmux_pane(), "@kelpyard-snooze-until", std::to_string(value)});
}

// Turns cloud mode off in the file and in memory. The two are separate on purpose: when the file
// cannot be written, this run still goes local and only the status line tells of the failure.
void continue_locally(PaneApp& app) {
  std::optional<std::string> failure;
  const Status saved = app.state().backend.update_config([](config::KelpyardConfig& file) -> Status {
    file.supabase_mode = config::SupabaseMode::Off;
    return {};
  });
  if (!saved) failure = saved.error().message();
  edit(app).config().supabase_mode = config::SupabaseMode::Off;
  edit(app).account.cloud_opt_in_pending = false;
  edit(app).account.cloud_unqueued.clear();
  edit(app).account.gate = AuthGateKind::cloud_disabled;
  edit(app).account.github_auth_rx.reset();  // a sign-in still waiting for the browser ends with the screen
  edit(app).screen = app.state().sign_in_return_screen;
  edit(app).account.notice.clear();
  edit(app).status = failure ? fmt::format("Continuing locally for now; config update failed: {}", *failure)
                       : "Continuing locally; cloud backup is off";
}

void type_username_char(PaneApp& app, const KeyEvent& key) {
  // Shift is let through for capitals and the underscore; a combination with another modifier is
  // ignored without a notice.
  if (!(key.modifiers == KeyModifiers::none || key.modifiers == KeyModifiers::shift)) return;
  char32_t c = key.ch;
  bool ok = c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (!ok) {
    edit(app).account.notice = std::string(kUsernameCharsNotice);
    return;
  }
  // Capitals are stored in lower case, so "Ab_1" becomes "ab_1". Only ASCII gets this far, which
  // keeps the cast to char lossless and makes size() a count of characters. At the limit the
  // character is dropped.
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  if (app.state().account.username_input.size() < kUsernameMaxChars)
    edit(app).account.username_input.push_back(static_cast<char>(c));
  edit(app).account.notice.clear();
}

Result<bool> handle_exit_dialog_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  const auto& dialog = edit(app).lichess.exit_dialog;
  // While an exit is being sent or confirmed, the choice keys are blocked, so a second choice
  // cannot be made on top of the first. Even Ctrl-C only shows the waiting message then.
  const bool busy =
      dialog && (dialog->phase == LichessExitPhase::sending || dialog->phase == LichessExitPhase::confirming);
  if (is_ctrl_c(key)) {
    if (busy) {
      edit(app).status = "Lichess exit is being confirmed | please wait";
      return false;
    }
    return ops.keep_active_lichess_and_close(app);
  }
  if (busy) {
    if (key.code == KeyCode::esc) {
      edit(app).status = "Lichess exit is being confirmed | please wait";
    } else if (is_ci(key, 'r') && dialog->phase == LichessExitPhase::confirming) {
      // R asks for an immediate retry in the confirming phase alone; during sending it is
      // swallowed like the other keys.
      KY_TRY_VOID(ops.lichess_retry_now(app, ops.unix_ms()));
    }
    return false;
  }
  if (key.code == KeyCode::enter || key.is_char(' ')) return ops.confirm_lichess_exit_selection(app);
  // Digits choose and confirm in one press: "2" selects index 1. The range 0 to 2 matches the
  // limits of the up and down keys, which stop at the ends and do not wrap.
  if (key.code == KeyCode::character && key.ch >= U'1' && key.ch <= U'3') {
    if (app.state().lichess.exit_dialog)
      edit(app).lichess.exit_dialog->selected = static_cast<std::uint8_t>(key.ch - U'1');
    return ops.confirm_lichess_exit_selection(app);
  }
  if (key.code == KeyCode::up || is_ci(key, 'k')) {
    if (app.state().lichess.exit_dialog && app.state().lichess.exit_dialog->selected > 0)
      --edit(app).lichess.exit_dialog->selected;
    return false;
  }
  if (key.code == KeyCode::down || is_ci(key, 'j')) {
    if (app.state().lichess.exit_dialog && app.state().lichess.exit_dialog->selected < 2)
      ++edit(app).lichess.exit_dialog->selected;
    return false;
  }
  if (is_ci(key, 'r') && dialog && dialog->phase == LichessExitPhase::failed) {
    // After a failure R confirms index 1, the choice of key "2", whatever the selection was moved
    // to meanwhile.
    edit(app).lichess.exit_dialog->selected = 1;
    return ops.confirm_lichess_exit_selection(app);
  }
  if (key.code == KeyCode::esc) return ops.resume_lichess_from_exit_dialog(app);
  return false;
}

// Closes the pane unless a Lichess game is still active, in which case the operation called for it
// decides. A failure to ensure the controller returns early, before anything is closed.
Result<bool> handle_ctrl_c(PaneApp& app, const InputOps& ops) {
  auto* chess = edit(app).session.chess();
  if (chess && chess->lichess) {
    KY_TRY_VOID(ops.ensure_lichess_controller(app, ops.unix_ms()));
    if (ops.lichess_game_active(app)) return ops.keep_active_lichess_and_close(app);
  }
  if (chess && chess->local_bot) {
    // The abort comes first because its answer tells whether the game still has a result to
    // record.
    const bool due = ops.abort_local_bot_game(app);
    edit(app).local_bot_rx.reset();
    if (due) ops.record_result(app);
  } else {
    edit(app).local_bot_rx.reset();
  }
  ops.close_lichess_runtime(app);
  return true;
}

// Esc in the chess window or on a running drill: the Lichess exit dialog
// when a game needs it, else the way out.
Result<std::optional<bool>> try_exit_dialog(PaneApp& app, const InputOps& ops) {
  // An engaged optional means the key has been answered and the pane stays open for the dialog. An
  // empty one tells the caller to go on leaving.
  bool opened = KY_TRY(ops.open_lichess_exit_dialog(app));
  if (opened) return std::optional<bool>{false};
  return std::optional<bool>{};
}

// The session interprets the key and reports an outcome; this function only carries out what
// follows from it. The pane stays open whatever the outcome.
Result<bool> handle_session_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  SessionKeyOutcome outcome = edit(app).session.handle_key(key, app.state().args.max_seconds, ops.now());
  switch (outcome) {
    case SessionKeyOutcome::ignored: break;
    case SessionKeyOutcome::handled:
      if (app.state().session.typing()) edit(app).session_started_at = ops.now();
      break;
    case SessionKeyOutcome::finished: ops.record_result(app); break;
    case SessionKeyOutcome::next: ops.start_next(app); break;
    case SessionKeyOutcome::retry: ops.retry_current_activity(app); break;
    case SessionKeyOutcome::restarted: edit(app).status = app.state().session.active_status(); break;
  }
  // Both syncs follow every outcome, even an ignored key, and come last so that they see the
  // session a next or retry has just put in place.
  ops.sync_lichess_ai(app);
  ops.sync_local_bot(app);
  return false;
}

Result<bool> handle_activity_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  // Recovery keys are asked about before the flow is looked at, so they can take a key that would
  // otherwise start, retry or leave a drill.
  const std::optional<bool> took = KY_TRY(ops.handle_lichess_recovery_key(app, key));
  if (took) return *took;
  // Only the capital F counts, and only on a chess session without a Lichess or local-bot game. A
  // plain "f" goes on to the session.
  if (key.is_char('F') && app.state().recommended_mode && app.state().session.chess() &&
      !app.state().session.chess()->lichess && !app.state().session.chess()->local_bot) {
    ops.select_activity_target(app);
    return false;
  }
  switch (app.state().flow) {
    case ProductFlow::waiting_for_codex:
    case ProductFlow::returning_to_codex:
      if (key.code == KeyCode::esc) return leave_or_return(app, ops);
      return false;
    case ProductFlow::recommended:
      if (key.code == KeyCode::enter || key.is_char(' ')) ops.accept_recommendation(app);
      else if (key.code == KeyCode::tab) ops.show_another_recommendation(app);
      else if (key.code == KeyCode::esc) return leave_or_return(app, ops);
      return false;
    case ProductFlow::result:
      if (key.code == KeyCode::tab) {
        // Cancelling the deadline keeps the automatic action from firing after the user has
        // already chosen. Tab moves on from a result of any kind, so it does not open the browser
        // here.
        edit(app).completion_deadline.reset();
        ops.start_next(app);
        return false;
      }
      if (is_typing_or_quiz(app)) {
        const bool next = key.code == KeyCode::enter || is_ci(key, 'n');
        const bool retry = is_ci(key, 'r');
        const bool save = is_ci(key, 's');
        const bool esc = key.code == KeyCode::esc;
        // An unrelated key is swallowed without touching the deadline, so a stray press after a
        // drill does not stop the automatic action.
        if (!(next || retry || save || esc)) return false;
        edit(app).completion_deadline.reset();
        if (next) ops.start_next(app);
        else if (retry) ops.retry_current_activity(app);
        else if (save) {
          // When no save action applies, S still counts as a choice and has cancelled the
          // deadline.
          if (ops.cloud_save_action(app)) ops.run_cloud_save_action(app);
        } else {
          return leave_or_return(app, ops);
        }
        return false;
      }
      break;
    case ProductFlow::in_progress: break;
  }
  // In progress, and chess or poker results.
  if (key.code == KeyCode::tab) {
    // A selected chess piece claims Tab before the browser does.
    if (chess_tab_cycles(app)) return handle_session_key(app, key, ops);
    ops.show_playable_now(app);
    open_browser(app, ops);
    return false;
  }
  if (is_ci(key, 'h') && is_poker(app)) {
    ops.show_playable_now(app);
    toggle_help(app, ops);
    return false;
  }
  if (is_ci(key, 'p') && is_poker(app)) {
    ops.open_poker_profiles(app);
    return false;
  }
  // Q leaves from a quiz or poker only. In typing and chess it is ordinary input and falls through
  // to the session.
  if (is_ci(key, 'q') && (app.state().session.quiz() || is_poker(app))) {
    ops.close_lichess_runtime(app);
    return true;
  }
  if (key.code == KeyCode::esc) {
    // The dialog is tried before anything is torn down, since it may leave the Lichess game
    // running. Only when none opens is the bot game aborted, then the runtime closed.
    std::optional<bool> dialog = KY_TRY(try_exit_dialog(app, ops));
    if (dialog) return *dialog;
    ops.abort_local_bot_before_exit(app);
    ops.close_lichess_runtime(app);
    return leave_or_return(app, ops);
  }
  return handle_session_key(app, key, ops);
}

}  // namespace

// Reads the gate again and moves the screen to match. A settled gate closes the sign-in screen but
// leaves any other screen alone; an unsettled gate brings the sign-in screen up from wherever the
// user is.
void refresh_auth_gate(PaneApp& app, const InputOps& ops) {
  edit(app).account.gate = ops.local_auth_gate_state(app);
  if (app.state().account.gate == AuthGateKind::cloud_disabled || app.state().account.gate == AuthGateKind::signed_in) {
    if (app.state().screen == PaneScreen::auth) {
      edit(app).screen = app.state().sign_in_return_screen;
      edit(app).account.notice.clear();
    }
  } else {
    edit(app).screen = PaneScreen::auth;
  }
}

bool handle_auth_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  // While the username is asked for, every letter belongs to the name ("l"
  // and "q" included); Esc still dismisses the screen.
  const bool typing_name = app.state().account.gate == AuthGateKind::signed_in_without_username;
  // Esc drops a pending sign-in or username save but leaves the cloud mode as configured, unlike
  // L, which turns it off.
  if (key.code == KeyCode::esc) {
    edit(app).account.github_auth_rx.reset();
    edit(app).account.username_save_rx.reset();
    edit(app).screen = app.state().sign_in_return_screen;
    edit(app).status = "Saved locally · cloud setup dismissed";
    return false;
  }
  if (is_ci(key, 'l') && !typing_name) {
    continue_locally(app);
    return false;
  }
  if (is_ci(key, 'q') && !typing_name) return true;
  if (is_fn(key, 7)) {
    ops.cycle_color_theme(app);
    return false;
  }
  const bool enter = key.code == KeyCode::enter;
  const bool r = is_ci(key, 'r');
  switch (app.state().account.gate.kind) {
    case AuthGateKind::cloud_disabled:
    // The gate needs nothing more from the user, so any key that gets here refreshes it and can
    // return to the earlier screen.
    case AuthGateKind::signed_in: refresh_auth_gate(app, ops); break;
    case AuthGateKind::publishable_key_missing:
    case AuthGateKind::error:
      if (enter || r) refresh_auth_gate(app, ops);
      break;
    case AuthGateKind::signed_out:
      if (enter || r) ops.start_github_auth(app);
      break;
    case AuthGateKind::signed_in_without_username:
      if (enter) {
        ops.start_username_save(app);
      } else if (key.code == KeyCode::backspace) {
        // Calling pop_back on an empty string is undefined, hence the check. One byte is one
        // character, as type_username_char admits only ASCII.
        if (!app.state().account.username_input.empty()) edit(app).account.username_input.pop_back();
        edit(app).account.notice.clear();
      } else if (key.code == KeyCode::character) {
        type_username_char(app, key);
      }
      break;
  }
  return false;
}

void toggle_snooze(PaneApp& app, const InputOps& ops) {
  const std::int64_t now = ops.unix_seconds();
  const std::uint64_t now_u = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  // A snooze whose time has passed counts as none, so the key then starts a new one instead of
  // clearing the old.
  if (app.state().snooze_until && *app.state().snooze_until > now_u) {
    edit(app).snooze_until.reset();
    // The state is changed before the sync, which is given only the application and must find the
    // new value there.
    ops.sync_snooze_pause(app);
    set_snooze_option(ops, 0);
    json::Value props = json::Value::object();
    props["action"] = "unsnooze";
    (void)app.state().backend.record_telemetry("snooze_changed", std::move(props));
    return;
  }
  const std::uint64_t minutes = app.config().snooze_minutes;
  // Both steps saturate instead of wrapping, because a wrapped sum could end the snooze at once.
  // With 15 minutes, secs is 900 and the end is now plus 900.
  const std::uint64_t secs = minutes > UINT64_MAX / 60 ? UINT64_MAX : minutes * 60;
  edit(app).snooze_until = now_u > UINT64_MAX - secs ? UINT64_MAX : now_u + secs;
  edit(app).visibility = Visibility::automatic;
  // An empty height memo makes the next height step resize the pane even if its last target was
  // the same.
  edit(app).applied_pane_rows.reset();
  ops.sync_snooze_pause(app);
  set_snooze_option(ops, *app.state().snooze_until);
  json::Value props = json::Value::object();
  props["action"] = "snooze";
  // Milliseconds overflow at a smaller minute count than seconds do, so this product has its own
  // limit: 15 minutes give 900000.
  props["duration_ms"] = minutes > UINT64_MAX / 60000 ? UINT64_MAX : minutes * 60000;
  (void)app.state().backend.record_telemetry("snooze_changed", std::move(props));
  // Only a wait-aware pane collapses and hands over the focus.
  if (app.state().args.wait_aware) ops.collapse_and_focus_codex(app, false);
}

// The numbered steps are tried in order and the first that takes the key ends the call, so moving
// one changes which keys the later steps ever see.
Result<bool> handle_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  // A refused Lichess move's reason is shown until the next key: the board's
  // own status comes back under it.
  if (app.state().lichess.move_refusal) {
    // Clearing the refusal does not use up the key, which goes on through the steps below.
    edit(app).lichess.move_refusal.reset();
    (void)app.restore_lichess_session_from_record();
  }
  // 1. The Lichess exit dialog takes every key.
  if (app.state().screen == PaneScreen::lichess_exit) return handle_exit_dialog_key(app, key, ops);
  // 2. Ctrl-C leaves from everywhere else.
  if (is_ctrl_c(key)) return handle_ctrl_c(app, ops);

  // 3. The full-screen chess window keeps to chess.
  bool skip_update_key = false;
  if (app.state().chess_window.is_child) {
    if (key.code == KeyCode::esc) {
      std::optional<bool> dialog = KY_TRY(try_exit_dialog(app, ops));
      if (dialog) return *dialog;
      ops.abort_local_bot_before_exit(app);
      ops.close_lichess_runtime(app);
      // Closing is the answer here even with --wait-aware: the child window does not go through
      // leave_or_return.
      return true;
    }
    if (is_fn(key, 2)) {
      edit(app).status = std::string(kChessOnlyNotice);
      return false;
    }
    // Function keys other than F2 go on to step 6, so help, settings and themes still work in this
    // window.
    if (key.code == KeyCode::function) {
      skip_update_key = true;
    } else if (key.code == KeyCode::tab) {
      if (!chess_tab_cycles(app)) {
        edit(app).status = std::string(kChessOnlyNotice);
        return false;
      }
      skip_update_key = true;
    }
  }

  // 4. The update key, while the pane is collapsed.
  if (!skip_update_key && is_ci(key, 'u') && app.state().self_update.offer_open() && pane_collapsed(app, ops)) {
    ops.start_update_install(app);
    return false;
  }

  // 5. The sign-in screen.
  if (app.state().screen == PaneScreen::auth) return handle_auth_key(app, key, ops);

  // 6. Function keys.
  if (key.code == KeyCode::function) {
    const int n = key.function_number;
    if (n == 1 || n == 2 || n == 4) {
      // While an approval is pending these keys are swallowed and no overlay opens. The test
      // matches the label's text, so rewording the label would disable it.
      if (app.state().args.wait_aware && ops.lifecycle_label(app).find("approval needed") != std::string::npos)
        return false;
      ops.show_playable_now(app);
      if (n == 1) toggle_help(app, ops);
      else if (n == 2) toggle_browser(app, ops);
      else toggle_settings(app, ops);
      return false;
    }
    // A number not handled in this step, F5 for one, falls through to the overlay or the activity.
    if (n == 3) {
      ops.toggle_full_mode(app);
      return false;
    }
    if (n == 6) {
      toggle_snooze(app, ops);
      return false;
    }
    if (n == 7) {
      ops.cycle_color_theme(app);
      return false;
    }
  }

  // 7. The overlay on top.
  auto overlay_answer = [&](bool leave) -> Result<bool> {
    if (leave) {
      // Quitting from an overlay leaves a local-bot game behind it recorded,
      // as Esc and Ctrl+C do.
      ops.abort_local_bot_before_exit(app);
      ops.close_lichess_runtime(app);
    }
    return leave;
  };
  switch (app.state().screen) {
    case PaneScreen::arcade: return overlay_answer(handle_arcade_key(app, key, ops));
    case PaneScreen::poker_profiles:
      return overlay_answer(
          handle_poker_profiles_key(app, key, ops.poker_table_count(app), ops));
    case PaneScreen::help: return overlay_answer(handle_help_key(app, key, ops));
    case PaneScreen::settings: return handle_settings_key(app, key, ops);
    // The menu screen swallows the key here, so it cannot reach the drill behind it.
    case PaneScreen::menu: return false;
    default: break;
  }

  // 8. The running activity.
  return handle_activity_key(app, key, ops);
}

}  // namespace kelpyard::pane
