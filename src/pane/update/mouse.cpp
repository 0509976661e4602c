/*
 * Turns a mouse event into the action named by the text under the pointer. handle_mouse deals with
 * the wheel, rebuilds the screen's text for a left click and hands the row to the footer or panel
 * dispatcher, which tries labels in order until one matches; the order of the tests is therefore
 * part of the behaviour. A true answer means leave the sidecar and travels back to handle_mouse,
 * which ends a local-bot game and closes the Lichess runtime first. Code that calls the line
 * handlers directly has to do that cleanup itself.
 */
#include "pane/update/mouse.h"

#include <algorithm>

#include "base/strings.h"
#include "pane/platform/env.h"
#include "pane/update/input.h"
#include "pane/view/quiz_view.h"
#include "pane/update/settings_overlay.h"
#include "pane/view/text_layout.h"
#include "pane/view/typing_view.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using Labels = std::initializer_list<std::string_view>;

bool seg(std::string_view line, std::uint16_t column, Labels labels) { return clicked_segment(line, column, labels); }

// A label list that carries the agent's display name.
bool seg_with_agent(std::string_view line, std::uint16_t column, Labels fixed, Labels after = {}) {
  // `labels` holds views, so the name is kept in a local that lives until the match is done.
  const std::string agent = agent_display_name();
  std::vector<std::string_view> labels(fixed);
  labels.push_back(agent);
  labels.insert(labels.end(), after.begin(), after.end());
  return clicked_segment(line, column, std::span<const std::string_view>(labels));
}

bool is_poker(const PaneApp& app) { return app.state().session.kind() == activity::ActivityKind::Poker; }

// Whether the clicked segment of a row is the quiz's own text: part of the
// question, of a choice or of the explanation, however the view wrapped it.
bool quiz_own_words(const quiz::QuizQuestion& question, std::string_view line, std::uint16_t column) {
  const auto segment = segment_at(line, column);
  if (!segment) return false;
  const std::string_view text = strings::trim_white_space(*segment);
  // An empty piece is contained in every string, so without this test a click on blank space would
  // count as quiz text.
  if (text.empty()) return false;
  // The test asks whether the question holds the clicked piece, not the reverse, so one wrapped
  // part is enough: "saves a file?" is found in "Which key saves a file?".
  if (strings::contains(question.prompt, text) || strings::contains(question.explanation, text)) return true;
  return std::any_of(question.choices.begin(), question.choices.end(),
                     [&](const std::string& choice) { return strings::contains(choice, text); });
}

bool result_showing(const PaneApp& app, const MouseOps& mouse) {
  return mouse.result_showing(app);
}

bool cloud_offered(const PaneApp& app, const InputOps& ops) {
  return ops.cloud_save_action(app);
}

// In wait-aware mode the pane goes back to the agent and the sidecar keeps running, hence false.
// Otherwise true asks the caller to leave.
Result<bool> leave_or_return(PaneApp& app, const InputOps& ops) {
  if (app.state().args.wait_aware) {
    ops.return_to_codex(app);
    return false;
  }
  return true;
}

// The "Esc" labels of a running drill name the Esc key, and leave as it does:
// a local-bot game still running is ended and recorded first, so a click
// does not drop a game that the key would have kept.
Result<bool> leave_as_esc(PaneApp& app, const InputOps& ops) {
  // This has to happen here and not just in handle_mouse: in wait-aware mode leave_or_return
  // answers false, and handle_mouse ends a game only on true. When the answer is true,
  // handle_mouse calls the same operation a second time.
  if (app.state().screen == PaneScreen::activity &&
      (app.state().flow == ProductFlow::in_progress || app.state().flow == ProductFlow::result))
    ops.abort_local_bot_before_exit(app);
  return leave_or_return(app, ops);
}

// Sends a click through the key dispatcher, so a label and the key it names share one set of
// rules.
Result<bool> press(PaneApp& app, KeyEvent key, const InputOps& ops) { return handle_key(app, key, ops); }

// `section` must be a valid index into settings_sections(). The selected row moves to the new
// section's first changeable one, because the old row number belonged to another list.
void select_settings_section(PaneApp& app, std::size_t section) {
  edit(app).settings_category = section;
  edit(app).settings_selection = first_changeable_row(section);
  const auto& s = settings_sections()[section];
  edit(app).settings_notice = std::string(s.description);
}

