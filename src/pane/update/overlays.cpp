/*
 * Moves the pane between the running drill and the surfaces laid over it, and turns keys into
 * those moves. An open function notes the opening time while the old screen is still set and only
 * then switches the screen; close_overlay applies the pause, returns to the drill and restarts the
 * countdown of a shown result. A choice in the browser becomes a target, which is passed on to the
 * operations in InputOps, with chess first deciding between this pane and a window of its own.
 * State is read through app.state() and written through edit(app). The key handlers return true to
 * leave the pane and false otherwise.
 */
#include "pane/update/overlays.h"

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "hooks/hooks.h"
#include "pane/update/flow.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {
namespace {

// The help has a dozen lines at most: j past what a short pane hides changes nothing.
constexpr std::size_t kHelpScrollLimit = 12;

using tui::KeyCode;
using tui::KeyEvent;

// The order is part of the contract: open_browser sets the cursor by index and Enter looks the
// target up by index, while the digit keys are matched separately in handle_arcade_key. Moving,
// adding or removing an entry means changing those indices, the digits and the upper bound of 4
// together.
const std::array<BrowserEntry, 5> kBrowser{{
    {"Typing Sprint", "Focus", "~30s", "micro-drill", '1', BrowserTarget::typing},
    {"Quick Quiz", "Question packs", "~30s", "micro-drill", '2', BrowserTarget::quiz},
    {"Chess Tactics", "Logic", "full", "XP varies", '3', BrowserTarget::chess_tactics},
    {"Poker Trainer", "Risk", "2-5m", "longer session", '4', BrowserTarget::poker},
    {"Live Lichess", "Logic", "5m+", "networked", '5', BrowserTarget::live_lichess},
}};

// The activity selection: "recommended" for a pane that follows the
// recommendations, whatever drill is running.
cli::ActivityArg selection_of(const PaneApp& app) {
  return app.state().recommended_mode ? cli::ActivityArg::Recommended : app.state().activity;
}

std::string activity_telemetry_name(const PaneApp& app) { return std::string(activity_arg_name(selection_of(app))); }

// Looks at the session that is really loaded, not at the activity field; the answer feeds the
// completion deadline.
bool typing_or_quiz(const PaneApp& app) {
  return app.state().session.typing() != nullptr || app.state().session.quiz() != nullptr;
}

// The second argument must be a lowercase ASCII letter, since the uppercase form is computed from
// it: 'j' - 'a' + 'A' gives 'J'.
bool is_char_ci(const KeyEvent& key, char lower) {
  return key.code == KeyCode::character && (key.ch == static_cast<char32_t>(lower) ||
                                            key.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

// A check that fails is kept apart from a check that says no: the first gives unknown, the second
// not_ready.
HookReadiness hook_status(const InputOps& ops, cli::AgentArg agent) {
  Result<bool> ready = ops.agent_hooks_ready(agent);
  if (!ready) return HookReadiness::unknown;
  return *ready ? HookReadiness::ready : HookReadiness::not_ready;
}

}  // namespace

SettingsEnv settings_env(const InputOps& ops) {
  SettingsEnv env;
  env.now = ops.now();
  env.tmux_pane = ops.tmux_pane();
  env.tmux = ops.tmux();
  return env;
}

const std::array<BrowserEntry, 5>& browser_entries() { return kBrowser; }

void note_overlay_opened(PaneApp& app, const InputOps& ops) {
  // Callers must run this before they change the screen. When one overlay opens from another, the
  // screen is no longer the activity, so the function returns and the time noted for the first
  // overlay stands.
  if (app.state().screen != PaneScreen::activity) return;
  edit(app).overlay_opened_at = ops.now();
  // Dropping the deadline keeps the automatic step from firing under the overlay; close_overlay
  // computes a new one.
  if (app.state().flow == ProductFlow::result) edit(app).completion_deadline.reset();
}

void close_overlay(PaneApp& app, const InputOps& ops) {
  // The pause is settled before the screen changes and before the new deadline is computed from
  // the current time.
  ops.apply_overlay_pause(app);
  edit(app).screen = PaneScreen::activity;
  // Flow is tested at closing time, so a caller that has already set it to in_progress gets no
  // countdown. In other flows the deadline is left as it is.
  if (app.state().flow == ProductFlow::result)
    edit(app).completion_deadline =
        completion_deadline(PaneScreen::activity, app.state().flow, typing_or_quiz(app), app.config().completion_action,
                            app.config().completion_delay_ms, ops.now());
}

void open_help(PaneApp& app, const InputOps& ops) {
  // With help already open, the return screen must not be overwritten: it would become help
  // itself, and close_help would then lead back to help. The scroll position is also kept in that
  // case.
  if (app.state().screen != PaneScreen::help) {
    edit(app).help_return_screen = app.state().screen;
    edit(app).help_scroll = 0;
    note_overlay_opened(app, ops);
  }
  edit(app).screen = PaneScreen::help;
  json::Value props = json::Value::object();
  props["activity"] = activity_telemetry_name(app);
  props["screen"] = "help";
  (void)app.state().backend.record_telemetry("menu_opened", std::move(props));
}

// Going back to another overlay only changes the screen. The drill is still covered then, so
// neither the pause nor the countdown is touched until that overlay closes in its turn.
void close_help(PaneApp& app, const InputOps& ops) {
  if (app.state().help_return_screen == PaneScreen::activity) close_overlay(app, ops);
  else edit(app).screen = app.state().help_return_screen;
}

void toggle_help(PaneApp& app, const InputOps& ops) {
  if (app.state().screen == PaneScreen::help) close_help(app, ops);
  else open_help(app, ops);
}

void open_browser(PaneApp& app, const InputOps& ops) {
  // In a chess child window the request ends as a notice; the screen and the cursor stay as they
  // were.
  if (app.state().chess_window.is_child) {
    edit(app).status = std::string(kChessOnlyNotice);
    return;
  }
  // The cursor starts on the drill on screen, the row marked "current" (in a
  // pane that follows the recommendations too: the running drill is the
  // accepted card's).
  switch (app.state().activity) {
    // These numbers are positions in kBrowser: quiz 1, chess tactics 2, poker 3, live Lichess 4,
    // and 0 for typing and anything else.
    case cli::ActivityArg::Quiz: edit(app).arcade_selection = 1; break;
    case cli::ActivityArg::Poker: edit(app).arcade_selection = 3; break;
    case cli::ActivityArg::Chess:
      // A bot game has no row of its own, so Puzzle and Bot both start on row 2; only LichessAi
      // starts on row 4.
      edit(app).arcade_selection = app.state().args.chess_mode == cli::ChessModeArg::LichessAi ? 4 : 2;
      break;
    default: edit(app).arcade_selection = 0; break;
  }
  note_overlay_opened(app, ops);
  edit(app).screen = PaneScreen::arcade;
  json::Value props = json::Value::object();
  props["activity"] = activity_telemetry_name(app);
  props["screen"] = "arcade";
  (void)app.state().backend.record_telemetry("activity_browser_opened", std::move(props));
}

void toggle_browser(PaneApp& app, const InputOps& ops) {
  // Tested before the screen as well as in open_browser, so in a child window the toggle neither
  // opens nor closes anything.
  if (app.state().chess_window.is_child) {
    edit(app).status = std::string(kChessOnlyNotice);
    return;
  }
  if (app.state().screen == PaneScreen::arcade) close_overlay(app, ops);
  else open_browser(app, ops);
}

void open_settings(PaneApp& app, const InputOps& ops) {
  // Both agents are checked again at each opening, so the rows show the state of the hooks at that
  // moment.
  edit(app).codex_hooks_status = hook_status(ops, cli::AgentArg::Codex);
  edit(app).claude_hooks_status = hook_status(ops, cli::AgentArg::Claude);
  edit(app).settings_notice = "Changes save locally as you make them";
  const std::size_t section = selected_settings_section(app);
  edit(app).settings_selection = selected_settings_row(app);
  // The cursor must start on a row that can be changed. If the remembered row cannot, it moves to
  // the first changeable row of the section read above, so the section itself does not change.
  if (!setting_changeable(selected_setting_id(app))) edit(app).settings_selection = first_changeable_row(section);
  note_overlay_opened(app, ops);
  edit(app).screen = PaneScreen::settings;
  json::Value props = json::Value::object();
  props["section"] = std::string(settings_sections()[section].name);
  (void)app.state().backend.record_telemetry("settings_opened", std::move(props));
}

void toggle_settings(PaneApp& app, const InputOps& ops) {
  if (app.state().screen == PaneScreen::settings) close_overlay(app, ops);
  else open_settings(app, ops);
}

void switch_arcade_target(PaneApp& app, BrowserTarget target, const InputOps& ops) {
  switch (target) {
    case BrowserTarget::typing:
      ops.switch_activity(app, cli::ActivityArg::Typing);
      break;
    case BrowserTarget::quiz:
      ops.switch_activity(app, cli::ActivityArg::Quiz);
      break;
    case BrowserTarget::poker:
      ops.switch_activity(app, cli::ActivityArg::Poker);
      break;
    case BrowserTarget::chess_tactics:
      // The tactics entry follows the mode held in card_chess_mode, which need not be Puzzle,
      // while the live entry below fixes LichessAi.
      ops.select_chess_target(app, app.state().card_chess_mode);
      break;
    case BrowserTarget::live_lichess:
      ops.select_chess_target(app, cli::ChessModeArg::LichessAi);
      break;
  }
}

namespace {

ChessMode session_mode_of(cli::ChessModeArg mode) {
  switch (mode) {
    // Puzzle leaves the switch and shares the final return with values outside the enumerators.
    case cli::ChessModeArg::Puzzle: break;
    case cli::ChessModeArg::Bot: return ChessMode::local_bot;
    case cli::ChessModeArg::LichessAi: return ChessMode::lichess_ai;
  }
  return ChessMode::puzzle;
}

std::string_view telemetry_chess_mode(cli::ChessModeArg mode) {
  switch (mode) {
    case cli::ChessModeArg::Puzzle: return "puzzle";
    case cli::ChessModeArg::Bot: return "bot";
    case cli::ChessModeArg::LichessAi: return "lichess_ai";
  }
  return "puzzle";
}

void record_chess_window_event(const PaneApp& app, std::string_view event, cli::ChessModeArg mode, bool failed) {
  json::Value props = json::Value::object();
  props["mode"] = std::string(telemetry_chess_mode(mode));
  // The reason and error code are added only for a failure; a plain request carries just the mode.
  if (failed) {
    props["reason"] = "launch_failed";
    props["error_code"] = "chess_launch_failed";
  }
  (void)app.state().backend.record_telemetry(event, std::move(props));
}

}  // namespace

void select_chess_target(PaneApp& app, cli::ChessModeArg mode, const InputOps& ops) {
  // A window needs all four: agent-aware mode, tmux present, a known pane id, and a pane that is
  // not itself a chess window, which keeps a child from opening another child.
  const bool window =
      app.state().args.wait_aware && ops.tmux_present() && ops.tmux_pane() && !app.state().chess_window.is_child;
  if (!window) {
    const auto* chess = app.state().session.chess();
    // Only a board still in play is taken up again; one whose result is
    // already recorded (solved, over, or an untouched puzzle skipped when its
    // time ran out) would only show its end, so a fresh one starts instead.
    if (app.state().activity == cli::ActivityArg::Chess && chess && chess->view.mode == session_mode_of(mode) &&
        !app.state().session.result_recorded()) {
      // The session is kept and only shown again. With a LichessAi game in play, choosing
      // LichessAi returns to that game, whereas choosing Puzzle fails the mode test above and
      // starts afresh.
      edit(app).args.chess_mode = mode;
      edit(app).screen = PaneScreen::activity;
      edit(app).overlay_opened_at.reset();
      edit(app).status = app.state().session.active_status();
      return;
    }
    // The mode is stored first because switch_activity is told only the activity, not which kind
    // of chess to start.
    edit(app).args.chess_mode = mode;
    ops.switch_activity(app, cli::ActivityArg::Chess);
    return;
  }
  // Recorded before the outcome is known, so a window that fails to open yields both this event
  // and the fallback event.
  record_chess_window_event(app, "chess_window_requested", mode, false);
  // The window plays any Lichess game of this scope from its record; this
  // pane's own work on it stops first.
  app.suspend_lichess_parent_before_child_launch();
  // On success this function changes neither the activity nor the screen of this pane.
  if (ops.open_chess_window(app, mode)) return;
  // The window could not be opened: chess here instead.
  record_chess_window_event(app, "chess_window_fallback", mode, true);
  edit(app).args.chess_mode = mode;
  ops.switch_activity(app, cli::ActivityArg::Chess);
  // The operation is a toggle, so it is called only when the layout is not already Full; otherwise
  // it would leave full layout.
  if (app.state().layout != config::LayoutPreset::Full) ops.toggle_full_mode(app);
  // Written last so that the notice replaces whatever status the operations above have set.
  edit(app).status = std::string(kChessWindowFallbackNotice);
}

void select_activity_target(PaneApp& app, const InputOps& ops) {
  select_chess_target(app, cli::ChessModeArg::Puzzle, ops);
}

bool handle_arcade_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  if (key.code == KeyCode::up || is_char_ci(key, 'k')) {
    // The index is unsigned: going up from 0 would wrap to a huge value.
    if (app.state().arcade_selection > 0) --edit(app).arcade_selection;
  } else if (key.code == KeyCode::down || is_char_ci(key, 'j')) {
    // 4 is the last index of kBrowser: from row 4, Down gives min(5, 4) and stays. Enter clamps
    // again before it indexes the array.
    edit(app).arcade_selection = std::min<std::size_t>(app.state().arcade_selection + 1, 4);
  } else if (key.code == KeyCode::enter || key.is_char(' ')) {
    switch_arcade_target(app, kBrowser[std::min<std::size_t>(app.state().arcade_selection, 4)].target, ops);
  } else if (key.is_char('1')) {
    // A digit starts its drill at once, whatever row the cursor is on.
    switch_arcade_target(app, BrowserTarget::typing, ops);
  } else if (key.is_char('2')) {
    switch_arcade_target(app, BrowserTarget::quiz, ops);
  } else if (key.is_char('3')) {
    switch_arcade_target(app, BrowserTarget::chess_tactics, ops);
  } else if (key.is_char('4')) {
    switch_arcade_target(app, BrowserTarget::poker, ops);
  } else if (key.is_char('5')) {
    switch_arcade_target(app, BrowserTarget::live_lichess, ops);
  } else if (key.is_char('?')) {
    open_help(app, ops);
  } else if (key.code == KeyCode::esc) {
    close_overlay(app, ops);
  }
  return false;
}

bool handle_help_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  if (key.code == KeyCode::esc) {
    // In agent-aware mode Esc leaves help through return_to_codex and not through the screen below
    // it.
    if (app.state().args.wait_aware) ops.return_to_codex(app);
    else close_help(app, ops);
  } else if (is_char_ci(key, 'q')) {
    return true;
  } else if (key.code == KeyCode::tab) {
    // The screen is still help here, so the opening time noted earlier is kept. In a chess child
    // window this only sets the notice and help stays open.
    open_browser(app, ops);
  } else if (key.code == KeyCode::down || is_char_ci(key, 'j')) {
    // The view keeps the scroll within the lines it has; this only bounds it.
    if (app.state().help_scroll < kHelpScrollLimit) ++edit(app).help_scroll;
  } else if (key.code == KeyCode::up || is_char_ci(key, 'k')) {
    if (app.state().help_scroll > 0) --edit(app).help_scroll;
  }
  return false;
}

