/*
 * Checks calendar dates and time stamps at their edges: a date that depends on TZ, month and
 * leap-day borders, and millisecond counts before 1970 and beyond the range of 32-bit seconds.
 */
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
    // New York is four hours behind UTC in June, so 02:30 on the 16th is still 22:30 on the 15th
    // there.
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

TEST(Time, UnixMillisecondsOfAClockReading) {
  struct Case {
    int64_t sec;
    long nsec;
    int64_t ms;
  };
  // The nanoseconds count forwards even before 1970, so -1 s and 500'000'000 ns give -1000 + 500 =
  // -500. Parts of a millisecond are dropped, not rounded: 999'999'999 ns gives 999.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999'999'999, 999},
      {-1, 500'000'000, -500},              // half a second before 1970
      {2'147'483'647, 999'000'000, 2'147'483'647'999},  // the last second of a 32-bit time_t
      {2'147'483'648, 0, 2'147'483'648'000},
      {10'413'792'000, 250'000'000, 10'413'792'000'250},  // 2300-01-01, past a nanosecond count's range
      {253'402'300'799, 1'000'000, 253'402'300'799'001},  // 9999-12-31 23:59:59
  };
  for (const Case& c : cases) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(c.sec);
    ts.tv_nsec = c.nsec;
    EXPECT_EQ(unix_ms_of(ts), c.ms) << c.sec << "." << c.nsec;
  }
  EXPECT_EQ(file_stamp_utc(unix_ms_of({10'413'792'000, 250'000'000})), "23000101T000000250Z");
}

}  // namespace
}  // namespace kelpyard::time
