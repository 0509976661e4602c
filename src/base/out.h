// Standard input and output as streams for the reports that write to a stream,
// without <iostream>: including it runs the standard streams' start-up in
// every process, the per-event hook included.
//
// Plain text meant for a person goes through the `text` forms: they pass it
// through strings::terminal_safe, so a file, folder, deck or user name from
// outside can never move the cursor, set a title or switch modes. JSON and
// scripts, which carry their values escaped or as they must be, use the raw
// forms.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace kelpyard::out {

// Writes straight through to C's `stdout`, so its output interleaves with
// fmt::print in the order written.
std::ostream& stdout_stream();
// The same for C's `stderr`.
std::ostream& stderr_stream();
// C's `stdin` as a std::istream, read a character at a time through stdio (so
// nothing is read ahead of what the caller takes); it flushes `stdout_stream()`
// before each read, so a prompt shows before the answer is awaited.
std::istream& stdin_stream();

// The same two streams with every control character but the newline and the
// tab shown as "?" (also when a two-byte C1 character arrives in two writes).
std::ostream& text_stdout();
std::ostream& text_stderr();

// Writes the text, filtered, and flushes.
void print_text(std::string_view text);
void print_text_err(std::string_view text);
// Writes the text as it is (JSON, scripts) and flushes.
void print_raw(std::string_view text);
// Whether anything went to standard output through these streams and
// functions, so a failing `--json` command knows whether its report is out.
bool stdout_used();
// Flushes standard output and tells whether everything written to it through
// these streams and functions arrived: 0, or the first failure's error number.
// A report that never reached its reader (a full disk, a bad descriptor) is a
// failed command, not a successful one; a reader that closed its pipe early
// (`| head`) counts as served.
int finish_stdout();

// While it lives, `stream` writes through the filter (for code that prints to
// std::cout it was handed).
class TerminalSafeScope {
 public:
  explicit TerminalSafeScope(std::ostream& stream);
  ~TerminalSafeScope();
  TerminalSafeScope(const TerminalSafeScope&) = delete;
  TerminalSafeScope& operator=(const TerminalSafeScope&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* old_;
  std::unique_ptr<std::streambuf> filter_;
};

}  // namespace kelpyard::out
