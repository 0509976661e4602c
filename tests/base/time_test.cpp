#include "base/time.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace kelpyard::time {
namespace {

using TzScope = testing::ScopedEnv;

TEST(Time, LocalDateFollowsTimeZone) {
  const int64_t t = 1781577000;  // 2026-06-16 02:30:00 UTC
  {
    TzScope tz("TZ", "UTC");
    EXPECT_EQ(to_string(local_date(t)), "2026-06-16");
  }
  {
    TzScope tz("TZ", "America/New_York");
    EXPECT_EQ(to_string(local_date(t)), "2026-06-15");
  }
}

TEST(Time, PreviousDayCrossesMonthsAndLeapDays) {
  EXPECT_EQ(to_string(previous_day({2024, 3, 1})), "2024-02-29");
  EXPECT_EQ(to_string(previous_day({2026, 1, 1})), "2025-12-31");
  EXPECT_EQ(to_string(previous_day({2026, 3, 9})), "2026-03-08");
}

TEST(Time, FileStampIsUtcWithMillis) {
  EXPECT_EQ(file_stamp_utc(1781577000123), "20260616T023000123Z");
  EXPECT_EQ(file_stamp_utc(5), "19700101T000000005Z");
}

}  // namespace
}  // namespace kelpyard::time
