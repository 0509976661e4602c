// Styled text as views build it: colours, modifiers, styles with patch
// semantics, spans, lines, and the rectangles they are drawn into.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelpyard::tui {

// A terminal colour: the terminal's default ("reset"), one of the sixteen named
// colours (by their fixed ANSI index), a 24-bit RGB value or a 256-colour
// palette index. Whether a style sets a colour at all is a separate question
// (std::optional<Color> in Style), so "unset" never collapses into "reset".
class Color {
 public:
  enum class Kind : std::uint8_t { reset, named, rgb, indexed };

  constexpr Color() = default;
  static constexpr Color from_named(std::uint8_t index) { return Color(Kind::named, index & 15, 0, 0); }
  static constexpr Color from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(Kind::rgb, r, g, b);
  }
  // 0xRRGGBB.
  static constexpr Color from_hex(std::uint32_t rgb) {
    return Color(Kind::rgb, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
  }
  static constexpr Color from_index(std::uint8_t index) { return Color(Kind::indexed, index, 0, 0); }

  constexpr Kind kind() const { return kind_; }
  // The named index (0..15) or the palette index.
  constexpr std::uint8_t index() const { return a_; }
  constexpr std::uint8_t r() const { return a_; }
  constexpr std::uint8_t g() const { return b_; }
  constexpr std::uint8_t b() const { return c_; }

  constexpr bool operator==(const Color&) const = default;

  static const Color reset;
  static const Color black, red, green, yellow, blue, magenta, cyan, gray;
  static const Color dark_gray, light_red, light_green, light_yellow, light_blue, light_magenta,
      light_cyan, white;

 private:
  constexpr Color(Kind kind, std::uint8_t a, std::uint8_t b, std::uint8_t c)
      : kind_(kind), a_(a), b_(b), c_(c) {}

  Kind kind_ = Kind::reset;
  std::uint8_t a_ = 0, b_ = 0, c_ = 0;
};

inline constexpr Color Color::reset{};
inline constexpr Color Color::black = Color::from_named(0);
inline constexpr Color Color::red = Color::from_named(1);
inline constexpr Color Color::green = Color::from_named(2);
inline constexpr Color Color::yellow = Color::from_named(3);
inline constexpr Color Color::blue = Color::from_named(4);
inline constexpr Color Color::magenta = Color::from_named(5);
inline constexpr Color Color::cyan = Color::from_named(6);
inline constexpr Color Color::gray = Color::from_named(7);
inline constexpr Color Color::dark_gray = Color::from_named(8);
inline constexpr Color Color::light_red = Color::from_named(9);
inline constexpr Color Color::light_green = Color::from_named(10);
inline constexpr Color Color::light_yellow = Color::from_named(11);
inline constexpr Color Color::light_blue = Color::from_named(12);
inline constexpr Color Color::light_magenta = Color::from_named(13);
inline constexpr Color Color::light_cyan = Color::from_named(14);
inline constexpr Color Color::white = Color::from_named(15);

// "red", "light_green", "#54606c", "idx(42)", "reset": for test failure output.
std::string to_string(Color c);

// A set of text modifiers.
class Modifier {
 public:
  constexpr Modifier() = default;
  constexpr explicit Modifier(std::uint16_t bits) : bits_(bits & kAll) {}

  constexpr std::uint16_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(Modifier m) const { return (bits_ & m.bits_) == m.bits_; }
  constexpr bool intersects(Modifier m) const { return (bits_ & m.bits_) != 0; }
  constexpr Modifier operator|(Modifier m) const { return Modifier(bits_ | m.bits_); }
  constexpr Modifier operator&(Modifier m) const { return Modifier(bits_ & m.bits_); }
  constexpr Modifier operator~() const { return Modifier(static_cast<std::uint16_t>(~bits_)); }
  constexpr Modifier& operator|=(Modifier m) { bits_ |= m.bits_; return *this; }
  constexpr Modifier& operator&=(Modifier m) { bits_ &= m.bits_; return *this; }
  constexpr bool operator==(const Modifier&) const = default;

  static const Modifier none, bold, dim, italic, underlined, slow_blink, rapid_blink, reversed,
      hidden, crossed_out;

 private:
  static constexpr std::uint16_t kAll = 0x1ff;
  std::uint16_t bits_ = 0;
};

