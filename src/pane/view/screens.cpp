// The screen composition of the sidecar: what PaneApp shows for its state at
// a pane size, and the frame that carries it. Everything here is a pure
// function of the application and the frame's inputs: no clock, environment
// or tmux is read (the forms that read the clocks are in pane/update/now.cpp).
#include "pane/view/screens.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/time.h"
#include "base/unicode.h"
#include "pane/app/app.h"
#include "pane/view/chess/view.h"
#include "pane/view/breakpoints.h"
#include "pane/view/frame_key.h"
#include "pane/view/layout.h"
#include "pane/view/result_view.h"
#include "pane/view/screen_auth.h"
#include "pane/view/screen_help.h"
#include "pane/view/poker/view.h"
#include "pane/view/poker_picker_entries.h"
#include "pane/view/screen_poker_picker.h"
#include "pane/view/screen_recommendation.h"
#include "pane/view/screen_settings.h"
#include "pane/view/setting_values.h"
#include "pane/view/text_layout.h"
#include "pane/view/typing_view.h"
#include "pane/app/wait.h"
#include "core/xp.h"

namespace kelpyard::pane {

using activity::ActivityKind;
using tui::Color;
using tui::Line;
using tui::Span;

namespace {

// Drops the fraction and turns a negative duration into 0, so 59.9 s reads as 59. A limit compared
// with >= is therefore reached only when its last second is complete.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// The chess clock as of the frame (the chess model's own reading takes the
// clock at the call).
std::chrono::nanoseconds chess_elapsed(const chess_puzzle::ChessSession& c, time::MonoInstant now) {
  // The instants are compared before subtracting, so a session whose start lies after the frame's
  // instant reads as zero rather than as a negative time.
  return now > c.started_at ? std::chrono::nanoseconds(now - c.started_at) : std::chrono::nanoseconds::zero();
}

// The skill track a result speaks about when the pane has no stored summary.
std::pair<std::string_view, std::string_view> default_track(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Quiz: return {"codebase_knowledge", "Knowledge"};
    case ActivityKind::Chess: return {"logic", "Logic"};
    case ActivityKind::Poker: return {"risk", "Risk"};
    case ActivityKind::Typing: break;
  }
  // Typing breaks out of the switch to get here, so focus is both its own track and the fallback
  // for a kind with no case above.
  return {"focus", "Focus"};
}

// Stands in for a stored reward: the records argument is value-initialised, and the track comes
// from the result's own activity, so a chess result speaks about "logic"/"Logic". The streak is
// the caller's, since the result alone does not give it here.
ResultRewardSummary summary_without_records(const activity::ActivityResult& result, std::uint64_t streak) {
  const auto [id, label] = default_track(result.activity);
  return result_reward_summary_with_records(result, streak, {}, id, label);
}

// Two gate kinds have their own footer state and the default folds the rest into other. Because of
// that default, a newly added gate kind lands in other without a compiler warning about the
// switch.
AuthFooterState auth_footer_state(AuthGateKind gate) {
  switch (gate) {
    case AuthGateKind::signed_out: return AuthFooterState::signed_out;
    case AuthGateKind::signed_in_without_username: return AuthFooterState::needs_username;
    default: break;
  }
  return AuthFooterState::other;
}

// Tells whether the user did anything in the run; add_body_additions uses it to leave the reward
// line off an untouched drill. Missing chars or keypresses count as 0, but answer_text counts by
// its presence, so even an empty answer makes the run touched.
bool touched(const activity::ActivityResult& r) {
  return r.completed || r.success || r.attempts > 0 || r.answer_text.has_value() || r.chars.value_or(0) > 0 ||
         r.keypresses.value_or(0) > 0;
}

}  // namespace

// ---------------------------------------------------------------- state readings

WaitClass PaneApp::wait_state(std::string_view label) const { return wait_class_of(label); }

RenderLayoutFlags PaneApp::render_layout_flags(std::size_t width, std::size_t height) const {
  // The pane:: qualifier is needed: inside the member the bare name finds this two-argument method
  // and hides the free function of the same name.
  return pane::render_layout_flags(screen, flow, session.kind(), layout, width, height);
}

activity::ActivityResult PaneApp::session_result(time::MonoInstant now, std::int64_t now_unix) const {
  // Clamped before the cast, because a negative time converted to unsigned would wrap to a huge
  // timestamp.
  const std::uint64_t ts = static_cast<std::uint64_t>(std::max<std::int64_t>(now_unix, 0));
  if (const auto* t = session.typing()) return t->result(t->finished(), now, ts);
  if (const auto* q = session.quiz()) return q->result(now, ts);
  // Chess is handed the signed now_unix as it came, not the clamped ts the other sessions get.
  if (const auto* c = session.chess()) return c->result(now, now_unix);
  if (const auto* p = session.poker()) return p->activity_result(now, ts);
  // Reached when the session is none of the four types: time, kind and item id are filled in, and
  // the other fields keep their defaults, which callers then see as a result with nothing added.
  activity::ActivityResult r;
  r.ts_unix = ts;
  r.activity = session.kind();
  r.prompt_id = session.item_id();
  return r;
}

namespace {

// Off until the opt-in is written; pending only while a row this sidecar
// queued waits in the queue file; off again while a result waits for a
// sign-in before its row can be queued.
CloudBackupState cloud_status_of(const PaneApp& app) {
  const AccountState& account = app.state().account;
  // Tested first, so a mode other than Sync or an unfinished opt-in reports off even when the
  // waiting count is above zero.
  if (app.config().supabase_mode != config::SupabaseMode::Sync || account.cloud_opt_in_pending)
    return CloudBackupState::off;
  if (account.cloud_waiting > 0) return CloudBackupState::pending;
  // With nothing waiting, the unqueued results decide. If cloud_waiting is 2 and there is also an
  // unqueued result, the line above has already answered pending.
  return account.cloud_unqueued.empty() ? CloudBackupState::on : CloudBackupState::off;
}

}  // namespace

