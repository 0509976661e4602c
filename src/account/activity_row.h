// One finished activity as a row of the backend's activity table: a flat
// object of measurements and closed-vocabulary labels. None of the result's
// free text (prompt, answer, moves) ever goes into it; values outside their
// vocabulary become null and counts are capped to the signed 64-bit range.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "core/activity.h"

namespace kelpyard::supabase {

// A UUID in any of the usual forms (32 hex digits, hyphenated, braced, or
// behind "urn:uuid:"), rewritten hyphenated and lower-case; none otherwise.
std::optional<std::string> valid_uuid(std::string_view text);

// A UUID (version 8: the name-based layout without a fixed hash) made from
// the SHA-256 of `name`: the same name always gives the same id. None when
// the digest cannot be computed.
std::optional<std::string> uuid_from_name(std::string_view name);

// The row; `user_id` only while signed in (without it the key is absent).
// `result_id` is the poker attempt's id when it has a valid one, else an id
// named by the installation and the result's measurements, so that sending
// the row again, or building it again from the stored result after a kill,
// gives the same id and the backend keeps one copy. The session, the user,
// the version and the platform are left out of the name: a row rebuilt by a
// later run differs in them.
json::Value activity_result_row(std::string_view install_id, std::string_view session_id,
                                std::optional<std::string_view> user_id, const activity::ActivityResult& result);

}  // namespace kelpyard::supabase
