/*
 * Keeps two buffers and the last known cursor state, so that a frame sends the backend only what
 * has changed. A draw first handles a resume or a new size, lets the callback fill the current
 * buffer, compares that with the other buffer and then swaps the two. After a clear the comparison
 * is skipped and the whole buffer is sent.
 */
#include "tui/terminal.h"

#include "tui/guard.h"

namespace kelpyard::tui {

Result<Terminal> Terminal::create(Backend& backend) {
  Terminal t(backend);
  Size s = KY_TRY_CTX(backend.size(), "failed to create the terminal");
  t.buffers_[0].resize(Rect{0, 0, s.width, s.height});
  t.buffers_[1].resize(Rect{0, 0, s.width, s.height});
  return t;
}

Status Terminal::autoresize() {
  // Back from a job-control stop the screen shows what the shell drew and the
  // cursor is hidden: everything is drawn again.
  if (TerminalGuard::take_resumed()) {
    cursor_visible_ = false;
    KY_TRY_VOID(clear());
  }
  Size s = KY_TRY(backend_->size());
  if (s != size()) KY_TRY_VOID(resize(s));
  return {};
}

Status Terminal::resize(Size s) {
  Rect area{0, 0, s.width, s.height};
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  return clear();
}

Status Terminal::clear() {
  KY_TRY_VOID(backend_->clear());
  cursor_at_.reset();
  buffers_[1 - current_].reset();
  repaint_ = true;
  return {};
}

Status Terminal::finish(const Frame& frame) {
  Buffer& next = current();
  Buffer& prev = buffers_[1 - current_];
  std::vector<CellUpdate> updates = repaint_ ? next.all_updates() : next.diff(prev);
  repaint_ = false;
  KY_TRY_VOID(backend_->draw(updates));

  const auto& want = frame.cursor();
  if (want) {
    // With no cell changed and the same position wanted, no move is sent. After any drawing the
    // move is repeated, because writing cells leaves the real cursor elsewhere.
    if (!updates.empty() || cursor_at_ != want) {
      KY_TRY_VOID(backend_->set_cursor(*want));
      cursor_at_ = want;
    }
    if (cursor_visible_ != true) {
      KY_TRY_VOID(backend_->show_cursor());
      cursor_visible_ = true;
    }
  } else if (cursor_visible_ != false) {
    KY_TRY_VOID(backend_->hide_cursor());
    cursor_visible_ = false;
  }
  if (!updates.empty()) cursor_at_ = want;  // drawing moved the real cursor

  current_ = 1 - current_;
  // The buffer swapped in still holds the frame before last, so it is blanked for the next render.
  buffers_[current_].reset();
  return backend_->flush();
}

Status Terminal::show_cursor() {
  KY_TRY_VOID(backend_->show_cursor());
  cursor_visible_ = true;
  return backend_->flush();
}

Status Terminal::hide_cursor() {
  KY_TRY_VOID(backend_->hide_cursor());
  cursor_visible_ = false;
  return backend_->flush();
}

}  // namespace kelpyard::tui