// Looks at the whole row and takes the first section, in table order, whose name appears in it.
// Callers that care about the column check it themselves.
std::optional<std::size_t> section_in_line(std::string_view line) {
  const auto sections = settings_sections();
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (strings::contains(line, sections[i].name)) return i;
  return std::nullopt;
}

// The number of profiles taken as visible when the wheel scrolls: 24 terminal rows give 17, and 7
// or fewer give 1. With no known size it falls back to 5. The click path in handle_mouse works out
// its own count from the body height, so the two should change together.
std::size_t profile_rows_for_wheel(const PaneApp& app) {
  if (!app.state().terminal_size) return 5;
  std::size_t rows = app.state().terminal_size->second;
  return rows > 7 ? rows - 7 : 1;
}

}  // namespace

void handle_auth_line_click(PaneApp& app, std::string_view line, const InputOps& ops) {
  // The whole row counts, not the column. Sign-in starts only from the signed-out gate with
  // neither a sign-in nor a username save pending, so a second click does not start another. A
  // "GitHub" row that fails these tests can still refresh the gate below.
  if (app.state().account.gate == AuthGateKind::signed_out && !app.state().account.github_auth_rx &&
      !app.state().account.username_save_rx && strings::contains(line, "GitHub")) {
    ops.start_github_auth(app);
    return;
  }
  if (strings::contains(line, "refresh") || strings::contains(line, "Press Enter")) refresh_auth_gate(app, ops);
}

bool handle_help_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  // Must come before the last Esc test: in wait-aware mode Esc returns to the agent, and otherwise
  // it closes the overlay.
  if (app.state().args.wait_aware && seg(line, column, {"[↓ collapse]", "collapse", "Esc"})) {
    ops.return_to_codex(app);
  } else if (seg(line, column, {"F4", "settings"})) {
    ops.show_playable_now(app);
    open_settings(app, ops);
  } else if (seg(line, column, {"F2", "games", "browse"})) {
    open_browser(app, ops);
  } else if (seg(line, column, {"F7", "theme"})) {
    ops.cycle_color_theme(app);
  } else if (seg(line, column, {"Tab switch"})) {
    open_browser(app, ops);
  } else if (seg(line, column, {"F1", "Esc", "close"})) {
    // A click on "close" always lands on the drill, whatever lies below help.
    close_overlay(app, ops);
  } else if (seg(line, column, {"Ctrl-C", "quit"})) {
    // The one branch that asks to leave the sidecar; every other click on this screen stays.
    return true;
  }
  return false;
}

void handle_arcade_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  const auto& entries = browser_entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A row matches by title or by its bracketed key, such as "[3]" for key 3, wherever on the row
    // the click fell.
    const std::string key = std::string("[") + entries[i].key + "]";
    if (strings::contains(line, entries[i].title) || strings::contains(line, key)) {
      // The selection is stored before the switch, so it agrees with the entry that was started.
      edit(app).arcade_selection = i;
      switch_arcade_target(app, entries[i].target, ops);
      return;
    }
  }
  if (seg(line, column, {"Enter", "start", "play"})) {
    // The index is capped at 4, so a stored selection of 7 plays entry 4. This needs at least five
    // browser entries.
    switch_arcade_target(app, entries[std::min<std::size_t>(app.state().arcade_selection, 4)].target, ops);
  } else if (seg(line, column, {"Esc", "close"})) {
    close_overlay(app, ops);
  }
}

