/*
 * Checks two low-level helpers against the system itself: the backward byte search must return the
 * same pointer as memrchr, and the flags of a new pipe are read back from both ends with fcntl.
 */
#include "base/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kelpyard::sys {
namespace {

// The scan used where there is no memrchr finds what memrchr finds.
TEST(Sys, LastByteScanAgreesWithMemrchr) {
  struct Case {
    std::string_view text;
    size_t n;  // bytes searched, from the start
    char c;
  };
  // The literals are split because a hex escape takes in all hex digits that follow it, and b and
  // c are hex digits.
  const std::string high = "a\xff" "b\xff" "c";
  // The range may stop short of the text: with n=3 the newline at index 3 of "a\nb\nc" is outside
  // it, so index 1 is the answer.
  for (const Case& k : {Case{"", 0, '\n'}, Case{"abc", 3, '\n'}, Case{"\nabc", 4, '\n'}, Case{"abc\n", 4, '\n'},
                        Case{"a\nb\nc", 5, '\n'}, Case{"a\nb\nc", 3, '\n'}, Case{"a\nb\nc", 1, '\n'},
                        Case{"abc\n", 3, '\n'}, Case{high, high.size(), '\xff'}, Case{"a\0b", 3, '\0'}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.text)) + " n=" + std::to_string(k.n));
    const char* p = k.text.data();
    const void* want = ::memrchr(p, k.c, k.n);
    EXPECT_EQ(static_cast<const void*>(last_byte_scan(p, k.c, k.n)), want);
    EXPECT_EQ(static_cast<const void*>(last_byte(p, k.c, k.n)), want);
  }
}

TEST(Sys, PipeEndsAreCloseOnExecAndNonBlockingOnlyWhenAsked) {
  for (bool nonblocking : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe_cloexec(fds, nonblocking), 0);
    for (int fd : fds) {
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, nonblocking);
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace kelpyard::sys
