/*
 * Turns the bytes a terminal sends into key, mouse, focus, paste and resize events, and waits for
 * them under a timeout. InputReader::read loops over poll, whose helper fill waits for input and
 * feeds the bytes to InputDecoder; the parsers queue events that poll moves one at a time into
 * ready_. A sequence cut off between reads stays in buf_ and is parsed again from its first byte,
 * so outside a paste a parser must consume nothing before it returns need_more. Only time tells a
 * lone Esc from the start of a sequence, so poll calls flush_pending after a short wait.
 */
#include "tui/input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <limits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/core.h>

#include "base/sys.h"
#include "base/unicode.h"
#include "tui/backend.h"

namespace kelpyard::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// Parameter 6 gives bits 5, which is shift and ctrl. 0 and 1 both mean no modifiers, and returning
// early for them keeps p - 1 from wrapping at 0.
KeyModifiers modifiers_from_param(unsigned p) {
  // xterm encodes modifiers as 1 + bits (1 shift, 2 alt, 4 ctrl, 8 meta).
  if (p <= 1) return {};
  unsigned bits = p - 1;
  KeyModifiers m;
  if (bits & 1) m |= KeyModifiers::shift;
  // Meta is folded into alt, so parameters 3 and 9 give the same modifiers.
  if (bits & (2 | 8)) m |= KeyModifiers::alt;
  if (bits & 4) m |= KeyModifiers::ctrl;
  return m;
}

// Mouse button byte as SGR and X10 encode it (X10 after removing its 32).
std::optional<MouseEvent> mouse_from(unsigned cb, unsigned col1, unsigned row1, bool release,
                                     bool sgr) {
  if (cb >= 128) return std::nullopt;  // extra buttons: nothing uses them
  MouseEvent e;
  if (cb & 4) e.modifiers |= KeyModifiers::shift;
  if (cb & 8) e.modifiers |= KeyModifiers::alt;
  if (cb & 16) e.modifiers |= KeyModifiers::ctrl;
  unsigned button = cb & 3;
  static constexpr MouseButton kButtons[] = {MouseButton::left, MouseButton::middle,
                                             MouseButton::right, MouseButton::none};
  // The wheel bit is tested before the motion bit, so a wheel report is never taken for a drag. 64
  // to 67 are up, down, left and right: 65 & 3 is 1, scroll_down.
  if (cb & 64) {
    static constexpr MouseEventKind kScroll[] = {MouseEventKind::scroll_up, MouseEventKind::scroll_down,
                                                 MouseEventKind::scroll_left, MouseEventKind::scroll_right};
    e.kind = kScroll[button];
    e.button = MouseButton::none;
  } else if (cb & 32) {
    e.button = kButtons[button];
    // Button 3 means that no button is held: 35 is 32 + 3, a plain move, while 32 is a drag with
    // the left button.
    e.kind = button == 3 ? MouseEventKind::moved : MouseEventKind::drag;
  } else if (sgr) {
    // SGR tells press from release by the final byte, so a release still names its button here.
    e.button = kButtons[button];
    e.kind = release ? MouseEventKind::up : MouseEventKind::down;
  } else {
    // The older encodings report a release without saying which button.
    e.button = kButtons[button];
    e.kind = button == 3 ? MouseEventKind::up : MouseEventKind::down;
  }
  // Reports count from 1 and events from 0: column 10 becomes 9. A 0 stays 0 instead of wrapping,
  // and larger values stop at 65535 to fit the 16-bit field.
  e.column = static_cast<std::uint16_t>(std::min(col1 > 0 ? col1 - 1 : 0u, 0xffffu));
  e.row = static_cast<std::uint16_t>(std::min(row1 > 0 ? row1 - 1 : 0u, 0xffffu));
  return e;
}

