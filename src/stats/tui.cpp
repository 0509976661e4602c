/*
 * Turns stored activity results into lines of text and shows them full screen until a quit key
 * arrives. run_tui loads the records once through dashboard_records, then loops:
 * stats_dashboard_lines rebuilds the text from that same vector, draw_dashboard places it in the
 * frame, and ends_dashboard judges each event read. Results appended while the screen is open
 * therefore do not appear. Loading has to come before the terminal guard, because the guard
 * switches the screen that an error message would land on.
 */
#include "stats/tui.h"

#include <fmt/core.h>

#include "base/time.h"
#include "stats/store.h"
#include "stats/report.h"
#include "tui/guard.h"
#include "tui/widgets.h"

namespace kelpyard::stats {

using activity::ActivityKind;
using activity::ActivityResult;
using tui::Color;
using tui::Line;
using tui::Span;

namespace {

// Sets the order of the "By activity" section. A kind left out here would get no line there,
// though its records would still count in the totals above.
constexpr ActivityKind kKinds[] = {ActivityKind::Typing, ActivityKind::Quiz, ActivityKind::Chess,
                                   ActivityKind::Poker};
constexpr std::string_view kHint = "q/Esc quit | kelpyard stats reset --backup";
// Serves as the poll timeout in run_tui, so it bounds the wait between redraws when no input
// comes. The records stay fixed, but the daily streak is measured against today's date at each
// redraw.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// An empty result means "do not filter by activity". Recommended also ends up there, so a caller
// that must not show all kinds for it has to reject it first, as run_tui does.
std::optional<ActivityKind> kind_of(std::optional<cli::ActivityArg> arg) {
  if (!arg) return std::nullopt;
  switch (*arg) {
    case cli::ActivityArg::Typing: return ActivityKind::Typing;
    case cli::ActivityArg::Quiz: return ActivityKind::Quiz;
    case cli::ActivityArg::Chess: return ActivityKind::Chess;
    case cli::ActivityArg::Poker: return ActivityKind::Poker;
    case cli::ActivityArg::Recommended: break;
  }
  return std::nullopt;
}

std::vector<ActivityResult> of_kind(std::span<const ActivityResult> records, ActivityKind kind) {
  std::vector<ActivityResult> out;
  for (const ActivityResult& r : records)
    if (r.activity == kind) out.push_back(r);
  return out;
}

Line heading(std::string text, Color color) { return Line(std::move(text), tui::fg(color).bold()); }

}  // namespace

// accuracy_pct is printed unscaled with a percent sign after it, so it must already be on a 0 to
// 100 scale: 3 of 4 with 75.0 reads "3/4 (75.0%)".
std::vector<Line> poker_dashboard_lines(const progress::PokerProgressSummary& poker) {
  std::vector<Line> lines;
  for (const auto& [mode, b] : poker.by_mode)
    lines.emplace_back(fmt::format("  {}: {}/{} ({:.1f}%)", mode, b.successes, b.attempts, b.accuracy_pct));
  return lines;
}

std::vector<Line> stats_dashboard_lines(std::span<const ActivityResult> records) {
  std::vector<Line> lines;
  // Also reached when records exist but the filters let none through.
  if (records.empty()) {
    lines.push_back(heading("No stats yet", Color::yellow));
    lines.emplace_back("Complete a typing, quiz, chess, or poker drill to populate this dashboard.");
    return lines;
  }
  // Both summaries are folded from the same span, so the totals and the streaks and tracks
  // describe the same window.
  const Summary summary = Summary::from_records(records);
  const progress::ProgressSummary prog = progress::ProgressSummary::from_records(records);

  lines.emplace_back(std::vector<Span>{
      Span("Today-ready snapshot", tui::fg(Color::cyan).bold()),
      Span(fmt::format(" | {} recent record(s)", records.size())),
  });
  // The score adds record_points, not raw scores: a record scoring 5, a success scoring 0 and a
  // failure scoring 0 total 6. The daily streak sees just these records, so a window filled
  // entirely by today's gives 1 however long the real run is.
  lines.emplace_back(fmt::format("Score {} | Success {}/{} | Current streak {} | Daily streak {}",
                                 summary.total_score, summary.success_count, summary.record_count,
                                 prog.current_streak, daily_streak(records)));
  // Figures that no record carries are left out rather than shown as zero.
  if (prog.best_wpm) lines.emplace_back(fmt::format("Best WPM {:.1f}", *prog.best_wpm));
  if (summary.average_wpm) lines.emplace_back(fmt::format("Average WPM {:.1f}", *summary.average_wpm));
  if (summary.average_accuracy)
    lines.emplace_back(fmt::format("Average accuracy {:.1f}%", *summary.average_accuracy));
  lines.emplace_back();
  lines.push_back(heading("Skill tracks", Color::magenta));
  for (const progress::SkillTrackProgress& t : prog.skill_tracks)
    lines.emplace_back(fmt::format("{} [{}]: {}", t.label, progress::status_text(t.status), t.headline));
  lines.emplace_back();
  lines.push_back(heading("By activity", Color::green));
  for (ActivityKind kind : kKinds) {
    const std::vector<ActivityResult> subset = of_kind(records, kind);
    if (subset.empty()) continue;
    // Poker reports first-try results and its mode lines instead of the general record line. These
    // come from the summary already folded above; the subset only decides whether the section
    // appears.
    if (kind == ActivityKind::Poker) {
      const progress::PokerProgressSummary& p = prog.poker;
      lines.emplace_back(fmt::format("poker: {}/{} first try ({:.1f}%)", p.first_try_successful,
                                     p.first_try_attempted, p.first_try_accuracy_pct));
      for (Line& l : poker_dashboard_lines(p)) lines.push_back(std::move(l));
      continue;
    }
    const Summary s = Summary::from_records(subset);
    lines.emplace_back(fmt::format("{}: {} record(s), {} success, score {}", activity::to_string(kind),
                                   s.record_count, s.success_count, s.total_score));
  }
  return lines;
}

void draw_dashboard(tui::Frame& frame, const std::vector<Line>& lines) {
  auto [upper, bottom] = tui::split_bottom(frame.area(), 5, 1);
  tui::Block block;
  block.title = Line(" KelpYard | stats ");
  tui::Rect inner = tui::render_block(frame.buffer(), upper, block);
  tui::render_lines(frame.buffer(), inner, lines);
  // The split can leave no bottom row, in which case the hint is dropped. The span covers one
  // local Line, which has to outlive the call.
  if (!bottom.empty()) {
    Line hint{std::string(kHint)};
    tui::render_lines(frame.buffer(), bottom, std::span<const Line>(&hint, 1));
  }
  frame.hide_cursor();
}

// std::get_if gives null for any event that is not a key, so such events leave the dashboard
// running.
bool ends_dashboard(const tui::Event& event) {
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key) return false;
  return key->is_char(U'q') || key->is_char(U'Q') || key->code == tui::KeyCode::esc;
}

