/*
 * Checks terminal input at two levels. The decoder tests push byte chunks through an InputDecoder
 * and compare the described events with tables of expected strings; a chunk stands for one read,
 * so where a row is split is part of what it tests. The reader tests put an InputReader on a real
 * descriptor, a pseudo-terminal or a pipe, and go through poll and then read. A lone escape byte
 * links the two: the decoder holds it until flush_pending, while the reader has to settle it
 * without help from the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <limits>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tui/input.h"

namespace kelpyard::tui {
namespace {

using Names = std::vector<std::string>;

// Feeds the chunks one by one (as separate reads), optionally settles what is
// pending at the end, and returns the events described.
Names decode(const std::vector<std::string>& chunks, bool settle = true) {
  // A new decoder for each call keeps bytes held back by one table row from leaking into the next.
  InputDecoder d;
  Names out;
  for (const auto& c : chunks) {
    // Draining after each chunk exposes an event that is produced too early: for "\x1b" then "x",
    // a premature Key(Esc) would show up in the result.
    d.feed(c);
    while (auto e = d.next()) out.push_back(describe(*e));
  }
  if (settle) d.flush_pending();
  while (auto e = d.next()) out.push_back(describe(*e));
  return out;
}

struct Case {
  std::vector<std::string> chunks;
  Names events;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& ch : c.chunks) {
      // The bytes are read as unsigned so that 0xc3 prints as \xc3; as a signed char it would be
      // negative and print as a minus sign and other digits.
      for (unsigned char b : ch) shown += b >= 0x20 && b < 0x7f ? std::string(1, char(b)) : fmt::format("\\x{:02x}", b);
      shown += " | ";
    }
    // All rows fail at this same source line, so the printed chunks are what identifies the row.
    // EXPECT lets the remaining rows run.
    EXPECT_EQ(decode(c.chunks), c.events) << shown;
  }
}

// Control bytes map to letters by adding 0x60: 0x11 becomes 0x71, 'q'. Enter, Tab and Backspace
// are the exceptions that get names. NUL needs the explicit one-character string, because the
// literal "\0" would convert to an empty one.
TEST(TuiInputTest, CharactersAndControlKeys) {
  check({
      {{"a"}, {"Key(a)"}},
      {{"Q"}, {"Key(Q)"}},
      {{"中"}, {"Key(中)"}},
      {{"é!"}, {"Key(é)", "Key(!)"}},
      {{"\x11"}, {"Key(Ctrl+q)"}},
      {{"\x01\x1a"}, {"Key(Ctrl+a)", "Key(Ctrl+z)"}},
      {{"\x03"}, {"Key(Ctrl+c)"}},
      {{"\x15"}, {"Key(Ctrl+u)"}},
      {{"\r"}, {"Key(Enter)"}},
      {{"\n"}, {"Key(Enter)"}},
      {{"\t"}, {"Key(Tab)"}},
      {{"\x7f"}, {"Key(Backspace)"}},
      {{"\x08"}, {"Key(Backspace)"}},
      {{std::string(1, '\0')}, {"Key(Ctrl+ )"}},
      {{"\x1c"}, {"Key(Ctrl+4)"}},
  });
}

// The modifier parameter is one plus a bit set of shift 1, alt 2 and ctrl 4, so 5 means Ctrl and 2
// means Shift. Terminals disagree on encodings, hence four spellings of Home that must all give
// the same key.
TEST(TuiInputTest, NavigationAndFunctionKeys) {
  check({
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {"Key(Up)", "Key(Down)", "Key(Right)", "Key(Left)"}},
      {{"\x1bOA\x1bOD"}, {"Key(Up)", "Key(Left)"}},
      {{"\x1b[1;5C"}, {"Key(Ctrl+Right)"}},
      {{"\x1b[1;2A"}, {"Key(Shift+Up)"}},
      {{"\x1b[1;3D"}, {"Key(Alt+Left)"}},
      {{"\x1b[H\x1b[F\x1bOH\x1bOF"}, {"Key(Home)", "Key(End)", "Key(Home)", "Key(End)"}},
      {{"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}, {"Key(Home)", "Key(End)", "Key(Home)", "Key(End)"}},
      {{"\x1b[5~\x1b[6~"}, {"Key(PageUp)", "Key(PageDown)"}},
      {{"\x1b[2~\x1b[3~"}, {"Key(Insert)", "Key(Delete)"}},
      {{"\x1b[5;5~"}, {"Key(Ctrl+PageUp)"}},
      {{"\x1b[Z"}, {"Key(Shift+BackTab)"}},
      {{"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {"Key(F1)", "Key(F2)", "Key(F3)", "Key(F4)"}},
      {{"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}, {"Key(F1)", "Key(F2)", "Key(F3)", "Key(F4)"}},
      {{"\x1b[15~\x1b[17~\x1b[18~\x1b[19~"}, {"Key(F5)", "Key(F6)", "Key(F7)", "Key(F8)"}},
      {{"\x1b[20~\x1b[21~\x1b[23~\x1b[24~"}, {"Key(F9)", "Key(F10)", "Key(F11)", "Key(F12)"}},
      {{"\x1b[[A\x1b[[E"}, {"Key(F1)", "Key(F5)"}},
      {{"\x1b[1;2P\x1b[15;5~"}, {"Key(Shift+F1)", "Key(Ctrl+F5)"}},
      {{"\x1b[P"}, {"Key(F1)"}},
  });
}

// An escape directly before a key means Alt, even when the key comes in a later read. If settling
// finds only "\x1b[" or "\x1bO", the sequence that might have followed is given up and the bytes
// become Alt+[ or Alt+O.
TEST(TuiInputTest, EscapeAloneVersusAltKeys) {
  check({
      {{"\x1b"}, {"Key(Esc)"}},
      {{"\x1bx"}, {"Key(Alt+x)"}},
      {{"\x1bQ"}, {"Key(Alt+Q)"}},
      {{"\x1b\x7f"}, {"Key(Alt+Backspace)"}},
      {{"\x1b\r"}, {"Key(Alt+Enter)"}},
      {{"\x1b\x01"}, {"Key(Ctrl+Alt+a)"}},
      {{"\x1b\xc3\xa9"}, {"Key(Alt+é)"}},
      {{"\x1b\x1b"}, {"Key(Esc)", "Key(Esc)"}},
      {{"\x1b", "x"}, {"Key(Alt+x)"}},
      {{"\x1b["}, {"Key(Alt+[)"}},
      {{"\x1bO"}, {"Key(Alt+O)"}},
  });
  // Nothing is decided about a lone escape until the reader settles it.
  EXPECT_EQ(decode({"\x1b"}, false), Names{});
  // The held escape does not delay the key that came before it.
  EXPECT_EQ(decode({"a\x1b"}, false), Names{"Key(a)"});
}

// The splits fall inside a UTF-8 character, inside a number ("1" then "5~" must be F5, not Home)
// and inside the marker ending a paste, whose first half must not end up in the pasted text.
TEST(TuiInputTest, SequencesSplitAcrossReads) {
  check({
      {{"\x1b", "[", "A"}, {"Key(Up)"}},
      {{"\x1b[1;", "5C"}, {"Key(Ctrl+Right)"}},
      {{"\x1b[1", "5~"}, {"Key(F5)"}},
      {{"\x1bO", "P"}, {"Key(F1)"}},
      {{"\xe4\xb8", "\xad"}, {"Key(中)"}},
      {{"\xe4", "\xb8", "\xad", "x"}, {"Key(中)", "Key(x)"}},
      {{"\x1b[<0;1", "0;5M"}, {"Mouse(down left 9,4)"}},
      {{"\x1b[M", " !", "!"}, {"Mouse(down left 0,0)"}},
      {{"\x1b[200~he", "llo\x1b[2", "01~"}, {"Paste(hello)"}},
  });
}

// Reports count cells from 1 and events from 0, so 10;5 becomes 9,4. The button code is a sum: 12
// is 8 (alt) plus 4 (shift) on button 0, and 35 is 32 (motion) plus 3 (no button). X10 bytes are
// offset by 32, so '*' (42) is column 10, reported as 9.
TEST(TuiInputTest, MouseReports) {
  check({
      {{"\x1b[<0;10;5M"}, {"Mouse(down left 9,4)"}},
      {{"\x1b[<0;10;5m"}, {"Mouse(up left 9,4)"}},
      {{"\x1b[<2;1;1M"}, {"Mouse(down right 0,0)"}},
      {{"\x1b[<1;2;3m"}, {"Mouse(up middle 1,2)"}},
      {{"\x1b[<32;3;4M"}, {"Mouse(drag left 2,3)"}},
      {{"\x1b[<35;3;4M"}, {"Mouse(moved none 2,3)"}},
      {{"\x1b[<64;7;8M"}, {"Mouse(scroll_up none 6,7)"}},
      {{"\x1b[<65;7;8M"}, {"Mouse(scroll_down none 6,7)"}},
      {{"\x1b[<66;1;1M\x1b[<67;1;1M"}, {"Mouse(scroll_left none 0,0)", "Mouse(scroll_right none 0,0)"}},
      {{"\x1b[<16;2;2M"}, {"Mouse(down left 1,1 ctrl)"}},
      {{"\x1b[<12;2;2M"}, {"Mouse(down left 1,1 alt shift)"}},
      {{"\x1b[<0;300;200M"}, {"Mouse(down left 299,199)"}},
      // The older encodings: X10 bytes and urxvt decimal.
      {{"\x1b[M !!"}, {"Mouse(down left 0,0)"}},
      {{"\x1b[M#*+"}, {"Mouse(up none 9,10)"}},
      {{"\x1b[32;5;6M"}, {"Mouse(down left 4,5)"}},
      {{"\x1b[96;5;6M"}, {"Mouse(scroll_up none 4,5)"}},
  });
}

// The key after a broken sequence shows that exactly the sequence was consumed, with neither a
// leftover byte turned into a key nor a real key swallowed. A new escape abandons an unfinished
// sequence, but inside a paste it is plain text.
TEST(TuiInputTest, UnknownAndBrokenSequencesLeaveNoGarbage) {
  check({
      {{"\x1b[99~x"}, {"Key(x)"}},
      {{"\x1b[?1;2cy"}, {"Key(y)"}},
      {{"\x1b[>0;95;0cy"}, {"Key(y)"}},
      {{"\x1b[12;40Ry"}, {"Key(y)"}},  // a cursor position report
      {{"\x1b]0;title\x07z"}, {"Key(z)"}},
      {{"\x1b]11;rgb:0000/0000/0000\x1b\\z"}, {"Key(z)"}},
      {{"\x1bPtext\x1b\\z"}, {"Key(z)"}},
      {{"\x1b[1;2;3;4;5qz"}, {"Key(z)"}},
      {{"\x1b[1 qz"}, {"Key(z)"}},
      {{"\x1b[<0;1Mz"}, {"Key(z)"}},
      {{"\x1b[<200;1;1Mz"}, {"Key(z)"}},
      {{"\x1bO9z"}, {"Key(z)"}},
      {{"\x1b[1;5"}, {}},
      {{"\x1b[1\x1b[A"}, {"Key(Up)"}},
      {{"\x1b[201~z"}, {"Key(z)"}},
      {{"\xffz"}, {"Key(z)"}},
      {{"\xe4\xb8z"}, {"Key(z)"}},
      {{"\xc2\x9bz"}, {"Key(z)"}},
      {{"\x1b[I\x1b[O"}, {"FocusGained", "FocusLost"}},
      {{"\x1b[200~a\x1b[Ab\x1b[201~"}, {"Paste(a\x1b[Ab)"}},
  });
}

// A reader of a terminal never asked for bracketed paste: its markers are
// dropped like unknown sequences and what follows them stays keys.
TEST(TuiInputTest, PasteMarkersNotAskedForAreDropped) {
  // The second row matters most: with no end marker in sight, Ctrl+c must still arrive as a key
  // instead of being collected as pasted text.
  const std::vector<Case> cases = {
      {{"\x1b[200~ab"}, {"Key(a)", "Key(b)"}},
      {{"\x1b[200~", "\x03"}, {"Key(Ctrl+c)"}},
      {{"\x1b[200~a\x1b[201~b"}, {"Key(a)", "Key(b)"}},
      {{"\x1b[20", "0~\x1b"}, {"Key(Esc)"}},
  };
  for (const Case& c : cases) {
    InputDecoder d(false);
    Names out;
    // Unlike decode, this feeds all the chunks before taking an event, so the decoder has to queue
    // events across feeds.
    for (const auto& ch : c.chunks) d.feed(ch);
    d.flush_pending();
    while (auto e = d.next()) out.push_back(describe(*e));
    EXPECT_EQ(out, c.events) << ::testing::PrintToString(c.chunks);
  }
}

// A pseudo-terminal in raw mode: bytes written to `master` are read on `slave`.
struct Pty {
  // -1 marks a descriptor that was not opened, so the destructor does not close descriptor 0 by
  // mistake.
  int master = -1, slave = -1;
  Pty() {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    // ASSERT macros cannot be used in a constructor, so a failure leaves slave at -1 and the tests
    // check it themselves.
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    struct termios t {};
    tcgetattr(slave, &t);
    // Without raw mode the line discipline would hold "q" back until a newline arrived.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void send(std::string_view s) const { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
};

// A timeout gives "none" and a failure becomes "error" through value_or in the tests, so a
// mismatch tells the two apart. The two-second limit keeps a missing event from hanging the run.
Result<std::string> next_event(InputReader& r) {
  bool ready = KY_TRY(r.poll(std::chrono::milliseconds(2000)));
  if (!ready) return std::string("none");
  Event e = KY_TRY(r.read());
  return describe(e);
}

TEST(TuiInputReaderTest, ReadsKeysSettlesEscapeAndReportsResize) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  InputReader reader(pty.slave, pty.slave);
  // Having no input is a success holding false, not an error, hence the separate checks of the
  // result and its value.
  auto none = reader.poll(std::chrono::milliseconds(0));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  pty.send("q");
  EXPECT_EQ(next_event(reader).value_or("error"), "Key(q)");
  pty.send("\x1b");
  EXPECT_EQ(next_event(reader).value_or("error"), "Key(Esc)");
  // Two events go out in one write, so the second call must deliver one that may already be
  // decoded, without waiting for new bytes.
  pty.send("\x1b[B\x1b[<0;2;3M");
  EXPECT_EQ(next_event(reader).value_or("error"), "Key(Down)");
  EXPECT_EQ(next_event(reader).value_or("error"), "Mouse(down left 1,2)");

  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  // The size is set first so that it is current when the reader asks for it. The signal is raised
  // by hand because this pty is not the process's controlling terminal, and it is handled before
  // poll starts, so poll must not rely on being interrupted.
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(next_event(reader).value_or("error"), "Resize(100x30)");
}

TEST(TuiInputReaderTest, WaitTimeoutRoundsUpToWholeMilliseconds) {
  using namespace std::chrono_literals;
  EXPECT_EQ(wait_timeout_ms(-5ms), 0);
  EXPECT_EQ(wait_timeout_ms(0ns), 0);
  // A fraction of a millisecond left is still waited for, not polled for.
  EXPECT_EQ(wait_timeout_ms(1ns), 1);
  EXPECT_EQ(wait_timeout_ms(300us), 1);
  EXPECT_EQ(wait_timeout_ms(99ms + 700us), 100);
  EXPECT_EQ(wait_timeout_ms(100ms), 100);
  // A hundred years is about 3.15e12 milliseconds, far beyond an int, so the result is capped
  // instead of wrapping.
  EXPECT_EQ(wait_timeout_ms(std::chrono::hours(24 * 365 * 100)), std::numeric_limits<int>::max());
}

TEST(TuiInputReaderTest, QuietPollReturnsOnlyOnceItsTimeHasPassed) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  InputReader reader(pty.slave, pty.slave);
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = reader.poll(std::chrono::milliseconds(20));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    // Only the lower bound is checked, since a busy machine may wake the reader late. Returning
    // early would make a caller waiting for a deadline spin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  }
  pty.send("x");
  EXPECT_EQ(next_event(reader).value_or("error"), "Key(x)");
}

TEST(TuiInputReaderTest, EndOfInputIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the write end closed, the pipe is readable at once but gives zero bytes. That must be an
  // error, because a plain false would look like a quiet terminal and be polled again.
  close(fds[1]);
  InputReader reader(fds[0], fds[0]);
  auto r = reader.poll(std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read terminal input: end of input");
  close(fds[0]);
}

}  // namespace
}  // namespace kelpyard::tui