bool handle_settings_key(PaneApp& app, const KeyEvent& key, const InputOps& ops) {
  if (key.code == KeyCode::enter || key.code == KeyCode::right || key.is_char(' ') || is_char_ci(key, 'l')) {
    // The environment is built anew for each change, so the setting gets the time and tmux values
    // of this key press.
    change_selected_setting(app, +1, settings_env(ops));
  } else if (key.code == KeyCode::left || is_char_ci(key, 'h')) {
    change_selected_setting(app, -1, settings_env(ops));
  } else if (key.code == KeyCode::up || is_char_ci(key, 'k')) {
    move_settings_selection(app, -1);
  } else if (key.code == KeyCode::down || is_char_ci(key, 'j')) {
    move_settings_selection(app, +1);
  } else if (key.code == KeyCode::tab) {
    change_settings_category(app, +1);
  } else if (key.code == KeyCode::back_tab) {
    change_settings_category(app, -1);
  } else if (key.code == KeyCode::esc) {
    close_overlay(app, ops);
  }
  return false;
}

// Moves the scroll no further than needed. With 10 items, 4 rows and scroll 0, selecting item 6
// gives 6 - 4 + 1 = 3, which shows items 3 to 6; selecting item 2 next gives scroll 2. Callers
// pass at least one row.
std::size_t keep_selection_visible(std::size_t scroll, std::size_t selection, std::size_t count, std::size_t rows) {
  if (count == 0) return 0;
  const std::size_t max_scroll = count > rows ? count - rows : 0;
  // A list that has shrunk can leave the old scroll too large: scroll 9 with 5 items and 4 rows
  // becomes 1.
  scroll = std::min(scroll, max_scroll);
  if (selection < scroll) scroll = selection;
  else if (selection >= scroll + rows) scroll = selection - rows + 1;
  return std::min(scroll, max_scroll);
}

