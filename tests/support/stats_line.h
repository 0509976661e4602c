// Comparing a line of stats.jsonl byte for byte: the values that depend on
// the moment and on chance are checked for their shape and then taken from
// the actual line, so every other byte has to match.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kelpyard::testing {

// `pattern` is the expected line with @TS@ (ts_unix), @ID@ (prompt_id, a
// UUID) and @MS@ (duration_ms) in place of those values.
inline std::string expected_stats_line(const std::string& actual, std::string pattern) {
  auto replace_all = [](std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  };
  auto v = json::parse(actual);
  EXPECT_TRUE(v) << actual;
  if (!v) return pattern;
  const std::string id = v->at("prompt_id").get<std::string>();
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_GT(v->at("ts_unix").get<std::uint64_t>(), 1'600'000'000u);
  EXPECT_LT(v->at("duration_ms").get<std::uint64_t>(), 600'000u);
  replace_all(pattern, "@TS@", std::to_string(v->at("ts_unix").get<std::uint64_t>()));
  replace_all(pattern, "@ID@", id);
  replace_all(pattern, "@MS@", std::to_string(v->at("duration_ms").get<std::uint64_t>()));
  return pattern;
}

}  // namespace kelpyard::testing