void handle_settings_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  const auto bar = line.find("│");
  // The bar divides the section names from the setting rows. Its position is measured in terminal
  // columns because `bar` is a byte offset: with 14 columns before it, a click on column 13 is on
  // the left and one on column 14 is not.
  if (bar != std::string_view::npos && terminal_text_width(line.substr(0, bar)) > column) {
    if (auto section = section_in_line(line)) {
      select_settings_section(app, *section);
      return;
    }
  }
  // Looks for the first label of the open section that appears in the row. These come before the
  // section names below, so to the right of the bar a setting wins over a section named on the
  // same row.
  const auto rows = settings_sections()[selected_settings_section(app)].rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!strings::contains(line, setting_label(rows[i]))) continue;
    // A changeable setting is selected and moved one step forward. A status row just shows its
    // description and leaves the selection where it was.
    if (setting_changeable(rows[i])) {
      edit(app).settings_selection = i;
      change_selected_setting(app, +1, settings_env(ops));
    } else {
      edit(app).settings_notice = "Status · " + std::string(setting_description(rows[i]));
    }
    return;
  }
  if (auto section = section_in_line(line)) select_settings_section(app, *section);
}

namespace {

// What a click on an activity row did: none when the row holds none of one
// step's labels, so the next step looks; else the click's answer (true:
// leave the sidecar). The steps run in handle_activity_line_click's order.
using Click = std::optional<Result<bool>>;

// Poker's own profiles and quit labels, then the result's cloud backup.
Click poker_or_backup_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  if (is_poker(app)) {
    if (seg(line, column, {"p profiles", "P  PROFILES", "P  Profiles"})) {
      ops.open_poker_profiles(app);
      return false;
    }
    // Answers true directly instead of going through leave_or_return, so this leaves the sidecar
    // even in wait-aware mode.
    if (seg(line, column, {"q/Esc quit", "Q  QUIT", "Esc quit"})) return true;
  }
  // The label counts only on a result for which a backup is offered; otherwise the row is left to
  // the later steps.
  if (app.state().flow == ProductFlow::result && cloud_offered(app, ops) &&
      seg(line, column, {"S cloud backup", "S retry backup", "cloud backup", "retry backup"})) {
    ops.run_cloud_save_action(app);
    return false;
  }
  return std::nullopt;
}

// The typing drill's own rows: its result's keys, close, back to the agent,
// and the test lengths.
Click typing_row_click(PaneApp& app, std::string_view line, std::uint16_t column, bool showing,
                       const InputOps& ops) {
  if (showing && clicked_text(line, column, "Enter next")) {
    ops.start_next(app);
    return false;
  }
  if (showing && clicked_text(line, column, "R retry")) {
    ops.retry_current_activity(app);
    return false;
  }
  // Tested before the general Esc labels of result_or_leave_click, so this text leaves the sidecar
  // in wait-aware mode too, while "Esc Codex" and "↓ hide" below return to the agent.
  if (clicked_text(line, column, "Esc close")) return true;
  if (app.state().args.wait_aware &&
      (clicked_text(line, column, "Esc Codex") || clicked_text(line, column, "↓ hide"))) {
    ops.return_to_codex(app);
    return false;
  }
  for (auto [label, seconds] : typing_length_choices()) {
    if (clicked_segment(line, column, {label})) {
      ops.apply_typing_preset(app, seconds);
      return false;
    }
  }
  return std::nullopt;
}

// A shown result's next and retry, leaving as Esc does, and the typing
// drill's editing keys.
Click result_or_leave_click(PaneApp& app, std::string_view line, std::uint16_t column, bool showing,
                            const InputOps& ops) {
  // Without a shown result these words are not consumed here, so a running chess game can still
  // take "retry" or "next" as its own key in chess_row_click.
  if (showing) {
    if (seg(line, column, {"Enter/Tab", "Enter next", "Enter/n", "n next"})) {
      ops.start_next(app);
      return false;
    }
    if (seg(line, column, {"r retry", "R retry", "R RETRY", "retry"})) {
      ops.retry_current_activity(app);
      return false;
    }
  }
  // Applies with or without a result. leave_as_esc, not a bare true, because a local-bot game may
  // still be running.
  if (seg_with_agent(line, column, {"Esc"}, {"close", "collapse", "hide", "↓"})) return leave_as_esc(app, ops);
  if (app.state().session.typing()) {
    if (seg(line, column, {"Backspace", "edit"})) return press(app, KeyEvent::key(KeyCode::backspace), ops);
    if (seg(line, column, {"Ctrl-U", "^U", "clear"}))
      return press(app, KeyEvent::character(U'u', tui::KeyModifiers::ctrl), ops);
  }
  return std::nullopt;
}

