// A private data directory and a clean account environment for tests of the
// account: no session-file overrides or keys leak in from the caller, and a
// configuration that points at a fake backend.
#pragma once

#include <string>

#include "account/session.h"
#include "core/config.h"
#include "support/scratch.h"

namespace kelpyard::testing {

inline constexpr const char* kTestPublishableKey = "sb_publishable_test_key";

struct AccountSandbox {
  TempDir dir{"kelpyard-account"};
  ScopedEnv env;

  AccountSandbox() {
    env.set("KELPYARD_DATA_DIR", dir.path.string());
    for (const char* name : {"KELPYARD_SUPABASE_SESSION_FILE", "KELPYARD_SUPABASE_PROFILE_FILE",
                             "KELPYARD_SUPABASE_PUBLISHABLE_KEY", "KELPYARD_SUPABASE_URL", "KELPYARD_SUPABASE_MODE",
                             "KELPYARD_SUPABASE_PUBLISHABLE_KEY_ENV", "KELPYARD_SUPABASE_KEY"})
      env.unset(name);
  }

  // Sync mode against `url` with the test key.
  static config::KelpyardConfig config_for(const std::string& url) {
    config::KelpyardConfig c;
    c.supabase_mode = config::SupabaseMode::Sync;
    c.supabase_url = url;
    c.supabase_publishable_key = kTestPublishableKey;
    return c;
  }

  std::filesystem::path session_file() const { return dir.path / "supabase-session.json"; }
  std::filesystem::path profile_file() const { return dir.path / "supabase-profile.json"; }

  // A stored session for `url`, expiring `expires_in` seconds from now.
  static auth::SupabaseAuthSession session_for(const std::string& url, long long expires_in = 3600,
                                               std::optional<std::string> email = "ada@example.com") {
    auth::SupabaseAuthSession s;
    s.supabase_url = url;
    s.user = {"user-1", std::move(email)};
    s.access_token = "access-token-1";
    s.refresh_token = "refresh-token-1";
    const long long now = static_cast<long long>(auth::now_unix());
    s.expires_at_unix = static_cast<uint64_t>(std::max(0LL, now + expires_in));
    s.updated_at_unix = auth::now_unix();
    return s;
  }
  static auth::SupabaseUserProfile profile_for(const std::string& url, const std::string& name = "ada_1") {
    auth::SupabaseUserProfile p;
    p.supabase_url = url;
    p.user_id = "user-1";
    p.username = name;
    p.updated_at_unix = 1;
    return p;
  }
};

// The reply of a token exchange.
inline std::string session_reply(const std::string& access, const std::string& refresh,
                                 const std::string& extra = R"("expires_in":3600,"user":{"id":"user-1","email":"ada@example.com"})") {
  return "{\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace kelpyard::testing
