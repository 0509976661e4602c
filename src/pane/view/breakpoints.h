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

// The chess body's forms below the board band: the one-column compact form
// up to this many rows (and in narrow panes), the short board-and-status
// form in this band.
inline constexpr std::size_t kChessCompactMaxHeight = 7;
inline constexpr SizeBand kChessShortBand{96, 0, 16};
// Rows from which the short form shows its header, the full board rather
// than the rank rows, the status line and the input line; at exactly the
// band's lowest height it leaves out the controls.
inline constexpr std::size_t kChessShortHeaderMinHeight = 10;
inline constexpr std::size_t kChessShortFullBoardMinHeight = 12;
inline constexpr std::size_t kChessShortStatusMinHeight = 13;
inline constexpr std::size_t kChessShortInputMinHeight = 14;
inline constexpr std::size_t kChessShortWithoutControlsHeight = 8;

// The poker body's forms: the dashboard, then the agent dock (or the boxed
// review once answered), then the compact form.
inline constexpr SizeBand kPokerDashboardBand{118, 24};
inline constexpr SizeBand kPokerDockBand{116, 8};
// The dock's spot line and its closing hint take a row each from these
// heights; its option rows carry a review column from this width.
inline constexpr std::size_t kPokerDockSpotMinHeight = 10;
inline constexpr std::size_t kPokerDockHintMinHeight = 9;
inline constexpr std::size_t kPokerDockReviewMinWidth = 118;

}  // namespace kelpyard::pane