// Splits "1;5" into numbers (sub-parameters after ':' ignored; empty is 0).
std::vector<unsigned> split_params(std::string_view p) {
  // "1;5" gives {1, 5}, ";" gives {0, 0} and "4:3" gives {4}. Empty text gives an empty list, not
  // one zero, which csi_event relies on to tell a bare focus report from one with parameters.
  std::vector<unsigned> out;
  if (p.empty()) return out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = p.find(';', i);
    std::string_view part = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    part = part.substr(0, part.find(':'));
    unsigned v = 0;
    for (char c : part) {
      // One bad character voids the whole list, so the caller sees a sequence without parameters.
      if (c < '0' || c > '9') return {};
      // Capped after each digit at 1048576, so the next step reaches at most 10485769 and a long
      // run of digits cannot overflow.
      v = std::min<unsigned>(v * 10 + unsigned(c - '0'), 1u << 20);
    }
    out.push_back(v);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// The key a lone control byte stands for.
KeyEvent control_key(unsigned char b) {
  // The guard's raw mode turns off ISIG, so Ctrl+C arrives here as 0x03 and becomes a key rather
  // than SIGINT. The named keys come first because they share bytes with letters: 0x09 is both Tab
  // and Ctrl+I, and is reported as Tab.
  switch (b) {
    case 0x0d:
    case 0x0a:
      return KeyEvent::key(KeyCode::enter);
    case 0x09:
      return KeyEvent::key(KeyCode::tab);
    case 0x08:
    case 0x7f:
      return KeyEvent::key(KeyCode::backspace);
    case 0x1b:
      return KeyEvent::key(KeyCode::esc);
    case 0x00:
      return KeyEvent::character(U' ', KeyModifiers::ctrl);
    default:
      break;
  }
  // 0x03 gives U'a' + 2, Ctrl+c. Callers pass only bytes below 0x20 or 0x7f, so 0x1c to 0x1f are
  // all that is left for the last line, as Ctrl+4 to Ctrl+7.
  if (b >= 0x01 && b <= 0x1a) return KeyEvent::character(U'a' + (b - 1), KeyModifiers::ctrl);
  return KeyEvent::character(U'4' + (b - 0x1c), KeyModifiers::ctrl);  // 0x1c..0x1f
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  buf_.append(bytes);
  while (!buf_.empty()) {
    // Done and dropped both go on with the next bytes, as each has shortened the buffer; a parser
    // that returned either without consuming would loop here forever.
    if (parse_one() == Parse::need_more) break;
  }
}

std::optional<Event> InputDecoder::next() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

// Called when no more bytes came in time. What is held back is then read as the keys that could
// have sent it: Esc alone, or Alt+[ and Alt+O for the two introducers. Other unfinished sequences,
// such as half a UTF-8 character, are discarded.
void InputDecoder::flush_pending() {
  if (in_paste_) return;  // a paste ends only with its marker
  if (buf_ == "\x1b") {
    emit(KeyEvent::key(KeyCode::esc));
  } else if (buf_ == "\x1b[" || buf_ == "\x1bO") {
    emit(KeyEvent::character(static_cast<unsigned char>(buf_[1]), KeyModifiers::alt));
  }
  buf_.clear();
}

InputDecoder::Parse InputDecoder::parse_one() {
  if (in_paste_) {
    std::size_t end = buf_.find(kPasteEnd);
    if (end == std::string::npos) {
      // Keep a tail that may be the start of the end marker.
      std::size_t keep = std::min(buf_.size(), kPasteEnd.size() - 1);
      paste_.append(buf_, 0, buf_.size() - keep);
      consume(buf_.size() - keep);
      return Parse::need_more;
    }
    paste_.append(buf_, 0, end);
    consume(end + kPasteEnd.size());
    in_paste_ = false;
    // Cleaned only once the paste is complete, so a character split between two reads is whole
    // again when it is checked.
    emit(PasteEvent{unicode::sanitize_utf8(paste_)});
    paste_.clear();
    return Parse::done;
  }
  unsigned char b = static_cast<unsigned char>(buf_[0]);
  if (b == 0x1b) return parse_escape();
  if (b < 0x20 || b == 0x7f) {
    emit(control_key(b));
    consume(1);
    return Parse::done;
  }
  return parse_utf8(0, false);
}

InputDecoder::Parse InputDecoder::parse_escape() {
  if (buf_.size() < 2) return Parse::need_more;
  unsigned char b = static_cast<unsigned char>(buf_[1]);
  switch (b) {
    case '[':
      return parse_csi(2, false);
    case 'O':
      return parse_ss3(false);
    case 0x1b:
      // The first Esc is a key of its own; the second stays in the buffer, as it may start a
      // sequence. ESC ESC [ A thus gives Esc and then Up.
      emit(KeyEvent::key(KeyCode::esc));
      consume(1);
      return Parse::done;
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X': {
      // String sequences (OSC, DCS, ...): skip to BEL or ESC \.
      for (std::size_t i = 2; i < buf_.size(); ++i) {
        if (buf_[i] == '\a') {
          consume(i + 1);
          return Parse::dropped;
        }
        if (buf_[i] == 0x1b) {
          if (i + 1 >= buf_.size()) return Parse::need_more;
          // An ESC without the backslash ends the string too, but is kept, since it starts the
          // next sequence.
          consume(buf_[i + 1] == '\\' ? i + 2 : i);
          return Parse::dropped;
        }
      }
      return Parse::need_more;
    }
    default:
      break;
  }
  if (b < 0x20 || b == 0x7f) {
    // ESC before a control byte is that key with Alt: ESC 0x0d is Alt+Enter, and ESC 0x01 is
    // Alt+Ctrl+a.
    KeyEvent k = control_key(b);
    k.modifiers |= KeyModifiers::alt;
    emit(k);
    consume(2);
    return Parse::done;
  }
  if (b < 0x80) {
    emit(KeyEvent::character(b, KeyModifiers::alt));
    consume(2);
    return Parse::done;
  }
  return parse_utf8(1, true);
}