std::optional<std::string> PaneApp::cloud_save_action(const FrameInputs& at) const {
  // Local-only results are ruled out before the status is looked at, so no backup key is offered
  // for them whatever the cloud state. The result is rebuilt from the frame's two times on each
  // call.
  if (session_result(at.now, at.now_unix).local_only) return std::nullopt;
  switch (cloud_status_of(*this)) {
    case CloudBackupState::off: return std::string("S cloud backup");
    case CloudBackupState::pending: return std::string("S retry backup");
    case CloudBackupState::on: break;
  }
  return std::nullopt;
}

ResultState PaneApp::result_state_at(time::MonoInstant now) const {
  // Collects three facts from whichever session is present and then ranks them: finished first,
  // then the time limit, then recorded. An unset elapsed means that no limit applies.
  const std::uint64_t limit = args.max_seconds;
  bool recorded = false, finished = false;
  std::optional<std::uint64_t> elapsed;
  if (const auto* t = session.typing()) {
    recorded = t->result_recorded;
    finished = t->finished();
    // Before typing has started elapsed stays unset, so a sprint that waits for its first key
    // cannot time out here.
    if (t->started_at) elapsed = whole_seconds(t->elapsed(now));
  } else if (const auto* q = session.quiz()) {
    recorded = q->result_recorded;
    finished = q->answered();
    elapsed = whole_seconds(q->elapsed(now));
  } else if (const auto* c = session.chess()) {
    recorded = c->result_recorded;
    finished = c->finished;
    // Other chess modes leave elapsed unset and so never reach timed_out in this function, however
    // long the game lasts.
    if (c->view.mode == ChessMode::puzzle) elapsed = whole_seconds(chess_elapsed(*c, now));
  } else if (const auto* p = session.poker()) {
    recorded = p->result_recorded;
    finished = p->answered();
    elapsed = whole_seconds(p->elapsed(now));
  }
  // Finishing outranks the clock: a drill that was completed stays finished or recorded when later
  // frames are drawn past the limit.
  if (finished) return recorded ? ResultState::recorded : ResultState::finished;
  // A poker drill runs out at its own time limit when that is the shorter one.
  const std::uint64_t effective_limit =
      session.poker() ? std::min<std::uint64_t>(limit, session.poker()->drill().target_seconds) : limit;
  // For a poker drill with a 45 s target and a 120 s pane limit the effective limit is 45. At 44.9
  // s whole_seconds gives 44 and the drill is still running; at 45 s it is timed_out, even if its
  // result is already marked recorded.
  if (elapsed && *elapsed >= effective_limit) return ResultState::timed_out;
  return recorded ? ResultState::recorded : ResultState::running;
}

// ---------------------------------------------------------------- footer

FooterInputs PaneApp::footer_inputs(const FrameInputs& at) const {
  FooterInputs in;
  in.screen = screen;
  in.flow = flow;
  in.kind = session.kind();
  // Recommended mode hides the concrete activity from the footer; selection_of makes the same
  // choice for titles and status rows, so the two need to change together.
  in.selection = recommended_mode ? cli::ActivityArg::Recommended : activity;
  in.chess_window = chess_window.is_child;
  in.wait_aware = args.wait_aware;
  in.layout_full = layout == config::LayoutPreset::Full;
  in.success_streak = history.success_streak;
  in.notice = status;
  in.github_waiting = account.github_auth_rx.has_value();
  // Without an exit dialog both flags keep the defaults of FooterInputs. With one, at most one of
  // them becomes true, because they compare the same phase.
  if (lichess.exit_dialog) {
    in.lichess_exit_sending = lichess.exit_dialog->phase == LichessExitPhase::sending;
    in.lichess_exit_confirming = lichess.exit_dialog->phase == LichessExitPhase::confirming;
  }
  in.auth = auth_footer_state(account.gate.kind);
  in.result_state = result_state_at(at.now);
  // Derived from the state read just above instead of from a second clock test, so the two fields
  // cannot disagree within one footer.
  in.timed_out = in.result_state == ResultState::timed_out;
  in.progress = session.progress();
  in.active_status = session.active_status();
  in.cloud_action = cloud_save_action(at);
  in.agent_name = at.switches.agent_name;
  if (const auto* t = session.typing())
    in.result_recorded = t->result_recorded;
  else if (const auto* q = session.quiz())
    in.result_recorded = q->result_recorded;
  else if (const auto* p = session.poker())
    in.result_recorded = p->result_recorded;
  if (const auto* c = session.chess()) {
    in.result_recorded = c->result_recorded;
    in.chess_mode = c->view.mode;
    in.chess_over = c->finished;
    in.local_bot_thinking = local_bot_is_thinking(*c);
    in.chess_compact_status = compact_chess_status_text(c->status);
  }
  return in;
}

std::string PaneApp::footer_status(const FrameInputs& at, std::string_view label) const {
  // Gives the text for the label without fitting it to a width; view_model is the path that passes
  // a width along.
  return footer_status_text(footer_inputs(at), label);
}

ViewModel PaneApp::view_model(const FrameInputs& at, std::string_view label, std::size_t width) const {
  return ViewModel{fitted_footer(footer_inputs(at), label, width)};
}

