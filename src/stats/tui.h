// `kelpyard stats tui`: the selected result records as a full-screen,
// read-only dashboard until the user presses q or Esc.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "core/activity.h"
#include "base/error.h"
#include "cli/cli.h"
#include "core/progress.h"
#include "tui/input.h"
#include "tui/style.h"
#include "tui/terminal.h"

namespace kelpyard::stats {

// Reads the records once (the newest max(last, 1) readable records, as the
// text summary counts them, then the filters),
// takes over the terminal, redraws at least every 250 ms and gives the
// terminal back when the user quits. A read error returns before the
// terminal is touched.
Status run_tui(const cli::StatsArgs& args);

// The records the dashboard shows, read from `stats_file`.
Result<std::vector<activity::ActivityResult>> dashboard_records(const std::filesystem::path& stats_file,
                                                                const cli::StatsArgs& args);

// The dashboard's lines, every figure recomputed from the records.
std::vector<tui::Line> stats_dashboard_lines(std::span<const activity::ActivityResult> records);
// One line per poker mode bucket, in key order.
std::vector<tui::Line> poker_dashboard_lines(const progress::PokerProgressSummary& poker);

// One frame: the lines in a bordered box titled " KelpYard | stats " above
// the one-row quit hint.
void draw_dashboard(tui::Frame& frame, const std::vector<tui::Line>& lines);

// Whether an event ends the dashboard: the key q or Q (any modifiers, so
// Ctrl+Q too) or Esc.
bool ends_dashboard(const tui::Event& event);

}  // namespace kelpyard::stats