bool handle_poker_profiles_key(PaneApp& app, const KeyEvent& key, std::size_t n, const InputOps& ops) {
  using strings::saturating_sub;
  const std::size_t base =
      app.state().terminal_size ? saturating_sub<std::size_t>(app.state().terminal_size->second, 3) : 0;
  // A terminal 24 rows high gives base 21 and 17 list rows; a very low one still gives 1. A notice
  // is not counted, because the movement keys clear it before the scroll is computed.
  const std::size_t rows =
      app.state().terminal_size ? std::max<std::size_t>(saturating_sub<std::size_t>(base, 4), 1) : 5;
  // A page step does count the notice, as it is still on screen when the key arrives: at height 24
  // that is 16 rows with a notice and 17 without.
  const std::size_t page =
      app.state().terminal_size
          ? std::max<std::size_t>(saturating_sub<std::size_t>(base, app.state().poker_profiles_notice ? 5 : 4), 1)
          : 5;
  // A reference into the state, so each assignment below is seen at once by later reads of the
  // selection.
  std::size_t& sel = edit(app).poker_profile_selection;
  if (key.code == KeyCode::enter || key.is_char(' ')) {
    // Returns before the notice is cleared, since a refused selection explains itself there.
    ops.select_poker_profile(app);
    return false;
  }
  if (key.code == KeyCode::home) {
    sel = 0;
    edit(app).poker_profiles_notice.reset();
    edit(app).poker_profile_scroll = 0;
    return false;
  }
  if (is_char_ci(key, 'p') || key.code == KeyCode::esc) {
    close_overlay(app, ops);
    return false;
  }
  if (is_char_ci(key, 'q')) return true;
  // Both downward moves stop at SIZE_MAX instead of wrapping to the top, and the clamp below
  // brings them into the list. A key that matches nothing returns early and leaves the notice and
  // scroll alone.
  if (key.code == KeyCode::up || is_char_ci(key, 'k')) sel = saturating_sub<std::size_t>(sel, 1);
  else if (key.code == KeyCode::down || is_char_ci(key, 'j')) sel = sel == SIZE_MAX ? sel : sel + 1;
  else if (key.code == KeyCode::end) sel = saturating_sub<std::size_t>(n, 1);
  else if (key.code == KeyCode::page_up) sel = saturating_sub(sel, page);
  else if (key.code == KeyCode::page_down) sel = SIZE_MAX - sel < page ? SIZE_MAX : sel + page;
  else return false;
  // For an empty list the limit is 0 and not a wrapped -1, so the selection becomes 0.
  sel = std::min(sel, saturating_sub<std::size_t>(n, 1));
  edit(app).poker_profiles_notice.reset();
  edit(app).poker_profile_scroll = keep_selection_visible(app.state().poker_profile_scroll, sel, n, rows);
  return false;
}

}  // namespace kelpyard::pane
