#include "base/out.h"

#include <cstdio>
#include <streambuf>

namespace kelpyard::out {
namespace {

class FileBuf final : public std::streambuf {
 public:
  explicit FileBuf(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file_));
  }
  int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

 private:
  std::FILE* file_;
};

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
  static FileBuf buf(stdout);
  static std::ostream stream(&buf);
  return stream;
}

std::ostream& stderr_stream() {
  static FileBuf buf(stderr);
  static std::ostream stream(&buf);
  return stream;
}

std::istream& stdin_stream() {
  static FileInBuf buf(stdin);
  static std::istream stream(&buf);
  stream.tie(&stdout_stream());
  return stream;
}

}  // namespace kelpyard::out