InputDecoder::Parse InputDecoder::parse_ss3(bool alt) {
  if (buf_.size() < 3) return Parse::need_more;
  KeyModifiers m = alt ? KeyModifiers::alt : KeyModifiers::none;
  char f = buf_[2];
  std::optional<KeyEvent> k;
  switch (f) {
    case 'A': k = KeyEvent::key(KeyCode::up, m); break;
    case 'B': k = KeyEvent::key(KeyCode::down, m); break;
    case 'C': k = KeyEvent::key(KeyCode::right, m); break;
    case 'D': k = KeyEvent::key(KeyCode::left, m); break;
    case 'H': k = KeyEvent::key(KeyCode::home, m); break;
    case 'F': k = KeyEvent::key(KeyCode::end, m); break;
    case 'M': k = KeyEvent::key(KeyCode::enter, m); break;
    case 'P': k = KeyEvent::function(1, m); break;
    case 'Q': k = KeyEvent::function(2, m); break;
    case 'R': k = KeyEvent::function(3, m); break;
    case 'S': k = KeyEvent::function(4, m); break;
    default: break;
  }
  unsigned char fb = static_cast<unsigned char>(f);
  if (!k && (fb < 0x20 || fb >= 0x7f)) {
    // Not a sequence after all: drop the introducer, keep the byte.
    consume(2);
    return Parse::dropped;
  }
  // An unknown printable final byte goes with its introducer, so it does not show up as a typed
  // letter.
  consume(3);
  if (!k) return Parse::dropped;
  emit(*k);
  return Parse::done;
}

namespace {

// The editing and function keys of "CSI number ~"; none for other numbers.
std::optional<KeyEvent> tilde_key(unsigned number, KeyModifiers m) {
  switch (number) {
    case 1: case 7: return KeyEvent::key(KeyCode::home, m);
    case 2: return KeyEvent::key(KeyCode::insert, m);
    case 3: return KeyEvent::key(KeyCode::del, m);
    case 4: case 8: return KeyEvent::key(KeyCode::end, m);
    case 5: return KeyEvent::key(KeyCode::page_up, m);
    case 6: return KeyEvent::key(KeyCode::page_down, m);
    // The numbering skips 16 and 22, so the offset grows by one after each gap: 15 is F5, 17 is
    // F6, 21 is F10 and 23 is F11.
    case 11: case 12: case 13: case 14: case 15:
      return KeyEvent::function(static_cast<std::uint8_t>(number - 10), m);
    case 17: case 18: case 19: case 20: case 21:
      return KeyEvent::function(static_cast<std::uint8_t>(number - 11), m);
    case 23: case 24:
      return KeyEvent::function(static_cast<std::uint8_t>(number - 12), m);
    default: return std::nullopt;
  }
}

}  // namespace

