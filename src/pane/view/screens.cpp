// The screen composition of the sidecar: what PaneApp shows for its state at
// a pane size, and the frame that carries it. Everything here only reads the
// application; times are taken from the clocks at the moment of the call.
#include <algorithm>
#include <chrono>

#include <fmt/core.h>

#include "base/time.h"
#include "base/unicode.h"
#include "pane/app/app.h"
#include "pane/view/chess/chess_view.h"
#include "pane/platform/env.h"
#include "pane/view/layout.h"
#include "pane/view/result_view.h"
#include "pane/view/screen_auth.h"
#include "pane/view/screen_help.h"
#include "pane/view/poker/poker_view.h"
#include "pane/app/poker_picker.h"
#include "pane/view/screen_poker_picker.h"
#include "pane/view/screen_recommendation.h"
#include "pane/view/screen_settings.h"
#include "pane/update/settings_overlay.h"
#include "pane/view/text_layout.h"
#include "pane/view/typing_view.h"
#include "pane/update/wait.h"
#include "core/xp.h"

namespace kelpyard::pane {

using activity::ActivityKind;
using tui::Color;
using tui::Line;
using tui::Span;

namespace {

std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

ChessMode chess_mode_of(const chess_puzzle::ChessSession& c) {
  switch (c.view.mode) {
    case 1: return ChessMode::local_bot;
    case 2: return ChessMode::lichess_ai;
    default: return ChessMode::puzzle;
  }
}

// The skill track a result speaks about when the pane has no stored summary.
std::pair<std::string_view, std::string_view> default_track(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Quiz: return {"codebase_knowledge", "Knowledge"};
    case ActivityKind::Chess: return {"logic", "Logic"};
    case ActivityKind::Poker: return {"risk", "Risk"};
    case ActivityKind::Typing: break;
  }
  return {"focus", "Focus"};
}

ResultRewardSummary summary_without_records(const activity::ActivityResult& result, std::uint64_t streak) {
  const auto [id, label] = default_track(result.activity);
  return result_reward_summary_with_records(result, streak, {}, id, label);
}

AuthFooterState auth_footer_state(AuthGateKind gate) {
  switch (gate) {
    case AuthGateKind::signed_out: return AuthFooterState::signed_out;
    case AuthGateKind::signed_in_without_username: return AuthFooterState::needs_username;
    default: break;
  }
  return AuthFooterState::other;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!unicode::is_white_space(tui::utf8_next(text, i))) return false;
  return true;
}

bool touched(const activity::ActivityResult& r) {
  return r.completed || r.success || r.attempts > 0 || r.answer_text.has_value() || r.chars.value_or(0) > 0 ||
         r.keypresses.value_or(0) > 0;
}

}  // namespace

// ---------------------------------------------------------------- state readings

std::string PaneApp::lifecycle_label() const {
  std::optional<std::string> event;
  if (args.wait_aware) {
    if (auto read = backend.latest_event_label_since(hook_events_since_unix)) event = std::move(*read);
  }
  return lifecycle_label_text(agent_display_name(), event, args.wait_aware);
}

std::uint8_t PaneApp::wait_state(std::string_view label) const {
  return static_cast<std::uint8_t>(wait_class_of(label));
}

WaitState PaneApp::effective_wait_state(std::string_view label) const {
  WaitInputs in;
  in.sign_in_screen = screen == PaneScreen::auth;
  in.wait_aware = args.wait_aware;
  in.label = label;
  in.snooze_until = snooze_until;
  in.now_unix = time::now_unix();
  in.visibility = visibility;
  in.settled = static_cast<WaitClass>(settled_wait);
  in.changed_at = wait_class_changed_at;
  in.now = time::mono_now();
  in.auto_hide = config.auto_hide;
  in.expand_delay_ms = config.auto_expand_delay_ms;
  in.collapse_delay_ms = config.auto_collapse_delay_ms;
  return pane::effective_wait_state(in);
}

RenderLayoutFlags PaneApp::render_layout_flags(std::size_t width, std::size_t height) const {
  return pane::render_layout_flags(screen, flow, session.kind(), layout, width, height);
}