tui::Line PaneApp::collapsed_status_line(const FrameInputs& at, WaitState state) const {
  CollapsedInputs in;
  in.state = state;
  in.wait_aware = args.wait_aware;
  in.notice = status;
  in.flow = flow;
  in.toggle_key = tmux_toggle_key;
  in.control_entry = tmux_control_entry;
  in.agent_name = at.switches.agent_name;
  in.update = self_update.status;
  in.update_version = self_update.version;
  // Qualified with pane:: to reach the free function that takes CollapsedInputs; the bare name
  // would find this member.
  return pane::collapsed_status_line(in);
}

// ---------------------------------------------------------------- activity body

std::vector<Line> PaneApp::session_lines_for_current_layout(const FrameInputs& at, std::size_t height,
                                                            std::size_t width, bool time_up) const {
  BodyInputs in;
  in.preset = layout;
  in.drill_context = drill_context;
  in.wait_aware = args.wait_aware;
  in.limit_seconds = args.max_seconds;
  in.success_streak = history.success_streak;
  in.progress = history.progress_context;
  in.agent_name = at.switches.agent_name;
  in.now = at.now;
  in.now_unix = at.now_unix;
  // Demo switches arrive with the frame's inputs, as the clocks do, which keeps the body
  // repeatable for equal inputs and state.
  in.demo_cursor_at_end = at.switches.demo_cursor_at_end();
  if (const auto* t = session.typing()) return typing_body_lines(*t, in, height, width, time_up);
  if (const auto* q = session.quiz()) return quiz_body_lines(*q, in, height, width);
  if (const auto* p = session.poker()) {
    // The same minimum as in result_state_at and body_form. If one of them changes alone, the
    // limit passed to the poker view no longer matches the moment the drill is reported as timed
    // out.
    const std::uint64_t limit = std::min<std::uint64_t>(p->drill().target_seconds, args.max_seconds);
    return poker_lines_for_height_with_state_and_metrics(*p, height, width, history.progress_context,
                                                         history.success_streak, history.run_attempts,
                                                         history.run_successes, time_up, limit, at.now);
  }
  if (const auto* c = session.chess()) {
    // Panes outside the board band use the same function as the last chess return below, with the
    // flag before the instant false instead of true.
    if (!kChessBoardBand.contains(width, height)) return lichess_chess_lines(*c, time_up, height, width, false, at.now);
    // The big dashboard is for puzzles only; the fixed showcase stands in
    // when it is taller than the pane.
    if (kChessDashboardBand.contains(width, height) && c->view.mode == ChessMode::puzzle) {
      std::vector<Line> dashboard = chess_dashboard_lines(*c, at.switches.true_color);
      // The dashboard's height is known only after building it, so the band test alone is not
      // enough: 40 lines in a 36-row pane would go to the showcase instead.
      if (dashboard.size() > height) return old_fullscreen_chess_lines(*c, height, width, at.now);
      return center_lines_vertically(center_lines_horizontally(std::move(dashboard), width), height);
    }
    return lichess_chess_lines(*c, time_up, height, width, true, at.now);
  }
  // No typed session is present, so the body is empty; callers append to it without needing a
  // first line.
  return {};
}

// ---------------------------------------------------------------- the snapshot

namespace {

// The screens other than the activity: a fixed title and their own lines.
std::optional<ScreenSnapshot> overlay_snapshot(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                               std::size_t width) {
  // The view model is left unset here; render_snapshot fills it in after the call for each
  // overlay.
  ScreenSnapshot snap;
  switch (app.state().screen) {
    case PaneScreen::auth:
      snap.title = "sign in";
      snap.lines = auth_screen_lines(auth_screen_inputs(app), height, width);
      break;
    case PaneScreen::menu:
    case PaneScreen::arcade:
      snap.title = "browse activities";
      snap.lines = activity_browser_lines(app, height, width);
      break;
    case PaneScreen::help: {
      snap.title = "help";
      HelpScreenInputs help = help_screen_inputs(app);
      // Set after help_screen_inputs returns, so the name carried by the frame's switches is the
      // one drawn, whatever the helper put there.
      help.agent_name = at.switches.agent_name;
      snap.lines = help_screen_lines(help, height, width);
      break;
    }
    case PaneScreen::poker_profiles: {
      snap.title = "poker profiles";
      const std::vector<PokerPickerEntry> entries = poker_picker_entries(app);
      PokerPickerInputs picker;
      picker.entries = entries;
      picker.table_id = app.state().poker_options.table_id;
      picker.highlighted = app.state().poker_profile_selection;
      picker.scroll = app.state().poker_profile_scroll;
      picker.rejection = app.state().poker_profiles_notice;
      snap.lines = poker_picker_lines(picker, height, width);
      break;
    }
    case PaneScreen::lichess_exit:
      snap.title = "safe Lichess exit";
      snap.lines = lichess_exit_lines(app.state().lichess.exit_dialog, app.lichess_game_may_abort(), height, width);
      break;
    case PaneScreen::settings: {
      snap.title = "settings";
      SettingsScreenInputs settings;
      settings.section = app.state().settings_category;
      settings.highlight = app.state().settings_selection;
      // The notice is a view into the application's own string, not a copy. It holds because the
      // inputs are used up by settings_screen_lines before this case ends.
      settings.notice = app.state().settings_notice;
      // The lambda refers to app and at by reference and reads a value when it is called with a
      // setting number from 0 to 32. The inputs must therefore not be kept beyond this call.
      settings.value = [&app, &at](std::size_t id) { return setting_value(app, id, at.switches); };
      snap.lines = settings_screen_lines(settings, height, width);
      break;
    }
    // The empty optional tells render_snapshot that no overlay is up and that it should compose
    // the activity itself.
    case PaneScreen::activity: return std::nullopt;
  }
  return snap;
}

cli::ActivityArg selection_of(const PaneApp& app) {
  return app.state().recommended_mode ? cli::ActivityArg::Recommended : app.state().activity;
}

std::size_t char_count(std::string_view s) {
  // Counts utf8_next steps, not bytes or terminal columns. The loop has no increment of its own
  // and relies on utf8_next moving i forward. "kelpyard — typing sprint" counts 24 although it
  // takes 26 bytes, since the dash is three bytes long.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    tui::utf8_next(s, i);
    ++n;
  }
  return n;
}