inline constexpr Modifier Modifier::none{};
inline constexpr Modifier Modifier::bold{1};
inline constexpr Modifier Modifier::dim{2};
inline constexpr Modifier Modifier::italic{4};
inline constexpr Modifier Modifier::underlined{8};
inline constexpr Modifier Modifier::slow_blink{16};
inline constexpr Modifier Modifier::rapid_blink{32};
inline constexpr Modifier Modifier::reversed{64};
inline constexpr Modifier Modifier::hidden{128};
inline constexpr Modifier Modifier::crossed_out{256};

// A patch to apply to a cell: each colour may be unset (leave the cell's),
// and modifiers are added or removed.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline_color;
  Modifier add_modifier;
  Modifier sub_modifier;

  constexpr Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
  constexpr Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
  constexpr Style with_underline_color(Color c) const { Style s = *this; s.underline_color = c; return s; }
  constexpr Style add(Modifier m) const {
    Style s = *this;
    s.sub_modifier &= ~m;
    s.add_modifier |= m;
    return s;
  }
  constexpr Style remove(Modifier m) const {
    Style s = *this;
    s.add_modifier &= ~m;
    s.sub_modifier |= m;
    return s;
  }
  constexpr Style bold() const { return add(Modifier::bold); }

  // This style with `other` laid over it: colours `other` sets win, its
  // removed modifiers cancel ours, its added ones are added.
  constexpr Style patch(const Style& other) const {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    if (other.underline_color) s.underline_color = other.underline_color;
    s.add_modifier = (s.add_modifier & ~other.sub_modifier) | other.add_modifier;
    s.sub_modifier = (s.sub_modifier & ~other.add_modifier) | other.sub_modifier;
    return s;
  }
  // True when the style sets nothing.
  constexpr bool is_plain() const {
    return !fg && !bg && !underline_color && add_modifier.empty() && sub_modifier.empty();
  }

  constexpr bool operator==(const Style&) const = default;
};

inline constexpr Style fg(Color c) { return Style{}.with_fg(c); }
inline constexpr Style bg(Color c) { return Style{}.with_bg(c); }

// A piece of text in one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text) : content(std::move(text)) {}  // NOLINT: plain text converts
  Span(const char* text) : content(text) {}             // NOLINT
  Span(std::string text, Style s) : content(std::move(text)), style(s) {}

  bool operator==(const Span&) const = default;
};

enum class Alignment : std::uint8_t { left, center, right };

// One row of text: spans plus the line's own style (laid under every span)
// and an optional alignment within the row it is drawn into.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}  // NOLINT
  Line(std::string text) { spans.emplace_back(std::move(text)); }  // NOLINT
  Line(const char* text) { spans.emplace_back(text); }             // NOLINT
  Line(std::string text, Style s) { spans.emplace_back(std::move(text), s); }
  Line(std::vector<Span> s, Style line_style) : spans(std::move(s)), style(line_style) {}

  Line&& aligned(Alignment a) && { alignment = a; return std::move(*this); }

  bool operator==(const Line&) const = default;
};

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle of cells. Arithmetic saturates: nothing here goes below zero.
struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr std::uint32_t area() const { return std::uint32_t(width) * height; }
  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr std::uint16_t left() const { return x; }
  constexpr std::uint16_t top() const { return y; }
  // One past the last column and row (clamped to the coordinate range).
  constexpr std::uint16_t right() const {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t(x) + width, 0xffff));
  }
  constexpr std::uint16_t bottom() const {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t(y) + height, 0xffff));
  }
  // The rectangle shrunk by `margin` cells on every side.
  constexpr Rect inner(std::uint16_t margin) const {
    if (width < 2 * margin || height < 2 * margin)
      return Rect{x, y, 0, 0};
    return Rect{static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin),
                static_cast<std::uint16_t>(width - 2 * margin),
                static_cast<std::uint16_t>(height - 2 * margin)};
  }
  constexpr Rect intersection(const Rect& o) const {
    std::uint16_t x1 = std::max(x, o.x), y1 = std::max(y, o.y);
    std::uint16_t x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
    if (x2 <= x1 || y2 <= y1) return Rect{x1, y1, 0, 0};
    return Rect{x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
  }
  constexpr bool contains(Position p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

  constexpr bool operator==(const Rect&) const = default;
};

// Splits `area` into a top part and a bottom part of `bottom_rows` rows, where
// the top part keeps at least `min_top` rows: the bottom part shrinks (to zero
// if need be) when the area is too short for both.
std::pair<Rect, Rect> split_bottom(Rect area, std::uint16_t min_top, std::uint16_t bottom_rows);

}  // namespace kelpyard::tui
