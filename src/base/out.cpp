#include "base/out.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <streambuf>

#include "base/strings.h"

namespace kelpyard::out {
namespace {

bool g_stdout_used = false;
int g_stdout_error = 0;  // the first failed write's error number

// Keeps the reason of the first failed write to standard output, which a
// later flush no longer knows.
void note_result(std::FILE* file, bool ok) {
  if (!ok && file == stdout && g_stdout_error == 0) g_stdout_error = errno != 0 ? errno : EIO;
}

class FileBuf final : public std::streambuf {
 public:
  explicit FileBuf(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (file_ == stdout) g_stdout_used = true;
    errno = 0;
    const bool ok = std::fputc(c, file_) != EOF;
    note_result(file_, ok);
    return ok ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (file_ == stdout && n > 0) g_stdout_used = true;
    errno = 0;
    const size_t written = std::fwrite(s, 1, static_cast<size_t>(n), file_);
    note_result(file_, written == static_cast<size_t>(n));
    return static_cast<std::streamsize>(written);
  }
  int sync() override {
    errno = 0;
    const bool ok = std::fflush(file_) == 0;
    note_result(file_, ok);
    return ok ? 0 : -1;
  }

 private:
  std::FILE* file_;
};

// Passes what is written on to `next` through strings::terminal_safe. A lead
// byte 0xC2 at the end of a write is held until the next byte shows whether
// it starts a C1 character.
class TerminalSafeBuf final : public std::streambuf {
 public:
  explicit TerminalSafeBuf(std::streambuf* next) : next_(next) {}
  ~TerminalSafeBuf() override { flush_held(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string chunk;
    chunk.reserve(static_cast<size_t>(n) + 1);
    if (held_) chunk += '\xC2';
    chunk.append(s, static_cast<size_t>(n));
    held_ = !chunk.empty() && chunk.back() == '\xC2';
    if (held_) chunk.pop_back();
    const std::string safe = strings::terminal_safe(chunk);
    if (next_->sputn(safe.data(), static_cast<std::streamsize>(safe.size())) !=
        static_cast<std::streamsize>(safe.size()))
      return 0;
    return n;
  }
  int sync() override { return next_->pubsync(); }

 private:
  // A lone 0xC2 at the very end is not a character; it goes out as it is.
  void flush_held() {
    if (held_) next_->sputc('\xC2');
    held_ = false;
  }
  std::streambuf* next_;
  bool held_ = false;
};

FileBuf& stdout_buf() {
  static FileBuf buf(stdout);
  return buf;
}
FileBuf& stderr_buf() {
  static FileBuf buf(stderr);
  return buf;
}

void write_flushed(std::FILE* file, std::string_view text) {
  if (file == stdout && !text.empty()) g_stdout_used = true;
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  note_result(file, written);
  if (written) note_result(file, std::fflush(file) == 0);
}

// Input through stdio with no buffer of its own: what is not taken stays in
// `stdin` for the next reader.
class FileInBuf final : public std::streambuf {
 public:
  explicit FileInBuf(std::FILE* file) : file_(file) {}

 protected:
  int_type underflow() override {
    int c = std::getc(file_);
    if (c == EOF) return traits_type::eof();
    std::ungetc(c, file_);
    return c;
  }
  int_type uflow() override {
    int c = std::getc(file_);
    return c == EOF ? traits_type::eof() : c;
  }
  int_type pbackfail(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    return std::ungetc(c, file_) == EOF ? traits_type::eof() : c;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::ostream& stdout_stream() {
  static std::ostream stream(&stdout_buf());
  return stream;
}

std::ostream& stderr_stream() {
  static std::ostream stream(&stderr_buf());
  return stream;
}

std::ostream& text_stdout() {
  static TerminalSafeBuf buf(&stdout_buf());
  static std::ostream stream(&buf);
  return stream;
}

std::ostream& text_stderr() {
  static TerminalSafeBuf buf(&stderr_buf());
  static std::ostream stream(&buf);
  return stream;
}

void print_text(std::string_view text) { write_flushed(stdout, strings::terminal_safe(text)); }
void print_text_err(std::string_view text) { write_flushed(stderr, strings::terminal_safe(text)); }
void print_raw(std::string_view text) { write_flushed(stdout, text); }
bool stdout_used() { return g_stdout_used; }

int finish_stdout() {
  errno = 0;
  note_result(stdout, std::fflush(stdout) == 0);
  // A reader that closed its pipe (`| head`) took what it wanted.
  return g_stdout_error == EPIPE ? 0 : g_stdout_error;
}

TerminalSafeScope::TerminalSafeScope(std::ostream& stream)
    : stream_(stream), old_(stream.rdbuf()), filter_(std::make_unique<TerminalSafeBuf>(old_)) {
  stream_.rdbuf(filter_.get());
}

TerminalSafeScope::~TerminalSafeScope() {
  stream_.flush();
  stream_.rdbuf(old_);
  filter_.reset();
}

std::istream& stdin_stream() {
  static FileInBuf buf(stdin);
  static std::istream stream(&buf);
  stream.tie(&stdout_stream());
  return stream;
}

}  // namespace kelpyard::out
