/*
 * Checks the name, the settings and the session in turn, each able to end the call early, before
 * the profile is posted as one row. The caller gets back the profile that was stored, including
 * its timestamp, which stays out of the posted row.
 */
#include "account/username.h"

#include <fmt/core.h>

#include "base/json.h"

namespace kelpyard::auth {

Result<SupabaseUserProfile> save_username_for_config(const config::KelpyardConfig& config, std::string_view username) {
  std::string name = KY_TRY(normalize_username(username));
  SupabaseAuthSettings settings = KY_TRY(required_settings(config));
  auto session = KY_TRY(active_session_for_config(config));
  if (!session) return fail("not signed in. Run `kelpyard auth browser-login` first");

  SupabaseUserProfile profile;
  profile.supabase_url = settings.url;
  profile.user_id = session->user.id;
  profile.username = name;
  profile.updated_at_unix = now_unix();

  http::Request req;
  req.method = "POST";
  // Names user_id as the column whose conflict the merge resolves, so a second save updates the
  // user's row.
  req.url = fmt::format("{}/rest/v1/{}?on_conflict=user_id", settings.url, kProfilesTable);
  req.headers = KY_TRY(auth_headers(settings.publishable_key, session->access_token));
  // Drops any prefer header from auth_headers, leaving the one added next as the sole instruction.
  std::erase_if(req.headers, [](const auto& h) { return h.first == "prefer"; });
  req.headers.emplace_back("prefer", "resolution=merge-duplicates,return=minimal");
  json::Ordered row = json::Ordered::object();
  row["user_id"] = profile.user_id;
  row["username"] = profile.username;
  req.body = json::dump_compact(row);
  http::Response reply = KY_TRY(send_auth_request(std::move(req), "failed to save Supabase profile"));
  KY_TRY_VOID(ensure_success(reply, "save Supabase profile"));

  KY_TRY_VOID(save_profile(profile));
  return profile;
}

}  // namespace kelpyard::auth
