// Clocks and calendar days. Records hold unix seconds; timers use the monotonic
// clock; "today" is a local calendar day through the system time zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace kelpyard::time {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

int64_t now_unix();
int64_t now_unix_ms();
// Milliseconds since 1970 of a clock_gettime reading, rounded down.
int64_t unix_ms_of(const struct timespec& ts);
MonoInstant mono_now();

// A local calendar date.
struct LocalDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  auto operator<=>(const LocalDate&) const = default;
};

// The local calendar day that contains the unix time (system time zone, TZ honoured).
LocalDate local_date(int64_t unix_seconds);
// The calendar day before `d` (calendar arithmetic, not minus 86400 seconds).
LocalDate previous_day(LocalDate d);
// "YYYY-MM-DD".
std::string to_string(LocalDate d);
// Unix seconds of local midnight starting this day.
int64_t local_midnight(LocalDate d);

// The UTC file-name stamp "%Y%m%dT%H%M%S%3fZ", e.g. "20261216T041510123Z".
std::string file_stamp_utc(int64_t unix_ms);
// Local time formatted with strftime.
std::string format_local(int64_t unix_seconds, const char* strftime_format);
// UTC time formatted with strftime.
std::string format_utc(int64_t unix_seconds, const char* strftime_format);

}  // namespace kelpyard::time