// The footer's keys: the games browser, full mode, the theme, switching.
Click footer_key_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  // handle_panel_line_click tests these same labels before it calls the activity handler, so a
  // change to one list usually belongs in the other as well.
  if (seg(line, column, {"F2", "games", "Arcade"})) {
    ops.show_playable_now(app);
    toggle_browser(app, ops);
    return false;
  }
  if (seg(line, column, {"F3", "full", "windowed"})) {
    ops.toggle_full_mode(app);
    return false;
  }
  if (seg(line, column, {"F7", "theme"})) {
    ops.cycle_color_theme(app);
    return false;
  }
  if (seg(line, column, {"Tab switch"})) {
    ops.show_playable_now(app);
    open_browser(app, ops);
    return false;
  }
  return std::nullopt;
}

// The quiz's submit and choices, then the Lichess game's recovery keys.
Click quiz_or_recovery_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops) {
  if (app.state().session.quiz()) {
    if (seg(line, column, {"Enter", "submit"})) return press(app, KeyEvent::key(KeyCode::enter), ops);
    // The choice's character is pressed as a key, so a click answers the question exactly as
    // typing that letter would.
    if (auto choice = quiz_choice_from_line(line))
      return press(app, KeyEvent::character(static_cast<char32_t>(*choice)), ops);
  }
  // "Retry" and "Back" mean these keys only while recovery is active; at other times the rows pass
  // on to the chess step.
  if (ops.lichess_recovery_actions_active(app)) {
    if (seg(line, column, {"r Retry", "R RETRY"})) return press(app, KeyEvent::character(U'r'), ops);
    if (seg(line, column, {"b Back", "B BACK"})) return press(app, KeyEvent::character(U'b'), ops);
    if (seg(line, column, {"o Offline", "O OFFLINE"})) return press(app, KeyEvent::character(U'o'), ops);
  }
  return std::nullopt;
}

// The chess board: a promotion piece, a square, full-screen chess, and the
// words of the chess rows that stand for their keys.
Click chess_row_click(PaneApp& app, chess_puzzle::ChessSession& chess, std::string_view line, std::uint16_t column,
                      const InputOps& ops, const MouseOps& mouse) {
  // While a promotion waits, the pieces are tried before the squares. A click that names no piece
  // falls through to the board.
  if (chess.view.pending_promotion.has_value()) {
    if (auto piece = mouse.chess_promotion_piece(app, line, column)) {
      // True means the chosen piece ended the game, and the result has to be recorded at once.
      if (mouse.choose_promotion(app, *piece)) ops.record_result(app);
      return false;
    }
  }
  // Two answers in one: none means the click hit no square and the search goes on, while a value
  // means the click is used up and tells whether the game ended. Squares come before the words
  // below because those tests ignore the column and would claim a board square sharing a row with
  // them.
  if (auto ended = mouse.chess_square_click(app, line, column)) {
    if (*ended) ops.record_result(app);
    return false;
  }
  // Offered for a recommended puzzle alone: a Lichess or local-bot game does not take this label.
  if (app.state().recommended_mode && !chess.lichess && !chess.local_bot &&
      seg(line, column, {"F fullscreen chess", "F FULLSCREEN CHESS"})) {
    ops.select_activity_target(app);
    return false;
  }
  // From here on the whole row is matched and the first word found wins. On a row reading "h hint
  // · n next", a click anywhere presses h.
  if (strings::contains(line, "Hint") || strings::contains(line, "hint"))
    return press(app, KeyEvent::character(U'h'), ops);
  if (strings::contains(line, "board") || strings::contains(line, "skin"))
    return press(app, KeyEvent::character(U's'), ops);
  if (strings::contains(line, "retry") || strings::contains(line, "Retry"))
    return press(app, KeyEvent::character(U'r'), ops);
  if (strings::contains(line, "next") || strings::contains(line, "Next"))
    return press(app, KeyEvent::character(U'n'), ops);
  return std::nullopt;
}

}  // namespace

