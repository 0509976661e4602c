// The poker table picker (a scrolling list of installed table profiles) and
// the safe-exit dialog shown when the user leaves a live Lichess game.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace kelpyard::pane {

struct LichessExitDialog;

// Profile text made safe for one selector row: control, bidirectional and
// unusual white-space characters become blanks, then trimmed and cut to
// `budget` columns.
std::string safe_poker_selector_text(std::string_view text, std::size_t budget);

// One catalog entry as the picker lists it.
enum class PokerPickerStatus : std::uint8_t { ready = 0, legacy = 1, invalid = 2 };
std::string_view to_string(PokerPickerStatus s);
struct PokerPickerEntry {
  std::string label;
  std::optional<std::string> id;
  PokerPickerStatus status = PokerPickerStatus::ready;
};

struct PokerPickerInputs {
  std::span<const PokerPickerEntry> entries;
  std::size_t highlighted = 0;
  std::size_t scroll = 0;      // the stored first row
  std::string_view table_id;   // the table the coming drills use
  std::optional<std::string> rejection;
};
// The first entry drawn for this height; the click handler maps rows back
// to entries with it (entry rows start on the third line).
std::size_t poker_picker_first_row(const PokerPickerInputs& in, std::size_t height);
std::vector<tui::Line> poker_picker_lines(const PokerPickerInputs& in, std::size_t height, std::size_t width);

// The three choices of the exit dialog; option 2 reads "Abort and close"
// while the game may still be aborted.
std::string_view lichess_exit_option_label(std::size_t option, bool may_abort);
// An absent dialog draws as phase 0 with the first option highlighted.
std::vector<tui::Line> lichess_exit_lines(const std::optional<LichessExitDialog>& dialog, bool may_abort,
                                          std::size_t height, std::size_t width);

}  // namespace kelpyard::pane