InputDecoder::Parse InputDecoder::parse_csi(std::size_t start, bool alt) {
  // Grammar: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one
  // final byte 0x40-0x7E.
  std::size_t i = start;
  while (i < buf_.size() && buf_[i] >= 0x30 && buf_[i] <= 0x3f) ++i;
  std::size_t params_end = i;
  while (i < buf_.size() && buf_[i] >= 0x20 && buf_[i] <= 0x2f) ++i;
  // The final byte has not come yet. Nothing was consumed, so the next feed scans the sequence
  // again from its ESC.
  if (i >= buf_.size()) return Parse::need_more;
  unsigned char final = static_cast<unsigned char>(buf_[i]);
  if (final < 0x40 || final > 0x7e) {
    // Broken sequence: drop what was read, keep the offending byte.
    consume(i);
    return Parse::dropped;
  }
  std::string_view raw(buf_.data() + start, params_end - start);
  bool has_intermediates = params_end != i;
  std::size_t total = i + 1;

  // These two forms carry data after the final byte, so they must be handled before the general
  // path consumes up to that byte and leaves the rest to be read as typed keys.
  if (raw.empty() && !has_intermediates)
    if (auto parsed = parse_csi_trailing_bytes(total, final)) return *parsed;

  std::string_view params_text = raw;
  char marker = 0;
  if (!params_text.empty() && (params_text[0] == '<' || params_text[0] == '?' ||
                               params_text[0] == '>' || params_text[0] == '=')) {
    marker = params_text[0];
    params_text.remove_prefix(1);
  }
  std::vector<unsigned> p = split_params(params_text);
  // raw and params_text point into buf_ and must not be used after this; p holds its own copies of
  // the numbers.
  consume(total);
  if (has_intermediates) return Parse::dropped;

  // A parameter that is absent or 0 takes the default. The modifiers are the second one: "1;5A" is
  // Ctrl+Up, while "5~" has no second parameter and so no modifiers.
  auto param = [&p](std::size_t k, unsigned dflt) { return k < p.size() && p[k] != 0 ? p[k] : dflt; };
  KeyModifiers m = modifiers_from_param(param(1, 1));
  if (alt) m |= KeyModifiers::alt;

  if (marker == '<') {
    // "<0;10;5M" is the left button pressed at column 9, row 4, and the same with a final 'm' is
    // its release.
    if ((final != 'M' && final != 'm') || p.size() != 3) return Parse::dropped;
    auto e = mouse_from(p[0], p[1], p[2], final == 'm', true);
    if (!e) return Parse::dropped;
    emit(*e);
    return Parse::done;
  }
  if (marker != 0) return Parse::dropped;  // replies and private reports
  return csi_event(final, p, m);
}

