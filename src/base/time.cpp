#include "base/time.h"

#include <ctime>

#include <fmt/core.h>

#include "base/hook_path.h"

namespace kelpyard::time {

KY_HOOK_PATH int64_t now_unix() {
  // The clock itself rather than std::chrono::system_clock::now: the same
  // seconds, without a page of the C++ runtime for the hook to fault in.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

int64_t unix_ms_of(const struct timespec& ts) {
  // Whole seconds times 1000 plus the milliseconds of tv_nsec (always 0..999999999),
  // so a time before 1970 rounds down like the seconds do.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec / 1'000'000);
}

int64_t now_unix_ms() {
  // Not std::chrono::system_clock: its int64 nanoseconds run out in 2262.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return unix_ms_of(ts);
}

MonoInstant mono_now() { return MonoClock::now(); }

LocalDate local_date(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

LocalDate previous_day(LocalDate d) {
  std::chrono::year_month_day ymd{std::chrono::year{d.year}, std::chrono::month{d.month},
                                  std::chrono::day{d.day}};
  auto prev = std::chrono::year_month_day{std::chrono::sys_days{ymd} - std::chrono::days{1}};
  return {static_cast<int>(prev.year()), static_cast<unsigned>(prev.month()),
          static_cast<unsigned>(prev.day())};
}

std::string to_string(LocalDate d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

int64_t local_midnight(LocalDate d) {
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = static_cast<int>(d.month) - 1;
  tm.tm_mday = static_cast<int>(d.day);
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

namespace {
// strftime over the broken-down time that `split` (localtime_r or gmtime_r) gives.
std::string format_split(int64_t unix_seconds, const char* strftime_format,
                         struct tm* (*split)(const time_t*, struct tm*)) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  split(&t, &tm);
  char buf[256];
  size_t n = strftime(buf, sizeof buf, strftime_format, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string format_local(int64_t unix_seconds, const char* strftime_format) {
  return format_split(unix_seconds, strftime_format, localtime_r);
}

std::string format_utc(int64_t unix_seconds, const char* strftime_format) {
  return format_split(unix_seconds, strftime_format, gmtime_r);
}

std::string file_stamp_utc(int64_t unix_ms) {
  int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  int64_t ms = unix_ms - secs * 1000;
  return fmt::format("{}{:03}Z", format_utc(secs, "%Y%m%dT%H%M%S"), ms);
}

}  // namespace kelpyard::time