Result<bool> handle_activity_line_click(PaneApp& app, std::string_view line, std::uint16_t column,
                                        const InputOps& ops, const MouseOps& mouse) {
  // Read once before the steps run, so all of them judge the row by the same state.
  const bool showing = result_showing(app, mouse);
  // An empty Click passes the row to the next step. A filled one ends the search and may hold
  // true, false or an error, which goes back unchanged.
  if (auto done = poker_or_backup_click(app, line, column, ops)) return *done;
  if (app.state().session.typing()) {
    if (auto done = typing_row_click(app, line, column, showing, ops)) return *done;
  }
  if (auto done = result_or_leave_click(app, line, column, showing, ops)) return *done;
  if (auto done = footer_key_click(app, line, column, ops)) return *done;
  if (auto done = quiz_or_recovery_click(app, line, column, ops)) return *done;
  if (auto* chess = edit(app).session.chess()) {
    if (auto done = chess_row_click(app, *chess, line, column, ops, mouse)) return *done;
  }
  // Poker's shortcuts come last and only during play; under a shown result they would compete with
  // next and retry.
  if (is_poker(app) && !showing) {
    if (auto key = mouse.poker_shortcut(app, line, column))
      return press(app, KeyEvent::character(static_cast<char32_t>(*key)), ops);
  }
  // Nothing on the row matched, so the click does nothing.
  return false;
}

Result<bool> handle_panel_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops,
                                     const MouseOps& mouse) {
  // The child chess window has no games browser. The click is used up here with a notice, so these
  // labels cannot reach the branches below that would open one.
  if (app.state().chess_window.is_child &&
      (seg(line, column, {"F2", "games", "Arcade"}) || seg(line, column, {"Tab", "switch", "menu"}))) {
    edit(app).status = std::string(kChessOnlyNotice);
    return false;
  }
  // An answer row of a running question acts as its letter key, whatever words
  // its text holds: a choice reading "let it close" or "the full path" must not
  // act as the label it happens to contain (close the pane, change the layout).
  // The quiz's own words (its question, a choice, the explanation), on the
  // drill or on its result, are no label either.
  if (const auto* quiz = app.state().session.quiz(); quiz && app.state().screen == PaneScreen::activity) {
    // Choices act as keys only while the question runs. On the result the same rows fall to the
    // next test, which swallows the quiz's own words.
    if (app.state().flow == ProductFlow::in_progress)
      if (auto choice = quiz_choice_from_line(line))
        return press(app, KeyEvent::character(static_cast<char32_t>(*choice)), ops);
    if (quiz_own_words(quiz->question, line, column)) return false;
  }
  // Tested before the screen is looked at, so the update and open labels work on every screen and
  // on the collapsed line.
  if (seg(line, column, {"[Update now]", "[Retry update]", "Update now", "Retry update"})) {
    ops.start_update_install(app);
    return false;
  }
  if (seg(line, column, {"[↑ open KelpYard]", "open KelpYard"})) {
    ops.show_playable_now(app);
    return false;
  }
  if (app.state().flow == ProductFlow::recommended && app.state().screen == PaneScreen::activity) {
    const std::string_view title = app.state().recommendation.title;
    // The title may be clicked anywhere on its row. An empty title has to be ruled out, since it
    // would be found in every row and accept the recommendation on any click.
    if ((!title.empty() && strings::contains(line, title)) || seg(line, column, {"Enter", "start"})) {
      ops.accept_recommendation(app);
      return false;
    }
    if (seg(line, column, {"Tab", "another"})) {
      ops.show_another_recommendation(app);
      return false;
    }
    // No drill has started at this point, so there is no game to end before leaving.
    if (seg_with_agent(line, column, {"Esc"}, {"close"})) return leave_or_return(app, ops);
  }
  // Screens not listed do nothing here. The profile picker is among them because handle_mouse
  // resolves its rows before calling this function.
  switch (app.state().screen) {
    case PaneScreen::auth: handle_auth_line_click(app, line, ops); return false;
    case PaneScreen::activity:
      // The pane-wide labels go first and the drill's own labels are looked at last, so a drill
      // cannot give another meaning to a word listed here.
      if (seg(line, column, {"F1", "help"})) {
        ops.show_playable_now(app);
        toggle_help(app, ops);
      } else if (seg(line, column, {"F2", "games", "Arcade", "browse"})) {
        ops.show_playable_now(app);
        toggle_browser(app, ops);
      } else if (seg(line, column, {"F3", "full", "windowed"})) {
        ops.toggle_full_mode(app);
      } else if (seg(line, column, {"F4", "settings"})) {
        ops.show_playable_now(app);
        toggle_settings(app, ops);
      } else if (seg(line, column, {"F7", "theme"})) {
        ops.cycle_color_theme(app);
      } else if (seg(line, column, {"Tab switch", "Esc menu"})) {
        ops.show_playable_now(app);
        open_browser(app, ops);
      } else if (seg(line, column, {"Typing Sprint", "play now"})) {
        ops.show_playable_now(app);
        ops.switch_activity(app, cli::ActivityArg::Typing);
      } else {
        // Returned rather than dropped, because on the activity screen this is the one branch
        // whose answer can be true or an error.
        return handle_activity_line_click(app, line, column, ops, mouse);
      }
      return false;
    case PaneScreen::arcade: handle_arcade_line_click(app, line, column, ops); return false;
    // The help handler's bool becomes the result: true when quit was clicked.
    case PaneScreen::help: return handle_help_line_click(app, line, column, ops);
    case PaneScreen::lichess_exit:
      return ops.handle_lichess_exit_line_click(app, line, column);
    case PaneScreen::settings: handle_settings_line_click(app, line, column, ops); return false;
    default: return false;
  }
}

