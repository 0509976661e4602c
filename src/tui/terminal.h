// Double-buffered drawing: each frame is drawn whole into a fresh buffer and
// only the cells that differ from the previous frame reach the backend.
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"
#include "tui/backend.h"
#include "tui/buffer.h"

namespace kelpyard::tui {

// What a draw callback gets: the area, the buffer and the cursor decision.
class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}

  Rect area() const { return buffer_.area(); }
  Buffer& buffer() { return buffer_; }
  // Shows the terminal cursor at `p` after this frame; without a call the
  // cursor stays hidden.
  void set_cursor(Position p) { cursor_ = p; }
  void hide_cursor() { cursor_.reset(); }
  const std::optional<Position>& cursor() const { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  // A terminal over `backend` (which must outlive it), sized from it.
  static Result<Terminal> create(Backend& backend);

  Terminal(Terminal&&) = default;
  Terminal& operator=(Terminal&&) = default;

  // Draws one frame: adopts the backend's size (a new size blanks the screen
  // and repaints every cell, as does a terminal taken back after a stop),
  // runs `render` on a blank buffer, writes the cells that changed, places or
  // hides the cursor, and flushes.
  template <typename F>
  Status draw(F&& render) {
    KY_TRY_VOID(autoresize());
    Frame frame(current());
    std::forward<F>(render)(frame);
    return finish(frame);
  }

  // Blanks the screen; the next frame repaints every cell.
  Status clear();
  // Adopts a size now (the next draw also adopts the backend's).
  Status resize(Size size);
  Size size() const { return {buffers_[0].area().width, buffers_[0].area().height}; }
  Backend& backend() { return *backend_; }
  // The frame last drawn.
  const Buffer& last_buffer() const { return buffers_[1 - current_]; }

  Status show_cursor();
  Status hide_cursor();

 private:
  explicit Terminal(Backend& backend) : backend_(&backend) {}
  Buffer& current() { return buffers_[current_]; }
  Status autoresize();
  Status finish(const Frame& frame);

  Backend* backend_;
  Buffer buffers_[2];
  int current_ = 0;
  bool repaint_ = true;
  // The cursor state the backend is known to have (unknown at start).
  std::optional<bool> cursor_visible_;
  std::optional<Position> cursor_at_;
};

}  // namespace kelpyard::tui
