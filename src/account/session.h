// The signed-in state, kept in two private files under the data directory:
// the session (the backend's tokens) and the profile (the chosen username).
// Reading and saving them, turning an authentication reply into a session,
// the refresh of an expiring session, the lookups every online operation
// starts from, and the sidecar's sign-in gate, which reads only the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/rest.h"
#include "base/error.h"
#include "base/files.h"
#include "core/config.h"

namespace kelpyard::auth {

struct SupabaseAuthUser {
  std::string id;
  std::optional<std::string> email;
  bool operator==(const SupabaseAuthUser&) const = default;
};

struct SupabaseAuthSession {
  uint16_t schema_version = 1;
  std::string supabase_url;
  SupabaseAuthUser user;
  std::string access_token;
  std::string refresh_token;
  uint64_t expires_at_unix = 0;
  uint64_t updated_at_unix = 0;
  bool operator==(const SupabaseAuthSession&) const = default;
};

struct SupabaseUserProfile {
  uint16_t schema_version = 1;
  std::string supabase_url;
  std::string user_id;
  std::string username;
  uint64_t updated_at_unix = 0;
  bool operator==(const SupabaseUserProfile&) const = default;
};

// The file forms: pretty JSON, keys in declaration order, no final newline.
std::string session_document(const SupabaseAuthSession& session);
std::string profile_document(const SupabaseUserProfile& profile);

// KELPYARD_SUPABASE_SESSION_FILE / KELPYARD_SUPABASE_PROFILE_FILE when set,
// else "supabase-session.json" / "supabase-profile.json" in the data directory.
Result<std::filesystem::path> session_path();
Result<std::filesystem::path> profile_path();

// None when the file is absent.
Result<std::optional<SupabaseAuthSession>> load_session();
Result<std::optional<SupabaseUserProfile>> load_profile();
// The private atomic write (0600), parents created. Made under the session
// file's lock, so a refresh of the previous session that is under way
// finishes first and cannot write its result over this one.
Status save_session(const SupabaseAuthSession& session);
// The session file's lock across processes (an flock on "{session file}.lock"),
// held by whoever refreshes, saves or removes the session; waited for at
// most files::kLockWaitLimit.
Result<files::Fd> lock_session_file(const std::filesystem::path& session);
// For a process about to exit: a refresh still waiting for its turn (the
// lock of another process, or of another thread) gives up at once instead of
// holding the exit; it has sent nothing yet. Async-signal-safe.
void abandon_refresh_waits();
Status save_profile(const SupabaseUserProfile& profile);

// A session from an authentication reply; the fallback user stands in when
// the reply names none (a refresh keeps the old user).
Result<SupabaseAuthSession> session_from_response(std::string_view backend_url, AuthSessionResponse reply,
                                                  std::optional<SupabaseAuthUser> fallback_user);
// True within 60 seconds of the expiry.
bool session_needs_refresh(uint64_t expires_at_unix);
// The refresh exchange; the new session is not saved.
Result<SupabaseAuthSession> refresh_session(const SupabaseAuthSettings& settings, const SupabaseAuthSession& session);

// The error of a refresh that the backend refused as an invalid grant (the
// refresh token is revoked or spent): no retry can succeed, so the session
// file is removed and the user is signed out. Its cause is the refusal.
inline constexpr std::string_view kRefreshRefusedForGood =
    "signed out: Supabase refused to renew the session; sign in again";

// The stored session of the configured backend, refreshed and saved when it
// is about to expire. Refreshes are serialised within the process and across
// processes (an flock on "{session file}.lock"), and work from the file as it
// is once the lock is held, so exactly one refresher spends a refresh token
// and the others use its result.
Result<std::optional<SupabaseAuthSession>> active_session_for_config(const config::KelpyardConfig& config);
// The stored session of the configured backend as it is, expired or not;
// no network.
Result<std::optional<SupabaseAuthSession>> stored_session_for_config(const config::KelpyardConfig& config);
// The stored profile when it belongs to the session (backend, user, a usable
// username).
Result<std::optional<SupabaseUserProfile>> active_profile_for_session(const SupabaseAuthSession& session);

// The sidecar's view of sign-in.
enum class AuthGateKind : std::uint8_t {
  cloud_disabled,              // cloud backup is off
  signed_in,                   // session and profile: ready for cloud backup
  publishable_key_missing,     // no backend settings
  signed_out,                  // no session for the configured backend
  signed_in_without_username,  // a session, no usable profile
  error,                       // a settings or file error
};

// One gate state with what it carries. A bare kind converts to a state that
// carries nothing, so code that only looks at the kind stays short.
struct AuthGateState {
  AuthGateKind kind = AuthGateKind::cloud_disabled;
  std::optional<SupabaseAuthSession> session;  // signed_in, signed_in_without_username
  std::optional<SupabaseUserProfile> profile;  // signed_in
  std::string key_env;                         // publishable_key_missing: the variable's name
  std::string message;                         // error: the outermost message
  std::optional<std::string> note;             // signed_out

  AuthGateState() = default;
  AuthGateState(AuthGateKind k) : kind(k) {}  // NOLINT: implicit by design
  bool operator==(AuthGateKind k) const { return kind == k; }
};

// The gate from the configuration and the two files alone: no network, no
// refresh, never fails.
AuthGateState local_auth_gate_state(const config::KelpyardConfig& config);

}  // namespace kelpyard::auth