// Returns nullopt when the final byte is neither of the two, and parse_csi then goes on as usual.
// `total` counts the bytes through the final one, so buf_[total] is the first byte after it.
std::optional<InputDecoder::Parse> InputDecoder::parse_csi_trailing_bytes(std::size_t total, unsigned char final) {
  // X10 mouse: CSI M and three raw bytes.
  if (final == 'M') {
    if (buf_.size() < total + 3) return Parse::need_more;
    unsigned cb = static_cast<unsigned char>(buf_[total]);
    unsigned cx = static_cast<unsigned char>(buf_[total + 1]);
    unsigned cy = static_cast<unsigned char>(buf_[total + 2]);
    consume(total + 3);
    // Checked before the subtractions below, which would wrap. The smallest coordinate, 33,
    // becomes 1 and then column 0; a byte holds at most 255, so these reports end at column 222.
    if (cb < 32 || cx < 33 || cy < 33) return Parse::dropped;
    auto e = mouse_from(cb - 32, cx - 32, cy - 32, false, false);
    if (!e) return Parse::dropped;
    emit(*e);
    return Parse::done;
  }
  // Linux console function keys: CSI [ A..E.
  if (final == '[') {
    if (buf_.size() < total + 1) return Parse::need_more;
    char k = buf_[total];
    if (k >= 'A' && k <= 'E') {
      consume(total + 1);
      emit(KeyEvent::function(static_cast<std::uint8_t>(k - 'A' + 1)));
      return Parse::done;
    }
    // The byte after the introducer is not part of a known key, so it stays and is read as
    // ordinary input.
    consume(total);
    return Parse::dropped;
  }
  return std::nullopt;
}

InputDecoder::Parse InputDecoder::csi_event(unsigned char final, const std::vector<unsigned>& p, KeyModifiers m) {
  switch (final) {
    case 'A': emit(KeyEvent::key(KeyCode::up, m)); return Parse::done;
    case 'B': emit(KeyEvent::key(KeyCode::down, m)); return Parse::done;
    case 'C': emit(KeyEvent::key(KeyCode::right, m)); return Parse::done;
    case 'D': emit(KeyEvent::key(KeyCode::left, m)); return Parse::done;
    case 'H': emit(KeyEvent::key(KeyCode::home, m)); return Parse::done;
    case 'F': emit(KeyEvent::key(KeyCode::end, m)); return Parse::done;
    case 'Z': emit(KeyEvent::key(KeyCode::back_tab, m | KeyModifiers::shift)); return Parse::done;
    case 'P': emit(KeyEvent::function(1, m)); return Parse::done;
    case 'Q': emit(KeyEvent::function(2, m)); return Parse::done;
    case 'R':
      // Without modifiers this is also the reply to a cursor position query,
      // which always carries two parameters; F3 carries none or "1;m".
      if (p.size() == 2 && p[0] != 1) return Parse::dropped;
      emit(KeyEvent::function(3, m));
      return Parse::done;
    case 'S': emit(KeyEvent::function(4, m)); return Parse::done;
    case 'I':
      if (!p.empty()) return Parse::dropped;
      emit(FocusEvent{true});
      return Parse::done;
    case 'O':
      if (!p.empty()) return Parse::dropped;
      emit(FocusEvent{false});
      return Parse::done;
    case 'M':
    case 'm': {
      // urxvt mouse: CSI cb;cx;cy M.
      if (p.size() != 3 || final == 'm' || p[0] < 32) return Parse::dropped;
      auto e = mouse_from(p[0] - 32, p[1], p[2], false, false);
      if (!e) return Parse::dropped;
      emit(*e);
      return Parse::done;
    }
    case '~': {
      if (p.empty()) return Parse::dropped;
      if (p[0] == 200) {
        // With bracketed paste off the marker is dropped, and the pasted text that follows is
        // decoded as single keys.
        if (!bracketed_paste_) return Parse::dropped;
        in_paste_ = true;
        return Parse::done;
      }
      std::optional<KeyEvent> k = tilde_key(p[0], m);
      if (!k) return Parse::dropped;
      emit(*k);
      return Parse::done;
    }
    default:
      return Parse::dropped;
  }
}

InputDecoder::Parse InputDecoder::parse_utf8(std::size_t start, bool alt) {
  unsigned char c = static_cast<unsigned char>(buf_[start]);
  // The lead byte sets the length: 0xc3 & 0xe0 is 0xc0, so two bytes. `start` is 1 when an ESC
  // stands before the character as Alt, and every consume below takes that ESC along.
  std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (len == 0) {
    consume(start + 1);  // a stray continuation or invalid lead byte
    return Parse::dropped;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (start + k >= buf_.size()) return Parse::need_more;
    if ((static_cast<unsigned char>(buf_[start + k]) & 0xc0) != 0x80) {
      consume(start + k);  // keep the byte that broke the sequence
      return Parse::dropped;
    }
  }
  std::u32string cps = unicode::decode(std::string_view(buf_).substr(start, len));
  consume(start + len);
  // U+FFFD is dropped even when the terminal really sent that character.
  if (cps.size() != 1 || cps[0] == 0xfffd || unicode::is_control(cps[0])) return Parse::dropped;
  emit(KeyEvent::character(cps[0], alt ? KeyModifiers::alt : KeyModifiers::none));
  return Parse::done;
}