Result<bool> handle_footer_click(PaneApp& app, std::string_view footer, std::uint16_t column, const InputOps& ops) {
  const PaneScreen screen = app.state().screen;
  if (app.state().chess_window.is_child &&
      (seg(footer, column, {"F2", "games", "Arcade"}) || seg(footer, column, {"Tab", "switch", "menu"}))) {
    edit(app).status = std::string(kChessOnlyNotice);
    return false;
  }
  // Settings, the browser and help each return from their own block, so labels they do not handle
  // cannot fall through to the general list below. That keeps F4 closing the settings here instead
  // of toggling them.
  if (screen == PaneScreen::settings) {
    if (seg(footer, column, {"Tab", "section"})) change_settings_category(app, +1);
    else if (seg(footer, column, {"F4", "Esc", "close"})) close_overlay(app, ops);
    return false;
  }
  if (screen == PaneScreen::menu || screen == PaneScreen::arcade) {
    // Capped at entry 4 like the browser's own rows, so the footer starts the same game as a click
    // on "Enter" there.
    if (seg(footer, column, {"Enter", "play", "select"}))
      switch_arcade_target(app, browser_entries()[std::min<std::size_t>(app.state().arcade_selection, 4)].target, ops);
    else if (seg(footer, column, {"Esc", "close"}))
      close_overlay(app, ops);
    return false;
  }
  if (screen == PaneScreen::help) {
    // Checked first, since "Esc" and "collapse" return to the agent in wait-aware mode and have no
    // branch of their own below.
    if (app.state().args.wait_aware && seg(footer, column, {"[↓ collapse]", "collapse", "Esc"})) {
      ops.return_to_codex(app);
    } else if (seg(footer, column, {"F1", "close"})) {
      close_help(app, ops);
    } else if (seg(footer, column, {"F2", "browse"})) {
      open_browser(app, ops);
    } else if (seg(footer, column, {"F3", "full", "windowed"})) {
      ops.toggle_full_mode(app);
    } else if (seg(footer, column, {"F4", "settings"})) {
      ops.show_playable_now(app);
      open_settings(app, ops);
    } else if (seg(footer, column, {"F7", "theme"})) {
      ops.cycle_color_theme(app);
    }
    return false;
  }
  if (screen == PaneScreen::activity) {
    // Enter and Tab answer the recommendation here, before the general list gives Enter the
    // meaning of starting the next activity. Other labels carry on to that list.
    if (app.state().flow == ProductFlow::recommended) {
      if (seg(footer, column, {"Enter", "start"})) {
        ops.accept_recommendation(app);
        return false;
      }
      if (seg(footer, column, {"Tab", "another"})) {
        ops.show_another_recommendation(app);
        return false;
      }
    }
    if (app.state().flow == ProductFlow::result && cloud_offered(app, ops) &&
        seg(footer, column, {"S cloud backup", "S retry backup", "cloud backup", "retry backup"})) {
      ops.run_cloud_save_action(app);
      return false;
    }
  }
  // The picker's "Esc close" and the exit dialog's "Esc resume" name the Esc
  // key, which closes or resumes there; leaving the sidecar from them would
  // do the opposite of the label.
  if ((screen == PaneScreen::poker_profiles || screen == PaneScreen::lichess_exit) && seg(footer, column, {"Esc"}))
    return handle_key(app, tui::KeyEvent::key(tui::KeyCode::esc), ops);
  // The activity screen arrives here, along with the sign-in screen and what the Esc test above
  // left of the picker and the exit dialog.
  if (screen == PaneScreen::activity || screen == PaneScreen::auth || screen == PaneScreen::poker_profiles ||
      screen == PaneScreen::lichess_exit) {
    // Leaves as the Esc key does, ending a local-bot game first. It precedes the other labels, so
    // closing wins over them.
    if (seg_with_agent(footer, column, {"Esc"}, {"close", "collapse"})) return leave_as_esc(app, ops);
    if (seg(footer, column, {"F1", "help"})) {
      ops.show_playable_now(app);
      toggle_help(app, ops);
    } else if (seg(footer, column, {"F2", "games", "Arcade", "browse"})) {
      ops.show_playable_now(app);
      toggle_browser(app, ops);
    } else if (seg(footer, column, {"F3", "full", "windowed"})) {
      ops.toggle_full_mode(app);
    } else if (seg(footer, column, {"F4", "settings"})) {
      ops.show_playable_now(app);
      toggle_settings(app, ops);
    } else if (seg(footer, column, {"F7", "theme"})) {
      ops.cycle_color_theme(app);
    } else if (seg(footer, column, {"Tab switch"})) {
      ops.show_playable_now(app);
      open_browser(app, ops);
    } else if (seg(footer, column, {"Enter/Tab", "Enter/n", "Enter next", "n next"})) {
      ops.start_next(app);
    }
  }
  return false;
}

