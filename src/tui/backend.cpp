/*
 * Turns cell updates either into changes to an in-memory buffer or into a string of escape
 * sequences. The ANSI side only adds to out_; nothing reaches the terminal until flush hands that
 * string to the writer. draw goes through move_to and apply_style, which compare each cell with
 * the cursor position and style last sent and add only the difference. That memory must match the
 * bytes, so code that sends something affecting either has to update it or mark it unknown.
 */
#include "tui/backend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>

namespace kelpyard::tui {

// ---- off-screen ----

OffscreenBackend::OffscreenBackend(std::uint16_t width, std::uint16_t height)
    : buffer_(Rect{0, 0, width, height}) {}

Status OffscreenBackend::draw(std::span<const CellUpdate> updates) {
  for (const CellUpdate& u : updates) {
    Cell* c = buffer_.get(u.x, u.y);
    if (!c) continue;
    buffer_.set_symbol(u.x, u.y, u.cell->symbol, u.width, u.cell->style());
    // set_symbol lays the style over the old one; a cell on screen has exactly
    // the style it was written with.
    for (std::uint16_t k = 0; k < u.width; ++k) {
      Cell& dst = buffer_.at(static_cast<std::uint16_t>(u.x + k), u.y);
      dst.fg = u.cell->fg;
      dst.bg = u.cell->bg;
      dst.underline_color = u.cell->underline_color;
      dst.modifier = u.cell->modifier;
    }
    ++cells_written_;
  }
  return {};
}

Status OffscreenBackend::hide_cursor() {
  cursor_visible_ = false;
  return {};
}

Status OffscreenBackend::show_cursor() {
  cursor_visible_ = true;
  return {};
}

Status OffscreenBackend::set_cursor(Position p) {
  cursor_ = p;
  return {};
}

Status OffscreenBackend::clear() {
  buffer_.reset();
  return {};
}

Result<Size> OffscreenBackend::size() { return Size{buffer_.area().width, buffer_.area().height}; }

Status OffscreenBackend::flush() { return {}; }

void OffscreenBackend::resize(std::uint16_t width, std::uint16_t height) {
  buffer_.resize(Rect{0, 0, width, height});
}

// ---- ANSI ----

Status write_all(int fd, std::string_view bytes) {
  // A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6.
  // An error other than an interruption ends it, and what was already written stays written.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("failed to write to the terminal: {}", std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Size> terminal_size(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0)
    return failf("failed to read the terminal size: {}", std::strerror(errno));
  return Size{ws.ws_col, ws.ws_row};
}

std::string sgr_color(Color c, int layer) {
  // layer 0: foreground, 1: background, 2: underline.
  static constexpr int kBase[] = {30, 40, 0};
  static constexpr int kBright[] = {90, 100, 0};
  static constexpr int kExt[] = {38, 48, 58};
  switch (c.kind()) {
    case Color::Kind::reset:
      return std::to_string(kExt[layer] + 1);
    case Color::Kind::named:
      // Underline colours have no short codes, so a named one is sent as a palette index; the
      // zeros in kBase and kBright are never used.
      if (layer == 2) return fmt::format("58;5;{}", c.index());
      // Indexes below 8 count from the base code, the others from the bright one: as foreground,
      // index 1 gives 31 and index 9 gives 90 + 9 - 8 = 91.
      return std::to_string(c.index() < 8 ? kBase[layer] + c.index() : kBright[layer] + c.index() - 8);
    case Color::Kind::rgb:
      return fmt::format("{};2;{};{};{}", kExt[layer], c.r(), c.g(), c.b());
    case Color::Kind::indexed:
      return fmt::format("{};5;{}", kExt[layer], c.index());
  }
  return {};
}

namespace {

Result<Size> fd_size_query(int fd) { return terminal_size(fd); }

struct ModifierCode {
  Modifier mod;
  int on;
};
constexpr ModifierCode kModifierCodes[] = {
    {Modifier::bold, 1},       {Modifier::dim, 2},         {Modifier::italic, 3},
    {Modifier::underlined, 4}, {Modifier::slow_blink, 5},  {Modifier::rapid_blink, 6},
    {Modifier::reversed, 7},   {Modifier::hidden, 8},      {Modifier::crossed_out, 9},
};

}  // namespace

bool no_color_requested() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

AnsiBackend::AnsiBackend(int out_fd)
    : writer_([out_fd](std::string_view b) { return write_all(out_fd, b); }),
      size_query_([out_fd] { return fd_size_query(out_fd); }),
      colors_(!no_color_requested()) {}

AnsiBackend::AnsiBackend(Writer writer, SizeQuery size_query)
    : writer_(std::move(writer)), size_query_(std::move(size_query)) {}

void AnsiBackend::move_to(std::uint16_t x, std::uint16_t y) {
  if (cursor_known_ && cursor_.x == x && cursor_.y == y) return;
  // Escape coordinates start at 1 and put the row first, so x 4, y 2 becomes 3;5.
  out_ += fmt::format("\x1b[{};{}H", y + 1, x + 1);
  cursor_ = {x, y};
  cursor_known_ = true;
}

void AnsiBackend::reset_style() {
  out_ += "\x1b[0m";
  style_known_ = true;
  fg_ = bg_ = ul_ = Color::reset;
  mod_ = Modifier::none;
}

void AnsiBackend::apply_style(const Cell& c) {
  // Taking a modifier away one by one needs care (bold and dim share an off
  // code), so any removal starts again from a reset.
  if (!style_known_ || !(mod_ & ~c.modifier).empty()) reset_style();
  std::string params;
  auto add = [&params](const std::string& p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  // After a reset mod_ is empty, so modifiers that stay on are sent again here: going from bold
  // and italic to bold alone gives the reset and then 1.
  for (const auto& mc : kModifierCodes)
    if (c.modifier.contains(mc.mod) && !mod_.contains(mc.mod)) add(std::to_string(mc.on));
  if (colors_) {
    if (c.fg != fg_) add(sgr_color(c.fg, 0));
    if (c.bg != bg_) add(sgr_color(c.bg, 1));
    if (c.underline_color != ul_) add(sgr_color(c.underline_color, 2));
    fg_ = c.fg;
    bg_ = c.bg;
    ul_ = c.underline_color;
  }
  if (!params.empty()) out_ += fmt::format("\x1b[{}m", params);
  mod_ = c.modifier;
}

Status AnsiBackend::draw(std::span<const CellUpdate> updates) {
  if (updates.empty()) return {};
  for (const CellUpdate& u : updates) {
    move_to(u.x, u.y);
    apply_style(*u.cell);
    if (u.width > 2) {
      // Terminals disagree on how wide a joined sequence is drawn: blank all
      // its cells first so none keeps stale text, then draw it and place the
      // next cell explicitly.
      out_.append(u.width, ' ');
      // cursor_ still holds this cell's position although the blanks moved the terminal's cursor
      // on; without this line move_to would skip the move back.
      cursor_known_ = false;
      move_to(u.x, u.y);
      out_ += u.cell->symbol;
      cursor_known_ = false;
      continue;
    }
    out_ += u.cell->symbol;
    // Neighbouring cells need no move between them. After the last column the tracked x is the
    // screen width, which no cell has, so the next cell gets an explicit move.
    cursor_.x = static_cast<std::uint16_t>(cursor_.x + u.width);
  }
  reset_style();
  return {};
}

Status AnsiBackend::hide_cursor() {
  out_ += "\x1b[?25l";
  return {};
}

Status AnsiBackend::show_cursor() {
  out_ += "\x1b[?25h";
  return {};
}

Status AnsiBackend::set_cursor(Position p) {
  cursor_known_ = false;
  move_to(p.x, p.y);
  return {};
}

Status AnsiBackend::clear() {
  // The reset comes first because many terminals erase with the current background colour.
  reset_style();
  out_ += "\x1b[2J";
  cursor_known_ = false;
  return {};
}

Result<Size> AnsiBackend::size() { return size_query_(); }

Status AnsiBackend::flush() {
  if (out_.empty()) return {};
  std::string bytes;
  // out_ is emptied before the write, so a failed flush drops its bytes instead of sending them
  // again next time.
  bytes.swap(out_);
  return writer_(bytes);
}

}  // namespace kelpyard::tui