std::string describe(const Event& e) {
  struct Visitor {
    std::string operator()(const KeyEvent& k) const {
      std::string mods;
      if (k.modifiers.contains(KeyModifiers::ctrl)) mods += "Ctrl+";
      if (k.modifiers.contains(KeyModifiers::alt)) mods += "Alt+";
      if (k.modifiers.contains(KeyModifiers::shift)) mods += "Shift+";
      // Indexed by the numeric value of KeyCode, so a change to the order of that enum must be
      // made here too. The same holds for the mouse kinds and buttons below.
      static constexpr const char* kNames[] = {"", "Enter", "Tab", "BackTab", "Backspace", "Esc", "Left",
                                               "Right", "Up", "Down", "Home", "End", "PageUp", "PageDown",
                                               "Insert", "Delete", ""};
      std::string name;
      if (k.code == KeyCode::character)
        name = unicode::encode(k.ch);
      else if (k.code == KeyCode::function)
        name = fmt::format("F{}", k.function_number);
      else
        name = kNames[static_cast<int>(k.code)];
      return fmt::format("Key({}{})", mods, name);
    }
    std::string operator()(const MouseEvent& m) const {
      static constexpr const char* kKinds[] = {"down", "up", "drag", "moved", "scroll_up", "scroll_down",
                                               "scroll_left", "scroll_right"};
      static constexpr const char* kButtons[] = {"left", "middle", "right", "none"};
      std::string mods;
      if (m.modifiers.contains(KeyModifiers::ctrl)) mods += " ctrl";
      if (m.modifiers.contains(KeyModifiers::alt)) mods += " alt";
      if (m.modifiers.contains(KeyModifiers::shift)) mods += " shift";
      return fmt::format("Mouse({} {} {},{}{})", kKinds[static_cast<int>(m.kind)],
                         kButtons[static_cast<int>(m.button)], m.column, m.row, mods);
    }
    std::string operator()(const ResizeEvent& r) const { return fmt::format("Resize({}x{})", r.columns, r.rows); }
    std::string operator()(const FocusEvent& f) const { return f.gained ? "FocusGained" : "FocusLost"; }
    std::string operator()(const PasteEvent& p) const { return fmt::format("Paste({})", p.text); }
  };
  return std::visit(Visitor{}, e);
}

// ---- reader ----

namespace {

// SIGWINCH wakes the reader through a pipe. One reader owns it at a time.
int g_winch_pipe[2] = {-1, -1};
struct sigaction g_old_winch;

// Runs in signal context, so it only writes a byte and leaves the work to fill. A write that fails
// because the pipe is full loses nothing: the bytes in it already wake the reader.
void on_winch(int) {
  int saved = errno;
  if (g_winch_pipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_winch_pipe[1], &b, 1);
  }
  errno = saved;
}

// How long an escape byte may wait for the rest of its sequence.
constexpr int kEscapeWaitMs = 30;

}  // namespace

InputReader::InputReader(int in_fd, int size_fd) : in_fd_(in_fd), size_fd_(size_fd) {
  // The pipe must exist before the handler that writes to it is installed.
  if (g_winch_pipe[0] < 0 && sys::pipe_cloexec(g_winch_pipe, true) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    // Other calls cut short by a resize are restarted; poll is not restarted even so, which is why
    // fill accepts EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, &g_old_winch);
  }
}

