/*
 * Gives colours a readable text form and cuts a rectangle into two stacked parts, using nothing
 * but the arguments.
 */
#include "tui/style.h"

#include <fmt/core.h>

namespace kelpyard::tui {

std::string to_string(Color c) {
  // Ordered by named index, so entry 9 must stay "light_red" to match Color::light_red.
  static constexpr const char* kNames[] = {"black", "red", "green", "yellow", "blue", "magenta",
                                           "cyan", "gray", "dark_gray", "light_red", "light_green",
                                           "light_yellow", "light_blue", "light_magenta", "light_cyan",
                                           "white"};
  switch (c.kind()) {
    case Color::Kind::reset:
      return "reset";
    case Color::Kind::named:
      return kNames[c.index() & 15];
    case Color::Kind::rgb:
      return fmt::format("#{:02x}{:02x}{:02x}", c.r(), c.g(), c.b());
    case Color::Kind::indexed:
      return fmt::format("idx({})", c.index());
  }
  return "?";
}

std::pair<Rect, Rect> split_bottom(Rect area, std::uint16_t min_top, std::uint16_t bottom_rows) {
  std::uint16_t bottom = bottom_rows;
  // Tested first because a negative difference would wrap in the cast: height 3 with min_top 5
  // gives 65534. Height 10, min_top 8 and bottom_rows 5 leave 2 bottom rows.
  if (area.height < min_top)
    bottom = 0;
  else
    bottom = std::min<std::uint16_t>(bottom, static_cast<std::uint16_t>(area.height - min_top));
  Rect top{area.x, area.y, area.width, static_cast<std::uint16_t>(area.height - bottom)};
  // With no bottom rows this is an empty rectangle just below the top part.
  Rect low{area.x, static_cast<std::uint16_t>(area.y + top.height), area.width, bottom};
  return {top, low};
}

}  // namespace kelpyard::tui