// The typing header of title mode: the name at the left, the clock, errors
// and progress (or, finished, the pace) at the right of the border.
std::string typing_title_header(const PaneApp& app, const typing::TypingSession& typing, const FrameInputs& at,
                                std::size_t width) {
  std::string stats;
  const typing::TypingMetrics m = typing.metrics(at.now);
  if (!typing.finished()) {
    std::string clock;
    if (at.switches.demo_fixed_clock()) {
      // The demo switch replaces only the clock text; the error count and the percentage still
      // come from the session.
      clock = "00:48";
    } else {
      const std::uint64_t secs = whole_seconds(typing.elapsed(at.now));
      // Minutes are not wrapped into hours: 75 s gives 01:15 and 6000 s gives 100:00, one column
      // wider than usual.
      clock = fmt::format("{:02}:{:02}", secs / 60, secs % 60);
    }
    stats = fmt::format("{} | err {} | {}%", clock, m.char_errors, typing_progress_percent(typing));
  } else {
    stats = fmt::format("{:.0f} wpm | acc {} | streak {}", m.wpm, typing_accuracy_text(m.accuracy),
                        app.state().history.success_streak);
  }
  const std::string head = "kelpyard — typing sprint";
  const std::size_t used = char_count(head) + char_count(stats);
  // Width less two columns. The guard matters because width is unsigned and 1 - 2 would wrap to an
  // enormous padding.
  const std::size_t target = width > 2 ? width - 2 : 0;
  // At width 80 the target is 78. The 24-character head and "01:15 | err 2 | 40%" with 19 use 43,
  // which leaves a gap of 35 blanks. When both do not fit, the gap is empty and nothing is cut
  // here.
  return head + std::string(target > used ? target - used : 0, ' ') + stats;
}

// The header a running drill or a title-mode body puts on the border.
std::optional<std::string> activity_header(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                           std::size_t width) {
  const auto* typing = app.state().session.typing();
  const auto* quiz = app.state().session.quiz();
  const auto* chess = app.state().session.chess();
  const std::uint64_t limit = app.state().args.max_seconds;
  // A typing or quiz run in progress returns from inside this block at every pane size; the title
  // bands below apply to chess, poker and the other flows.
  if (app.state().flow == ProductFlow::in_progress && (typing || quiz)) {
    std::string name, time_text;
    if (typing) {
      // Until typing starts the used time is 0, so the header shows the whole limit. The quiz
      // branch has no such test and counts from what its session reports.
      std::uint64_t used = typing->started_at ? whole_seconds(typing->elapsed(at.now)) : 0;
      // The comparison guards an unsigned subtraction: with a limit of 60 and 75 s used the header
      // shows 0 instead of a wrapped number.
      const std::uint64_t remaining = limit > used ? limit - used : 0;
      name = "Typing Sprint";
      time_text = fmt::format("~{}s left", remaining);
    } else {
      const std::uint64_t used = whole_seconds(quiz->elapsed(at.now));
      const std::uint64_t remaining = limit > used ? limit - used : 0;
      name = quiz->question.source_label;
      time_text = fmt::format("{}s remaining", remaining);
    }
    switch (app.state().drill_context) {
      case DrillContext::standalone: return fmt::format("{} · {}", name, time_text);
      case DrillContext::optional_practice: return fmt::format("Optional practice · {} · {}", name, time_text);
      case DrillContext::agent_wait:
        return fmt::format("{} working · {} · {}", at.switches.agent_name, name, time_text);
    }
    // Follows the switch for a drill context with no case in it; activity_title then falls back to
    // its plain title.
    return std::nullopt;
  }
  if (chess && kBoardTitleBand.contains(width, height)) {
    const std::string_view mode = chess_mode_name(chess->view.mode);
    // The turn is written into the title on the shorter panes of the band; from
    // kChessTitleWithoutTurnMinHeight upwards the title names just the mode.
    return height >= kChessTitleWithoutTurnMinHeight
               ? fmt::format("KelpYard — {}", mode)
               : fmt::format("KelpYard — {} | {} |", mode, chess_turn_presentation(*chess));
  }
  if (app.state().session.poker() && kBoardTitleBand.contains(width, height))
    return std::string("KelpYard | Poker Trainer");
  if (quiz && kQuizTitleBand.contains(width, height))
    return fmt::format("kelpyard — {}", quiz->question.source_label);
  if (typing && kTypingTitleBand.contains(width, height)) return typing_title_header(app, *typing, at, width);
  return std::nullopt;
}

}  // namespace

std::string activity_title(const PaneApp& app, const FrameInputs& at, std::string_view label, std::size_t height,
                           std::size_t width) {
  const auto* quiz = app.state().session.quiz();
  const auto* chess = app.state().session.chess();
  // The tests run from the most specific flow to the plain name, and the first match wins. Chess
  // and poker results have no title of their own, so they pass on to the header and the plain
  // names below.
  if (app.state().flow == ProductFlow::result && quiz) return fmt::format("{} · result", quiz->question.source_label);
  if (app.state().flow == ProductFlow::result && app.state().session.typing())
    return fmt::format("{} · result", activity_display_name(selection_of(app)));
  if (app.state().flow == ProductFlow::recommended)
    return app.state().args.wait_aware
               ? fmt::format("{} {} · recommended drill", at.switches.agent_name,
                             app.wait_state(label) == WaitClass::working ? "working" : "idle · optional")
               : std::string("Recommended drill");
  if (auto header = activity_header(app, at, height, width)) return *header;
  if (chess) return std::string(chess_mode_name(chess->view.mode));
  switch (app.state().session.kind()) {
    case ActivityKind::Typing: return "typing";
    case ActivityKind::Quiz: return "quiz";
    // Chess has returned before the switch, so the default is left to stand for poker.
    default: return "poker";
  }
}

