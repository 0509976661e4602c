#include "base/out.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelpyard::out {
namespace {

// What reaches the stream when the pieces are written one after another
// through the filter: a C1 character split between two writes is still
// caught, and other characters that start with the same byte pass whole.
TEST(TerminalSafeScope, FiltersAcrossWrites) {
  struct Case {
    std::vector<std::string> pieces;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"plain\ttext\n"}, "plain\ttext\n"},
      {{"a\x1b]0;title\x07z"}, "a?]0;title?z"},
      {{"a\xc2", "\x9b" "2J"}, "a?2J"},
      {{"\xc2", "\xa9 2026"}, "\xc2\xa9 2026"},
      {{"x\x7f", "\x1b", "[31m"}, "x??[31m"},
      {{"\xc2", "", "\x85", "end"}, "?end"},
  };
  for (const auto& c : cases) {
    std::ostringstream sink;
    {
      TerminalSafeScope scope(sink);
      for (const auto& p : c.pieces) sink << p;
    }
    EXPECT_EQ(sink.str(), c.shown) << ::testing::PrintToString(c.pieces);
    sink << "\x1b";  // the stream writes raw again once the scope ends
    EXPECT_EQ(sink.str().back(), '\x1b');
  }
}

}  // namespace
}  // namespace kelpyard::out