activity::ActivityResult PaneApp::session_result(time::MonoInstant now) const {
  const std::uint64_t ts = static_cast<std::uint64_t>(std::max<std::int64_t>(time::now_unix(), 0));
  if (const auto* t = session.typing()) return t->result(t->finished(), now, ts);
  if (const auto* q = session.quiz()) return q->result(now, ts);
  if (const auto* c = session.chess()) return c->result();
  if (const auto* p = session.poker()) return p->activity_result(now, ts);
  activity::ActivityResult r;
  r.ts_unix = ts;
  r.activity = session.kind();
  r.prompt_id = session.item_id();
  return r;
}

std::optional<std::string> PaneApp::cloud_save_action() const {
  if (session_result(time::mono_now()).local_only) return std::nullopt;
  if (config.supabase_mode != config::SupabaseMode::Sync) return std::string("S cloud backup");
  if (cloud_pending || cloud_in_flight || !cloud_backlog.empty()) return std::string("S retry backup");
  return std::nullopt;
}

ResultState PaneApp::result_state_at(time::MonoInstant now) const {
  const std::uint64_t limit = args.max_seconds;
  bool recorded = false, finished = false;
  std::optional<std::uint64_t> elapsed;
  if (const auto* t = session.typing()) {
    recorded = t->result_recorded;
    finished = t->finished();
    if (t->started_at) elapsed = whole_seconds(t->elapsed(now));
  } else if (const auto* q = session.quiz()) {
    recorded = q->result_recorded;
    finished = q->answered();
    elapsed = whole_seconds(q->elapsed(now));
  } else if (const auto* c = session.chess()) {
    recorded = c->result_recorded;
    finished = c->finished;
    if (c->view.mode == 0) elapsed = whole_seconds(c->elapsed());
  } else if (const auto* p = session.poker()) {
    recorded = p->result_recorded;
    finished = p->answered();
    elapsed = whole_seconds(p->elapsed(now));
  }
  if (finished) return recorded ? ResultState::recorded : ResultState::finished;
  // A poker drill runs out at its own time limit when that is the shorter one.
  const std::uint64_t effective_limit =
      session.poker() ? std::min<std::uint64_t>(limit, session.poker()->drill().target_seconds) : limit;
  if (elapsed && *elapsed >= effective_limit) return ResultState::timed_out;
  return recorded ? ResultState::recorded : ResultState::running;
}

ResultState PaneApp::result_state() const { return result_state_at(time::mono_now()); }

// ---------------------------------------------------------------- footer

FooterInputs PaneApp::footer_inputs(time::MonoInstant now) const {
  FooterInputs in;
  in.screen = screen;
  in.flow = flow;
  in.kind = session.kind();
  in.selection = recommended_mode ? cli::ActivityArg::Recommended : activity;
  in.chess_window = chess_child_mode;
  in.wait_aware = args.wait_aware;
  in.layout_full = layout == config::LayoutPreset::Full;
  in.success_streak = success_streak;
  in.notice = status;
  in.github_waiting = github_auth_rx.has_value();
  in.auth = auth_footer_state(auth_gate);
  in.result_state = result_state_at(now);
  in.timed_out = in.result_state == ResultState::timed_out;
  in.progress = session.progress();
  in.active_status = session.active_status();
  in.cloud_action = cloud_save_action();
  in.agent_name = agent_display_name();
  if (const auto* t = session.typing())
    in.result_recorded = t->result_recorded;
  else if (const auto* q = session.quiz())
    in.result_recorded = q->result_recorded;
  else if (const auto* p = session.poker())
    in.result_recorded = p->result_recorded;
  if (const auto* c = session.chess()) {
    in.result_recorded = c->result_recorded;
    in.chess_mode = chess_mode_of(*c);
    in.chess_over = c->finished;
    in.local_bot_thinking = local_bot_is_thinking(*c);
    in.chess_compact_status = compact_chess_status_text(c->status);
  }
  return in;
}

std::string PaneApp::footer_status(std::string_view label) const {
  return footer_status_text(footer_inputs(time::mono_now()), label);
}

