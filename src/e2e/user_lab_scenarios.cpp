// The user-lab scenarios that have names of their own: games and typing,
// poker clicks and table profiles, chess clicks in the full-screen chess
// window, recovery through Browse, and the compact pane.
#include <fmt/core.h>

#include "base/files.h"
#include "base/strings.h"
#include "core/activity.h"
#include "e2e/capture.h"
#include "e2e/chess_children.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "tmux/tmux.h"
#include "e2e/user_lab.h"
#include "e2e/user_lab_session.h"

namespace kelpyard::e2e {

using lab::LabSession;
using lab::StepText;
using strings::contains;

namespace {

// Only the capture is lowered, so the part must be given in lower case; "Poker" would never match.
bool lower_contains(std::string_view capture, std::string_view part) {
  return contains(ascii_lower(capture), part);
}

// ---- Games and typing ------------------------------------------------------

// Find where the games live and open Browse; the capture with Browse open
// (or what the step saw).
Result<std::string> open_browse_steps(const LabSession& s, UserLabRun& run) {
  // The wait needs only the program's name. Whether Browse is offered is judged afterwards, so its
  // absence becomes a recorded step instead of a condition of the wait.
  std::string capture = KY_TRY(lab::wait_for_first_screen(s.pane, [](std::string_view c) {
    return contains(c, "KelpYard");
  }));

  const StepText look{"find-games", "A new user looks for where games live.", "Inspect first stable sidecar screen.",
                      "A visible Browse affordance appears without docs.",
                      "Footer controls should read as clickable, not status text."};
  // Either verdict is recorded and the flow goes on to the click, since the click is a separate
  // step with a verdict of its own.
  if (contains(capture, "browse"))
    KY_TRY_VOID(lab::record_pass(run, look, capture, "Visible Browse affordance found."));
  else
    KY_TRY_VOID(lab::record(run, look, capture, false, "No visible Browse affordance found.", 4));

  auto browse_open = [](std::string_view c) { return contains(c, "Browse activities"); };
  const StepText click_browse{"find-games", "Open the game hub from visible UI.", "Click visible `F2 browse` footer segment.",
                              "Browse Activities becomes visible.",
                              "If this fails, first-launch click affordance is not trustworthy."};
  // The returned capture does not by itself mean that the click worked, so the same predicate is
  // applied to it again to choose between a pass and the fallback. The other click steps follow
  // this pattern.
  capture = KY_TRY(lab::click_text_until(s, capture, "F2 browse", browse_open));
  if (browse_open(capture)) {
    KY_TRY_VOID(lab::record_pass(run, click_browse, capture, "Browse Activities became visible."));
  } else {
    // The failed click stays in the record even when the fallback then succeeds. One such event is
    // enough for the run to end in an error after the report is written, while the fallback keeps
    // the later steps reachable.
    KY_TRY_VOID(lab::record(run, click_browse, capture, false, "Browse did not open from the visible footer click.", 4));
    const StepText fallback{"find-games-fallback", "Recover when the visible game hub click fails.",
                            "Press the visible `F2 browse` shortcut.", "Browse Activities becomes visible.",
                            "Fallback keeps the user journey moving, but needing it is still friction."};
    // The capture is replaced by the one with Browse open, because the next step looks for the
    // "Typing Sprint" row in it.
    capture =
        KY_TRY(lab::keyboard_fallback(run, s.pane, fallback, "F2", browse_open, "Keyboard fallback opened Browse."));
  }

  return capture;
}

// Start the typing sprint from Browse; the capture after it.
Result<std::string> start_typing_steps(const LabSession& s, UserLabRun& run, std::string capture) {
  auto browse_open = [](std::string_view c) { return contains(c, "Browse activities"); };
  const StepText start{"typing-first-play", "Start the simplest drill from Browse.", "Click `Typing Sprint` row.",
                       "Typing activity starts and shows a clear target/input area.",
                       "The user should not need to type `pane --activity typing`."};
  // The row is located in the capture passed in, so that capture must be of the current Browse
  // screen; an older one could give the position of something else.
  capture = KY_TRY(lab::click_text_until(s, capture, "Typing Sprint", tmux_capture_shows_typing_ready));
  if (tmux_capture_shows_typing_ready(capture)) {
    KY_TRY_VOID(lab::record_pass(run, start, capture, "Typing activity started."));
  } else {
    KY_TRY_VOID(lab::record(run, start, capture, false, "Typing card did not start typing.", 4));
    const StepText fallback{"typing-first-play-fallback", "Recover when the Typing Sprint card click fails.",
                            "Press the visible `[1] Typing Sprint` shortcut.",
                            "Typing activity starts and shows a clear target/input area.",
                            "Browse should make number shortcuts visually obvious."};
    // The number shortcut belongs to the Browse list, and the missed click may have left that
    // list. F2 brings it back before "1" is sent, so the key is not taken as input by another
    // screen.
    if (!browse_open(capture)) {
      KY_TRY_VOID(lab::send_named_key(s.pane, "F2"));
      capture = KY_TRY(lab::wait_for(s.pane, browse_open));
    }
    KY_TRY_VOID(lab::send_literal(s.pane, "1"));
    capture = KY_TRY(lab::wait_for(s.pane, tmux_capture_shows_typing_ready));
    // The step passes but carries severity 2, the scale's "needed help/retry", so the detour still
    // shows in the maximum severity.
    KY_TRY_VOID(lab::record(run, fallback, capture, true, "Keyboard fallback started Typing Sprint.", 2));
  }

  return capture;
}

// Retry the completed sprint and complete it again; the new result.
Result<std::string> retry_typing_steps(const LabSession& s, UserLabRun& run, const std::string& result) {
  // A ready typing screen is not enough, since it could hold another prompt. Requiring "abc." as
  // well shows that the retry brought back the same one.
  auto retried = [](std::string_view c) { return tmux_capture_shows_typing_ready(c) && contains(c, "abc."); };
  const StepText retry{"typing-retry", "Retry the completed typing sprint before moving on.",
                       "Click the visible `R retry` result action.",
                       "The same prompt returns to an active, unanswered typing state.",
                       "Retry must preserve the prompt and clear the completed result."};
  std::string capture = KY_TRY(lab::click_text_until(s, result, "R retry", retried));
  if (retried(capture)) {
    KY_TRY_VOID(lab::record_pass(run, retry, capture, "Retry restored the same typing prompt in an active state."));
  } else {
    // The reason is taken from the result screen seen before the click, not from the new capture:
    // the question is whether there was an `R retry` to click in the first place.
    std::string_view actual = contains(result, "R retry") ? "The retry click did not restore the active typing prompt."
                                                          : "Typing result did not expose the exact `R retry` action.";
    KY_TRY_VOID(lab::record(run, retry, capture, false, actual, 4));
    const StepText fallback{"typing-retry-fallback", "Recover when the typing retry click misses.",
                            "Press the visible `R retry` shortcut.",
                            "The same prompt returns to an active, unanswered typing state.",
                            "The visible retry label and keyboard action must stay aligned."};
    KY_TRY_VOID(lab::send_literal(s.pane, "r"));
    capture = KY_TRY(lab::wait_for(s.pane, retried));
    // As with the other fallbacks, this second event follows the failed one and does not replace
    // it, so the log shows both the miss and the recovery.
    KY_TRY_VOID(lab::record(run, fallback, capture, true, "Keyboard fallback restored the same typing prompt.", 2));
  }

  const StepText again{"typing-retry-completion", "Complete the retried typing sprint.",
                       "Type the same visible prompt after retrying.",
                       "The result returns with both `Enter next` and `R retry` actions.",
                       "A retry should be a full repeatable loop, not a one-way reset."};
  // No Enter follows the prompt text; the wait for the result starts straight after the last
  // character.
  KY_TRY_VOID(lab::send_literal(s.pane, "abc."));
  std::string again_result = KY_TRY(lab::wait_for(s.pane, tmux_capture_shows_typing_result));
  KY_TRY_VOID(
      lab::record_pass(run, again, again_result, "The retried prompt completed and restored both result actions."));
  // The new result screen goes back to the caller, which needs it to find `Enter next`. The screen
  // from before the retry is out of date by now.
  return again_result;

}

// Continue from the result to a fresh recommendation.
Status next_recommendation_steps(const LabSession& s, UserLabRun& run, const std::string& result) {
  const StepText next{"typing-next-recommendation", "Continue from the typing result without hunting for another drill.",
                      "Click visible `Enter next` result action.",
                      "A fresh recommended drill replaces the completed result.",
                      "The result exposes both an immediate next action and an explicit retry control."};
  // The position of `Enter next` is looked up in the result handed over, so the caller must pass
  // the latest result screen, the one from after the retry.
  std::string capture = KY_TRY(lab::click_text_until(s, result, "Enter next", tmux_capture_shows_recommendation));
  if (tmux_capture_shows_recommendation(capture))
    return lab::record_pass(run, next, capture, "The result advanced to a fresh recommendation.");
  // Again the earlier screen decides the wording: if it showed `Enter next`, the click had no
  // effect; if not, there was nothing to click.
  std::string_view actual = contains(result, "Enter next")
                                ? "The next-recommendation click did not leave the completed result."
                                : "Result screen did not expose `Enter next`.";
  KY_TRY_VOID(lab::record(run, next, capture, false, actual, 4));
  const StepText fallback{"typing-next-recommendation-fallback", "Continue when the result action click misses.",
                          "Press the visible `Enter next` shortcut.",
                          "A fresh recommended drill replaces the completed result.",
                          "Enter should stay reliable even when terminal mouse forwarding is unavailable."};
  KY_TRY_VOID(lab::keyboard_fallback(run, s.pane, fallback, "Enter", tmux_capture_shows_recommendation,
                                     "Keyboard fallback advanced to a fresh recommendation."));
  return {};
  return {};
}

// Runs Browse, start, completion, retry and next as one chain, each step beginning on the screen
// the previous one left. The program starts in the quiz, so typing can only be reached through
// Browse.
Status games_and_typing_steps(const LabSession& s, UserLabRun& run) {
  std::string browse = KY_TRY(open_browse_steps(s, run));
  // Only success matters here. The returned capture is dropped because the next action types into
  // the pane and needs no position from the screen.
  KY_TRY(start_typing_steps(s, run, std::move(browse)));

  const StepText complete{"typing-first-play", "Complete one typing sprint.", "Type the visible prompt text.",
                          "Completion state shows speed, accuracy, quality, XP, and a clear next action.",
                          "Result should feel like a reward screen, not a dead end."};
  KY_TRY_VOID(lab::send_literal(s.pane, "abc."));
  std::string result = KY_TRY(lab::wait_for(s.pane, tmux_capture_shows_completion));
  // The wait accepts the broader completion test, and this narrower one decides the verdict.
  // Without a typing result there is no retry or next action to use, so the flow ends here; the
  // failure is an event and the following flows still run.
  if (!tmux_capture_shows_typing_result(result))
    return lab::record(run, complete, result, false, "Typing result did not appear.", 4);
  KY_TRY_VOID(lab::record_pass(run, complete, result, "Typing result appeared."));

  // The result is overwritten with the one from the retried sprint, so that the next click is
  // aimed at the screen now shown.
  result = KY_TRY(retry_typing_steps(s, run, result));
  return next_recommendation_steps(s, run, result);
}

// ---- Poker -----------------------------------------------------------------

Status poker_steps(const LabSession& s, UserLabRun& run) {
  // Waiting for the heading alone could catch a screen without its buttons. The click target is
  // part of the condition because its position is read from this same capture below.
  std::string capture = KY_TRY(lab::wait_for_first_screen_visible(s.pane, [](std::string_view c) {
    return lower_contains(c, "poker") && poker_action_click_target(c).has_value();
  }));
  auto first_spot = poker_spot_number(capture);
  // Without a spot number the retry and next steps have nothing to compare with, so this is an
  // error and not a failed step: the run stops and no report is written.
  if (!first_spot) return fail("user-lab poker spot did not expose its numbered identity");
  auto button = poker_action_click_target(capture);
  if (!button) return fail("user-lab poker spot did not expose a clickable action");
  // Label and key are copied into strings because they are used again for the fallback and for
  // answering the retry, after capture has been overwritten.
  const std::string label(button->label);
  const std::string key(button->key);

  const std::string click_action = fmt::format("Click the visible {} action.", label);
  const StepText click{"poker-decision-click", "Make one poker decision with the mouse.", click_action,
                       "The action submits once and a graded review appears.",
                       "Poker action buttons must remain clickable in an IDE-sized pane."};
  // The click goes to the column and row found in the capture, not to a text, since the action on
  // offer depends on the spot being shown.
  capture = KY_TRY(lab::click_cell_until(s.name, s.pane, button->column, button->row, poker_capture_shows_review));
  if (poker_capture_shows_review(capture)) {
    KY_TRY_VOID(lab::record_pass(run, click, capture, "Poker action click produced a graded review."));
  } else {
    KY_TRY_VOID(lab::record(run, click, capture, false, "Poker action click did not produce a graded review.", 5));
    const std::string fallback_action = fmt::format("Press the visible {} shortcut `{}`.", label, key);
    const StepText fallback{"poker-decision-fallback", "Recover when the poker action click misses.", fallback_action,
                            "The keyboard action submits once and a graded review appears.",
                            "Every mouse action needs an obvious one-key fallback."};
    // The fallback presses the key that belongs to the button just clicked, so both routes submit
    // the same action.
    KY_TRY_VOID(lab::send_literal(s.pane, key));
    capture = KY_TRY(lab::wait_for(s.pane, poker_capture_shows_review));
    KY_TRY_VOID(lab::record(run, fallback, capture, true, "Keyboard fallback produced a graded review.", 2));
  }

  const StepText retry{"poker-retry", "Retry the same poker spot from review.", "Press the visible `r retry` shortcut.",
                       "The same spot returns to an unanswered state.",
                       "Retry must not silently advance or retain the old answer."};
  KY_TRY_VOID(lab::send_literal(s.pane, "r"));
  // A retried spot must be the first one again, offer an action and show no review. The number
  // alone would also match the review screen that is being left. Since first_spot holds a value, a
  // screen without a number does not match.
  capture = KY_TRY(lab::wait_for_visible(s.pane, [&](std::string_view c) {
    return lower_contains(c, "poker") && poker_action_click_target(c) && !poker_capture_shows_review(c) &&
           poker_spot_number(c) == first_spot;
  }));
  // No failure branch follows this wait, so the verdict rests entirely on the predicate above;
  // loosening it would loosen the test.
  KY_TRY_VOID(lab::record_pass(run, retry, capture, "Retry restored the same numbered poker spot in an unanswered state."));

  const StepText next{"poker-next", "Advance after retrying a deterministic poker spot.",
                      "Answer the retry, then press the visible `n next` shortcut.",
                      "Next opens a different numbered spot in an unanswered state.",
                      "Retry and next must have visibly different deterministic semantics."};
  // The retried spot is unanswered, and `n next` is used from the review, so the same action is
  // submitted again and its review awaited before "n" is sent.
  KY_TRY_VOID(lab::send_literal(s.pane, key));
  KY_TRY(lab::wait_for_visible(s.pane, poker_capture_shows_review));
  KY_TRY_VOID(lab::send_literal(s.pane, "n"));
  capture = KY_TRY(lab::wait_for_visible(s.pane, [&](std::string_view c) {
    auto spot = poker_spot_number(c);
    // The spot must be present before it is compared. An empty optional differs from any number,
    // so with a first spot of 1 a half-drawn screen without a number would otherwise count as a
    // new spot.
    return lower_contains(c, "poker") && !poker_capture_shows_review(c) && spot && spot != first_spot;
  }));
  KY_TRY_VOID(lab::record_pass(run, next, capture, "Next advanced to a different numbered poker spot."));

  auto tables_open = [](std::string_view c) { return contains(c, "Poker Tables"); };
  const StepText selector{"poker-profile-selector", "Open the table-profile selector.",
                          "Press the visible `p profiles` shortcut.", "Installed profiles and readiness are visible.",
                          "Profile selection must never silently fall back."};
  KY_TRY_VOID(lab::send_literal(s.pane, "p"));
  capture = KY_TRY(lab::wait_for(s.pane, tables_open));
  // The wait has established only the heading. The selection hint and the built-in table are
  // checked separately so that a list lacking them is recorded as a failed step.
  if (contains(capture, "Poker Tables") && contains(capture, "Enter/click select") && contains(capture, "default_1_3_live"))
    KY_TRY_VOID(lab::record_pass(run, selector, capture, "Poker profile selector opened with the built-in table."));
  else
    KY_TRY_VOID(lab::record(run, selector, capture, false, "Poker profile selector did not expose the expected table list.", 4));

  const StepText valid{"poker-profile-valid", "Select a valid installed poker profile.",
                       "Press Enter on the ready built-in profile.",
                       "The selector closes and poker restarts with the selected table.",
                       "A valid profile must be proven before testing rejection behavior."};
  // Enter is sent without moving the cursor, so this step relies on the selector opening with a
  // usable profile under it.
  KY_TRY_VOID(lab::send_named_key(s.pane, "Enter"));
  capture = KY_TRY(lab::wait_for(s.pane, [](std::string_view c) {
    // The selector's own heading contains "poker" once lowered, so the first test is true while it
    // is still open. The second test is what shows that it has closed.
    return lower_contains(c, "poker") && !contains(c, "Poker Tables");
  }));
  // This text is what the rejection step below waits for, so its presence here means the valid
  // profile was refused.
  if (!contains(capture, "Not selected:"))
    KY_TRY_VOID(lab::record_pass(run, valid, capture, "Valid profile selection returned to active poker play."));
  else
    KY_TRY_VOID(lab::record(run, valid, capture, false, "Valid profile selection did not return to active poker play.", 5));

  const StepText invalid{"poker-profile-error", "Try to select an invalid installed poker profile.",
                         "Move to the invalid fixture and press Enter.",
                         "Selection stays open and explains why the profile was rejected.",
                         "An invalid profile must not replace the active table."};
  KY_TRY_VOID(lab::send_literal(s.pane, "p"));
  capture = KY_TRY(lab::wait_for(s.pane, tables_open));
  // The rejection step needs the list with its built-in table back on screen. If it is not there
  // the flow stops with an error, because End and Enter would then act on an unknown screen.
  if (!contains(capture, "default_1_3_live")) return fail("poker profile selector did not reopen after a valid selection");
  // End moves to the last row, where the fixture with the unsupported version is expected, and
  // Enter tries to select it. The order matters: Enter first would select the row under the cursor
  // and could close the list.
  KY_TRY_VOID(lab::send_named_key(s.pane, "End"));
  KY_TRY_VOID(lab::send_named_key(s.pane, "Enter"));
  capture = KY_TRY(lab::wait_for(s.pane, [](std::string_view c) { return contains(c, "Not selected:"); }));
  // A refusal message alone is not a pass. The selector must also still be open, which shows that
  // poker was not restarted with the refused table.
  if (lower_contains(capture, "invalid") && contains(capture, "Poker Tables"))
    return lab::record_pass(run, invalid, capture, "Invalid profile remained unselected with an inline error.");
  return lab::record(run, invalid, capture, false, "Invalid profile did not produce the required inline error.", 5);
}

// ---- Chess -----------------------------------------------------------------

// A test that a capture shows every one of the parts.
auto source_shows(std::initializer_list<std::string_view> parts) {
  // The parts are copied into a vector because the array behind an initializer_list ends with the
  // calling expression, while the predicate is kept and called repeatedly. The copied views still
  // point to the caller's text, here string literals. With no parts the test is true.
  return [parts = std::vector<std::string_view>(parts)](std::string_view c) {
    for (auto p : parts)
      if (!contains(c, p)) return false;
    return true;
  };
}

// Select the queen on the board by a click (or the keyboard's recovery);
// whether it is selected. `capture` follows the chess window.
Result<bool> select_queen_steps(const LabSession& s, UserLabRun& run, const std::string& child, std::string& capture) {
  // Either wording is accepted, but both name d8, so a selection on a neighbouring square does not
  // count.
  auto queen_selected = [](std::string_view c) {
    return contains(c, "d8 selected") || contains(c, "Choose destination from d8");
  };
  const StepText select{"chess-board-click", "Select a chess piece by clicking the board.",
                        "Click the visible queen on d8.", "The visual square is selected and legal targets appear.",
                        "Wide glyph and styled-board column math must match what users see."};
  // The first-screen wait in chess_steps also accepts a plain "q", so this glyph can be absent.
  // Then no click is sent and the old capture is judged, which records the click step as failed.
  if (auto at = text_mouse_position(capture, "♛")) {
    KY_TRY_VOID(lab::click_cell(s.name, child, at->first, at->second));
    // The window is captured once after this pause and not polled, so the verdict depends on the
    // board being redrawn by then.
    lab::pause_for_click();
    capture = KY_TRY(capture_pane(child));
  }
  bool selected = queen_selected(capture);
  if (selected) {
    KY_TRY_VOID(lab::record_pass(run, select, capture, "Queen square selected."));
  } else {
    KY_TRY_VOID(lab::record(run, select, capture, false, "Queen click did not select the expected square.", 5));
    const StepText fallback{"chess-board-fallback", "Recover when selecting a chess piece by click fails.",
                            "Press Enter on the visible cursor square.",
                            "The visual square is selected and legal targets appear.",
                            "The board currently exposes keyboard recovery better than click recovery."};
    // Enter acts on the square under the cursor, so this recovers the puzzle only if the cursor
    // stands on d8.
    KY_TRY_VOID(lab::send_named_key(child, "Enter"));
    // Any selection ends this wait, even on the wrong square. The stricter d8 test afterwards
    // turns that case into a recorded failure instead of further waiting for a text that will not
    // come.
    capture = KY_TRY(lab::wait_for(child, [](std::string_view c) {
      return contains(c, "selected") || contains(c, "Choose destination");
    }));
    selected = queen_selected(capture);
    if (selected)
      KY_TRY_VOID(lab::record(run, fallback, capture, true, "Keyboard fallback selected the queen square.", 2));
    else
      KY_TRY_VOID(lab::record(run, fallback, capture, false, "Keyboard fallback still did not select the queen square.", 5));
  }

  return selected;
}

// Complete the puzzle by clicking the destination (or typing the move).
Status move_queen_steps(const LabSession& s, UserLabRun& run, const std::string& child, std::string& capture,
                        bool selected) {
  // Either the mate message or the move itself, queen from d8 to h4, counts as completion.
  auto move_done = [](std::string_view c) { return contains(c, "Mate found") || contains(c, "Move: d8h4"); };
  const StepText move{"chess-board-click", "Complete a chess puzzle by clicking a destination.",
                      "Click a visible legal target square.", "Move completes and result feedback appears.",
                      "Invalid or missed clicks need visible feedback if this fails."};
  // Without the queen selected a click on a target square would mean something else, so it is
  // skipped. If no target square can be found in the capture, no click is sent either and the old
  // capture is judged.
  if (selected) {
    if (auto at = chess_square_mouse_position(capture)) {
      KY_TRY_VOID(lab::click_cell(s.name, child, at->first, at->second));
      lab::pause_for_click();
      capture = KY_TRY(capture_pane(child));
    }
  }
  if (move_done(capture)) {
    KY_TRY_VOID(lab::record_pass(run, move, capture, "Chess board click completed the move."));
  } else {
    // The wording separates a click that had no effect from one that was never made because of the
    // earlier selection.
    std::string_view actual = selected ? "Destination click did not complete the move."
                                       : "Destination click was skipped because the source click selected a different square.";
    KY_TRY_VOID(lab::record(run, move, capture, false, actual, 5));
    const StepText fallback{"chess-move-fallback", "Recover when a destination square click fails.",
                            "Type the visible SAN move and press Enter.", "Move completes and result feedback appears.",
                            "Typed fallback is powerful, but new users need click feedback first."};
    // The typed move names both piece and destination, so it is tried even when the queen could
    // not be selected. It must equal the answer in the chess fixture.
    KY_TRY_VOID(lab::send_literal(child, "Qh4#"));
    KY_TRY_VOID(lab::send_named_key(child, "Enter"));
    capture = KY_TRY(lab::wait_for(child, move_done));
    KY_TRY_VOID(lab::record(run, fallback, capture, true, "Typed-move fallback completed the puzzle.", 2));
  }

  return {};
}

// Leave the chess window; the source pane, its layout and its window's
// options come back as they were.
Status return_from_chess_steps(const LabSession& s, UserLabRun& run, const std::string& child,
                               const std::string& source_window, const std::string& layout_before) {
  const StepText back{"chess-owned-window-return", "Return from fullscreen chess to the exact source.",
                      "Press Escape after the puzzle review.",
                      "The child closes and the same source pane, menu, and layout return.",
                      "Owned-window mouse QA includes the return path and duplicate-child check."};
  KY_TRY_VOID(lab::send_named_key(child, "Escape"));
  // The window id and the pane id are joined with the separator so that one comparison covers
  // both: returning to the right window but another pane does not match.
  std::string expected_target = fmt::format("{}{}{}", source_window, tmux::kFieldSeparator, s.pane);
  // The target that was seen is kept and compared below, so a wrong one becomes a false fact in
  // the record, beside the other three, instead of a bare error.
  std::string active = KY_TRY(wait_for_tmux_active_target(s.name, expected_target));
  std::string source_capture = KY_TRY(lab::wait_for(s.pane, source_shows({"Chess Tactics", "Poker Trainer"})));
  // The layout is compared with the one read while Browse was open, just before the chess window
  // was requested. Text changes inside the pane do not affect it, but a changed split or size
  // does.
  const bool layout_restored = KY_TRY(wait_for_window_layout(source_window, layout_before));
  std::string scope = KY_TRY(wait_for_chess_source_scope_clear(source_window));
  // The expected count is zero, so a second chess window left behind fails the step just as the
  // first one would.
  auto left = KY_TRY(wait_for_chess_child_windows(s.name, 0));
  bool target_restored = active == expected_target;
  bool scope_cleared = chess_source_scope_is_clear(scope);
  bool child_closed = left.empty();
  // The four facts are placed above the pane text and recorded as the capture, so the saved files
  // show which part of the return went wrong; the failure message alone does not tell.
  std::string facts = fmt::format("target restored: {}\nlayout restored: {}\nsource scope cleared: {}\nchild closed: {}\n\n{}",
                                  target_restored, layout_restored, scope_cleared, child_closed, source_capture);
  if (target_restored && layout_restored && scope_cleared && child_closed)
    return lab::record_pass(run, back, facts, "Fullscreen chess returned to the exact unchanged source pane.");
  return lab::record(run, back, facts, false, "Fullscreen chess did not restore the exact source pane and layout.", 5);
}

Status chess_steps(const LabSession& s, UserLabRun& run) {
  KY_TRY(lab::wait_for_first_screen(s.pane, source_shows({"KelpYard |"})));
  // A tmux window keeps its id for as long as it exists, so this value can still address the
  // source window after the chess window has become the active one.
  std::string source_window = KY_TRY(tmux_display_value(s.pane, "#{window_id}"));
  KY_TRY_VOID(lab::send_named_key(s.pane, "F2"));
  KY_TRY(lab::wait_for(s.pane, source_shows({"Chess Tactics", "Poker Trainer"})));
  // The layout is read with Browse open and before "3" is sent, because this is the state the
  // return step expects to find again.
  std::string layout_before = KY_TRY(tmux_display_value(source_window, "#{window_layout}"));
  KY_TRY_VOID(lab::send_literal(s.pane, "3"));

  // The chess child window's id, as the source window records it; every later
  // key, click and capture goes to that window.
  std::string child = KY_TRY(wait_for_tmux_value(source_window, "#{@kelpyard-chess-child-id}",
                                                 [](std::string_view v) { return v.starts_with('@'); }));
  auto children = KY_TRY(wait_for_chess_child_windows(s.name, 1));
  // One child is not enough: it must also be the one whose id the source window recorded, since
  // the later keys and clicks go to that id.
  bool route_right = children.size() == 1 && children[0] == child;
  // The piece may be drawn as a symbol or as a letter, so the puzzle's task text is required as
  // well before the board counts as ready.
  std::string capture = KY_TRY(lab::wait_for_first_screen(child, [](std::string_view c) {
    return (contains(c, "♛") || contains(c, "q")) && contains(c, "Find mate in 1");
  }));

  const StepText route{"chess-owned-window-route", "Open chess from the fake-Codex source route.",
                       "Open Browse and select Chess Tactics.",
                       "Exactly one owned fullscreen chess child opens; the source stays intact.",
                       "Mouse QA must exercise the product route, not a standalone chess split."};
  // The verdict was settled above but is recorded only now, so that its capture shows the drawn
  // board. A wrong route does not stop the flow; the board steps still run in the recorded child.
  if (route_right)
    KY_TRY_VOID(lab::record_pass(run, route, capture, "One project-owned fullscreen chess child opened from the source pane."));
  else
    KY_TRY_VOID(lab::record(run, route, capture, false, "Chess did not open as exactly one project-owned child.", 5));

  // The capture is passed by reference and updated by each board step, so the move step looks for
  // target squares on the board as it is after the selection.
  const bool selected = KY_TRY(select_queen_steps(s, run, child, capture));
  KY_TRY_VOID(move_queen_steps(s, run, child, capture, selected));
  return return_from_chess_steps(s, run, child, source_window, layout_before);
}

// ---- Recovery and the compact pane -----------------------------------------

Status recovery_steps(const LabSession& s, UserLabRun& run) {
  std::string capture = KY_TRY(lab::wait_for_first_screen(s.pane, [](std::string_view c) {
    return contains(c, "F2 browse");
  }));
  // This is stricter than the test in the games flow: a row of the list and its play hint must be
  // visible too, so a heading above an unfinished list does not pass.
  auto browse_open = [](std::string_view c) {
    return contains(c, "Browse activities") && contains(c, "Quick Quiz") && contains(c, "Enter play");
  };
  const StepText open{"escape-recovery", "Browse from an active activity.", "Click visible `F2 browse` affordance.",
                      "Browse Activities opens without quitting the app.",
                      "Browse is the single secondary navigation surface."};
  capture = KY_TRY(lab::click_text_until(s, capture, "F2 browse", browse_open));
  // A working click ends the flow at once; what follows is only the recovery, with the failed
  // click recorded first.
  if (browse_open(capture)) return lab::record_pass(run, open, capture, "Browse opened.");
  KY_TRY_VOID(lab::record(run, open, capture, false, "Browse did not open from the visible affordance.", 4));
  const StepText fallback{"escape-recovery-fallback", "Open Browse when the visible click fails.",
                          "Press the visible `F2 browse` shortcut.", "Browse Activities opens without quitting the app.",
                          "The click target and the F2 fallback should match the visible copy."};
  KY_TRY_VOID(lab::keyboard_fallback(run, s.pane, fallback, "F2", browse_open, "Keyboard fallback opened Browse."));
  return {};
}

Status minimized_steps(const LabSession& s, UserLabRun& run) {
  // The wait covers the answer hint and the question only. The submit hint and the choices are
  // left to the check below, so that their absence in the small pane is recorded as a failed step.
  std::string capture = KY_TRY(lab::wait_for_first_screen(s.pane, [](std::string_view c) {
    return contains(c, "A-B answer") && contains(c, "Click the correct answer.");
  }));
  const StepText look{"minimized-sidecar", "Use KelpYard in a compact Codex sidecar.", "Inspect 80x10 sidecar layout.",
                      "Question, choices, and one next action fit without corruption.",
                      "Any wrapped border/control garbage in 10 rows is product-critical."};
  // The choice is matched with its letter and two spaces, so a change in the row's spacing fails
  // this test. Four question marks in a row are taken as a sign of garbled characters; a single
  // one in ordinary text is allowed.
  bool readable = contains(capture, "A-B answer") && contains(capture, "Enter submit") &&
                  contains(capture, "Click the correct answer.") && contains(capture, "A  correct") &&
                  !contains(capture, "????");
  if (readable) return lab::record_pass(run, look, capture, "Compact sidecar remained readable.");
  return lab::record(run, look, capture, false, "Compact sidecar was missing core content or looked corrupted.", 5);
}

}  // namespace

Status user_lab_games_and_typing_flow(const fs::path& exe, const UserLabFixtures& f, UserLabRun& run) {
  // The start activity is the quiz although this flow is about typing, so a typing screen shows
  // that the Browse row worked. All three fixture files are passed.
  std::vector<std::string> args = {"pane",       "--activity", "quiz",           "--no-stats",
                                   "--prompt",   "abc.",       "--deck-file",    f.typing_deck,
                                   "--quiz-file", f.quiz_deck, "--chess-file",   f.chess_pack};
  // The captures directory lies directly below the output directory, so its parent gives the
  // session the output directory without another parameter.
  return lab::in_lab_session("games", exe, args, std::nullopt, {}, run.captures_dir.parent_path(), std::nullopt,
                             [&](const LabSession& s) { return games_and_typing_steps(s, run); });
}

// No fixture is passed in: the unsupported profile lies in the data directory, where the program
// is to list it itself, so write_user_lab_fixtures must have run before.
Status user_lab_poker_click_and_profiles_flow(const fs::path& exe, UserLabRun& run) {
  std::vector<std::string> args = {"pane", "--activity", "poker", "--no-stats", "--poker-mode", "preflop-decision"};
  return lab::in_lab_session("poker", exe, args, std::nullopt, {}, run.captures_dir.parent_path(), "user-lab-poker",
                             [&](const LabSession& s) { return poker_steps(s, run); });
}

Status user_lab_chess_click_flow(const fs::path& exe, const UserLabFixtures& f, UserLabRun& run) {
  // A fresh "agent at work" event, so the wait-aware sidecar stays open on its
  // activity rather than treating the earlier line as stale.
  if (auto st = lab::write_agent_working(f.event_file); !st)
    return fail(std::move(st.error()).context(fmt::format("failed to refresh {} before the user-lab chess route",
                                                          f.event_file.string())));
  // The program starts in poker, so chess has to be opened from Browse as its own window. Unicode
  // pieces are requested because the queen is located by its symbol; with letters the board click
  // would not be attempted.
  std::vector<std::string> args = {"pane",          "--wait-aware", "--activity",   "poker",
                                   "--no-stats",    "--poker-mode", "pot-odds",     "--chess-file",
                                   f.chess_pack,    "--chess-pieces", "unicode"};
  // The event file refreshed above is handed to the session here, while the other flows in these
  // scenarios pass none.
  return lab::in_lab_session("chess", exe, args, f.event_file, {}, run.captures_dir.parent_path(), "user-lab-chess",
                             [&](const LabSession& s) { return chess_steps(s, run); });
}

Status user_lab_recovery_flow(const fs::path& exe, std::string_view typing_deck, UserLabRun& run) {
  // The flow starts inside a typing drill because the point is to reach Browse from an activity in
  // progress.
  std::vector<std::string> args = {"pane", "--activity", "typing", "--no-stats", "--deck-file", std::string(typing_deck)};
  return lab::in_lab_session("recovery", exe, args, std::nullopt, {}, run.captures_dir.parent_path(), std::nullopt,
                             [&](const LabSession& s) { return recovery_steps(s, run); });
}

Status user_lab_minimized_flow(const fs::path& exe, std::string_view quiz_deck, UserLabRun& run) {
  std::vector<std::string> args = {"pane", "--activity", "quiz", "--no-stats", "--quiz-file", std::string(quiz_deck)};
  // This flow alone passes size values of its own; the 80 and the 10 match the 80x10 pane that the
  // step describes. The other flows leave them empty.
  return lab::in_lab_session("minimized", exe, args, std::nullopt, {"80", "24", "10"}, run.captures_dir.parent_path(),
                             std::nullopt, [&](const LabSession& s) { return minimized_steps(s, run); });
}

}  // namespace kelpyard::e2e