Result<std::vector<ActivityResult>> dashboard_records(const std::filesystem::path& stats_file,
                                                      const cli::StatsArgs& args) {
  // The window the text summary reports on, so both show the same figures:
  // the newest readable records, damaged and blank lines taking no place.
  // `--last 0` shows the newest record rather than failing.
  const RecordFilter filter(kind_of(args.activity), args.today, args.week, time::now_unix());
  std::vector<ActivityResult> records;
  // The window is taken before the filter: with a last of 20 and chess selected, the result is the
  // chess records among the newest 20, not 20 chess records. When the window has to reach further
  // back, the second callback empties the vector; without it, records already delivered would
  // appear twice.
  KY_TRY_VOID(for_each_recent_record(
      stats_file, std::max<uint64_t>(args.last, 1),
      [&](const ActivityResult& r) {
        if (filter.passes(r)) records.push_back(r);
      },
      [&] { records.clear(); }));
  return records;
}

Status run_tui(const cli::StatsArgs& args) {
  // Rejected here because kind_of would otherwise turn it into no activity filter at all.
  if (args.activity == cli::ActivityArg::Recommended) return fail(std::string(kRecommendedNotSupported));
  const std::filesystem::path file = KY_TRY(stats_path());
  const std::vector<ActivityResult> records = KY_TRY(dashboard_records(file, args));

  KY_TRY_VOID(tui::require_full_screen_terminal("kelpyard stats tui", "`kelpyard stats` prints the same as text."));
  tui::TerminalModes modes;  // alternate screen only: no mouse reporting
  // Declared before the backend, terminal and input reader, so on an early return it is destroyed
  // after them.
  auto guard = KY_TRY(tui::TerminalGuard::enter(modes, 0, 1));
  tui::AnsiBackend backend(1);
  tui::Terminal terminal = KY_TRY_CTX(tui::Terminal::create(backend), "failed to open the stats dashboard");
  KY_TRY_VOID(terminal.clear());
  tui::InputReader input(0, 1);

  // An error while running restores the terminal first (the guard's
  // destructor), so the message lands on the user's normal screen.
  while (true) {
    KY_TRY_VOID(terminal.draw([&](tui::Frame& f) { draw_dashboard(f, stats_dashboard_lines(records)); }));
    // A timeout is not an error: it goes round the loop for a fresh draw. Any event that does not
    // quit also leads to a redraw.
    bool ready = KY_TRY(input.poll(kRedrawEvery));
    if (!ready) continue;
    tui::Event event = KY_TRY(input.read());
    if (ends_dashboard(event)) break;
  }
  // Restoring explicitly lets a failure reach the caller as a Status, which a destructor could not
  // return.
  return guard->restore();
}

}  // namespace kelpyard::stats