ViewModel PaneApp::view_model(std::string_view label, std::size_t width) const {
  return ViewModel{fitted_footer(footer_inputs(time::mono_now()), label, width)};
}

tui::Line PaneApp::collapsed_status_line(WaitState state) const {
  CollapsedInputs in;
  in.state = state;
  in.wait_aware = args.wait_aware;
  in.notice = status;
  in.flow = flow;
  in.toggle_key = tmux_toggle_key;
  in.control_entry = tmux_control_entry;
  in.agent_name = agent_display_name();
  in.update = update_status != UpdateStatus::none ? update_status
              : update_available                  ? UpdateStatus::available
                                                  : UpdateStatus::none;
  in.update_version = update_version;
  return pane::collapsed_status_line(in);
}

// ---------------------------------------------------------------- activity body

std::vector<Line> PaneApp::session_lines_for_current_layout(std::size_t height, std::size_t width,
                                                            bool time_up) const {
  BodyInputs in;
  in.preset = layout;
  in.drill_context = drill_context;
  in.wait_aware = args.wait_aware;
  in.limit_seconds = args.max_seconds;
  in.success_streak = success_streak;
  in.progress = progress_context;
  in.agent_name = agent_display_name();
  in.now = time::mono_now();
  if (const auto* t = session.typing()) return typing_body_lines(*t, in, height, width, time_up);
  if (const auto* q = session.quiz()) return quiz_body_lines(*q, in, height, width);
  if (const auto* p = session.poker()) {
    const std::uint64_t limit = std::min<std::uint64_t>(p->drill().target_seconds, args.max_seconds);
    return poker_lines_for_height_with_state_and_metrics(*p, height, width, progress_context, success_streak,
                                                         run_attempts, run_successes, time_up, limit);
  }
  if (const auto* c = session.chess()) {
    if (width < 96 || height < 20) return lichess_chess_lines(*c, time_up, height, width, false);
    // The big dashboard is for puzzles only; the fixed showcase stands in
    // when it is taller than the pane.
    if (width >= 150 && height >= 54 && c->view.mode == 0) {
      std::vector<Line> dashboard = chess_dashboard_lines(*c);
      if (dashboard.size() > height) return old_fullscreen_chess_lines(*c, height, width);
      return center_lines_vertically(center_lines_horizontally(std::move(dashboard), width), height);
    }
    return lichess_chess_lines(*c, time_up, height, width, true);
  }
  return {};
}