InputReader::~InputReader() {
  // The old action goes back before the pipe is closed, so a late signal cannot write to a closed
  // descriptor. The -1 lets a later reader set up a new pipe.
  if (g_winch_pipe[0] >= 0) {
    ::sigaction(SIGWINCH, &g_old_winch, nullptr);
    ::close(g_winch_pipe[0]);
    ::close(g_winch_pipe[1]);
    g_winch_pipe[0] = g_winch_pipe[1] = -1;
  }
}

// Waits once. True means that bytes were fed or a resize is ready, not that an event is complete,
// so poll looks again. False covers a timeout, an interrupted wait and a wake alone.
Result<bool> InputReader::fill(int timeout_ms) {
  // A negative descriptor is passed over by poll.
  struct pollfd fds[3] = {{in_fd_, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int r = ::poll(fds, 3, timeout_ms);
  if (r < 0) {
    if (errno == EINTR) return false;
    return failf("failed to wait for terminal input: {}", std::strerror(errno));
  }
  if (r == 0) return false;
  // Only noted here. Nothing in this function reads the descriptor, so it keeps waking the wait
  // until it is drained.
  if (fds[2].revents & POLLIN) woken_ = true;
  bool got = false;
  if (g_winch_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    // Ends only when read returns 0 or an error, so the read end must be non-blocking. Several
    // signals merge into one event with the current size.
    while (::read(g_winch_pipe[0], drain, sizeof drain) > 0) {
    }
    // The event goes straight to ready_, which is empty whenever poll calls this. The guard sends
    // SIGWINCH after a stop, so the size may be the same as before.
    if (auto s = terminal_size(size_fd_)) {
      ready_ = ResizeEvent{s->width, s->height};
      got = true;
    }
  }
  // A hang-up or error is read as well, so that it surfaces as a failure instead of waking the
  // wait again and again.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char bytes[4096];
    ssize_t n = ::read(in_fd_, bytes, sizeof bytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return got;
      return failf("failed to read terminal input: {}", std::strerror(errno));
    }
    if (n == 0) return fail("failed to read terminal input: end of input");
    decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    got = true;
  }
  return got;
}

int wait_timeout_ms(std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  // Rounded up: 0.4 ms left becomes 1, where 0 would make the caller spin until the deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// True means that an event lies in ready_. It stays there until read takes it, so another poll
// returns true at once.
Result<bool> InputReader::poll(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  woken_ = false;
  while (true) {
    if (ready_) return true;
    if (auto e = decoder_.next()) {
      ready_ = std::move(*e);
      return true;
    }
    const auto now = Clock::now();
    const int left = wait_timeout_ms(deadline - now);
    // Held-back bytes get a short wait for the rest of their sequence, even
    // past the deadline, so a lone Esc is never lost.
    const bool pending = decoder_.has_pending();
    // The short wait starts anew whenever bytes arrive. With a timeout of 0 and a lone ESC held
    // back, this still waits 30 ms, and the flush below then yields Esc.
    bool got = KY_TRY(fill(pending ? kEscapeWaitMs : left));
    if (got) continue;
    // A wake ends the wait early only when no bytes are held back; otherwise they are flushed
    // first.
    if (std::exchange(woken_, false) && !pending) return false;
    if (pending) {
      decoder_.flush_pending();
      // An unfinished paste survives the flush. Past the deadline the loop must not go round for
      // it, or poll would outlast its timeout for as long as the end marker is missing.
      if (!decoder_.has_pending() || now < deadline) continue;
    }
    if (Clock::now() >= deadline) {
      if (auto e = decoder_.next()) {
        ready_ = std::move(*e);
        return true;
      }
      return false;
    }
  }
}

Result<Event> InputReader::read() {
  while (true) {
    // A timeout or a wake only starts another round, so this returns on an event or an error and
    // nothing else.
    bool ready = KY_TRY(poll(std::chrono::milliseconds(1000)));
    if (ready) {
      Event e = std::move(*ready_);
      // Moving the event out leaves the optional engaged; without the reset the next poll would
      // report an event already taken.
      ready_.reset();
      return e;
    }
  }
}

}  // namespace kelpyard::tui