namespace {


// The failure is recognised by its wording in the status text. Rewording that message where it is
// set, or replacing the status with another notice, turns the flag off in both the typing dock and
// the result card.
bool save_failed(const PaneApp& app) { return strings::contains(app.state().status, "Progress not saved"); }

ResultRewardSummary reward_summary(const PaneApp& app, const FrameInputs& at) {
  // A stored reward wins. Without one the summary is rebuilt from the session on every frame, with
  // the default track and no records.
  if (app.state().result_reward) return *app.state().result_reward;
  return summary_without_records(app.session_result(at.now, at.now_unix), app.state().history.success_streak);
}

std::vector<Line> recommendation_lines(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                       std::size_t width) {
  RecommendationCardInputs card;
  // A pointer into the application's state, good for as long as app is; the card is drawn before
  // this function returns.
  card.rec = &app.state().recommendation;
  // Both the kind and the pointer are checked, so the running source stays at its default unless a
  // quiz is really there to name.
  if (app.state().session.kind() == ActivityKind::Quiz && app.state().session.quiz())
    card.running_quiz_source = app.state().session.quiz()->question.source_label;
  card.can_start_prepared_quiz = app.can_start_prepared_session(ActivityKind::Quiz);
  card.quiz_questions = app.state().quiz_questions;
  card.next_quiz_index = static_cast<std::size_t>(app.state().item_counter);
  card.notice = app.state().status;
  card.wait_aware = app.state().args.wait_aware;
  card.agent_name = at.switches.agent_name;
  card.progress = app.state().history.progress_context;
  card.success_streak = app.state().history.success_streak;
  return recommendation_card_lines(card, height, width);
}

}  // namespace

std::optional<std::vector<Line>> typing_dock(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                             std::size_t width) {
  const auto* typing = app.state().session.typing();
  // Each of these conditions sends render_snapshot on to result_card and then to the plain body.
  // Since the dock is tried first, a typing result inside the dock band is drawn by the dock and
  // the card never sees it, except in the Full layout.
  if (!typing || !kTypingDockBand.contains(width, height) || app.state().layout == config::LayoutPreset::Full ||
      (app.state().flow != ProductFlow::in_progress && app.state().flow != ProductFlow::result))
    return std::nullopt;
  TypingDockInputs dock;
  dock.cloud_action = app.cloud_save_action(at);
  dock.max_seconds = app.state().args.max_seconds;
  dock.height = height;
  dock.width = width;
  // The reward is filled in for the result flow alone; a sprint in progress leaves it at its
  // default and skips building a summary.
  if (app.state().flow == ProductFlow::result) dock.reward = reward_summary(app, at);
  dock.flow = app.state().flow;
  dock.cloud_status = cloud_status_of(app);
  dock.progress_not_saved = save_failed(app);
  dock.drill_context = app.state().drill_context;
  dock.wait_aware = app.state().args.wait_aware;
  dock.agent_name = at.switches.agent_name;
  dock.now_unix = at.now_unix;
  dock.demo_cursor_at_end = at.switches.demo_cursor_at_end();
  return typing_dock_lines(*typing, dock, at.now);
}

std::optional<std::vector<Line>> result_card(const PaneApp& app, const FrameInputs& at, std::size_t height,
                                             std::size_t width) {
  const auto* typing = app.state().session.typing();
  const auto* quiz = app.state().session.quiz();
  // Poker and chess get no card. In the result flow they continue to the ordinary body, where
  // add_body_additions may append a reward line for chess but not for poker.
  if (app.state().flow != ProductFlow::result || (!typing && !quiz)) return std::nullopt;
  const ResultRewardSummary summary = reward_summary(app, at);
  ResultScreenParams p;
  p.height = height;
  p.width = width;
  p.cloud_backup = cloud_status_of(app);
  p.progress_saved = !app.state().args.no_stats;
  p.save_failed = save_failed(app);
  p.cloud_failure = app.state().account.cloud_sync_failure;
  p.beside_agent = app.state().args.wait_aware;
  p.agent_name = at.switches.agent_name;
  // The guard at the top left at least one pointer set, so when typing is null quiz can be
  // dereferenced.
  return typing ? typing_result_screen_lines(*typing, summary, p, at.now)
                : quiz_result_screen_lines(quiz->question, quiz->chosen, summary, p);
}

