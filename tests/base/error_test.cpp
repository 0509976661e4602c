/*
 * Checks that a failing Result gathers context on its way up, outermost message first, and that a
 * successful one passes through unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kelpyard {
namespace {

Result<int> inner() { return fail("file not found"); }
Result<int> outer() {
  int v = KY_TRY_CTX(inner(), "failed to read {}", "x.json");
  return v + 1;
}

TEST(Error, ContextChainsOutermostFirst) {
  auto r = outer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read x.json");
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"file not found"});
  EXPECT_EQ(r.error().root(), "file not found");
  EXPECT_EQ(r.error().to_string(), "failed to read x.json: file not found");
}

TEST(Error, TryPassesValuesThrough) {
  auto ok = []() -> Result<int> { return 41; };
  // KY_TRY yields the plain int inside the expression, so 41 becomes 42.
  auto f = [&]() -> Result<int> { return KY_TRY(ok()) + 1; };
  EXPECT_EQ(*f(), 42);
}

}  // namespace
}  // namespace kelpyard
