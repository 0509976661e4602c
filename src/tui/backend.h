// Where frames go: the real terminal (ANSI escape sequences on a file
// descriptor) or an off-screen grid that tests read back as text.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/buffer.h"

namespace kelpyard::tui {

class Backend {
 public:
  virtual ~Backend() = default;
  // Writes the given cells (absolute coordinates).
  virtual Status draw(std::span<const CellUpdate> updates) = 0;
  virtual Status hide_cursor() = 0;
  virtual Status show_cursor() = 0;
  virtual Status set_cursor(Position p) = 0;
  // Blanks the whole screen.
  virtual Status clear() = 0;
  virtual Result<Size> size() = 0;
  virtual Status flush() = 0;
};

// An off-screen terminal of any size (0 included) that keeps what was drawn.
class OffscreenBackend : public Backend {
 public:
  OffscreenBackend(std::uint16_t width, std::uint16_t height);

  Status draw(std::span<const CellUpdate> updates) override;
  Status hide_cursor() override;
  Status show_cursor() override;
  Status set_cursor(Position p) override;
  Status clear() override;
  Result<Size> size() override;
  Status flush() override;

  // Changes the size the backend reports, as a resized window would; the
  // content is blanked.
  void resize(std::uint16_t width, std::uint16_t height);

  const Buffer& buffer() const { return buffer_; }
  // The rows of cell symbols, each followed by "\n"; a cell covered by a wide
  // grapheme prints nothing, so every row is exactly as wide as the screen.
  std::string text() const { return buffer_.text(); }
  std::vector<std::string> rows() const { return buffer_.rows(); }
  bool cursor_visible() const { return cursor_visible_; }
  Position cursor() const { return cursor_; }
  // How many cells have been written since the last reset of the counter.
  std::size_t cells_written() const { return cells_written_; }
  void reset_cells_written() { cells_written_ = 0; }

 private:
  Buffer buffer_;
  bool cursor_visible_ = true;
  Position cursor_;
  std::size_t cells_written_ = 0;
};

// The real terminal: escape sequences collected in memory and written on
// flush.
class AnsiBackend : public Backend {
 public:
  using Writer = std::function<Status(std::string_view)>;
  using SizeQuery = std::function<Result<Size>()>;

  // Writes to `out_fd` and asks the terminal size of that descriptor.
  explicit AnsiBackend(int out_fd = 1);
  // Writes through `writer` and asks `size_query` for the size (tests).
  AnsiBackend(Writer writer, SizeQuery size_query);

  Status draw(std::span<const CellUpdate> updates) override;
  Status hide_cursor() override;
  Status show_cursor() override;
  Status set_cursor(Position p) override;
  Status clear() override;
  Result<Size> size() override;
  Status flush() override;

  // Bytes waiting for the next flush.
  const std::string& pending() const { return out_; }

  // Without colours (NO_COLOR) cells keep their modifiers (bold, underline,
  // reverse) and lose every foreground, background and underline colour.
  void set_colors(bool on) { colors_ = on; }

 private:
  void move_to(std::uint16_t x, std::uint16_t y);
  void apply_style(const Cell& c);
  void reset_style();

  Writer writer_;
  SizeQuery size_query_;
  std::string out_;
  // What the terminal is known to have; `cursor_known_` false after anything
  // that may have moved the cursor in a way we do not track.
  bool cursor_known_ = false;
  Position cursor_;
  bool style_known_ = false;
  bool colors_ = true;
  Color fg_, bg_, ul_;
  Modifier mod_;
};

// The NO_COLOR convention: colours are off when the variable is present and
// not empty.
bool no_color_requested();

// Writes all of `bytes` to `fd`, retrying on interruption and partial writes.
Status write_all(int fd, std::string_view bytes);
// The window size of the terminal on `fd`.
Result<Size> terminal_size(int fd);

// The SGR parameters that select `c` as foreground (38/39 family), background
// (48/49) or underline colour (58/59).
std::string sgr_color(Color c, int layer);

}  // namespace kelpyard::tui