ScreenSnapshot PaneApp::render_snapshot(std::string_view label, std::size_t height, std::size_t width) const {
  const time::MonoInstant now = time::mono_now();
  ScreenSnapshot snap;
  const std::string agent = agent_display_name();
  const ActivityKind kind = session.kind();
  const std::uint64_t limit = args.max_seconds;
  const ResultState state = result_state_at(now);
  const cli::ActivityArg selection = recommended_mode ? cli::ActivityArg::Recommended : activity;

  switch (screen) {
    case PaneScreen::auth:
      snap.title = "sign in";
      snap.lines = auth_screen_lines(auth_screen_inputs(*this), height, width);
      break;
    case PaneScreen::menu:
    case PaneScreen::arcade:
      snap.title = "browse activities";
      snap.lines = activity_browser_lines(*this, height, width);
      break;
    case PaneScreen::help:
      snap.title = "help";
      snap.lines = help_screen_lines(*this, height, width);
      break;
    case PaneScreen::poker_profiles:
      snap.title = "poker profiles";
      {
        const std::vector<PokerPickerEntry> entries = poker_picker_entries(*this);
        PokerPickerInputs picker;
        picker.entries = entries;
        picker.table_id = poker_options.table_id;
        picker.highlighted = poker_profile_selection;
        picker.scroll = poker_profile_scroll;
        picker.rejection = poker_profiles_notice;
        snap.lines = poker_picker_lines(picker, height, width);
      }
      break;
    case PaneScreen::lichess_exit:
      snap.title = "safe Lichess exit";
      // Without a Lichess controller in the pane no game can still be aborted.
      snap.lines = lichess_exit_lines(lichess_exit_dialog, false, height, width);
      break;
    case PaneScreen::settings:
      snap.title = "settings";
      {
        SettingsScreenInputs settings;
        settings.section = settings_category;
        settings.highlight = settings_selection;
        settings.notice = settings_notice;
        settings.value = [this](std::size_t id) { return setting_value(*this, id); };
        snap.lines = settings_screen_lines(settings, height, width);
      }
      break;
    case PaneScreen::activity:
      break;
  }
  if (screen != PaneScreen::activity) {
    snap.view_model = view_model(label, width);
    return snap;
  }

  const auto* typing = session.typing();
  const auto* quiz = session.quiz();
  const auto* chess = session.chess();
  auto between = [&](std::size_t lo, std::size_t hi) { return height >= lo && height <= hi; };

  // ---- title
  std::optional<std::string> header;
  if (flow == ProductFlow::in_progress && (typing || quiz)) {
    std::string name, time_text;
    if (typing) {
      std::uint64_t used = typing->started_at ? whole_seconds(typing->elapsed(now)) : 0;
      const std::uint64_t remaining = limit > used ? limit - used : 0;
      name = "Typing Sprint";
      time_text = fmt::format("~{}s left", remaining);
    } else {
      const std::uint64_t used = whole_seconds(quiz->elapsed(now));
      const std::uint64_t remaining = limit > used ? limit - used : 0;
      name = quiz->question.source_label;
      time_text = fmt::format("{}s remaining", remaining);
    }
    switch (drill_context) {
      case DrillContext::standalone: header = fmt::format("{} · {}", name, time_text); break;
      case DrillContext::optional_practice:
        header = fmt::format("Optional practice · {} · {}", name, time_text);
        break;
      case DrillContext::agent_wait: header = fmt::format("{} working · {} · {}", agent, name, time_text); break;
    }
  } else if (chess && width >= 96 && between(8, 18)) {
    const std::string_view mode = chess_mode_name(chess_mode_of(*chess));
    header = height >= 9 ? fmt::format("KelpYard — {}", mode)
                         : fmt::format("KelpYard — {} | {} |", mode, chess_turn_presentation(*chess));
  } else if (quiz && width >= 72 && between(8, 19)) {
    header = fmt::format("kelpyard — {}", quiz->question.source_label);
  } else if (typing && width >= 72 && between(8, 18)) {
    std::string stats;
    const typing::TypingMetrics m = typing->metrics(now);
    if (!typing->finished()) {
      std::string clock;
      if (env_bool("KELPYARD_SMOKE_TYPING_DEMO") && env_bool("KELPYARD_SMOKE_COMBINED")) {
        clock = "00:48";
      } else {
        const std::uint64_t secs = whole_seconds(typing->elapsed(now));
        clock = fmt::format("{:02}:{:02}", secs / 60, secs % 60);
      }
      stats = fmt::format("{} | err {} | {}%", clock, m.char_errors, typing_progress_percent(*typing));
    } else {
      stats = fmt::format("{:.0f} wpm | acc {} | streak {}", m.wpm, typing_accuracy_text(m.accuracy), success_streak);
    }
    const std::string head = "kelpyard — typing sprint";
    const auto chars = [](std::string_view s) {
      std::size_t n = 0;
      for (std::size_t i = 0; i < s.size();) {
        tui::utf8_next(s, i);
        ++n;
      }
      return n;
    };
    const std::size_t used = chars(head) + chars(stats);
    const std::size_t target = width > 2 ? width - 2 : 0;
    header = head + std::string(target > used ? target - used : 0, ' ') + stats;
  }

  if (flow == ProductFlow::result && quiz)
    snap.title = fmt::format("{} · result", quiz->question.source_label);
  else if (flow == ProductFlow::result && typing)
    snap.title = fmt::format("{} · result", activity_display_name(selection));
  else if (flow == ProductFlow::recommended)
    snap.title = args.wait_aware ? fmt::format("{} {} · recommended drill", agent,
                                               wait_state(label) == 0 ? "working" : "idle · optional")
                                 : std::string("Recommended drill");
  else if (header)
    snap.title = *header;
  else if (chess)
    snap.title = std::string(chess_mode_name(chess_mode_of(*chess)));
  else
    snap.title = kind == ActivityKind::Typing ? "typing" : kind == ActivityKind::Quiz ? "quiz" : "poker";

  if (flow == ProductFlow::recommended) {
    RecommendationCardInputs card;
    card.rec = &recommendation;
    if (kind == ActivityKind::Quiz && quiz) card.running_quiz_source = quiz->question.source_label;
    card.can_start_prepared_quiz = can_start_prepared_session(ActivityKind::Quiz);
    card.quiz_questions = quiz_questions;
    card.next_quiz_index = static_cast<std::size_t>(item_counter);
    card.notice = status;
    card.wait_aware = args.wait_aware;
    card.agent_name = agent;
    card.progress = progress_context;
    card.success_streak = success_streak;
    snap.lines = recommendation_card_lines(card, height, width);
    snap.view_model = view_model(label, width);
    return snap;
  }

  const std::uint8_t cloud_status = config.supabase_mode != config::SupabaseMode::Sync ? 0
                                    : (cloud_pending || cloud_in_flight || !cloud_backlog.empty()) ? 1
                                                                                                    : 2;
  const bool save_failed = contains(status, "Progress not saved");

  auto computed_summary = [&]() { return summary_without_records(session_result(now), success_streak); };

  // ---- typing dock
  if (typing && between(6, 23) && width >= 40 && layout != config::LayoutPreset::Full &&
      (flow == ProductFlow::in_progress || flow == ProductFlow::result)) {
    TypingDockInputs dock;
    dock.cloud_action = cloud_save_action();
    dock.max_seconds = limit;
    dock.height = height;
    dock.width = width;
    if (flow == ProductFlow::result) dock.reward = result_reward ? *result_reward : computed_summary();
    dock.flow = flow;
    dock.cloud_status = cloud_status;
    dock.progress_not_saved = save_failed;
    dock.drill_context = drill_context;
    dock.wait_aware = args.wait_aware;
    snap.lines = typing_dock_lines(*typing, dock, now);
    snap.view_model = view_model(label, width);
    return snap;
  }

  // ---- result card
  if (flow == ProductFlow::result && (typing || quiz)) {
    const ResultRewardSummary summary = result_reward ? *result_reward : computed_summary();
    ResultScreenParams p;
    p.height = height;
    p.width = width;
    p.cloud_backup = static_cast<CloudBackupState>(cloud_status);
    p.progress_saved = !args.no_stats;
    p.save_failed = save_failed;
    p.beside_agent = args.wait_aware;
    snap.lines = typing ? typing_result_screen_lines(*typing, summary, p, now)
                        : quiz_result_screen_lines(quiz->question, quiz->chosen, summary, p);
    snap.view_model = view_model(label, width);
    return snap;
  }

  // ---- body
  bool title_mode = false, big = false, timed_out = false;
  switch (kind) {
    case ActivityKind::Typing:
      title_mode = width >= 72 && between(8, 18);
      big = height > 23 && width > 111;
      timed_out = typing->timed_out(limit, now);
      break;
    case ActivityKind::Quiz:
      title_mode = width >= 72 && between(8, 19);
      big = height > 19 && width > 95;
      timed_out = !quiz->answered() && whole_seconds(quiz->elapsed(now)) >= limit;
      break;
    case ActivityKind::Chess:
      title_mode = width >= 96 && between(8, 18);
      big = height > 19 && width > 95;
      timed_out = chess->view.mode == 0 && !chess->finished && whole_seconds(chess->elapsed()) >= limit;
      break;
    case ActivityKind::Poker:
      title_mode = width >= 96 && between(8, 18);
      big = height > 23 && width > 111;
      if (const auto* drill = session.poker()) {
        timed_out = !drill->answered() &&
                    whole_seconds(drill->elapsed(now)) >= std::min<std::uint64_t>(drill->drill().target_seconds, limit);
      }
      break;
  }
  const bool full_preset = layout == config::LayoutPreset::Full;
  const bool bare = title_mode || (big && kind != ActivityKind::Typing) || (big && full_preset);
  std::vector<Line> body;
  if (bare || kind == ActivityKind::Typing || kind == ActivityKind::Quiz || height < 8 ||
      state != ResultState::running) {
    body = session_lines_for_current_layout(height, width, timed_out);
  } else {
    const std::string_view drill =
        chess ? chess_mode_name(chess_mode_of(*chess)) : activity_display_name(selection);
    body.push_back(Line({Span(lifecycle_footer_label(label, agent), tui::fg(Color::cyan).bold()),
                         Span(" | passive hooks | approval safe")}));
    body.emplace_back(fmt::format("Drill {} | streak {} | rank {} L{} {}% | weak {}", drill, success_streak,
                                  progress_context.rank_label, progress_context.level,
                                  unsigned(progress_context.level_percent), progress_context.weakest_track_label));
    for (Line& l : session_lines_for_current_layout(height - 2, width, timed_out)) body.push_back(std::move(l));
  }

  // ---- additions
  if (selection == cli::ActivityArg::Recommended && chess && chess->view.mode == 0 && state == ResultState::running)
    append_activity_status_line(body, height, "F fullscreen chess | offline puzzle");
  if (state != ResultState::running && kind != ActivityKind::Poker) {
    if (result_reward) {
      append_result_reward_line(body, height, *result_reward);
    } else {
      const activity::ActivityResult r = session_result(now);
      if (touched(r)) append_result_reward_line(body, height, summary_without_records(r, success_streak));
    }
  }
  if (bare && state == ResultState::timed_out) append_activity_status_line(body, height, footer_status(label));
  if (args.wait_aware) {
    const std::string hint = "[↓ collapse] Esc -> " + agent;
    rewrite_escape_action(body, "Esc close", hint);
    if (title_mode && (typing || quiz)) {
      for (Line& line : body) {
        if (!contains(line_plain_text(line), hint)) continue;
        Line rest;
        bool leading = true;
        for (const Span& s : line.spans) {
          if (leading && is_blank(s.content)) continue;
          leading = false;
          rest.spans.push_back(s);
        }
        line = center_line_horizontally(fit_line_to_width(rest, width), width);
        break;
      }
    }
  }
  if (full_preset) rewrite_escape_action(body, "F3 full", "F3 windowed");
  if (!title_mode && big && typing) {
    for (Line& line : body) {
      if (!contains(line_plain_text(line), "type · Backspace")) continue;
      std::size_t indent = 0;
      if (width >= 112) {
        const std::size_t m = std::min<std::size_t>(width, 126);
        indent = (width - m) / 2 + (m > 62 ? m - 62 : 0) / 2;
      }
      line = Line({Span(std::string(indent, ' ')),
                   Span("Backspace edit · Ctrl-U clear", tui::fg(Color::dark_gray).with_bg(kPanelRole))});
      break;
    }
  }
  snap.lines = std::move(body);
  snap.view_model = view_model(label, width);
  return snap;
}

// ---------------------------------------------------------------- frame

void PaneApp::render_with(tui::Frame& frame, std::string_view label, WaitState state) const {
  FrameContent content;
  if (state != WaitState::active) {
    content.collapsed = collapsed_status_line(state);
  } else {
    const tui::Rect area = frame.area();
    content.flags = render_layout_flags(area.width, area.height);
    const std::string label_copy(label);
    content.snapshot = [this, label_copy](std::size_t h, std::size_t w) { return render_snapshot(label_copy, h, w); };
    const time::MonoInstant now = time::mono_now();
    content.cursor_wanted = screen == PaneScreen::activity && flow == ProductFlow::in_progress && session.typing() &&
                            result_state_at(now) == ResultState::running && cursor_blink_on(session_started_at, now);
  }
  draw_pane_frame(frame, theme, content);
}

void PaneApp::render(tui::Frame& frame) const {
  const std::string label = lifecycle_label();
  render_with(frame, label, effective_wait_state(label));
}

Result<std::string> PaneApp::render_text(std::uint16_t columns, std::uint16_t rows) const {
  return render_offscreen_text(columns, rows, [this](tui::Frame& f) { render(f); });
}

}  // namespace kelpyard::pane
