/*
 * Flattens one finished activity into a JSON row, passing numbers through range checks and poker
 * labels through fixed word lists. The row builder fills the measurements first and settles the id
 * afterwards, because a result without a usable attempt id is named by hashing the row itself. The
 * user id is added last and so never affects that name. Nothing is kept between calls, and the
 * same input always gives the same row.
 */
#include "account/activity_row.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/strings.h"
#include "base/version.h"
#include "poker/model.h"

namespace kelpyard::supabase {
namespace {

// Kept unsigned so that the comparison in capped involves no signed conversion.
constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The 128-bit parameter takes in wide counts whole, before the cap applies. A value of
// 9223372036854775808 becomes 9223372036854775807 instead of turning negative.
json::Value capped(unsigned __int128 v) {
  return static_cast<std::int64_t>(v > kMaxSigned ? kMaxSigned : static_cast<std::uint64_t>(v));
}
json::Value capped_opt(std::optional<std::uint64_t> v) { return v ? capped(*v) : json::Value(nullptr); }
// JSON has no form for NaN or infinity, so both become null, just like a missing value.
json::Value finite_opt(std::optional<double> v) {
  return v && std::isfinite(*v) ? json::Value(*v) : json::Value(nullptr);
}

// The match is exact and case-sensitive: "fold" passes, while "Fold" and a missing text both give
// null.
template <std::size_t N>
json::Value in_vocabulary(const std::optional<std::string>& text, const std::array<std::string_view, N>& words) {
  if (text)
    for (std::string_view w : words)
      if (*text == w) return *text;
  return nullptr;
}

constexpr std::array<std::string_view, 7> kModes = {"pot_odds",         "outs",          "board_texture",
                                                    "range_read",       "preflop_decision", "exploit_decision",
                                                    "street_by_street"};
// A subset of kModes: the chosen and recommended actions are reported for these modes alone.
constexpr std::array<std::string_view, 3> kActionModes = {"preflop_decision", "exploit_decision", "street_by_street"};
constexpr std::array<std::string_view, 4> kStreets = {"preflop", "flop", "turn", "river"};
constexpr std::array<std::string_view, 6> kPositions = {"utg",    "hijack",      "cutoff",
                                                        "button", "small_blind", "big_blind"};
constexpr std::array<std::string_view, 5> kActions = {"fold", "check", "call", "raise", "all_in"};
constexpr std::array<std::string_view, 7> kQualityBands = {"optimal", "acceptable", "questionable", "major_mistake",
                                                           "correct", "incorrect",  "timeout"};

}  // namespace

std::optional<std::string> valid_uuid(std::string_view text) { return strings::canonical_uuid(text); }

// Uses the first 16 of the digest's 32 bytes and overwrites six bits with the UUID's version and
// variant marks.
std::optional<std::string> uuid_from_name(std::string_view name) {
  auto digest = crypto::sha256(name);
  if (!digest) return std::nullopt;
  std::array<std::uint8_t, 16> b{};
  std::copy_n(digest->begin(), b.size(), b.begin());
  // The high half of byte 6 holds the version, so 0x3c becomes 0x8c.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x80);
  // The top two bits of byte 8 must be 10 for the standard variant, so 0xff becomes 0xbf.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens,
    // the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += "0123456789abcdef"[b[i] >> 4];
    out += "0123456789abcdef"[b[i] & 15];
  }
  return out;
}

