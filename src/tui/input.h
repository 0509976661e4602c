// Terminal input: raw bytes decoded into key, mouse, focus, paste and resize
// events, and a reader that waits for them on a descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "tui/style.h"

namespace kelpyard::tui {

class KeyModifiers {
 public:
  constexpr KeyModifiers() = default;
  constexpr explicit KeyModifiers(std::uint8_t bits) : bits_(bits & 7) {}
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(KeyModifiers m) const { return (bits_ & m.bits_) == m.bits_; }
  constexpr KeyModifiers operator|(KeyModifiers m) const { return KeyModifiers(bits_ | m.bits_); }
  constexpr KeyModifiers& operator|=(KeyModifiers m) { bits_ |= m.bits_; return *this; }
  constexpr bool operator==(const KeyModifiers&) const = default;

  static const KeyModifiers none, shift, ctrl, alt;

 private:
  std::uint8_t bits_ = 0;
};

inline constexpr KeyModifiers KeyModifiers::none{};
inline constexpr KeyModifiers KeyModifiers::shift{1};
inline constexpr KeyModifiers KeyModifiers::alt{2};
inline constexpr KeyModifiers KeyModifiers::ctrl{4};

enum class KeyCode : std::uint8_t {
  character,  // KeyEvent::ch holds it
  enter,
  tab,
  back_tab,
  backspace,
  esc,
  left,
  right,
  up,
  down,
  home,
  end,
  page_up,
  page_down,
  insert,
  del,
  function,  // KeyEvent::function_number holds 1..12
};

enum class KeyEventKind : std::uint8_t { press, repeat, release };

struct KeyEvent {
  KeyCode code = KeyCode::character;
  char32_t ch = 0;
  std::uint8_t function_number = 0;
  KeyModifiers modifiers;
  KeyEventKind kind = KeyEventKind::press;

  static KeyEvent character(char32_t c, KeyModifiers m = {}) { return {KeyCode::character, c, 0, m}; }
  static KeyEvent key(KeyCode code, KeyModifiers m = {}) { return {code, 0, 0, m}; }
  static KeyEvent function(std::uint8_t n, KeyModifiers m = {}) { return {KeyCode::function, 0, n, m}; }

  // The key is the character `c` (modifiers not looked at).
  bool is_char(char32_t c) const { return code == KeyCode::character && ch == c; }

  bool operator==(const KeyEvent&) const = default;
};

enum class MouseEventKind : std::uint8_t {
  down,
  up,
  drag,
  moved,
  scroll_up,
  scroll_down,
  scroll_left,
  scroll_right,
};

enum class MouseButton : std::uint8_t { left, middle, right, none };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::down;
  MouseButton button = MouseButton::none;
  std::uint16_t column = 0;  // 0-based
  std::uint16_t row = 0;     // 0-based
  KeyModifiers modifiers;

  bool operator==(const MouseEvent&) const = default;
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  bool operator==(const ResizeEvent&) const = default;
};

struct FocusEvent {
  bool gained = false;
  bool operator==(const FocusEvent&) const = default;
};

struct PasteEvent {
  std::string text;
  bool operator==(const PasteEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent, PasteEvent>;

// "Key(Ctrl+c)", "Key(F5)", "Mouse(down left 3,4)": for tests and debugging.
std::string describe(const Event& e);

// Turns a stream of terminal bytes into events. Bytes may arrive in any
// pieces: an incomplete sequence waits for the rest. An escape byte with
// nothing after it stays pending too, since it may start a sequence; the
// reader calls `flush_pending` once no more bytes follow within a short time,
// which makes it the Esc key. Sequences the decoder does not know are
// consumed whole and dropped, never turned into stray keys.
class InputDecoder {
 public:
  // `bracketed_paste`: whether the paste start marker begins a paste that
  // collects every byte up to its end marker. Only a terminal that was asked
  // for bracketed paste sends the pair; elsewhere a start marker is stray
  // bytes, and collecting after it would swallow every later key, Ctrl-C
  // included, so the markers are then dropped like any unknown sequence.
  explicit InputDecoder(bool bracketed_paste = true) : bracketed_paste_(bracketed_paste) {}
  void feed(std::string_view bytes);
  // The next complete event, if any.
  std::optional<Event> next();
  // True when bytes are held back waiting for the rest of a sequence.
  bool has_pending() const { return !buf_.empty(); }
  // Ends whatever is pending: a lone escape is the Esc key, Esc + '[' or 'O'
  // alone is Alt with that character, anything else unfinished is dropped.
  void flush_pending();

 private:
  enum class Parse { done, need_more, dropped };
  // Tries to decode one event from the front of buf_.
  Parse parse_one();
  Parse parse_escape();
  Parse parse_csi(std::size_t start, bool alt);
  // The two forms whose final byte has more bytes after it; none for others.
  std::optional<Parse> parse_csi_trailing_bytes(std::size_t total, unsigned char final);
  // A whole sequence after its bytes are consumed: final byte, parameters
  // and the modifiers they carry.
  Parse csi_event(unsigned char final, const std::vector<unsigned>& p, KeyModifiers m);
  Parse parse_ss3(bool alt);
  Parse parse_utf8(std::size_t start, bool alt);
  void emit(Event e) { events_.push_back(std::move(e)); }
  void consume(std::size_t n) { buf_.erase(0, n); }

  std::string buf_;
  std::deque<Event> events_;
  bool bracketed_paste_;
  // Bracketed paste collects until its end marker.
  bool in_paste_ = false;
  std::string paste_;
};

// The poll(2) time-out for what is left of a wait: whole milliseconds rounded
// up, since a wait cut short of its deadline would be followed by zero-time
// polls until it passes, a spin.
int wait_timeout_ms(std::chrono::nanoseconds left);

// Reads events from a terminal descriptor, with resize events from SIGWINCH.
class InputReader {
 public:
  // Reads `in_fd`; resize events report the size of `size_fd`.
  explicit InputReader(int in_fd = 0, int size_fd = 1);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Waits up to `timeout` for an event; true when one is ready for read().
  // False also as soon as the wake-up descriptor turns readable.
  Result<bool> poll(std::chrono::milliseconds timeout);
  // A descriptor whose readability ends a wait early (another thread has
  // news for the caller's loop); the reader never reads it. -1: none.
  void wake_on(int fd) { wake_fd_ = fd; }
  // The next event, waiting for it as long as it takes.
  Result<Event> read();

 private:
  // Waits up to `timeout_ms` for bytes or a resize; true when any came.
  Result<bool> fill(int timeout_ms);

  int in_fd_;
  int size_fd_;
  int wake_fd_ = -1;
  bool woken_ = false;
  // The terminal guard never turns bracketed paste on.
  InputDecoder decoder_{false};
  std::optional<Event> ready_;
};

}  // namespace kelpyard::tui
