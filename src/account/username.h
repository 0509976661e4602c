// The public username of a signed-in user: one merged row of the backend's
// profiles table, then the local profile file the gate and `auth` read back.
#pragma once

#include <string_view>

#include "account/session.h"
#include "base/error.h"
#include "core/config.h"

namespace kelpyard::auth {

inline constexpr std::string_view kProfilesTable = "kelpyard_profiles";

// Normalises the name, saves it at the backend and then locally; blocking,
// prints nothing. The backend row is written first: a refused request leaves
// the local file as it was.
Result<SupabaseUserProfile> save_username_for_config(const config::KelpyardConfig& config, std::string_view username);

}  // namespace kelpyard::auth
