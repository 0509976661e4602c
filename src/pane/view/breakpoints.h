// The body sizes (columns, rows) where the activity screen changes form, in
// one place so the frame's layout flags and the screen composition agree.
#pragma once

#include <cstddef>
#include <limits>

namespace kelpyard::pane {

// At least `min_width` columns and `min_height` to `max_height` rows.
struct SizeBand {
  std::size_t min_width = 0;
  std::size_t min_height = 0;
  std::size_t max_height = std::numeric_limits<std::size_t>::max();

  constexpr bool contains(std::size_t width, std::size_t height) const {
    return width >= min_width && height >= min_height && height <= max_height;
  }
};

// The compact typing dock (never in the full preset).
inline constexpr SizeBand kTypingDockBand{40, 6, 23};

// Title mode: the activity's own header on the border and a bare body.
inline constexpr SizeBand kTypingTitleBand{72, 8, 18};
inline constexpr SizeBand kQuizTitleBand{72, 8, 19};
inline constexpr SizeBand kBoardTitleBand{96, 8, 18};  // chess and poker
// Below this many rows the chess title also carries whose turn it is.
inline constexpr std::size_t kChessTitleWithoutTurnMinHeight = 9;

// The big layouts: a bare body even outside title mode.
inline constexpr SizeBand kTypingBigBand{112, 24};  // also poker
inline constexpr SizeBand kQuizBigBand{96, 20};     // also chess

// A running chess or poker body gets the lifecycle and drill rows above it
// from this many rows.
inline constexpr std::size_t kStatusRowsMinHeight = 8;

// The chess board beside its panels, and the big puzzle dashboard.
inline constexpr SizeBand kChessBoardBand{96, 20};
inline constexpr SizeBand kChessDashboardBand{150, 54};

// The big typing card's short hint row: centred as a row this wide inside a
// card of at most the given width.
inline constexpr std::size_t kBigTypingCardMaxWidth = 126;
inline constexpr std::size_t kBigTypingHintRowWidth = 62;

// The frame's layout flags for a running drill: a full-screen body (no
// border, no footer) and a compact one (no footer).
inline constexpr SizeBand kTypingFullScreenBand{100, 10};  // full preset only
inline constexpr SizeBand kTypingCompactBand{74, 10, 20};
inline constexpr SizeBand kQuizCompactBand{74, 10, 21};
inline constexpr SizeBand kChessFullScreenBand{96, 20};
inline constexpr SizeBand kBoardCompactBand{98, 10, 20};  // chess and poker
inline constexpr SizeBand kPokerFullScreenBand{112, 24};

}  // namespace kelpyard::pane