BodyForm body_form(const PaneApp& app, const FrameInputs& at, std::size_t height, std::size_t width) {
  BodyForm f;
  const std::uint64_t limit = app.state().args.max_seconds;
  switch (app.state().session.kind()) {
    case ActivityKind::Typing:
      f.title_mode = kTypingTitleBand.contains(width, height);
      f.big = kTypingBigBand.contains(width, height);
      // Relies on the session's kind and its typed accessor agreeing: kind Typing means typing()
      // is not null. The quiz and chess cases lean on the same rule, while the poker case checks
      // its pointer.
      f.timed_out = app.state().session.typing()->timed_out(limit, at.now);
      break;
    case ActivityKind::Quiz: {
      const auto* quiz = app.state().session.quiz();
      f.title_mode = kQuizTitleBand.contains(width, height);
      f.big = kQuizBigBand.contains(width, height);
      // An answered quiz is never timed out, which matches the order used in result_state_at,
      // where finishing comes before the limit.
      f.timed_out = !quiz->answered() && whole_seconds(quiz->elapsed(at.now)) >= limit;
      break;
    }
    case ActivityKind::Chess: {
      const auto* chess = app.state().session.chess();
      f.title_mode = kBoardTitleBand.contains(width, height);
      // Chess shares the quiz's big band, and poker below shares the typing one. Changing either
      // band for its namesake also changes when these boards count as big, and with that whether
      // they are bare.
      f.big = kQuizBigBand.contains(width, height);
      // Restricted to unfinished puzzles, just as result_state_at gives an elapsed time to puzzles
      // alone.
      f.timed_out = chess->view.mode == ChessMode::puzzle && !chess->finished &&
                    whole_seconds(chess_elapsed(*chess, at.now)) >= limit;
      break;
    }
    case ActivityKind::Poker:
      f.title_mode = kBoardTitleBand.contains(width, height);
      f.big = kTypingBigBand.contains(width, height);
      if (const auto* drill = app.state().session.poker()) {
        f.timed_out = !drill->answered() && whole_seconds(drill->elapsed(at.now)) >=
                                                std::min<std::uint64_t>(drill->drill().target_seconds, limit);
      }
      break;
  }
  const bool full_preset = app.state().layout == config::LayoutPreset::Full;
  // Bare bodies go without the two status rows and get the footer text appended on time-out. Title
  // mode is always bare. A big quiz, chess or poker body is bare in any layout, while a big typing
  // body is bare only in the Full preset.
  f.bare = f.title_mode || (f.big && app.state().session.kind() != ActivityKind::Typing) || (f.big && full_preset);
  return f;
}

std::vector<Line> activity_body(const PaneApp& app, const FrameInputs& at, std::string_view label,
                                const BodyForm& form, std::size_t height, std::size_t width) {
  const ActivityKind kind = app.state().session.kind();
  // After this test only a running chess or poker session outside the bare forms is left, which is
  // why the drill name below has just two sources. The height test also protects the subtraction
  // further down.
  if (form.bare || kind == ActivityKind::Typing || kind == ActivityKind::Quiz || height < kStatusRowsMinHeight ||
      app.result_state_at(at.now) != ResultState::running)
    return app.session_lines_for_current_layout(at, height, width, form.timed_out);
  const auto* chess = app.state().session.chess();
  const std::string_view drill =
      chess ? chess_mode_name(chess->view.mode) : activity_display_name(selection_of(app));
  const ProgressContext& progress = app.state().history.progress_context;
  std::vector<Line> body;
  body.push_back(Line({Span(lifecycle_footer_label(label, at.switches.agent_name), tui::fg(Color::cyan).bold()),
                       Span(" | passive hooks | approval safe")}));
  // Second of the two status rows. The progress fields come from the stored history, not from the
  // drill that is running.
  body.emplace_back(fmt::format("Drill {} | streak {} | rank {} L{} {}% | weak {}", drill,
                                app.state().history.success_streak, progress.rank_label, progress.level,
                                unsigned(progress.level_percent), progress.weakest_track_label));
  // Two rows are already in the body, so the session gets the rest: 18 of 20. The subtraction
  // stays in range as long as kStatusRowsMinHeight is at least 2; adding a third row means
  // changing this number as well.
  for (Line& l : app.session_lines_for_current_layout(at, height - 2, width, form.timed_out))
    body.push_back(std::move(l));
  return body;
}

namespace {

// A hint line that the longer way back to the agent made too wide for the
// pane: its " · "-separated keys nearest that way back go first, so the
// line still ends with it, whole.
Line fit_hint_line(const Line& line, std::string_view hint, std::size_t width) {
  std::string text = line_plain_text(line);
  const std::size_t lead = text.find_first_not_of(' ');
  // Blank rows and rows that already fit come back untouched, with their separate span styles.
  // Everything past this point rebuilds the row in one style.
  if (lead == std::string::npos || terminal_text_width(text) <= width) return line;
  // Taken from the first span that has visible text, since the blank indent in front may be styled
  // differently.
  Style style;
  for (const Span& s : line.spans)
    if (!strings::is_blank(s.content)) {
      style = s.style;
      break;
    }
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(text).substr(lead);
  for (std::size_t at; (at = rest.find(" · ")) != std::string_view::npos;) {
    parts.emplace_back(rest.substr(0, at));
    // Advances by the separator's size in bytes, which is the unit find reports. The middle dot
    // takes two bytes, so the separator is 4 bytes long but 3 columns wide.
    rest.remove_prefix(at + std::string_view(" · ").size());
  }
  parts.emplace_back(rest);
  auto joined = [&] {
    std::string out;
    for (const auto& p : parts) out += out.empty() ? p : " · " + p;
    return out;
  };
  // Removes the second-to-last part each time, keeping the first and the last. With width 45,
  // "Enter next · S save · F3 full · [↓ collapse] Esc -> agent" takes 57 columns; without "F3
  // full" it takes 47, and without "S save" 38, which fits. If the last part lacks the hint,
  // nothing is removed.
  while (parts.size() > 2 && parts.back().find(hint) != std::string::npos && terminal_text_width(joined()) > width)
    parts.erase(parts.end() - 2);
  const std::string fitted = joined();
  // Two long parts may still be too wide. The row is then cut and its indent given up, and the
  // early return keeps the subtraction below from wrapping.
  if (terminal_text_width(fitted) > width) return Line(cut_at_word(fitted, width), style);
  // Keeps the old indent as far as there is room: a lead of 10 with 38 columns of text in 45
  // shrinks to 7.
  const std::size_t indent = std::min(lead, width - terminal_text_width(fitted));
  return Line(std::vector<Span>{Span(std::string(indent, ' '), line.spans.empty() ? Style{} : line.spans.front().style),
                                Span(fitted, style)});
}

// Where a row beside the supporting rail (text_layout's supporting_rail_rows)
// starts its "  │  " separator: the span's index and the column.
std::optional<std::pair<std::size_t, std::size_t>> rail_separator(const Line& line) {
  // The separator must be a span of its own with exactly this content. A row that merges it with
  // neighbouring text is treated as having no rail. The column is the summed terminal width of the
  // spans before it.
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    if (line.spans[i].content == "  │  ") return std::pair(i, column);
    column += terminal_text_width(line.spans[i].content);
  }
  return std::nullopt;
}

