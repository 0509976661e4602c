#include "base/out.h"

#include <cstdio>
#include <streambuf>

namespace kelpyard::out {
namespace {

class StdoutBuf final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

}  // namespace

std::ostream& stdout_stream() {
  static StdoutBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

}  // namespace kelpyard::out
