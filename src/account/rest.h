// The account's common ground with the hosted backend (a Supabase project:
// authentication under "/auth/v1", tables under "/rest/v1"): the settings of
// one operation (base URL and publishable key) resolved from the
// configuration and the environment, the header set every request carries,
// reply checks whose error texts quote only a cleaned excerpt of the body, the
// reply records of the authentication interface, and the name rules.
//
// Nothing here keeps state; every operation may run on any thread. No error
// text holds a key or a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/callback_listener.h"
#include "base/error.h"
#include "base/http.h"
#include "core/config.h"

namespace kelpyard::auth {

// Every request to the authentication interface and the profiles table gets
// this long in total.
inline constexpr std::chrono::milliseconds kAuthRequestTimeout{8000};

// The resolved backend settings of one operation; built whenever needed and
// never stored.
struct SupabaseAuthSettings {
  std::string url;              // trimmed, without trailing "/"
  std::string publishable_key;  // trimmed, never empty

  // None without a URL or without a key: callers decide what that means.
  static Result<std::optional<SupabaseAuthSettings>> from_config(const config::KelpyardConfig& config);
  bool operator==(const SupabaseAuthSettings&) const = default;
};

// https://, or plain http only for "localhost" itself (a port or a path may
// follow), never for a host that merely starts with that name or hides
// behind user info.
bool accepted_backend_url(std::string_view url);

// "Supabase auth needs supabase_url and {} set", for the flows that cannot go
// on without settings.
Error missing_settings_error(const config::KelpyardConfig& config);
// SupabaseAuthSettings::from_config, with absent settings as that error.
Result<SupabaseAuthSettings> required_settings(const config::KelpyardConfig& config);

// The publishable key: the environment variable named by
// `supabase_publishable_key_env` first, then the configured key (which must not
// be a secret key).
Result<std::optional<std::string>> publishable_key_from_config(const config::KelpyardConfig& config);

using Headers = std::vector<std::pair<std::string, std::string>>;
// user-agent, content-type, apikey and, with a token, authorization.
Result<Headers> auth_headers(std::string_view publishable_key, std::optional<std::string_view> access_token);

// A request to the backend with the account's time limit. A refusal's body
// comes back with the request's secrets redacted. A transport failure
// comes back as `what` over the transport error ("failed to build Supabase
// auth client" when the HTTP client itself is unavailable). For a reply read
// as JSON, `json_label` names it: one whose body breaks off after its status
// is "failed to read Supabase response for {json_label}".
Result<http::Response> send_auth_request(http::Request request, std::string_view what,
                                         std::string_view json_label = {});

// A 2xx reply, or "{label} failed with HTTP {status}: {excerpt}".
// Bytes 0-8, 10-31 and 127 never go into a header (a tab may): fails naming
// `what` otherwise.
Status header_value_ok(std::string_view value, std::string_view what);
Status ensure_success(const http::Response& reply, std::string_view label);
// "401 Unauthorized", "599 <unknown status code>".
std::string status_text(long status);
// At most 240 characters of `text` without control characters.
std::string redacted_error_excerpt(std::string_view text);

// The reply records of the authentication interface.
struct AuthUserResponse {
  std::string id;
  std::optional<std::string> email;
};
struct AuthSessionResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<uint64_t> expires_in;
  std::optional<uint64_t> expires_at;
  std::optional<AuthUserResponse> user;
};
struct AuthServiceSettingsResponse {
  std::map<std::string, bool> external;
};
Result<AuthSessionResponse> parse_auth_session_response(std::string_view body);
Result<AuthServiceSettingsResponse> parse_auth_service_settings(std::string_view body);

// The reply status checked, then the body read as the record: "failed to parse
// Supabase response for {label}" when it is not.
template <typename T>
Result<T> parse_success_json(const http::Response& reply, std::string_view label,
                             Result<T> (*parse)(std::string_view body)) {
  KY_TRY_VOID(ensure_success(reply, label));
  auto parsed = parse(reply.body);
  if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("failed to parse Supabase response for {}", label)));
  return parsed;
}

// The first decoded value of `name` in a query string (the callback listener's).
using callback::query_param;

// Trimmed and lower-cased, 2-64 of [a-z0-9_-].
Result<std::string> normalize_provider(std::string_view provider);
// Trimmed and lower-cased, 3-24 of [a-z0-9_], not starting with "_".
Result<std::string> normalize_username(std::string_view username);

// Unix seconds now; 0 before 1970.
uint64_t now_unix();

}  // namespace kelpyard::auth