// The hint rows: each fitted to the pane, and one beside the rail to the
// rail's column, which the other rows keep, so the rail's border stays put.
void fit_hint_lines(std::vector<Line>& body, std::string_view hint, std::size_t width) {
  // Found in a pass of its own before any row is changed, and only from rows without the hint,
  // because the longer hint may have pushed the separator of its own row to the right. If several
  // rows qualify, the last one sets the column.
  std::optional<std::size_t> rail_column;
  for (const Line& line : body)
    if (!strings::contains(line_plain_text(line), hint))
      if (auto sep = rail_separator(line)) rail_column = sep->second;
  for (Line& line : body) {
    if (!strings::contains(line_plain_text(line), hint)) continue;
    const auto sep = rail_separator(line);
    // With no separator, or no other row to take the rail's column from, the row has the full pane
    // width to itself.
    if (!sep || !rail_column) {
      line = fit_hint_line(line, hint, width);
      continue;
    }
    // The part left of the separator is fitted alone. Its trailing blank spans are dropped first,
    // since that padding would count as text and cost the row keys that in fact fit.
    Line main;
    main.spans.assign(line.spans.begin(), line.spans.begin() + static_cast<std::ptrdiff_t>(sep->first));
    while (!main.spans.empty() && strings::is_blank(main.spans.back().content)) main.spans.pop_back();
    main = fit_hint_line(main, hint, *rail_column);
    const std::size_t used = spans_width(main.spans);
    // The fitted text is measured before this cut, so an overlong row keeps used above the column
    // and the minimum below makes its padding empty.
    if (used > *rail_column) main = fit_line_to_width(main, *rail_column);
    // Pads the row back out to the rail: with the rail at column 40 and 35 columns of text, 5
    // blanks follow.
    main.spans.emplace_back(std::string(*rail_column - std::min(used, *rail_column), ' '));
    // The separator and the rail's own spans are copied unchanged from the old row, so this has to
    // happen before line.spans is overwritten.
    main.spans.insert(main.spans.end(), line.spans.begin() + static_cast<std::ptrdiff_t>(sep->first), line.spans.end());
    line.spans = std::move(main.spans);
  }
}

}  // namespace

void add_body_additions(const PaneApp& app, const FrameInputs& at, std::string_view label, const BodyForm& form,
                        std::vector<Line>& body, std::size_t height, std::size_t width) {
  const auto* typing = app.state().session.typing();
  const auto* quiz = app.state().session.quiz();
  const auto* chess = app.state().session.chess();
  const ResultState state = app.result_state_at(at.now);
  // The hint is added for a puzzle reached through the recommended selection while it still runs;
  // choosing chess directly does not bring it up.
  if (selection_of(app) == cli::ActivityArg::Recommended && chess && chess->view.mode == ChessMode::puzzle &&
      state == ResultState::running)
    append_activity_status_line(body, height, "F fullscreen chess | offline puzzle");
  // Lines are appended before the key texts are rewritten, so the rewrites further down also run
  // over what is added here.
  if (state != ResultState::running && app.state().session.kind() != ActivityKind::Poker) {
    if (app.state().result_reward) {
      append_result_reward_line(body, height, *app.state().result_reward);
    } else {
      const activity::ActivityResult r = app.session_result(at.now, at.now_unix);
      // An untouched drill that merely ran out of time gets no reward line, while a stored reward
      // in the branch above is shown without this test.
      if (touched(r))
        append_result_reward_line(body, height, summary_without_records(r, app.state().history.success_streak));
    }
  }
  if (form.bare && state == ResultState::timed_out)
    append_activity_status_line(body, height, app.footer_status(at, label));
  if (app.state().args.wait_aware) {
    // One string serves both calls: rewrite_escape_action puts it into the body and fit_hint_lines
    // finds the rows to fit by searching for it. The replacement is longer than "Esc close", which
    // is why the fitting has to follow the rewriting.
    const std::string hint = "[↓ collapse] Esc -> " + at.switches.agent_name;
    rewrite_escape_action(body, "Esc close", hint);
    fit_hint_lines(body, hint, width);
    if (form.title_mode && (typing || quiz)) {
      for (Line& line : body) {
        // A row beside the rail keeps its place; the rail holds it.
        if (!strings::contains(line_plain_text(line), hint) || rail_separator(line)) continue;
        Line rest;
        bool leading = true;
        for (const Span& s : line.spans) {
          // Drops whole blank spans from the front, as they are the old indent and would shift the
          // new centring. Blanks at the start of a text span stay.
          if (leading && strings::is_blank(s.content)) continue;
          leading = false;
          rest.spans.push_back(s);
        }
        line = center_line_horizontally(fit_line_to_width(rest, width), width);
        // Only the first matching row outside the rail is centred again.
        break;
      }
    }
  }
  // Runs for wait-aware and other panes alike, after the hint rows have been fitted; the new text
  // is one column longer when "full" becomes "windowed" is discounted, so its width is not checked
  // again here.
  if (app.state().layout == config::LayoutPreset::Full) rewrite_escape_action(body, "F3 full", "F3 windowed");
  if (!form.title_mode && form.big && typing) {
    for (Line& line : body) {
      // The row is found by its text. A change to that wording in the typing view would leave the
      // original row in place.
      if (!strings::contains(line_plain_text(line), "type · Backspace")) continue;
      std::size_t indent = 0;
      if (width >= kTypingBigBand.min_width) {
        const std::size_t m = std::min<std::size_t>(width, kBigTypingCardMaxWidth);
        // Centres the card in the pane and then the hint row in the card. If the card were 100
        // wide and the row 40, a 120-column pane would give 10 + 30 = 40 blanks.
        indent = (width - m) / 2 + (m > kBigTypingHintRowWidth ? m - kBigTypingHintRowWidth : 0) / 2;
      }
      line = Line({Span(std::string(indent, ' ')),
                   Span("Backspace edit · Ctrl-U clear", tui::fg(Color::dark_gray).with_bg(kPanelRole))});
      break;
    }
  }
}