json::Value activity_result_row(std::string_view install_id, std::string_view session_id,
                                std::optional<std::string_view> user_id, const activity::ActivityResult& r) {
  const bool success = r.counts_as_success();
  json::Value row = json::Value::object();
  // Both pointers borrow from r and are null when the part is missing. A lineage is set only when
  // a decision is.
  const activity::PokerDecisionRecord* decision = r.poker_decision ? &*r.poker_decision : nullptr;
  const activity::PokerRetryLineage* lineage =
      decision && decision->retry_lineage ? &*decision->retry_lineage : nullptr;

  auto uuid_or_null = [](const std::string& text) {
    auto id = valid_uuid(text);
    return id ? json::Value(*id) : json::Value(nullptr);
  };
  // A malformed attempt id becomes null here, and the hashing step near the end then replaces it.
  row["result_id"] = lineage ? uuid_or_null(lineage->attempt_id) : json::Value(nullptr);
  row["install_id"] = std::string(install_id);
  row["session_id"] = std::string(session_id);
  row["ts_unix"] = capped(r.ts_unix);
  row["app_version"] = kVersion;
  row["os"] = std::string(platform::kOs);
  row["arch"] = std::string(platform::kArch);
  row["activity"] = std::string(activity::to_string(r.activity));
  row["difficulty"] = r.difficulty ? json::Value(std::string(typing::to_string(*r.difficulty))) : json::Value(nullptr);
  row["duration_ms"] = capped(r.duration_ms);
  row["chars"] = capped_opt(r.chars);
  row["keypresses"] = capped_opt(r.keypresses);
  row["errors"] = capped(r.errors);
  row["attempts"] = capped(r.attempts);
  // A zero score is sent as 1 when the result counts as a success; any other score passes
  // unchanged.
  row["score"] = r.score != 0 ? r.score : (success ? 1 : 0);
  row["wpm"] = finite_opt(r.wpm);
  row["raw_wpm"] = finite_opt(r.raw_wpm);
  row["accuracy"] = finite_opt(r.accuracy);
  row["backspaces"] = capped_opt(r.backspaces);
  if (r.typing_char_stats) {
    json::Value stats = json::Value::object();
    stats["correct"] = r.typing_char_stats->correct;
    stats["incorrect"] = r.typing_char_stats->incorrect;
    stats["extra"] = r.typing_char_stats->extra;
    stats["missed"] = r.typing_char_stats->missed;
    row["typing_char_stats"] = std::move(stats);
  } else {
    // An explicit null keeps the key in the row, so its set of columns does not depend on the
    // activity.
    row["typing_char_stats"] = nullptr;
  }
  row["pace_consistency"] = finite_opt(r.pace_consistency);
  row["completed"] = r.completed;
  row["success"] = success;

  json::Value mode = decision ? in_vocabulary(decision->mode, kModes) : json::Value(nullptr);
  // An unknown mode is already null here, so the string test must come before get. The flag can be
  // true only when a decision exists, which is what lets the action lines below dereference it.
  const bool action_mode = mode.is_string() && in_vocabulary(mode.get<std::string>(), kActionModes).is_string();
  row["poker_mode"] = mode;
  row["poker_street"] = decision ? in_vocabulary(decision->street, kStreets) : json::Value(nullptr);
  row["poker_position"] = decision ? in_vocabulary(decision->position, kPositions) : json::Value(nullptr);
  row["poker_chosen_action"] = action_mode ? in_vocabulary(decision->selected_action, kActions) : json::Value(nullptr);
  row["poker_recommended_action"] =
      action_mode ? in_vocabulary(std::optional<std::string>(decision->recommended_action), kActions)
                  : json::Value(nullptr);
  row["poker_quality_band"] = decision ? in_vocabulary(decision->quality_band, kQualityBands) : json::Value(nullptr);
  row["poker_regret_points"] =
      decision && decision->regret_points ? json::Value(*decision->regret_points) : json::Value(nullptr);
  // A decision made under another strategy version gets null instead of its old version.
  row["poker_strategy_version"] = decision && decision->strategy_version == poker::kStrategyVersion
                                      ? json::Value(decision->strategy_version)
                                      : json::Value(nullptr);
  row["poker_lineage_id"] = lineage ? uuid_or_null(lineage->lineage_id) : json::Value(nullptr);
  row["poker_retry_index"] = lineage ? json::Value(lineage->retry_index) : json::Value(nullptr);
  row["poker_revealed_before_attempt"] = lineage ? json::Value(lineage->revealed_before_attempt) : json::Value(nullptr);
  // Must run after every measurement is filled in, since the name is the serialized row. Adding,
  // renaming or reformatting a column above changes the id that a stored result gets when it is
  // rebuilt.
  if (!row["result_id"].is_string()) {
    json::Value named = row;
    // The timestamp stays in the name, so two results with equal measurements but different times
    // get different ids.
    for (const char* key : {"result_id", "session_id", "app_version", "os", "arch"}) named.erase(key);
    auto id = uuid_from_name(fmt::format("kelpyard activity result\n{}\n{}", install_id, json::dump_compact(named)));
    // If hashing fails, result_id stays null and the row is still returned.
    if (id) row["result_id"] = std::move(*id);
  }
  if (user_id) row["user_id"] = std::string(*user_id);
  return row;
}

}  // namespace kelpyard::supabase