// Works in a fixed order: the picker's wheel, then left clicks alone, then the collapsed line, and
// last the full frame with its footer and body. Sizes must be settled before composing, and
// composing must come before a row can be read.
Result<bool> handle_mouse(PaneApp& app, const tui::MouseEvent& event, const InputOps& ops, const MouseOps& mouse) {
  // Each dispatcher that can answer true is called through this. False and errors pass through
  // untouched; true ends a local-bot game and then closes the Lichess runtime before the caller
  // learns of it.
  auto leave = [&](Result<bool> r) -> Result<bool> {
    if (r && *r) {
      // Leaving the sidecar during a local-bot game records it, by any way out.
      ops.abort_local_bot_before_exit(app);
      ops.close_lichess_runtime(app);
    }
    return r;
  };
  const std::size_t count = ops.poker_table_count(app);
  if (app.state().screen == PaneScreen::poker_profiles &&
      (event.kind == tui::MouseEventKind::scroll_down || event.kind == tui::MouseEventKind::scroll_up)) {
    std::size_t& sel = edit(app).poker_profile_selection;
    // At the largest value the selection stays put, as adding one would wrap it to 0.
    if (event.kind == tui::MouseEventKind::scroll_down) sel = sel == SIZE_MAX ? sel : sel + 1;
    else if (sel > 0) --sel;
    // Keeps the selection on an existing profile: with 3 profiles, scrolling down from index 2
    // gives 3 and is cut back to 2. An empty list gives 0.
    sel = std::min(sel, count > 0 ? count - 1 : 0);
    edit(app).poker_profiles_notice.reset();
    // Scrolls just as the selection requires, using the row count estimated for the wheel. The
    // notice was cleared above, so it takes no row.
    edit(app).poker_profile_scroll =
        keep_selection_visible(app.state().poker_profile_scroll, sel, count, profile_rows_for_wheel(app));
    return false;
  }
  if (event.kind != tui::MouseEventKind::down || event.button != tui::MouseButton::left) return false;

  const std::optional<std::pair<std::uint16_t, std::uint16_t>> size = mouse.terminal_size();
  // Without a known size the click itself sets the smallest screen that holds it: column 39 means
  // a width of 40. The top value is left as it is, because adding one would wrap to 0.
  auto plus_one = [](std::uint16_t v) { return v == UINT16_MAX ? v : static_cast<std::uint16_t>(v + 1); };
  const std::uint16_t width = size ? size->first : plus_one(event.column);
  const std::uint16_t height = size ? size->second : plus_one(event.row);
  if (width == 0 || height == 0) return false;

  const std::string label = ops.lifecycle_label(app);
  const WaitState state = ops.effective_wait_state(app, label);
  // Outside the active wait state the pane is treated as one collapsed line, so row 0 is the only
  // row that can be clicked. Its text goes through the same dispatcher as a body line.
  if (state != WaitState::active) {
    if (event.row != 0) return false;
    return leave(handle_panel_line_click(app, mouse.collapsed_line(app, state), event.column, ops, mouse));
  }

  const RenderLayoutFlags flags = mouse.layout_flags(app, width, height);
  const bool any_flag = flags.typing_dock || flags.full_screen || flags.compact;
  // The frame draws its footer row only from kFooterMinHeight rows up; below
  // that the last row is the body's bottom border, not a footer to dispatch.
  const bool footer_row = !any_flag && height >= kFooterMinHeight;
  // The body must come out at the size that was drawn, or the lines would not match the rows. An
  // 80 by 24 frame with footer and border gives 23 rows, then 21, and 78 columns. A compact frame
  // has the border but no footer: 22 rows.
  std::size_t body_height = footer_row ? height - 1u : height;
  std::size_t body_width = width;
  const bool bordered = !flags.full_screen && !flags.typing_dock;
  if (bordered) {
    // A frame of two rows or fewer has no room inside its border. The test keeps the unsigned
    // subtraction from wrapping to a huge height.
    body_height = body_height > 2 ? body_height - 2 : 0;
    body_width = body_width > 2 ? body_width - 2 : 0;
  }
  const ClickView view = mouse.compose(app, label, body_height, body_width);

  // The footer lies outside the border, so it gets the raw column, without the shift used for body
  // lines.
  if (footer_row && event.row == height - 1) return leave(handle_footer_click(app, view.footer, event.column, ops));

  const std::size_t offset = bordered ? 1 : 0;
  // Drops clicks on the top border and below the last composed line, which also keeps the index
  // further down in range.
  if (event.row < offset || event.row >= offset + view.lines.size()) return false;
  const std::size_t line_index = event.row - offset;
  // The left border takes one column: screen column 5 is text column 4. A click on the border
  // itself counts as column 0.
  const std::uint16_t column = event.column > offset ? static_cast<std::uint16_t>(event.column - offset) : 0;

  if (app.state().screen == PaneScreen::poker_profiles) {
    // Four body rows are not profiles, and a notice takes one more: 21 rows show 17 profiles, or
    // 16 with a notice. For a 24-row terminal that 17 agrees with profile_rows_for_wheel.
    std::size_t visible = body_height > 4 ? body_height - 4 : 0;
    if (app.state().poker_profiles_notice && visible > 0) --visible;
    // At least one row counts as visible, so a very small pane can still pick a profile.
    visible = std::max<std::size_t>(visible, 1);
    // The scroll is worked out again from the present height, since the stored one may date from a
    // different size.
    const std::size_t scroll =
        keep_selection_visible(app.state().poker_profile_scroll, app.state().poker_profile_selection, count, visible);
    // Two lines stand above the first profile.
    if (line_index < 2) return false;
    const std::size_t index = line_index - 2;
    if (index < visible && scroll + index < count) {
      // select_poker_profile is given the app and no index, so the selection has to be stored
      // before it is called. Storing the scroll too keeps the list from jumping under the pointer.
      edit(app).poker_profile_selection = scroll + index;
      edit(app).poker_profile_scroll = scroll;
      edit(app).poker_profiles_notice.reset();
      ops.select_poker_profile(app);
    }
    return false;
  }
  // Every other screen's body line goes to the panel dispatcher, wrapped so that leaving still
  // runs the cleanup.
  return leave(handle_panel_line_click(app, view.lines[line_index], column, ops, mouse));
}

}  // namespace kelpyard::pane