ScreenSnapshot PaneApp::render_snapshot(const FrameInputs& at, std::string_view label, std::size_t height,
                                        std::size_t width) const {
  // Overlays come first, whatever the flow. After them the recommendation card, the typing dock,
  // the result card and the plain body are tried in that order, and the first that applies
  // supplies the lines.
  if (auto overlay = overlay_snapshot(*this, at, height, width)) {
    overlay->view_model = view_model(at, label, width);
    // The explicit move matters: returning the dereferenced optional would otherwise copy the
    // snapshot with all its lines.
    return std::move(*overlay);
  }
  ScreenSnapshot snap;
  snap.title = activity_title(*this, at, label, height, width);
  if (flow == ProductFlow::recommended) {
    snap.lines = recommendation_lines(*this, at, height, width);
  } else if (auto dock = typing_dock(*this, at, height, width)) {
    snap.lines = std::move(*dock);
  } else if (auto card = result_card(*this, at, height, width)) {
    snap.lines = std::move(*card);
  } else {
    // Worked out once and passed to both calls, so the body and its additions agree on the layout
    // and on the time-out.
    const BodyForm form = body_form(*this, at, height, width);
    snap.lines = activity_body(*this, at, label, form, height, width);
    add_body_additions(*this, at, label, form, snap.lines, height, width);
  }
  snap.view_model = view_model(at, label, width);
  return snap;
}

// ---------------------------------------------------------------- frame

bool typing_cursor_wanted(const PaneApp& app, const FrameInputs& at) {
  // Both render_with and shown_clock ask this function, so the drawn cursor and the recorded clock
  // follow the same rule. The blink phase is counted from the session's start, and the cursor is
  // off once the sprint is finished or timed out.
  return app.state().screen == PaneScreen::activity && app.state().flow == ProductFlow::in_progress && app.state().session.typing() &&
         app.result_state_at(at.now) == ResultState::running && cursor_blink_on(app.state().session_started_at, at.now);
}

ShownClock shown_clock(const PaneApp& app, const FrameInputs& at, WaitState state) {
  ShownClock c;
  // The one-row form shows no clock.
  if (state != WaitState::active) return c;
  // For a live game, its controller or a child chess window the exact instant is kept, and result
  // and seconds are left at their defaults.
  if (app.lichess_session() || app.state().lichess.controller || app.state().lichess.safe_exit || app.state().chess_window.child) {
    c.instant = at.now;
    return c;
  }
  // Set before the return for the recommended card, so the result state is carried even where no
  // seconds are.
  c.result = app.result_state_at(at.now);
  // The card and its footer show no clock of the prepared drill.
  if (app.state().screen == PaneScreen::activity && app.state().flow == ProductFlow::recommended) return c;
  if (const auto* t = app.state().session.typing()) {
    if (t->started_at && !t->finished()) c.instant = at.now;  // the pace falls with every instant
    c.seconds = t->started_at ? whole_seconds(t->elapsed(at.now)) : 0;
    c.cursor_on = typing_cursor_wanted(app, at);
  } else if (const auto* q = app.state().session.quiz()) {
    c.seconds = whole_seconds(q->elapsed(at.now));
  } else if (const auto* ch = app.state().session.chess()) {
    // Two readings are kept apart: chess_elapsed counts straight from started_at to the frame's
    // instant, while paused_clock_seconds holds what the session itself reports.
    c.seconds = whole_seconds(chess_elapsed(*ch, at.now));
    c.paused_clock_seconds = whole_seconds(ch->elapsed(at.now));
  } else if (const auto* p = app.state().session.poker()) {
    c.seconds = whole_seconds(p->elapsed(at.now));
  }
  return c;
}

void PaneApp::render_with(tui::Frame& frame, const FrameInputs& at, std::string_view label, WaitState state) const {
  FrameContent content;
  if (state != WaitState::active) {
    // The collapsed form fills this one field; the snapshot function and the cursor flag keep
    // their defaults.
    content.collapsed = collapsed_status_line(at, state);
  } else {
    const tui::Rect area = frame.area();
    // The flags take width before height, while the snapshot function below takes height first.
    // Both are plain sizes, so a swap would compile.
    content.flags = render_layout_flags(area.width, area.height);
    // Holds at by reference and label as a view, so content must not outlive this call. The
    // snapshot is composed when the function is invoked, for the height and width given to it
    // then.
    content.snapshot = [this, &at, label](std::size_t h, std::size_t w) { return render_snapshot(at, label, h, w); };
    content.cursor_wanted = typing_cursor_wanted(*this, at);
  }
  draw_pane_frame(frame, UiTheme::from_config(config().color_theme), content);
}

}  // namespace kelpyard::pane
